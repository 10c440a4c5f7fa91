/*
 * Renders the report PDF with one page per chosen sensor: a heading, a humidity chart, a
 * temperature chart, a table of span figures and a list of alarm records. WriteReportPdf passes
 * each sensor's history through ReadHistory once, feeding SpanStats for the table and two
 * CurveSamplers. The samplers cut the readings down to at most two points per time bucket for the
 * charts. The page is drawn in 800-unit-wide coordinates scaled to the writer, and a running y
 * moves down as each part is drawn. Output goes through QSaveFile, so a cancel or a failure leaves
 * any existing file at that path unchanged.
 */
#include "ui/report_pdf.h"

#include "charts/chart_data.h"
#include "charts/lumo_charts.h"
#include "ui/sensor_views.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace hygro::ui {
namespace {

// The page is laid out in a coordinate system this many units wide, whatever its size and
// the writer's resolution; fonts are given in pixel sizes of it.
constexpr double kPageUnits = 800.0;
// The margin on every side in page units. The chart width used on the page, 800 − 2 × 40 = 720,
// equals kChartWidth, so charts are drawn at scale 1 in page units.
constexpr double kMargin = 40.0;
// Charts are laid out at this size in pixels and then scaled into the rectangle given to
// DrawChart.
constexpr int kChartWidth = 720;
constexpr int kChartHeight = 230;
// Pixel columns of a chart's plot area are fewer than this; two points each keep its shape.
constexpr int kCurveBuckets = 1500;

const QColor kLimitColour(110, 110, 110);

QString Fixed1(double v) {
    return QString::number(v, 'f', 1);
}

QString Extreme(const std::optional<SpanExtreme>& e, TemperatureUnit unit) {
    // An absent extreme prints as "-". Present values are converted to the unit and shown with one
    // decimal.
    return e ? Fixed1(ToShown(e->value, unit)) : QStringLiteral("-");
}

QString ExtremeTime(const std::optional<SpanExtreme>& e) {
    // The time of an extreme is its local time, printed in ReportTimeText's format.
    return e ? ReportTimeText(e->at.local) : QStringLiteral("-");
}

QString Optional1(const std::optional<double>& v, TemperatureUnit unit) {
    return v ? Fixed1(ToShown(*v, unit)) : QStringLiteral("-");
}

// "°C" or "°F" as the report's headings write it.
QString Degrees(TemperatureUnit unit) {
    return unit == TemperatureUnit::Fahrenheit ? QStringLiteral("\u00B0F") : QStringLiteral("\u00B0C");
}

QFont Sized(QFont f, double pixels, bool bold = false) {
    // The size is rounded to whole pixels with a floor of 1, since setPixelSize needs a positive
    // value.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    f.setBold(bold);
    return f;
}

std::time_t UtcOf(const SystemTime& t) {
    // −1 marks a time that cannot be converted; WriteReportPdf rejects the span when it sees it.
    return ToTimeT(t).value_or(static_cast<std::time_t>(-1));
}

// One chart of the page: a pane as the history window has it, over the span, with the
// sensor's limits as dashed lines.
void DrawChart(QCPPainter& painter, const QRectF& at, const QFont& font, const YAxisSpec& y,
               const std::vector<std::pair<double, double>>& points, const QColor& colour, std::time_t from,
               std::time_t to, double lo, double hi) {
    charts::ChartPane pane(y, false);
    pane.setFont(font);
    pane.resize(kChartWidth, kChartHeight);
    pane.xAxis->setLabel(QStringLiteral("Time"));
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    // Spans longer than two days label ticks with dates only; shorter spans add the time on a
    // second line.
    ticker->setDateTimeFormat(to - from > 2 * 86400 ? QStringLiteral("MM-dd")
                                                    : QStringLiteral("MM-dd\nHH:mm"));
    ticker->setTickCount(8);
    pane.xAxis->setTicker(ticker);
    // The range is at least one second wide, so a span with from equal to to still gives a valid
    // axis.
    pane.xAxis->setRange(static_cast<double>(from), static_cast<double>(std::max(to, from + 1)));

    // The span's values and the limits fill the pane rather than the sensor's whole range.
    double low = std::min(lo, hi), high = std::max(lo, hi);
    for (const auto& point : points) {
        if (std::isnan(point.second)) continue;
        low = std::min(low, point.second);
        high = std::max(high, point.second);
    }
    // For values and limits from 20 to 60 the padding is 3.2, giving a range of 16.8 to 63.2
    // before clamping to the axis spec. The padding is never less than 1.
    const double pad = std::max(1.0, (high - low) * 0.08);
    pane.yAxis->setRange(std::max(y.min, low - pad), std::min(y.max, high + pad));
    auto yTicker = QSharedPointer<QCPAxisTicker>::create();
    yTicker->setTickCount(6);
    pane.yAxis->setTicker(yTicker);

    // Items, not graphs: the pane would give a two-point graph diamonds.
    for (double limit : {lo, hi}) {
        // A straight-line item runs across the whole plot through its two points, so the limit
        // line spans the chart whatever the x range.
        auto* line = new QCPItemStraightLine(&pane);
        line->setPen(QPen(kLimitColour, 1.0, Qt::DashLine));
        line->point1->setCoords(static_cast<double>(from), limit);
        line->point2->setCoords(static_cast<double>(to), limit);
    }
    QCPGraph* curve = pane.addGraph(pane.xAxis, pane.yAxis);
    charts::ChartPane::StyleCurve(curve, colour);
    curve->setScatterStyle(QCPScatterStyle::ssNone);
    QPen pen = curve->pen();
    pen.setWidthF(1.5);
    curve->setPen(pen);
    // The points have already been reduced by CurveSampler, with NaNs marking gaps.
    curve->setAdaptiveSampling(false);
    QVector<double> keys, values;
    keys.reserve(static_cast<qsizetype>(points.size()));
    values.reserve(static_cast<qsizetype>(points.size()));
    for (const auto& [x, v] : points) {
        keys.push_back(x);
        values.push_back(v);
    }
    // The final argument says the keys are sorted. CurveSampler emits them in time order because
    // bucket index rises with time, and each bucket emits its points in time order.
    curve->setData(keys, values, true);

    painter.save();
    painter.translate(at.topLeft());
    // This maps the 720 × 230 rendering onto `at`. With the rectangles WriteReportPdf passes, the
    // factor is 1 in both directions.
    painter.scale(at.width() / kChartWidth, at.height() / kChartHeight);
    pane.toPainter(&painter, kChartWidth, kChartHeight);
    painter.restore();
}

// A text cursor: `y` is the baseline-free top of the next line, advanced by each Line call.
// WriteReportPdf reads it afterwards to place the charts below the heading.
struct PageText {
    QPainter& painter;
    QFont base;
    double y = kMargin;

