// The PDF report as a reader gets it: rendered by poppler's tools, its pages, the curves in
// the sensors' colours and the figures printed as SpanStats works them out.
#include "acq/alarm_file.h"
#include "support/messages.h"
#include "support/temp_dir.h"
#include "ui/report_dialog.h"
#include "ui/report_pdf.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace hygro::ui {
namespace {

namespace fs = std::filesystem;

// Every time falls on 2026-06-15, the day the hour files and alarm records are written for.
SystemTime At(int h, int mi = 0, int s = 0) {
    SystemTime t;
    t.wYear = 2026;
    t.wMonth = 6;
    t.wDay = 15;
    t.wHour = static_cast<std::uint16_t>(h);
    t.wMinute = static_cast<std::uint16_t>(mi);
    t.wSecond = static_cast<std::uint16_t>(s);
    return t;
}

// An hour file of one reading a minute, as the station lays it out.
void WriteHour(const fs::path& folder, int hour, int number, double (*humidity)(int),
               double (*temperature)(int)) {
    // Year, month and day folders without zero padding, and the hour as the file name. For
    // example, hour 10 gives 2026/6/15/10.cvs.
    const fs::path p = folder / "2026" / "6" / "15" / (std::to_string(hour) + ".cvs");
    fs::create_directories(p.parent_path());
    // Fixed header lines, not worked out from the readings below.
    std::string bytes = "Count=0060,0060\r\nAverg=+45.6,+20.0\r\n";
    for (int m = 0; m < 60; ++m) {
        // Minutes since midnight, so the curve functions see the whole day. For example, hour 11,
        // m 10 gives 670.
        const int minute = hour * 60 + m;
        char reading[32], rec[64];
        // Sensor 3 reading 50.0 % and 21.0 °C gives "03 +50.0,+21.0", which is 14 characters. The
        // record format pads or cuts it to exactly 14, after an mm:ss stamp with zero seconds.
        std::snprintf(reading, sizeof reading, "%02d %+05.1f,%+05.1f", number, humidity(minute),
                      temperature(minute));
        std::snprintf(rec, sizeof rec, "%02d:%02d %-14.14s\r\n", m, 0, reading);
        bytes += rec;
    }
    std::ofstream(p, std::ios::binary) << bytes;
}

// Sensor one: a temperature excursion over 25 °C from 11:10 to 11:29 and a sensor error
// (humidity 99.9) at 10:30. Sensor two: humidity under its 30 % floor from 12:40 on.
double HumidityOne(int minute) {
    // Minute 630 (10:30) gives the 99.9 error value. Every other minute stays between 42 and 58,
    // inside sensor one's 30 to 70 % limits.
    return minute == 10 * 60 + 30 ? 99.9 : 50.0 + 8.0 * std::sin(minute / 20.0);
}
double TemperatureOne(int minute) {
    // Minutes 670 to 689 give twenty readings at 27.5, which is one excursion of 20 minutes. The
    // rest stays within 19 to 23, inside 15 to 25.
    return minute >= 11 * 60 + 10 && minute < 11 * 60 + 30 ? 27.5 : 21.0 + 2.0 * std::cos(minute / 30.0);
}
double HumidityTwo(int minute) {
    // From minute 760 (12:40) humidity is 25, under the 30 floor. Before that it cycles between 40
    // and 46.
    return minute >= 12 * 60 + 40 ? 25.0 : 40.0 + minute % 7;
}
double TemperatureTwo(int minute) {
    // Cycles down from 5.0 to 2.0 in steps of 0.3 every 11 minutes, always inside the Lab's 0 to 8
    // limits.
    return 5.0 - (minute % 11) * 0.3;
}

// Red and blue differ by 190 in both the red and blue channels, far beyond PixelsNear's tolerance
// of 40, so neither counts as the other.
const QColor kRed(220, 30, 30);
const QColor kBlue(30, 60, 220);

// Waits up to 120000 ms. A non-zero exit prints the tool's stderr, and standard output comes back
// decoded as UTF-8.
QString RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Pixels within `tolerance` of colour (per channel) in the rows from top to bottom (fractions).
int PixelsNear(const QImage& image, const QColor& colour, double top, double bottom, int tolerance = 40) {
    // Rows run from height × top up to, but not including, height × bottom. For example, height
    // 1000 with 0.1 and 0.6 scans rows 100 to 599.
    int count = 0;
    for (int y = static_cast<int>(image.height() * top); y < static_cast<int>(image.height() * bottom); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

// Works the figures out apart from the PDF writer, from the same hour files and the sensor's
// limits, so the printed rows can be checked against them.
SpanFigures FiguresOf(const ReportSensor& s, const SystemTime& from, const SystemTime& to) {
    SpanOptions options;
    options.limits = s.limits;
    SpanStats stats(options);
    ReadHistory(s.folder, from, to, [&](const HistoryRecord& r) {
        stats.Add(r);
        return true;
    });
    return stats.Result();
}

// Each figure row printed on the page's text as one line.
void ExpectRows(const QString& page, const std::vector<FigureRow>& rows) {
    for (const FigureRow& r : rows) {
        // Label and three values separated only by whitespace, on one line. Escaping keeps dots
        // and parentheses in the values literal.
        const QRegularExpression row(
            QStringLiteral("(^|\\n)\\s*%1\\s+%2\\s+%3\\s+%4\\s*\\n")
                .arg(QRegularExpression::escape(r.label), QRegularExpression::escape(r.humidity),
                     QRegularExpression::escape(r.temperature), QRegularExpression::escape(r.dewPoint)));
        EXPECT_TRUE(page.contains(row))
            << r.label.toStdString() << " " << r.humidity.toStdString() << " " << r.temperature.toStdString()
            << " " << r.dewPoint.toStdString() << "\n"
            << page.toStdString();
    }
}

class ReportPdfTest : public ::testing::Test {
  protected:
    // TZ is set to UTC so the times written and read back do not move with the machine's zone.
    // TearDown unsets it instead of restoring an earlier value.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        const fs::path one = m_dir / "one";
        const fs::path two = m_dir / "two";
        // Hours 10 to 12 for both sensors, under the numbers 3 and 7 the ReportSensors below
        // carry.
        for (int h = 10; h <= 12; ++h) {
            WriteHour(one, h, 3, HumidityOne, TemperatureOne);
            WriteHour(two, h, 7, HumidityTwo, TemperatureTwo);
        }
        // Alarm files: a few for sensor one (one before the span), more than a page holds for two.
        AddSensorAlarmDataToFile(one / "Alarm.txt", At(9, 0), 50.0, 27.0);
        // Records at 11:10, 11:15, 11:20 and 11:25. With the 9:00 record before the span, the file
        // holds five, and the page must list four.
        for (int m = 10; m < 30; m += 5)
            AddSensorAlarmDataToFile(one / "Alarm.txt", At(11, m), 50.0, 27.5);
        // i / 60 % 20 runs 0 to 4 and i % 60 gives the seconds, so the 300 records cover 12:40:00
        // to 12:44:59, all inside the span.
        for (int i = 0; i < 300; ++i)
            AddSensorAlarmDataToFile(two / "Alarm.txt", At(12, 40 + i / 60 % 20, i % 60), 25.0, 5.0);

        // Limits in the order humidity high, humidity low, temperature high, temperature low, as
        // the fixture's comments on the curves bear out. The alarms are filled in just below.
        ReportSensor a{QStringLiteral("Cold room"), 3, one, kRed, {70.0, 30.0, 25.0, 15.0}, {}};
        ReportSensor b{QStringLiteral("Lab"), 7, two, kBlue, {60.0, 30.0, 8.0, 0.0}, {}};
        a.alarms = ReadAlarmRecords(one / "Alarm.txt");
        b.alarms = ReadAlarmRecords(two / "Alarm.txt");
        m_request.sensors = {a, b};
        // The span covers exactly the three hour files.
        m_request.from = At(10, 0);
        m_request.to = At(12, 59, 59);
    }
    void TearDown() override {
        ::unsetenv("TZ");
        ::tzset();
    }

    test::TempDir m_dir;
    ReportRequest m_request;
};

// Hours and minutes with seconds dropped: 59 s gives 0:00, and 90061 s (25 h 1 min 1 s) gives
// 25:01 with no wrap at 24. A negative duration shows as 0:00.
TEST(ReportFigureTextTest, DurationsAndTimes) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    } cases[] = {{0, "0:00"},    {59, "0:00"},     {60, "0:01"}, {3599, "0:59"},
                 {3600, "1:00"}, {90061, "25:01"}, {-5, "0:00"}};
    for (const Case& c : cases)
        EXPECT_EQ(DurationText(c.seconds).toStdString(), c.text) << c.seconds;
    EXPECT_EQ(ReportTimeText(At(9, 5, 7)).toStdString(), "2026-06-15 09:05:07");
}

