// The show-mode dialog and the five-minute history chart, offscreen.
#include "acq/history_files.h"
#include "charts/lumo_charts.h"
#include "support/messages.h"
#include "support/temp_dir.h"
#include "support/times.h"
#include "support/widgets.h"
#include "ui/chart_dialogs.h"
#include "ui/sensor_views.h"
#include "util/file_opt.h"
#include "util/message_box.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hygro::ui {
namespace {

using hygro::test::MessageLog;
using hygro::test::SendClosingKeys;

using hygro::test::At;

// Compares only the fields from year to second; other fields, such as wDayOfWeek, are ignored.
bool SameFields(const SystemTime& a, const SystemTime& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

struct ShowModeControls {
    // Each control is looked up by object name; a lookup that fails leaves a null pointer, which
    // the tests assert against before use.
    explicit ShowModeControls(QWidget& d)
        : realTime(d.findChild<QRadioButton*>("1019")), history(d.findChild<QRadioButton*>("1020")),
          scale(d.findChild<QComboBox*>("1021")), date(d.findChild<QDateEdit*>("1022")),
          time(d.findChild<QTimeEdit*>("1023")), ok(d.findChild<QPushButton*>("1008")) {}
    QRadioButton* realTime;
    QRadioButton* history;
    QComboBox* scale;
    QDateEdit* date;
    QTimeEdit* time;
    QPushButton* ok;
};

TEST(ShowModeDialog, ControlsAndTexts) {
    CDlgShowMode dlg;
    ShowModeControls c(dlg);
    ASSERT_TRUE(c.realTime && c.history && c.scale && c.date && c.time && c.ok);
    EXPECT_EQ(dlg.windowTitle(), "Show Mode");
    EXPECT_EQ(c.realTime->text(), "Real Time");
    EXPECT_EQ(c.history->text(), "History Data");
    EXPECT_EQ(c.ok->text(), "OK");
    QStringList items;
    for (int i = 0; i < c.scale->count(); ++i)
        items << c.scale->itemText(i);
    // Five scale items; when History is checked, item i is read back as mode i + 1.
    EXPECT_EQ(items, (QStringList{"1 hour", "1 day", "1 month", "1 year", "10 years"}));
}

TEST(ShowModeDialog, OpensWithTheStoredModeAndPeriod) {
    struct Case {
        int mode;
        SystemTime period;
        bool history;
        int item;         // selected list item, -1 none
        SystemTime shown; // pickers; year 0: the clock
    };
    const SystemTime stored = At(2023, 7, 14, 9, 30, 15);
    // Modes 1 to 5 select items 0 to 4, and mode 0 is real time with no item selected.
    const Case cases[] = {
        {0, {}, false, -1, {}},
        {0, stored, false, -1, stored},
        {1, stored, true, 0, stored},
        {2, stored, true, 1, stored},
        {3, {}, true, 2, {}},
        {4, stored, true, 3, stored},
        {5, stored, true, 4, stored},
        {6, stored, true, 0, stored}, // any other mode is "1 hour"
        {-1, stored, true, 0, stored},
        {2, At(2023, 2, 30, 25, 0, 0), true, 1, {}}, // fields the pickers cannot show: the clock
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("mode " + std::to_string(k.mode));
        // Taken before construction, so a picker date that comes from the clock must fall between
        // this moment and now, even across midnight.
        const QDateTime before = QDateTime::currentDateTime();
        CDlgShowMode dlg;
        dlg.SetInfo(k.mode, k.period);
        ShowModeControls c(dlg);
        EXPECT_EQ(c.realTime->isChecked(), !k.history);
        EXPECT_EQ(c.history->isChecked(), k.history);
        EXPECT_EQ(c.scale->currentIndex(), k.item);
        for (QWidget* w :
             {static_cast<QWidget*>(c.scale), static_cast<QWidget*>(c.date), static_cast<QWidget*>(c.time)})
            EXPECT_EQ(w->isEnabled(), k.history) << w->objectName().toStdString();
        // A zero year in the expected value means the pickers fall back to the current date.
        if (k.shown.wYear != 0) {
            EXPECT_EQ(c.date->date(), QDate(k.shown.wYear, k.shown.wMonth, k.shown.wDay));
            EXPECT_EQ(c.time->time(), QTime(k.shown.wHour, k.shown.wMinute, k.shown.wSecond));
        } else {
            EXPECT_GE(c.date->date(), before.date());
            EXPECT_LE(c.date->date(), QDate::currentDate());
        }
    }
}

// History enables the list and both pickers, and Real Time disables them; the mode read back is
// the selected item plus one under History and 0 under Real Time.
TEST(ShowModeDialog, RadiosEnableTheListAndPickersAndSetTheMode) {
    CDlgShowMode dlg;
    dlg.SetInfo(0, {});
    dlg.show();
    ShowModeControls c(dlg);
    int mode = -9;
    SystemTime period;

    c.history->click();
    EXPECT_TRUE(c.scale->isEnabled() && c.date->isEnabled() && c.time->isEnabled());
    dlg.GetInfo(mode, period);
    EXPECT_EQ(mode, 0) << "no item selected yet: item -1 + 1";

    // Item 3 is chosen while History is checked and Real Time is clicked afterwards; the mode must
    // drop to 0 even though the item stays selected.
    c.scale->setCurrentIndex(3);
    c.realTime->click();
    EXPECT_FALSE(c.scale->isEnabled() || c.date->isEnabled() || c.time->isEnabled());
    dlg.GetInfo(mode, period);
    EXPECT_EQ(mode, 0);

    c.history->click();
    dlg.GetInfo(mode, period);
    // Item 3 read back as mode 4.
    EXPECT_EQ(mode, 4);
    EXPECT_EQ(c.scale->currentIndex(), 3) << "the list keeps its item while disabled";
}

TEST(ShowModeDialog, OkOutcomes) {
    const SystemTime stored = At(2022, 12, 31, 23, 59, 58);
    enum class Action { Ok, HistoryThenOk, RealTimeThenOk, NoRadioThenOk };
    struct Case {
        const char* what;
        int mode;
        Action action;
        const char* message; // empty: closes with OK
        int outMode;
        SystemTime outPeriod;
    };
    // The error cases' outMode of -1 and empty period are never compared, because the dialog stays
    // open.
    const Case cases[] = {
        {"real time drops the stored period", 0, Action::Ok, "", 0, {}},
        {"history switched back to real time", 3, Action::RealTimeThenOk, "", 0, {}},
        {"history as opened", 3, Action::Ok, "", 3, stored},
        {"ten years", 5, Action::Ok, "", 5, stored},
        {"history without a kind", 0, Action::HistoryThenOk, "Please set kind!", -1, {}},
        {"no radio", 2, Action::NoRadioThenOk, "Please chose mode!", -1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        MessageLog messages;
        CDlgShowMode dlg;
        dlg.SetInfo(k.mode, stored);
        dlg.show();
        ShowModeControls c(dlg);
        switch (k.action) {
        case Action::Ok:
            break;
        case Action::HistoryThenOk:
            c.history->click();
            break;
        case Action::RealTimeThenOk:
            c.realTime->click();
            break;
        case Action::NoRadioThenOk:
            // Auto-exclusive is switched off first, because Qt does not let the checked radio of
            // an exclusive group be unchecked.
            for (QRadioButton* r : {c.realTime, c.history}) {
                r->setAutoExclusive(false);
                r->setChecked(false);
            }
            break;
        }
        c.ok->click();
        if (*k.message == '\0') {
            EXPECT_TRUE(messages.texts.empty());
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            EXPECT_FALSE(dlg.isVisible());
            int mode = -9;
            // Pre-filled with nonzero fields, so a real-time OK must actively reset the period to
            // all zeros.
            SystemTime period = At(1, 1, 1, 1, 1, 1);
            dlg.GetInfo(mode, period);
            EXPECT_EQ(mode, k.outMode);
            EXPECT_TRUE(SameFields(period, k.outPeriod))
                << period.wYear << "-" << period.wMonth << "-" << period.wDay << " " << period.wHour << ":"
                << period.wMinute << ":" << period.wSecond;
        } else {
            // Exactly one message appears, and the dialog stays open without being accepted.
            EXPECT_EQ(messages.texts, std::vector<QString>{QString::fromLatin1(k.message)});
            EXPECT_TRUE(dlg.isVisible()) << "stays open";
            EXPECT_NE(dlg.result(), QDialog::Accepted);
        }
    }
}

// Item 2 is read back as mode 3, and the period comes from the pickers rather than from the stored
// value.
TEST(ShowModeDialog, OkTakesThePickedPeriod) {
    CDlgShowMode dlg;
    dlg.SetInfo(2, At(2020, 1, 1, 0, 0, 0));
    dlg.show();
    ShowModeControls c(dlg);
    c.scale->setCurrentIndex(2);
    c.date->setDate(QDate(2024, 2, 29));
    c.time->setTime(QTime(7, 8, 9));
    c.ok->click();
    int mode = 0;
    SystemTime period;
    dlg.GetInfo(mode, period);
    EXPECT_EQ(mode, 3);
    EXPECT_TRUE(SameFields(period, At(2024, 2, 29, 7, 8, 9)));
    EXPECT_EQ(period.wDayOfWeek, 4) << "a Thursday";
}

// The closing keys, sent to the dialog and to each control, leave it open; only close() ends it,
// with Rejected.
TEST(ShowModeDialog, EnterEscapeAndAltF4DoNotCloseButTheCloseBoxCancels) {
    CDlgShowMode dlg;
    dlg.SetInfo(1, At(2023, 7, 14, 9, 30, 15));
    dlg.show();
    ShowModeControls c(dlg);
    for (QWidget* target :
         {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(c.scale), static_cast<QWidget*>(c.date),
          static_cast<QWidget*>(c.time), static_cast<QWidget*>(c.ok), static_cast<QWidget*>(c.history)}) {
        SendClosingKeys(target);
        EXPECT_TRUE(dlg.isVisible()) << target->objectName().toStdString();
    }
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// Saves a screenshot under ui-shots for a person to look at; only the result of the save is
// checked.
TEST(ShowModeDialog, RendersForAPerson) {
    CDlgShowMode dlg;
    dlg.SetInfo(2, At(2024, 5, 17, 14, 0, 0));
    dlg.show();
    QApplication::processEvents();
    QDir().mkpath("ui-shots");
    EXPECT_TRUE(dlg.grab().save("ui-shots/show-mode-dialog.png"));
}

// ---- five-minute history chart ----

// Hour files written the way the station writes them.
class SensorFolder {
  public:
    std::filesystem::path folder() const { return m_dir.path() / "Office"; }

    // One record per entry: minute, second, humidity, temperature.
    struct Reading {
        int minute, second;
        double h, t;
    };
    // Creates the hour file at the path that HourFilePath derives for this folder and hour, then
    // appends one record per reading at that reading's own minute and second.
    void WriteHour(const SystemTime& hour, const std::vector<Reading>& readings) const {
        const std::filesystem::path file = HourFilePath(folder(), hour);
        ASSERT_EQ(CheckAndCreateUnicodeFile(file), 1);
        for (const Reading& r : readings) {
            char buf[32];
            // A fixed 01 followed by signed humidity and temperature, each to one decimal and
            // padded to five characters: humidity 44.0 and temperature -5.5 become "01
            // +44.0,-05.5".
            std::snprintf(buf, sizeof buf, "%02d %+05.1f,%+05.1f", 1, r.h, r.t);
            SaveComRevData(buf, 14, file, static_cast<std::uint16_t>(r.minute),
                           static_cast<std::uint16_t>(r.second));
        }
    }

  private:
    test::TempDir m_dir;
};

constexpr double kDay = 86400.0;

// Turns a time of day into a fraction of a day, the x unit of the charts: 10:26:00 gives 10/24 +
// 26/1440, about 0.434722.
double X(int h, int m, int s) {
    return h / 24.0 + m / 1440.0 + s / kDay;
}

// Copies the graph's data into plain points, in key order, for comparison.
std::vector<ChartPoint> PointsOf(const QCPGraph* g) {
    std::vector<ChartPoint> out;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it)
        out.push_back({it->key, it->value});
    return out;
}

// x is compared within 1e-9 because it is a fraction of a day built from divisions; y values are
// compared as doubles.
void ExpectPoints(const QCPGraph* g, const std::vector<ChartPoint>& want) {
    const auto got = PointsOf(g);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << i;
        EXPECT_DOUBLE_EQ(got[i].y, want[i].y) << i;
    }
}

// The window starts at the given minute and covers five minutes, so the readings at 10:25:50 and
// 10:31:00 fall outside it. Humidity 99.9 drops only the humidity point and temperature 80.0 only
// the temperature point, which leaves three points on each curve.
TEST(HistoryChartDialog, ShowsTheFiveMinutesFromTheHourFile) {
    SensorFolder sensor;
    sensor.WriteHour(At(2024, 3, 15, 10, 0, 0), {
                                                    {25, 50, 40.0, 20.0}, // before the window
                                                    {26, 0, 41.5, 21.5},
                                                    {27, 30, 99.9, 22.0}, // humidity error: temperature only
                                                    {29, 10, 43.0, 80.0}, // temperature error
                                                    {30, 59, 44.0, -5.5},
                                                    {31, 0, 45.0, 23.0}, // after the window
                                                });
    CDlgShowLumoGraphForTable dlg;
    const QColor colour(30, 120, 220);
    dlg.SetInfo("Office", sensor.folder(), colour, 2024, 3, 15, 10, 26);
    EXPECT_EQ(dlg.windowTitle(), "Show Data - Office");

    charts::ChartPane* upper = dlg.findChild<charts::ChartPane*>("1055");
    charts::ChartPane* lower = dlg.findChild<charts::ChartPane*>("1056");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(upper, dlg.HumidityPane());
    EXPECT_EQ(upper->Title(), "Humidity");
    EXPECT_EQ(lower->Title(), "Temperature");
    EXPECT_EQ(upper->yAxis->range(), QCPRange(0, 100));
    EXPECT_EQ(lower->yAxis->range(), QCPRange(-40, 80));
    EXPECT_NE(upper->yAxis->numberFormat(), "f") << "the y labels keep the default format";
    ASSERT_EQ(upper->graphCount(), 1);
    ASSERT_EQ(lower->graphCount(), 1);
    for (QCPGraph* g : {upper->graph(0), lower->graph(0)}) {
        EXPECT_EQ(g->name(), "123");
        EXPECT_EQ(g->pen().color(), colour);
        EXPECT_EQ(g->scatterStyle().shape(), QCPScatterStyle::ssDiamond);
    }
    ExpectPoints(upper->graph(0), {{X(10, 26, 0), 41.5}, {X(10, 29, 10), 43.0}, {X(10, 30, 59), 44.0}});
    ExpectPoints(lower->graph(0), {{X(10, 26, 0), 21.5}, {X(10, 27, 30), 22.0}, {X(10, 30, 59), -5.5}});

    // The axis starts one ten-millionth of a day (under 0.01 s) before the start minute, so its
    // lower bound sits just below a reading taken at exactly 10:26:00.
    const double min = 10 / 24.0 + 26 / 1440.0 - 0.0000001;
    for (charts::ChartPane* pane : {upper, lower}) {
        const XAxisSpec& x = pane->XAxis();
        EXPECT_TRUE(x.dateAxis);
        EXPECT_EQ(x.title, "Time(unit:Minute)");
        EXPECT_DOUBLE_EQ(x.min, min);
        // Major ticks fall every minute and minor ticks every 20 seconds, which gives six labels
        // from 10:26 to 10:31.
        EXPECT_DOUBLE_EQ(x.max, min + 5 / 1440.0);
        EXPECT_DOUBLE_EQ(x.majorStep, 1 / 1440.0);
        EXPECT_DOUBLE_EQ(x.minorStep, 20 / kDay);
        // replot computes the tick labels that are read on the next line.
        pane->replot();
        const QVector<QString> labels = pane->xAxis->tickVectorLabels();
        EXPECT_EQ(QStringList(labels.begin(), labels.end()),
                  (QStringList{"10:26", "10:27", "10:28", "10:29", "10:30", "10:31"}));
        EXPECT_TRUE(CoversSymbols(pane->yAxis->labelFont()))
            << pane->yAxis->labelFont().family().toStdString();
    }
}

// A folder with no hour file gives empty curves while the axes still take the window; a later
// SetInfo replaces the old points rather than adding to them.
TEST(HistoryChartDialog, MissingFilesLeaveEmptyCurvesUnderTheAxes) {
    SensorFolder sensor;
    CDlgShowLumoGraphForTable dlg;
    dlg.SetInfo(QString::fromUtf8("Kühlraum"), sensor.folder() / "nothing", Qt::red, 2024, 3, 15, 23, 58);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Show Data - Kühlraum"));
    EXPECT_TRUE(dlg.HumidityPane()->graph(0)->data()->isEmpty());
    EXPECT_TRUE(dlg.TemperaturePane()->graph(0)->data()->isEmpty());
    EXPECT_DOUBLE_EQ(dlg.HumidityPane()->XAxis().min, 23 / 24.0 + 58 / 1440.0 - 0.0000001);

    // Shown again for another sensor: the old points go.
    sensor.WriteHour(At(2024, 3, 15, 9, 0, 0), {{0, 5, 50.0, 20.0}});
    dlg.SetInfo("B", sensor.folder(), Qt::blue, 2024, 3, 15, 9, 0);
    // The single reading at 09:00:05 lies inside the window starting at 09:00, so it yields one
    // point.
    EXPECT_EQ(dlg.HumidityPane()->graph(0)->data()->size(), 1);
    dlg.SetInfo("C", sensor.folder() / "none", Qt::blue, 2024, 3, 15, 9, 0);
    EXPECT_TRUE(dlg.HumidityPane()->graph(0)->data()->isEmpty());
}

// Equal minimum and maximum sizes mean the dialog cannot be resized; the closing keys, sent to the
// dialog or to a chart pane, leave it open.
TEST(HistoryChartDialog, FixedSizeAndKeysDoNotClose) {
    CDlgShowLumoGraphForTable dlg;
    dlg.SetInfo("A", "/nonexistent", Qt::red, 2024, 1, 1, 0, 0);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize()) << "not resizable";
    for (QWidget* target : {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(dlg.HumidityPane())}) {
        SendClosingKeys(target);
        EXPECT_TRUE(dlg.isVisible());
    }
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
}

TEST(HistoryChartDialog, RendersForAPerson) {
    SensorFolder sensor;
    std::vector<SensorFolder::Reading> readings;
    // One reading every 10 seconds from minute 24:00 to 32:50 of hour 14 gives 54 records; the
    // window starting at 14:26 keeps 14:26:00 through 14:30:50, which is 30 points.
    for (int s = 24 * 60; s < 33 * 60; s += 10)
        readings.push_back(
            {s / 60, s % 60, 52.0 + 3.0 * std::sin(s / 40.0), 21.0 + 1.5 * std::cos(s / 55.0)});
    sensor.WriteHour(At(2024, 3, 15, 14, 0, 0), readings);
    CDlgShowLumoGraphForTable dlg;
    dlg.SetInfo("Office", sensor.folder(), QColor(30, 120, 220), 2024, 3, 15, 14, 26);
    dlg.show();
    QApplication::processEvents();
    EXPECT_EQ(dlg.HumidityPane()->graph(0)->data()->size(), 30);
    QDir().mkpath("ui-shots");
    EXPECT_TRUE(dlg.grab().save("ui-shots/history-chart-dialog.png"));
}

} // namespace
} // namespace hygro::ui