    void Line(const QString& text, double pixels, bool bold = false, double x = kMargin) {
        painter.setFont(Sized(base, pixels, bold));
        const QFontMetricsF m(painter.font());
        painter.drawText(QPointF(x, y + m.ascent()), text);
        // Lines are spaced at 1.15 times the font's height.
        y += m.height() * 1.15;
    }
};

QString LimitsText(const SpanLimits& l, TemperatureUnit unit) {
    // Humidity limits print as stored; temperature limits are converted to the report's unit.
    return QStringLiteral("Limits: humidity %1 to %2 %, temperature %3 to %4 %5")
        .arg(Fixed1(l.hMin), Fixed1(l.hMax), Fixed1(ToShown(l.tMin, unit)), Fixed1(ToShown(l.tMax, unit)),
             Degrees(unit));
}

void DrawFigures(QPainter& painter, const QFont& base, double& y, const SpanFigures& figures,
                 TemperatureUnit unit) {
    const QFont plain = Sized(base, 11);
    const QFont bold = Sized(base, 11, true);
    // Rows are spaced at 1.25 times the height of the plain font.
    const double row = QFontMetricsF(plain).height() * 1.25;
    // Column x positions for the label, humidity, temperature and dew point.
    const double cols[4] = {kMargin, kMargin + 200, kMargin + 370, kMargin + 540};
    painter.setFont(bold);
    // The plain font's ascent is used for the bold headings and labels too, so every text in a row
    // shares one baseline.
    const double ascent = QFontMetricsF(plain).ascent();
    painter.drawText(QPointF(cols[1], y + ascent), QStringLiteral("Humidity (%)"));
    painter.drawText(QPointF(cols[2], y + ascent), QStringLiteral("Temperature (%1)").arg(Degrees(unit)));
    painter.drawText(QPointF(cols[3], y + ascent), QStringLiteral("Dew point (%1)").arg(Degrees(unit)));
    y += row;
    painter.setPen(QPen(Qt::black, 0.5));
    // The rule is drawn just above the new y, under the headings and above the first row.
    painter.drawLine(QPointF(kMargin, y - row * 0.15), QPointF(kPageUnits - kMargin, y - row * 0.15));
    // `y` is a reference, so the caller continues below the last row of the table.
    for (const FigureRow& r : FigureRows(figures, unit)) {
        painter.setFont(bold);
        painter.drawText(QPointF(cols[0], y + ascent), r.label);
        painter.setFont(plain);
        painter.drawText(QPointF(cols[1], y + ascent), r.humidity);
        painter.drawText(QPointF(cols[2], y + ascent), r.temperature);
        painter.drawText(QPointF(cols[3], y + ascent), r.dewPoint);
        y += row;
    }
}

void DrawAlarms(QPainter& painter, const QFont& base, double y, double bottom,
                const std::vector<AlarmRecord>& alarms, TemperatureUnit unit) {
    const QFont plain = Sized(base, 10);
    painter.setFont(Sized(base, 12, true));
    const QFontMetricsF m(plain);
    painter.drawText(QPointF(kMargin, y + QFontMetricsF(painter.font()).ascent()),
                     QStringLiteral("Alarm records (%1)").arg(alarms.size()));
    y += QFontMetricsF(painter.font()).height() * 1.3;
    painter.setFont(plain);
    if (alarms.empty()) {
        painter.drawText(QPointF(kMargin, y + m.ascent()), QStringLiteral("None in the span."));
        return;
    }
    const double row = m.height() * 1.15;
    // Two columns of records; the last line is kept for the count of those left out.
    const int perColumn = std::max(1, static_cast<int>((bottom - y) / row) - 1);
    const std::size_t fits = static_cast<std::size_t>(perColumn) * 2;
    // For example, with room for 11 rows perColumn is 10 and fits is 20. With 21 alarms all are
    // shown in two columns of 11, because the kept line is not needed. With 30 alarms 20 are shown
    // in columns of 10, and "… and 10 more" goes on the 11th line.
    const std::size_t shown = alarms.size() <= fits + 1 ? alarms.size() : fits;
    const int rows = alarms.size() <= fits + 1 ? perColumn + 1 : perColumn;
    for (std::size_t i = 0; i < shown; ++i) {
        const AlarmRecord& a = alarms[i];
        // Column i / rows: the second column starts halfway across the printable width, 360 units
        // to the right.
        const double x = kMargin + (static_cast<int>(i) / rows) * (kPageUnits - 2 * kMargin) / 2;
        const double ry = y + (static_cast<int>(i) % rows) * row;
        painter.drawText(QPointF(x, ry + m.ascent()),
                         QStringLiteral("%1   %2 %   %3 %4")
                             .arg(ReportTimeText(a.time), Fixed1(a.humidity),
                                  Fixed1(ToShown(a.temperature, unit)), Degrees(unit)));
    }
    if (shown < alarms.size())
        painter.drawText(QPointF(kMargin, y + rows * row + m.ascent()),
                         QStringLiteral("\u2026 and %1 more").arg(alarms.size() - shown));
}

} // namespace