// The sampler covers times 0 to 9999 in 10 slices, so at most 20 points come back. The one-reading
// spike at 4321 must be among them, with the times strictly increasing.
TEST(CurveSamplerTest, KeepsEachSlicesExtremesInTimeOrder) {
    // 10 000 readings in 10 slices: a one-reading spike survives, and no slice gives more than two.
    CurveSampler sampler(0, 9999, 10);
    for (int t = 0; t < 10000; ++t)
        sampler.Add(t, t == 4321 ? 90.0 : 20.0 + (t % 100) * 0.01);
    const auto points = sampler.Points();
    EXPECT_LE(points.size(), 20u);
    bool spike = false;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].first == 4321.0 && points[i].second == 90.0) spike = true;
        if (i > 0) {
            EXPECT_LT(points[i - 1].first, points[i].first);
        }
    }
    EXPECT_TRUE(spike);

    // A station off for an hour: the curve breaks there, and only there.
    CurveSampler gapped(0, 4 * 3600, 1000);
    for (int t = 0; t <= 4 * 3600; t += 60)
        if (t < 3600 || t >= 2 * 3600) gapped.Add(t, 20.0);
    int breaks = 0;
    for (const auto& [x, v] : gapped.Points())
        if (std::isnan(v)) {
            ++breaks;
            EXPECT_GT(x, 3540.0);
            EXPECT_LT(x, 7200.0);
        }
    EXPECT_EQ(breaks, 1);
}