QString ReportTimeText(const SystemTime& t) {
    // The SystemTime fields are printed as they are, with no time zone conversion.
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond);
}

QString DurationText(std::int64_t seconds) {
    // Negative values count as 0, and seconds are dropped: 3725 s gives "1:02".
    if (seconds < 0) seconds = 0;
    return QString::asprintf("%lld:%02lld", static_cast<long long>(seconds / 3600),
                             static_cast<long long>(seconds % 3600 / 60));
}

std::vector<FigureRow> FigureRows(const SpanFigures& f, TemperatureUnit unit) {
    const QuantityFigures& h = f.humidity;
    const QuantityFigures& t = f.temperature;
    const QuantityFigures& d = f.dewPoint;
    const auto count = [](std::size_t n) { return QString::number(static_cast<qulonglong>(n)); };
    const QString none = QStringLiteral("-");
    // Humidity is no temperature: shown as read.
    constexpr TemperatureUnit kNone = TemperatureUnit::Celsius;
    // The rows appear in the table in this order. Each entry holds a label and the humidity,
    // temperature and dew point texts, in that order.
    return {
        {QStringLiteral("Readings"), count(h.readings), count(t.readings), count(d.readings)},
        {QStringLiteral("Valid readings"), count(h.valid), count(t.valid), count(d.valid)},
        {QStringLiteral("Minimum"), Extreme(h.min, kNone), Extreme(t.min, unit), Extreme(d.min, unit)},
        {QStringLiteral("Minimum at"), ExtremeTime(h.min), ExtremeTime(t.min), ExtremeTime(d.min)},
        {QStringLiteral("Maximum"), Extreme(h.max, kNone), Extreme(t.max, unit), Extreme(d.max, unit)},
        {QStringLiteral("Maximum at"), ExtremeTime(h.max), ExtremeTime(t.max), ExtremeTime(d.max)},
        {QStringLiteral("Mean"), Optional1(h.mean, kNone), Optional1(t.mean, unit), Optional1(d.mean, unit)},
        {QStringLiteral("Mean kinetic temperature"), none, Optional1(f.meanKineticTemperature, unit), none},
        {QStringLiteral("Time outside limits (h:mm)"), DurationText(h.secondsOutside),
         DurationText(t.secondsOutside), none},
        {QStringLiteral("Excursions"), count(h.excursions), count(t.excursions), none},
    };
}