TEST_F(ReportPdfTest, PagesCurvesAndFiguresAsRendered) {
    for (const char* tool : {"pdftoppm", "pdfinfo", "pdftotext"})
        ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            << tool << " is missing: install poppler-utils (scripts/install-deps.sh)";

    const QString pdf = QString::fromStdString((m_dir / "report.pdf").string());
    QString error;
    std::vector<std::pair<std::size_t, double>> heard;
    // The progress callback gets the sensor index and a fraction, and returning true lets the
    // writing go on.
    ASSERT_TRUE(WriteReportPdf(m_request, pdf, &error, [&](std::size_t s, double f) {
        heard.emplace_back(s, f);
        return true;
    })) << error.toStdString();
    ASSERT_FALSE(heard.empty());
    // With two sensors the final call carries index 2, one past the last sensor.
    EXPECT_EQ(heard.back().first, 2u); // the end is heard too

    // One page per sensor.
    EXPECT_TRUE(RunTool(QStringLiteral("pdfinfo"), {pdf})
                    .contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));

    const QString prefix = QString::fromStdString((m_dir / "page").string());
    RunTool(QStringLiteral("pdftoppm"),
            {QStringLiteral("-r"), QStringLiteral("100"), QStringLiteral("-png"), pdf, prefix});
    const QStringList pngs = QDir(QString::fromStdString(m_dir.path().string()))
                                 .entryList({QStringLiteral("page*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(pngs.size(), 2);

    const QString text =
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // pdftotext separates pages with form feeds, so pages[i] is the text of page i.
    const QStringList pages = text.split(QChar('\f'));
    ASSERT_GE(pages.size(), 2);

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const ReportSensor& s = m_request.sensors[static_cast<std::size_t>(i)];
        const QImage page(QString::fromStdString(m_dir.path().string()) + "/" + pngs[i]);
        ASSERT_FALSE(page.isNull());
        // The charts take the page from about a tenth to a little over half its height.
        EXPECT_GT(PixelsNear(page, s.colour, 0.1, 0.6), 200);
        // Neither sensor's colour may appear anywhere on the other sensor's page.
        EXPECT_EQ(PixelsNear(page, m_request.sensors[static_cast<std::size_t>(1 - i)].colour, 0.0, 1.0), 0);

        const QString& t = pages[i];
        EXPECT_TRUE(t.contains(QStringLiteral("%1 (No. %2)").arg(s.name).arg(s.number))) << t.toStdString();
        EXPECT_TRUE(t.contains(QStringLiteral("Span: 2026-06-15 10:00:00 to 2026-06-15 12:59:59")));
        ExpectRows(t, FigureRows(FiguresOf(s, m_request.from, m_request.to)));
    }
    // The fixture reaches what the page has to show: an error reading, excursions, time outside.
    const SpanFigures one = FiguresOf(m_request.sensors[0], m_request.from, m_request.to);
    // Only the 99.9 reading at 10:30 counts as an error, so exactly one reading is not valid.
    EXPECT_EQ(one.humidity.valid + 1, one.humidity.readings);
    EXPECT_EQ(one.temperature.excursions, 1u);
    // The twenty minutes at 27.5 °C make one excursion and 1200 s outside, printed as 0:20.
    EXPECT_EQ(DurationText(one.temperature.secondsOutside).toStdString(), "0:20");
    EXPECT_TRUE(one.dewPoint.mean);

    // Four records on page one and no "more" line, since the 9:00 record lies before the span.
    EXPECT_TRUE(pages[0].contains(QStringLiteral("Alarm records (4)")));
    EXPECT_FALSE(pages[0].contains(QStringLiteral(" more")));
    // The line that counts what was left out begins with an ellipsis (U+2026).
    const QRegularExpression more(QStringLiteral("\u2026 and (\\d+) more"));
    const auto m = more.match(pages[1]);
    ASSERT_TRUE(m.hasMatch()) << pages[1].toStdString();
    EXPECT_TRUE(pages[1].contains(QStringLiteral("Alarm records (300)")));
    // What was listed and what was left out add up.
    const QRegularExpression listed(QStringLiteral("2026-06-15 \\d\\d:\\d\\d:\\d\\d +[-\\d.]+ %"));
    // Each listed row matches a date, a time, a value and %. Those rows plus the number left out
    // must make 300.
    EXPECT_EQ(pages[1].count(listed) + m.captured(1).toInt(), 300);

    // Pictures for a person to look at: build/ui-shots/report-page1.png, report-page2.png.
    const fs::path out = fs::current_path() / "ui-shots";
    fs::create_directories(out);
    for (int i = 0; i < 2; ++i)
        fs::copy_file(m_dir.path() / pngs[i].toStdString(),
                      out / ("report-page" + std::to_string(i + 1) + ".png"),
                      fs::copy_options::overwrite_existing);
}

TEST_F(ReportPdfTest, InFahrenheitEveryTemperatureOnThePageIsInFahrenheit) {
    // Only sensor one is kept, so the text holds one page.
    m_request.unit = TemperatureUnit::Fahrenheit;
    m_request.sensors.resize(1);
    const QString pdf = QString::fromStdString((m_dir / "f.pdf").string());
    QString error;
    ASSERT_TRUE(WriteReportPdf(m_request, pdf, &error)) << error.toStdString();
    const QString page =
        RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // The limits 15 and 25 °C show as 59.0 and 77.0 °F.
    EXPECT_TRUE(page.contains(QString::fromUtf8("temperature 59.0 to 77.0 °F"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QString::fromUtf8("Temperature (°F)")));
    EXPECT_TRUE(page.contains(QString::fromUtf8("Dew point (°F)")));
    EXPECT_FALSE(page.contains(QString::fromUtf8("°C")));
    // 27.5 °C in the alarm records.
    EXPECT_TRUE(page.contains(QRegularExpression(QString::fromUtf8("11:10:00 +50.0 % +81.5 °F"))));

    const SpanFigures figures = FiguresOf(m_request.sensors[0], m_request.from, m_request.to);
    const std::vector<FigureRow> rows = FigureRows(figures, TemperatureUnit::Fahrenheit);
    ExpectRows(page, rows);
    const std::vector<FigureRow> celsius = FigureRows(figures);
    ASSERT_EQ(rows.size(), celsius.size());
    ASSERT_TRUE(figures.temperature.min && figures.temperature.max && figures.temperature.mean &&
                figures.meanKineticTemperature && figures.dewPoint.max);
    const auto f1 = [](double c) { return QString::number(CelsiusToFahrenheit(c), 'f', 1); };
    // The humidity column must be unchanged. In the temperature column only Minimum, Mean kinetic
    // temperature, Mean and Maximum are converted, and every other row must be the same as in
    // Celsius.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label.toStdString());
        EXPECT_EQ(rows[i].humidity, celsius[i].humidity) << "humidity stays as it is";
        const QString label = rows[i].label;
        QString want = celsius[i].temperature; // counts, times and durations stay
        if (label == u"Minimum") want = f1(figures.temperature.min->value);
        if (label == u"Mean kinetic temperature") want = f1(*figures.meanKineticTemperature);
        if (label == u"Mean") want = f1(*figures.temperature.mean);
        if (label == u"Maximum") {
            want = f1(figures.temperature.max->value);
            // The Maximum row's dew point is converted too.
            EXPECT_EQ(rows[i].dewPoint, f1(figures.dewPoint.max->value));
        }
        EXPECT_EQ(rows[i].temperature, want);
    }
}

TEST_F(ReportPdfTest, CancelOrFailureLeavesNoFileAndKeepsAnOldOne) {
    struct Case {
        const char* name;
        std::size_t cancelAtSensor;
        double cancelFrom;
        bool keepOld;
    } cases[] = {
        {"at the start", 0, 0.0, false},
        {"in the second sensor's reading", 1, 0.3, false},
        {"over an existing report", 1, 0.0, true},
    };
    // The callback returns false from the first call where the sensor index equals cancelAtSensor
    // and the fraction is at least cancelFrom. The first case stops at the very first call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = m_dir / "cancelled.pdf";
        fs::remove(file);
        if (c.keepOld) std::ofstream(file) << "old";
        // Starts as "unset" so the check below proves a cancel clears the error text, setting it
        // apart from a failure.
        QString error = QStringLiteral("unset");
        EXPECT_FALSE(WriteReportPdf(
            m_request, QString::fromStdString(file.string()), &error,
            [&](std::size_t s, double f) { return !(s == c.cancelAtSensor && f >= c.cancelFrom); }));
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        // No file after a cancel, unless one was already there, and that one must still hold
        // "old".
        EXPECT_EQ(fs::exists(file), c.keepOld);
        if (c.keepOld) {
            std::ifstream in(file);
            std::string old;
            in >> old;
            EXPECT_EQ(old, "old");
        }
        // No temporary left beside it either.
        for (const auto& e : fs::directory_iterator(m_dir.path()))
            EXPECT_EQ(e.path().filename().string().find("cancelled.pdf."), std::string::npos) << e.path();
    }

    // A folder that does not exist fails with an error text.
    QString error;
    EXPECT_FALSE(WriteReportPdf(m_request, QString::fromStdString((m_dir / "no" / "such" / "r.pdf").string()),
                                &error));
    EXPECT_FALSE(error.isEmpty());
    ReportRequest backwards = m_request;
    // A span ending before it starts fails and writes no file.
    std::swap(backwards.from, backwards.to);
    EXPECT_FALSE(WriteReportPdf(backwards, QString::fromStdString((m_dir / "b.pdf").string()), &error));
    EXPECT_FALSE(fs::exists(m_dir / "b.pdf"));
}

TEST_F(ReportPdfTest, DialogDefaultsChoicesAndRefusals) {
    test::MessageLog messages;
    CDlgReport dialog(m_request.sensors);
    ASSERT_EQ(dialog.SensorList()->count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(dialog.SensorList()->item(i)->checkState(), Qt::Checked);
    // The span defaults to one day (86400 s), and the file name carries today's date.
    EXPECT_EQ(dialog.FromEdit()->dateTime().secsTo(dialog.ToEdit()->dateTime()), 86400);
    EXPECT_EQ(dialog.PageSizeBox()->currentText(), QStringLiteral("A4"));
    EXPECT_TRUE(dialog.FileEdit()->text().endsWith(
        QStringLiteral("/Hygrolog report %1.pdf")
            .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))));

    // Each refusal names what is wrong and keeps the dialog open.
    const auto ok = [&] { dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click(); };
    // No sensor chosen: OK refuses with a message naming sensors.
    for (int i = 0; i < 2; ++i)
        dialog.SensorList()->item(i)->setCheckState(Qt::Unchecked);
    ok();
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_TRUE(messages.texts.back().contains(QStringLiteral("sensor")));
    dialog.SensorList()->item(1)->setCheckState(Qt::Checked);
    // To set one second before From: refused with "before" in the message.
    dialog.ToEdit()->setDateTime(dialog.FromEdit()->dateTime().addSecs(-1));
    ok();
    ASSERT_EQ(messages.texts.size(), 2u);
    EXPECT_TRUE(messages.texts.back().contains(QStringLiteral("before")));
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    dialog.FromEdit()->setDateTime(QDateTime(QDate(2026, 6, 15), QTime(10, 0)));
    dialog.ToEdit()->setDateTime(QDateTime(QDate(2026, 6, 15), QTime(12, 59, 59)));
    // Index 1 is Letter, as the request checked below confirms.
    dialog.PageSizeBox()->setCurrentIndex(1);
    const QString file = QString::fromStdString((m_dir / "letter").string());
    dialog.FileEdit()->setText(file);
    ok();
    EXPECT_EQ(messages.texts.size(), 2u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The ".pdf" ending is added to the name typed.
    EXPECT_EQ(dialog.File(), file + QStringLiteral(".pdf"));
    const ReportRequest r = dialog.Request();
    // Only the Lab (item 1) was checked again, so it is the only sensor in the request.
    ASSERT_EQ(r.sensors.size(), 1u);
    EXPECT_EQ(r.sensors[0].name, QStringLiteral("Lab"));
    EXPECT_EQ(r.pageSize, ReportPageSize::Letter);
    EXPECT_EQ(ReportTimeText(r.from).toStdString(), "2026-06-15 10:00:00");
    EXPECT_EQ(ReportTimeText(r.to).toStdString(), "2026-06-15 12:59:59");

    // The progress dialog's run writes the file; Letter is 8.5 x 11 in (612 x 792 pt).
    ASSERT_TRUE(WriteReportWithProgress(r, dialog.File(), nullptr));
    EXPECT_EQ(messages.texts.size(), 2u);
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
            << "pdfinfo is missing: install poppler-utils (scripts/install-deps.sh)";
        const QString info = RunTool(QStringLiteral("pdfinfo"), {dialog.File()});
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n"))))
            << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("612 x 792"))) << info.toStdString();
    }
    // A folder that is not there: a message, no file.
    EXPECT_FALSE(
        WriteReportWithProgress(r, QString::fromStdString((m_dir / "no" / "r.pdf").string()), nullptr));
    ASSERT_EQ(messages.texts.size(), 3u);
    EXPECT_TRUE(messages.texts.back().contains(QStringLiteral("not written")));
}

} // namespace
} // namespace hygro::ui