CurveSampler::CurveSampler(std::time_t from, std::time_t to, int buckets)
    : m_from(from), m_width(std::max(1.0, static_cast<double>(to - from + 1) / std::max(1, buckets))),
      m_buckets(static_cast<std::size_t>(std::max(1, buckets))) {}

void CurveSampler::Add(std::time_t t, double v) {
    // NaN and infinite values are dropped.
    if (!std::isfinite(v)) return;
    const double at = static_cast<double>(t - m_from) / m_width;
    // Times before `from` or after `to` are clamped into the first or last bucket.
    const std::size_t i =
        static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(m_buckets.size() - 1)));
    Bucket& b = m_buckets[i];
    if (!b.used) {
        // The first value in a bucket is both its minimum and its maximum, at its own time.
        b = {true, t, t, v, v};
        return;
    }
    // The comparisons are strict, so among equal extremes the first one added keeps its time.
    if (v < b.min) b.min = v, b.minAt = t;
    if (v > b.max) b.max = v, b.maxAt = t;
}

std::vector<std::pair<double, double>> CurveSampler::Points() const {
    std::vector<std::pair<double, double>> out;
    // The gap threshold is the larger of kGapSeconds and two bucket widths, so neighbouring used
    // buckets never count as a gap just because of bucket spacing.
    const double gap = std::max(static_cast<double>(kGapSeconds), 2.0 * m_width);
    for (const Bucket& b : m_buckets) {
        if (!b.used) continue;
        // A NaN between them keeps a time without readings from being drawn as a line.
        if (const double first = static_cast<double>(std::min(b.minAt, b.maxAt));
            !out.empty() && first - out.back().first > gap)
            out.emplace_back((first + out.back().first) / 2, std::numeric_limits<double>::quiet_NaN());
        // A bucket with a single reading, or with its minimum and maximum at the same time, gives
        // one point.
        if (b.minAt == b.maxAt) {
            out.emplace_back(static_cast<double>(b.minAt), b.min);
            continue;
        }
        // The two extremes are emitted in the order they occurred, so the curve passes through
        // them in time order.
        const bool minFirst = b.minAt < b.maxAt;
        out.emplace_back(static_cast<double>(minFirst ? b.minAt : b.maxAt), minFirst ? b.min : b.max);
        out.emplace_back(static_cast<double>(minFirst ? b.maxAt : b.minAt), minFirst ? b.max : b.min);
    }
    return out;
}

bool WriteReportPdf(const ReportRequest& request, const QString& file, QString* error,
                    const ReportProgress& progress) {
    const auto fail = [&](const QString& message) {
        if (error) *error = message;
        return false;
    };
    if (request.sensors.empty()) return fail(QStringLiteral("No sensor is chosen."));
    const std::time_t from = UtcOf(request.from);
    const std::time_t to = UtcOf(request.to);
    // A time that could not be converted and a reversed span both get this same message.
    if (from == -1 || to == -1 || to < from)
        return fail(QStringLiteral("The end of the span is before its start."));

    // QSaveFile writes to a temporary file that replaces `file` only on commit.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("Cannot write \"%1\": %2").arg(file, out.errorString()));
    QPdfWriter writer(&out);
    writer.setTitle(QStringLiteral("Hygrolog report"));
    writer.setCreator(QStringLiteral("Hygrolog"));
    writer.setResolution(300);
    writer.setPageSize(
        QPageSize(request.pageSize == ReportPageSize::Letter ? QPageSize::Letter : QPageSize::A4));
    // With zero margins, page units start at the paper's edge, and kMargin supplies the visible
    // margin.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));

    QCPPainter painter;
    if (!painter.begin(&writer)) return fail(QStringLiteral("Cannot start the PDF in \"%1\".").arg(file));
    painter.setMode(QCPPainter::pmVectorized);
    painter.setMode(QCPPainter::pmNoCaching);
    painter.setRenderHint(QPainter::Antialiasing);
    // For A4 at 300 dpi the writer is about 2480 pixels wide and 3508 high. That gives a scale of
    // about 3.1 and a page height of about 1131 units.
    const double scale = writer.width() / kPageUnits;
    const double pageHeight = writer.height() / scale;
    const QFont base = SymbolFont(QFont());

    bool cancelled = false;
    for (std::size_t s = 0; s < request.sensors.size(); ++s) {
        const ReportSensor& sensor = request.sensors[s];
        // Progress is asked before each sensor with fraction 0, and a false answer cancels before
        // any reading starts.
        if (progress && !progress(s, 0.0)) {
            cancelled = true;
            break;
        }
        SpanOptions options;
        options.limits = sensor.limits;
        SpanStats stats(options);
        CurveSampler humidity(from, to, kCurveBuckets);
        CurveSampler temperature(from, to, kCurveBuckets);
        ReadControl control;
        // ReadHistory polls this flag; a progress callback that returns false sets it.
        control.cancelled = [&] { return cancelled; };
        if (progress)
            control.progress = [&](double fraction) {
                if (!progress(s, fraction)) cancelled = true;
            };
        ReadHistory(
            sensor.folder, request.from, request.to,
            [&](const HistoryRecord& r) {
                stats.Add(r);
                if (r.humidityValid) humidity.Add(r.utc, r.humidity);
                // Temperatures are converted before sampling so the curve matches the converted
                // axis and limits. Humidity is sampled as read.
                if (r.temperatureValid) temperature.Add(r.utc, ToShown(r.temperature, request.unit));
                return true;
            },
            control);
        // A cancel during reading draws neither this sensor's page nor any later one.
        if (cancelled) break;

        // The first sensor uses the page the writer already has, so no blank first page is
        // produced.
        if (s > 0) writer.newPage();
        // Each page starts again from the device transform, scaled to page units.
        painter.resetTransform();
        painter.scale(scale, scale);
        painter.setPen(Qt::black);

        PageText text{painter, base};
        text.Line(QStringLiteral("%1 (No. %2)").arg(sensor.name).arg(sensor.number), 20, true);
        text.Line(QStringLiteral("Folder: %1").arg(QString::fromStdString(sensor.folder.string())), 11);
        text.Line(LimitsText(sensor.limits, request.unit), 11);
        text.Line(
            QStringLiteral("Span: %1 to %2").arg(ReportTimeText(request.from), ReportTimeText(request.to)),
            11);
        text.y += 6;

        const double chartW = kPageUnits - 2 * kMargin;
        // The chart height keeps the 720 : 230 proportion of the rendered chart.
        const double chartH = chartW * kChartHeight / kChartWidth;
        DrawChart(painter, QRectF(kMargin, text.y, chartW, chartH), base, HumidityAxis(), humidity.Points(),
                  sensor.colour, from, to, sensor.limits.hMin, sensor.limits.hMax);
        text.y += chartH + 4;
        // The temperature limits are converted like the curve; the humidity chart above takes its
        // limits as stored.
        DrawChart(painter, QRectF(kMargin, text.y, chartW, chartH), base, TemperatureAxis(request.unit),
                  temperature.Points(), sensor.colour, from, to, ToShown(sensor.limits.tMin, request.unit),
                  ToShown(sensor.limits.tMax, request.unit));
        text.y += chartH + 10;
        // The pen is set back to black after the charts, ready for the table.
        painter.setPen(Qt::black);

        double y = text.y;
        DrawFigures(painter, base, y, stats.Result(), request.unit);
        y += 12;
        // Only alarms inside the span are listed, and they must end above the bottom margin.
        DrawAlarms(painter, base, y, pageHeight - kMargin,
                   AlarmsInSpan(sensor.alarms, request.from, request.to), request.unit);
    }
    // The painter is ended before the file is committed or discarded, so the PDF is complete
    // before either happens.
    painter.end();
    if (cancelled) {
        out.cancelWriting();
        // The error is cleared on cancel so the caller can tell a cancel, which has an empty
        // error, from a failure.
        if (error) error->clear();
        return false;
    }
    if (!out.commit()) return fail(QStringLiteral("Cannot write \"%1\": %2").arg(file, out.errorString()));
    // A final call with s equal to the sensor count and fraction 1 reports that everything is
    // finished.
    if (progress) progress(request.sensors.size(), 1.0);
    return true;
}

} // namespace hygro::ui
