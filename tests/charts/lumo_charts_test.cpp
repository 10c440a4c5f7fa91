// The chart panes and the per-sensor curves, offscreen.
#include "charts/lumo_charts.h"
#include "ui/sensor_views.h"

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <vector>

namespace hygro::charts {
namespace {

// Turns the QVector<QString> that QCustomPlot hands back for tick labels into a QStringList, so
// expectations can be written as brace lists of literals.
QStringList Labels(const QVector<QString>& v) {
    return QStringList(v.begin(), v.end());
}

// The pane as drawn: ticks and labels are only made by a replot.
struct Drawn {
    QStringList xLabels, yLabels;
    QVector<double> xTicks;
};
// Fixes the pane at 700 x 300 before replotting, so the tick positions and labels read back are
// those for that size in every check that uses it; the x ticks come back as numbers for checks
// that only count them.
Drawn Draw(ChartPane& pane) {
    pane.resize(700, 300);
    pane.replot();
    return {Labels(pane.xAxis->tickVectorLabels()), Labels(pane.yAxis->tickVectorLabels()),
            pane.xAxis->tickVector()};
}

// Counts sub ticks per major interval by asking the axis's ticker to generate ticks for the
// current range directly, with no replot; labels are not requested (nullptr). With ticks at 0, 20,
// ..., 100 (six ticks, five intervals) and a sub tick every 5, there are 15 sub ticks, and 15 / 5
// = 3. Fewer than two ticks leave no interval, which is reported as -1.
int SubTicksPerStep(QCPAxis* axis) {
    QVector<double> ticks, subTicks;
    axis->ticker()->generate(axis->range(), QLocale::c(), 'g', 6, ticks, &subTicks, nullptr);
    return ticks.size() > 1 ? static_cast<int>(subTicks.size() / (ticks.size() - 1)) : -1;
}

// Builds a time-of-day x axis. The leading true marks the spec as a date axis, whose drawn labels
// below read as clock times. Min, max and both steps are fractions of a day, and some callers pass
// a minor step of 0.
XAxisSpec DateAxis(double min, double max, double major, double minor,
                   std::string title = "Time(unit:Minute)") {
    return {true, std::move(title), min, max, major, minor};
}

// Each case builds a pane from a y-axis spec and a flag that chooses integer (F0) tick labels. It
// then checks the titles, the y range, the labels a replot draws and the sub-tick count, and then
// the fixed look that every pane shares whatever its spec.
TEST(ChartPane, ConfiguredFromItsYAxis) {
    struct Case {
        YAxisSpec y;
        bool integerLabels;
        QString title, yTitle;
        double min, max;
        QStringList yLabels;
    };
    // {"P", "p", 0, 1, 0.5, 0.125} reads as title, axis label, min, max, major step and minor
    // step. 0.5 / 0.125 gives four minor intervals per step, which is the three sub ticks expected
    // for every case. With F0 the tick at 0.5 prints as "1", so two labels read "1".
    const Case cases[] = {
        {HumidityAxis(),
         true,
         "Humidity",
         QString::fromUtf8("Humidity(unit\uFF1A%)"),
         0,
         100,
         {"0", "20", "40", "60", "80", "100"}},
        {TemperatureAxis(),
         true,
         "Temperature",
         QString::fromUtf8("Temperature(unit\uFF1A\u2103)"),
         -40,
         80,
         {"-40", "-20", "0", "20", "40", "60", "80"}},
        // Default number format: still plain integers for these steps, no forced decimals.
        {TemperatureAxis(),
         false,
         "Temperature",
         QString::fromUtf8("Temperature(unit\uFF1A\u2103)"),
         -40,
         80,
         {"-40", "-20", "0", "20", "40", "60", "80"}},
        // F0 drops a fractional step's decimals; the default format keeps them.
        {{"P", "p", 0, 1, 0.5, 0.125}, true, "P", "p", 0, 1, {"0", "1", "1"}},
        {{"P", "p", 0, 1, 0.5, 0.125}, false, "P", "p", 0, 1, {"0", "0.5", "1"}},
    };
    for (const Case& c : cases) {
        // The trace adds title and format to every failure in the loop; without it the two
        // Temperature cases and the two P cases could not be told apart.
        SCOPED_TRACE(c.title.toStdString() + (c.integerLabels ? " F0" : " default"));
        ChartPane pane(c.y, c.integerLabels);
        EXPECT_EQ(pane.Title(), c.title);
        EXPECT_EQ(pane.yAxis->label(), c.yTitle);
        EXPECT_EQ(pane.yAxis->range(), QCPRange(c.min, c.max));
        EXPECT_EQ(Draw(pane).yLabels, c.yLabels);
        EXPECT_EQ(SubTicksPerStep(pane.yAxis), 3) << "minor step a quarter of the major step";

        // Panes take no mouse interaction and open no context menu. The legend starts hidden, and
        // only the bottom and left axes are visible.
        EXPECT_EQ(pane.interactions(), QCP::Interactions());
        EXPECT_EQ(pane.contextMenuPolicy(), Qt::NoContextMenu);
        EXPECT_FALSE(pane.legend->visible());
        EXPECT_FALSE(pane.xAxis2->visible());
        EXPECT_FALSE(pane.yAxis2->visible());
        // Grid lines run only across from the value axis, never down from the x ticks.
        EXPECT_TRUE(pane.yAxis->grid()->visible());
        EXPECT_FALSE(pane.xAxis->grid()->visible());
        // Ticks and sub ticks on both visible axes point inward only: a positive length into the
        // plot and none outward.
        for (QCPAxis* axis : {pane.xAxis, pane.yAxis}) {
            EXPECT_GT(axis->tickLengthIn(), 0);
            EXPECT_EQ(axis->tickLengthOut(), 0);
            EXPECT_GT(axis->subTickLengthIn(), 0);
            EXPECT_EQ(axis->subTickLengthOut(), 0);
        }
    }
}

// The font family set on the widget must reach the axis titles and the pane title, while the pixel
// sizes stay at the ChartPane constants whatever size the widget font has.
TEST(ChartPane, TextsFollowTheWidgetFontFamilyAtFixedSizes) {
    ChartPane pane(TemperatureAxis(), true);
    // The checks below apply ui::CoversSymbols to the axis and title fonts, so the family from
    // ui::SymbolFont set here has to be passed on to them.
    pane.setFont(ui::SymbolFont(pane.font()));
    for (QCPAxis* axis : {pane.xAxis, pane.yAxis}) {
        EXPECT_TRUE(ui::CoversSymbols(axis->labelFont())) << axis->labelFont().family().toStdString();
        EXPECT_EQ(axis->labelFont().pixelSize(), ChartPane::kAxisTitlePixelSize);
        EXPECT_EQ(axis->tickLabelFont().pixelSize(), ChartPane::kTickLabelPixelSize);
    }
    EXPECT_TRUE(ui::CoversSymbols(pane.TitleElement()->font()));
    EXPECT_EQ(pane.TitleElement()->font().pixelSize(), ChartPane::kTitlePixelSize);

    // A pane made inside a widget that already has the font takes it at once.
    QWidget parent;
    // The parent's font is set before the child pane exists, so the pane must pick up the
    // inherited family during construction, not on a later font change.
    parent.setFont(ui::SymbolFont(parent.font()));
    ChartPane child(HumidityAxis(), true, &parent);
    EXPECT_EQ(child.yAxis->labelFont().family(), parent.font().family());
}

// TimeOfDayLabel turns a fraction of a day into an HH:MM string. Exactly 1.0 reads "24:00" rather
// than wrapping to "00:00". A value 1e-7 day short of 10:26 still reads "10:26". 23:59:59 and
// 13:00:20 keep their minute instead of rounding up. A negative minute before midnight wraps to
// "23:59", and NaN and infinity give an empty label.
TEST(ChartPane, TimeOfDayLabels) {
    struct Case {
        double days;
        const char* label;
    };
    const Case cases[] = {
        {0.0, "00:00"},
        {0.5, "12:00"},
        {1.0, "24:00"}, // the end of a 12- or 24-hour window
        {10 / 24.0 + 26 / 1440.0 - 0.0000001, "10:26"},
        {23 / 24.0 + 59 / 1440.0 + 59 / 86400.0, "23:59"},
        {13 / 24.0 + 20 / 86400.0, "13:00"},
        {-1 / 1440.0, "23:59"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    // The streamed days value names the failing case, because an expected label alone can repeat
    // ("23:59" appears twice).
    for (const Case& c : cases)
        EXPECT_EQ(ChartPane::TimeOfDayLabel(c.days), QString::fromLatin1(c.label)) << c.days;
}

// Each case sets the x axis from a spec. It checks that the spec is stored unchanged, that the
// title and range reach the QCustomPlot axis, and which labels and how many sub ticks a drawn 700
// x 300 pane shows. Date ranges begin 1e-7 day (under 0.01 s) before a whole minute, so the first
// tick lies inside while its label still reads that minute. Sub ticks are major / minor - 1: one
// minute over 20 s gives 2, two hours over 30 minutes gives 3, and 10 over 5 gives 1.
TEST(ChartPane, XAxisSettingsGiveRangesTitlesAndLabels) {
    const double start = 10 / 24.0 + 26 / 1440.0 - 0.0000001;
    struct Case {
        const char* what;
        XAxisSpec x;
        QStringList labels;
        int subTicks;
    };
    const Case cases[] = {
        {"5 minutes: the last tick, a hair past the end, is labelled",
         DateAxis(start, start + 5 / 1440.0, 1 / 1440.0, 20 / 86400.0),
         {"10:26", "10:27", "10:28", "10:29", "10:30", "10:31"},
         2},
        {"1 hour",
         DateAxis(10 / 24.0 - 0.0000001, 11 / 24.0 - 0.0000001, 12 / 1440.0, 4 / 1440.0),
         {"10:00", "10:12", "10:24", "10:36", "10:48", "11:00"},
         2},
        {"12 hours",
         DateAxis(0.5 - 0.0000001, 1.0 - 0.0000001, 2 / 24.0, 30 / 1440.0),
         {"12:00", "14:00", "16:00", "18:00", "20:00", "22:00", "24:00"},
         3},
        {"24 hours",
         DateAxis(-0.0000001, 1.0 - 0.0000001, 4 / 24.0, 1 / 24.0),
         {"00:00", "04:00", "08:00", "12:00", "16:00", "20:00", "24:00"},
         3},
        {"1 hour history",
         {false, "Time(unit:1 Minute)", 0, 60, 10, 5},
         {"0", "10", "20", "30", "40", "50", "60"},
         1},
        {"1 month history", {false, "Time(unit:1 Day)", 0, 32, 8, 2}, {"0", "8", "16", "24", "32"}, 3},
        {"10 years history", {false, "Time(unit:1 Year)", 0, 10, 2, 1}, {"0", "2", "4", "6", "8", "10"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChartPane pane(HumidityAxis(), true);
        pane.SetXAxis(c.x);
        // The spec read back must equal the one set, not a normalised copy of it.
        EXPECT_EQ(pane.XAxis(), c.x);
        EXPECT_EQ(pane.xAxis->label(), QString::fromStdString(c.x.title));
        EXPECT_DOUBLE_EQ(pane.xAxis->range().lower, c.x.min);
        EXPECT_DOUBLE_EQ(pane.xAxis->range().upper, c.x.max);
        EXPECT_EQ(Draw(pane).xLabels, c.labels);
        EXPECT_EQ(SubTicksPerStep(pane.xAxis), c.subTicks);
    }
}

// Each of these spec shapes must still draw with at most 1002 x ticks, and its title must be
// stored as given: zero, negative, tiny or NaN steps, a reversed range, a range far beyond the
// step's resolution, and a minor step larger than the major one. A 1e-3 step over a width of 1e190
// spans 1e193 steps.
TEST(ChartPane, NonsenseXAxisDrawsBoundedTicks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const XAxisSpec axes[] = {
        {false, "zero step", 0, 60, 0, 0},           {false, "negative step", 0, 60, -10, -5},
        {true, "tiny step", 0, 1, 1e-12, 1e-13},     {false, "reversed", 60, 0, 10, 5},
        {false, "nan", nan, nan, nan, nan},          {false, "huge", 1e200, 1e200 + 1e190, 1e-3, 1e-4},
        {false, "minor above major", 0, 60, 10, 50},
    };
    for (const XAxisSpec& x : axes) {
        ChartPane pane(HumidityAxis(), true);
        pane.SetXAxis(x);
        const Drawn d = Draw(pane);
        // The title is streamed so that a failure names the spec that broke the bound.
        EXPECT_LE(d.xTicks.size(), 1002) << x.title;
        EXPECT_EQ(pane.XAxis().title, x.title);
    }
}

// ---- curves ----

struct Charts {
    // Members are built in declaration order, so both panes exist before LumoCharts receives their
    // addresses. They are destroyed in reverse, so LumoCharts goes first while the panes are still
    // alive.
    ChartPane upper{HumidityAxis(), true};
    ChartPane lower{TemperatureAxis(), true};
    LumoCharts charts{&upper, &lower};

    // Finds a curve by name among the upper pane's graphs and returns the first match, or nullptr
    // when no graph has that name; tests use the nullptr to see that a rename or a delete took
    // effect.
    QCPGraph* UpperCurve(const QString& name) const {
        for (int i = 0; i < upper.graphCount(); ++i)
            if (upper.graph(i)->name() == name) return upper.graph(i);
        return nullptr;
    }
    // The same lookup in the lower pane, so each sensor can be shown to have a curve in both.
    QCPGraph* LowerCurve(const QString& name) const {
        for (int i = 0; i < lower.graphCount(); ++i)
            if (lower.graph(i)->name() == name) return lower.graph(i);
        return nullptr;
    }
};

// Five distinct colours, so a curve's pen colour shows which sensor it belongs to after entries
// move.
std::vector<SensorCurveInfo> FiveSensors() {
    return {{"S0", QColor(255, 0, 0)},
            {"S1", QColor(0, 128, 0)},
            {"S2", QColor(0, 0, 255)},
            {"S3", QColor(128, 0, 128)},
            {"S4", QColor(0, 128, 128)}};
}

// One point per sensor whose y is the sensor's number, so a point shows whose it is.
SensorPoints Marked(int sensor) {
    // Humidity is 10 + n and temperature 20 + n, both at x 0.5. Sensor 3 gives {0.5, 13} and {0.5,
    // 23}, so any later index can be traced back to the sensor whose points it holds.
    return {{{0.5, 10.0 + sensor}}, {{0.5, 20.0 + sensor}}};
}

// InitLumoLine makes one graph per sensor in each pane, drawn as a line with diamond markers in
// the sensor's colour. The upper curve sits on the humidity pane's y axis and the lower one on the
// temperature pane's. A second call replaces the whole set.
TEST(LumoCharts, CurvesAreDiamondLinesInTheSensorColour) {
    Charts c;
    c.charts.InitLumoLine(FiveSensors());
    ASSERT_EQ(c.charts.Count(), 5);
    EXPECT_EQ(c.upper.graphCount(), 5);
    EXPECT_EQ(c.lower.graphCount(), 5);
    for (const SensorCurveInfo& s : FiveSensors()) {
        for (QCPGraph* g : {c.UpperCurve(s.name), c.LowerCurve(s.name)}) {
            ASSERT_NE(g, nullptr) << s.name.toStdString();
            EXPECT_EQ(g->pen().color(), s.colour);
            EXPECT_EQ(g->scatterStyle().shape(), QCPScatterStyle::ssDiamond);
            EXPECT_EQ(g->lineStyle(), QCPGraph::lsLine);
        }
    }
    EXPECT_EQ(c.UpperCurve("S1")->valueAxis(), c.upper.yAxis);
    EXPECT_EQ(c.LowerCurve("S1")->valueAxis(), c.lower.yAxis);

    c.charts.InitLumoLine({{"only", Qt::black}});
    EXPECT_EQ(c.charts.Count(), 1);
    EXPECT_EQ(c.upper.graphCount(), 1) << "the old curves are replaced, not kept";
}

// Entries are addressed by position, and positions follow inserts and deletes. After inserting at
// 2 the order is S0, S1, New, S2, S3, S4, so index 4 is S3. After deleting index 1 it is S0, New,
// S2, S3, S4, so index 1 is New and index 3 holds S3's points with y 13.
TEST(LumoCharts, EntryIStaysSensorIThroughInsertAndDelete) {
    Charts c;
    c.charts.InitLumoLine(FiveSensors());
    for (int n = 0; n < 5; ++n)
        c.charts.AddPoints(n, Marked(n));

    // A sensor added at index 2 of 5 gets entry 2; the ones after it move up.
    c.charts.AddLineForNewWiFiSensor(2, {"New", QColor(10, 20, 30)});
    ASSERT_EQ(c.charts.Count(), 6);
    EXPECT_EQ(c.charts.Colour(2), QColor(10, 20, 30));
    EXPECT_TRUE(c.charts.Points(2).humidity.empty());
    // -1 marks the new entry, which has no points; every other slot names the sensor whose Marked
    // points it must still hold.
    const int owner[] = {0, 1, -1, 2, 3, 4};
    for (int n = 0; n < 6; ++n) {
        if (owner[n] < 0) continue;
        EXPECT_EQ(c.charts.Points(n).humidity, (std::vector<ChartPoint>{{0.5, 10.0 + owner[n]}})) << n;
        EXPECT_EQ(c.charts.Points(n).temperature, (std::vector<ChartPoint>{{0.5, 20.0 + owner[n]}})) << n;
    }

    // Recolouring index 4 afterwards recolours that sensor: the one that was S3.
    c.charts.SetColour(4, QColor(200, 100, 0));
    EXPECT_EQ(c.UpperCurve("S3")->pen().color(), QColor(200, 100, 0));
    EXPECT_EQ(c.LowerCurve("S3")->pen().color(), QColor(200, 100, 0));
    EXPECT_EQ(c.UpperCurve("S3")->scatterStyle().pen().color(), QColor(200, 100, 0));
    EXPECT_EQ(c.UpperCurve("S4")->pen().color(), QColor(0, 128, 128));
    // SetName renames the curves themselves, so a lookup by the old name finds nothing.
    c.charts.SetName(4, "Renamed");
    EXPECT_EQ(c.UpperCurve("S3"), nullptr);
    EXPECT_NE(c.LowerCurve("Renamed"), nullptr);

    // Points added now go to the sensor at that index.
    c.charts.AddPoints(2, Marked(9));
    EXPECT_EQ(c.charts.Points(2).humidity, (std::vector<ChartPoint>{{0.5, 19.0}}));

    // Deleting entry 1 removes S1's curves from both panes; later entries move down.
    c.charts.DeleteDevForLumo(1);
    EXPECT_EQ(c.charts.Count(), 5);
    EXPECT_EQ(c.UpperCurve("S1"), nullptr);
    EXPECT_EQ(c.LowerCurve("S1"), nullptr);
    EXPECT_EQ(c.upper.graphCount(), 5);
    EXPECT_EQ(c.charts.Colour(1), QColor(10, 20, 30));
    EXPECT_EQ(c.charts.Points(3).humidity, (std::vector<ChartPoint>{{0.5, 13.0}}));

    // Beyond the count: appended at the end.
    c.charts.AddLineForNewWiFiSensor(99, {"Tail", Qt::gray});
    EXPECT_EQ(c.charts.Colour(c.charts.Count() - 1), QColor(Qt::gray));
}

// Points stay sorted by x across calls. Clearing one sensor leaves the others, and ClearAll
// empties every list but keeps the curves. Every index-taking call ignores an index outside
// 0..Count()-1, INT_MIN included, and reads at such an index give an empty list and an invalid
// QColor.
TEST(LumoCharts, PointListsAppendClearAndIgnoreBadIndices) {
    Charts c;
    c.charts.InitLumoLine(FiveSensors());
    // Out of order within a call and across calls: the curve keeps them by x.
    c.charts.AddPoints(0, {{{0.3, 3}, {0.1, 1}}, {{0.2, -2}}});
    c.charts.AddPoints(0, {{{0.2, 2}}, {}});
    EXPECT_EQ(c.charts.Points(0).humidity, (std::vector<ChartPoint>{{0.1, 1}, {0.2, 2}, {0.3, 3}}));
    EXPECT_EQ(c.charts.Points(0).temperature, (std::vector<ChartPoint>{{0.2, -2}}));
    c.charts.AddPoints(1, Marked(1));

    c.charts.ClearDevLumoLine(0);
    EXPECT_TRUE(c.charts.Points(0).humidity.empty());
    EXPECT_TRUE(c.charts.Points(0).temperature.empty());
    EXPECT_EQ(c.charts.Points(1).humidity.size(), 1u) << "only sensor 0 is emptied";

    c.charts.ClearAll();
    EXPECT_TRUE(c.charts.Points(1).humidity.empty());
    EXPECT_EQ(c.charts.Count(), 5) << "the curves stay";

    // Each bad index is tried on every mutating call and on both reads; the count afterwards shows
    // DeleteDevForLumo removed nothing.
    for (int bad : {-1, 5, 1000, std::numeric_limits<int>::min()}) {
        c.charts.AddPoints(bad, Marked(0));
        c.charts.SetColour(bad, Qt::red);
        c.charts.SetName(bad, "x");
        c.charts.ClearDevLumoLine(bad);
        c.charts.DeleteDevForLumo(bad);
        EXPECT_TRUE(c.charts.Points(bad).humidity.empty());
        EXPECT_FALSE(c.charts.Colour(bad).isValid());
    }
    EXPECT_EQ(c.charts.Count(), 5);
}

// KeepLast bounds each of one sensor's lists on its own, dropping the smallest x first. Among
// points on the same x the one added earlier leaves first: of three at 0.2 with y 2, 3 and 4, a
// bound of 2 keeps 3 and 4. A bound of 0 empties both lists, and bad indices change nothing.
TEST(LumoCharts, KeepLastDropsTheEarliestInTheDayFirst) {
    using Points = std::vector<ChartPoint>;
    struct Case {
        const char* what;
        SensorPoints added;
        std::size_t count;
        Points humidity, temperature;
    };
    const Case cases[] = {
        {"within the bound nothing goes",
         {{{0.1, 1}, {0.2, 2}}, {{0.1, -1}}},
         2,
         {{0.1, 1}, {0.2, 2}},
         {{0.1, -1}}},
        {"the earliest go, each list on its own",
         {{{0.3, 3}, {0.1, 1}, {0.4, 4}, {0.2, 2}}, {{0.1, -1}, {0.2, -2}}},
         2,
         {{0.3, 3}, {0.4, 4}},
         {{0.1, -1}, {0.2, -2}}},
        {"points on the same x leave one at a time",
         {{{0.1, 1}, {0.2, 2}, {0.2, 3}, {0.2, 4}}, {}},
         2,
         {{0.2, 3}, {0.2, 4}},
         {}},
        {"nothing kept", {{{0.1, 1}}, {{0.1, -1}}}, 0, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Charts c;
        c.charts.InitLumoLine(FiveSensors());
        // Sensor 1 gets the same points and is left unbounded, to show the bound touches sensor 0
        // alone.
        c.charts.AddPoints(0, k.added);
        c.charts.AddPoints(1, k.added);
        c.charts.KeepLast(0, k.count);
        EXPECT_EQ(c.charts.Points(0).humidity, k.humidity);
        EXPECT_EQ(c.charts.Points(0).temperature, k.temperature);
        EXPECT_EQ(c.charts.Points(1).humidity.size(), k.added.humidity.size()) << "only sensor 0 is bounded";
    }
    Charts c;
    c.charts.InitLumoLine(FiveSensors());
    // Bad indices must leave the charts as they were; the count afterwards is the check.
    for (int bad : {-1, 5, std::numeric_limits<int>::min()})
        c.charts.KeepLast(bad, 0);
    EXPECT_EQ(c.charts.Count(), 5);
}

// Waits, with a generous bound, until `done` holds; the event loop runs meanwhile.
bool WaitFor(const std::function<bool()>& done) {
    // qWaitFor keeps processing events until the predicate holds or 10000 ms pass, and returns
    // whether it held, so callers ASSERT on the result.
    return QTest::qWaitFor(done, 10000);
}

// Whether some pixel around (x, y) of the drawn pane is `colour`.
bool DrawnNear(ChartPane& pane, double key, double value, const QColor& colour) {
    // The pane is grabbed as shown, and key and value are mapped to pixels by the pane's own axes.
    // A 5 x 5 square around that pixel is then searched for an exact colour match, skipping pixels
    // outside the image, so a line passing within two pixels counts.
    const QImage image = pane.grab().toImage();
    const int x = static_cast<int>(std::lround(pane.xAxis->coordToPixel(key)));
    const int y = static_cast<int>(std::lround(pane.yAxis->coordToPixel(value)));
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (image.rect().contains(x + dx, y + dy) && image.pixelColor(x + dx, y + dy) == colour)
                return true;
    return false;
}

// LumoGraphInvalidate asks for a redraw instead of drawing. Ninety-nine readings, each delivered
// through the event queue in its own pass, must lead to a single replot after the frame, not 99.
// FlushReplot draws a pending redraw at once and clears it, leaving nothing for the frame timer to
// do.
TEST(LumoCharts, ACycleOfReadingsOverManyPassesRedrawsOnce) {
    Charts c;
    c.charts.InitLumoLine(FiveSensors());
    // Readings come as queued calls from the receive thread, each handled in its own pass.
    for (int i = 0; i < 99; ++i) {
        QMetaObject::invokeMethod(
            &c.charts,
            [&c, i] {
                c.charts.AddPoints(i % 5, {{{0.5 + i * 1e-5, 50}}, {}});
                c.charts.LumoGraphInvalidate();
            },
            Qt::QueuedConnection);
        // sendPostedEvents runs the queued lambda now but does not run timers, so the loop ends
        // before any frame can fire; this is why no replot is expected right after it.
        QCoreApplication::sendPostedEvents();
    }
    EXPECT_EQ(c.charts.ReplotCount(), 0) << "nothing is drawn within the frame";
    ASSERT_TRUE(WaitFor([&] { return c.charts.ReplotCount() > 0; }));
    // Three more frames give any extra timer-driven redraw time to show up; the count must still
    // be 1.
    QTest::qWait(3 * LumoCharts::kFrameMs);
    EXPECT_EQ(c.charts.ReplotCount(), 1);

    c.charts.LumoGraphInvalidate();
    c.charts.FlushReplot();
    EXPECT_EQ(c.charts.ReplotCount(), 2) << "a pending redraw can be forced";
    // A second flush with nothing pending, followed by the same wait, must not draw again.
    c.charts.FlushReplot();
    QTest::qWait(3 * LumoCharts::kFrameMs);
    EXPECT_EQ(c.charts.ReplotCount(), 2) << "and is then no longer pending";
}

// The window's panes as in map view, or hidden behind the table view.
struct ShownCharts {
    // The window is declared first, so it is destroyed last: LumoCharts goes before the panes,
    // which the window owns as children and deletes with itself.
    QWidget window;
    ChartPane* upper = new ChartPane(HumidityAxis(), true, &window);
    ChartPane* lower = new ChartPane(TemperatureAxis(), true, &window);
    LumoCharts charts{upper, lower};
    int upperDrawn = 0, lowerDrawn = 0;

    // The axis is set and the window is shown and laid out before the afterReplot counters are
    // connected, so the draws of that first layout are not counted.
    ShownCharts() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(upper);
        layout->addWidget(lower);
        window.resize(700, 600);
        charts.SetXAxis(DateAxis(-0.0000001, 1.0 - 0.0000001, 4 / 24.0, 1 / 24.0));
        window.show();
        QApplication::processEvents();
        QObject::connect(upper, &QCustomPlot::afterReplot, [this] { ++upperDrawn; });
        QObject::connect(lower, &QCustomPlot::afterReplot, [this] { ++lowerDrawn; });
    }
};

// With both panes hidden, each reading still makes LumoCharts count a replot, but neither pane
// draws. Showing the panes draws them with every point added while they were hidden. The last
// reading sits at x 0.25 + 9 × 0.05 = 0.7, with humidity 30 and temperature 10.
TEST(LumoCharts, HiddenPanesRedrawOnlyWhenShownAndThenShowTheLatestPoints) {
    ShownCharts s;
    const QColor colour(200, 0, 0);
    s.charts.InitLumoLine({{"only", colour}});
    s.upper->hide();
    s.lower->hide();
    // The counters are reset after InitLumoLine and hide, so only draws caused by the readings
    // count.
    s.upperDrawn = s.lowerDrawn = 0;
    for (int i = 0; i < 10; ++i) {
        s.charts.AddPoints(0, {{{0.25 + i * 0.05, 30}}, {{0.25 + i * 0.05, 10}}});
        s.charts.LumoGraphInvalidate();
        ASSERT_TRUE(WaitFor([&] { return s.charts.ReplotCount() == i + 1; }));
    }
    EXPECT_EQ(s.upperDrawn, 0);
    EXPECT_EQ(s.lowerDrawn, 0);

    // The draw counts are read right after show(), with no event loop run, so each pane must
    // redraw while it is being shown.
    s.upper->show();
    s.lower->show();
    EXPECT_GE(s.upperDrawn, 1);
    EXPECT_GE(s.lowerDrawn, 1);
    EXPECT_TRUE(DrawnNear(*s.upper, 0.7, 30, colour)) << "the last reading made while hidden";
    EXPECT_TRUE(DrawnNear(*s.lower, 0.7, 10, colour));
}

// About 8600 readings at humidity 40 come every 10 s up to 85990 s, then one at 86000 s with 90.
// The curve's key range must end at that last reading, and the spike must be drawn there and
// nowhere mid-day.
TEST(LumoCharts, TheLastReadingOfADenseCurveIsDrawn) {
    ShownCharts s;
    const QColor colour(0, 0, 200);
    s.charts.InitLumoLine({{"dense", colour}});
    SensorPoints day;
    for (int t = 0; t < 86000; t += 10)
        day.humidity.push_back({t / 86400.0, 40});
    s.charts.AddPoints(0, day);
    // A spike at the newest reading: sampled away, it would leave the line flat.
    s.charts.AddPoints(0, {{{86000 / 86400.0, 90}}, {}});
    s.charts.LumoGraphInvalidate();
    ASSERT_TRUE(WaitFor([&] { return s.upperDrawn > 0; }));
    bool found = false;
    // getKeyRange sets found to false for a graph with no points; otherwise its upper end is the
    // newest x the graph holds.
    const QCPRange keys = s.upper->graph(0)->getKeyRange(found);
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(keys.upper, 86000 / 86400.0);
    EXPECT_TRUE(DrawnNear(*s.upper, 86000 / 86400.0, 90, colour));
    EXPECT_FALSE(DrawnNear(*s.upper, 0.5, 90, colour)) << "the spike is at the end only";
}

// The panes are destroyed while LumoCharts still holds their addresses and has a redraw pending.
// Later calls, and the pending redraw that processEvents runs, must complete without crashing.
// AddPoints then stores nothing, so sensor 0's list stays empty.
TEST(LumoCharts, PanesGoneFirstLeavesTheCurvesInert) {
    auto upper = std::make_unique<ChartPane>(HumidityAxis(), true);
    auto lower = std::make_unique<ChartPane>(TemperatureAxis(), true);
    LumoCharts charts(upper.get(), lower.get());
    charts.InitLumoLine(FiveSensors());
    charts.LumoGraphInvalidate();
    upper.reset();
    lower.reset();
    charts.AddPoints(0, Marked(0));
    charts.SetColour(1, Qt::red);
    charts.DeleteDevForLumo(2);
    charts.AddLineForNewWiFiSensor(0, {"late", Qt::red});
    QApplication::processEvents();
    EXPECT_TRUE(charts.Points(0).humidity.empty());
}

// Whether a curve gets diamonds depends on how far apart its points fall in pixels. 1 s readings
// in a five-minute window are about two pixels apart, and 10-minute readings across a day about
// four; neither gets diamonds. 10 s readings in five minutes and 30-minute readings across a day
// do. The line, adaptive sampling, zero scatter skip and the full point list hold in every case.
TEST(LumoCharts, DiamondsOnlyWhereThePointsAreFurtherApartThanADiamond) {
    struct Case {
        const char* what;
        int everySeconds;
        bool fiveMinutes;
        bool diamonds;
    };
    const Case cases[] = {
        {"8640 readings across some 600 pixels", 10, false, false},
        {"300 readings in five minutes: two pixels apart", 1, true, false},
        {"30 readings in five minutes: every one drawn", 10, true, true},
        {"144 readings in a day: four pixels apart", 600, false, false},
        {"48 readings in a day", 1800, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Charts c;
        c.charts.InitLumoLine({{"curve", QColor(200, 0, 0)}});
        SensorPoints day;
        // Readings cover the whole day whatever the window, and only those inside the five-minute
        // window set the spacing there: 300 at 1 s, 30 at 10 s.
        for (int s = 0; s < 86400; s += k.everySeconds)
            day.humidity.push_back({s / 86400.0, 50});
        c.charts.AddPoints(0, day);
        // The pane is sized and replotted without being shown, so the spacing is judged at 700 x
        // 300.
        c.upper.resize(700, 300);
        const double start = 10 / 24.0 - 0.0000001;
        c.upper.SetXAxis(k.fiveMinutes ? DateAxis(start, start + 5 / 1440.0, 1 / 1440.0, 20 / 86400.0)
                                       : DateAxis(-0.0000001, 1.0 - 0.0000001, 4 / 24.0, 1 / 24.0));
        c.upper.replot();
        QCPGraph* g = c.upper.graph(0);
        EXPECT_EQ(g->scatterStyle().shape(),
                  k.diamonds ? QCPScatterStyle::ssDiamond : QCPScatterStyle::ssNone);
        if (k.diamonds) EXPECT_EQ(g->scatterStyle().brush().color(), QColor(200, 0, 0));
        EXPECT_EQ(g->scatterSkip(), 0) << "sparse enough for diamonds means every one is drawn";
        EXPECT_EQ(g->lineStyle(), QCPGraph::lsLine) << "the line is always there";
        EXPECT_TRUE(g->adaptiveSampling());
        EXPECT_EQ(c.charts.Points(0).humidity.size(), day.humidity.size()) << "no point is lost";
    }
}

// A day of 10-second readings for five sensors in the 24-hour window, for a person to look at.
TEST(LumoCharts, RendersADayOfFiveSensors) {
    QWidget window;
    // The window's font is set before the panes are made, so they take its family at construction.
    window.setFont(ui::SymbolFont(window.font()));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* upper = new ChartPane(HumidityAxis(), true, &window);
    auto* lower = new ChartPane(TemperatureAxis(), true, &window);
    layout->addWidget(upper);
    layout->addWidget(lower);
    window.resize(700, 600);
    LumoCharts charts(upper, lower);
    charts.SetXAxis(DateAxis(-0.0000001, 1.0 - 0.0000001, 4 / 24.0, 1 / 24.0));
    charts.InitLumoLine({{"Office", QColor(220, 40, 40)},
                         {"Lab", QColor(30, 120, 220)},
                         {"Store", QColor(20, 160, 60)},
                         {"Cellar", QColor(150, 60, 180)},
                         {"Roof", QColor(230, 140, 0)}});
    for (int n = 0; n < 5; ++n) {
        SensorPoints p;
        for (int s = 0; s < 86400; s += 10) {
            const double x = s / 86400.0;
            // Each sensor gets a daily sine shifted by 0.05 day per sensor, and offset by 8 on
            // humidity and 6 on temperature per sensor, so the five curves stay apart.
            const double wave = std::sin(2 * M_PI * (x - 0.3 + n * 0.05));
            p.humidity.push_back({x, 45 + 8 * n + 10 * wave});
            p.temperature.push_back({x, 5 + 6 * n + 5 * wave});
        }
        charts.AddPoints(n, p);
    }
    // 86400 / 10 = 8640 readings in each list.
    EXPECT_EQ(charts.Points(4).humidity.size(), 8640u);
    window.show();
    charts.LumoGraphInvalidate();
    // Showing the window and processing events lays out and draws the panes, and a draw is what
    // makes the tick labels read next.
    QApplication::processEvents();
    EXPECT_EQ(Labels(upper->xAxis->tickVectorLabels()),
              (QStringList{"00:00", "04:00", "08:00", "12:00", "16:00", "20:00", "24:00"}));
    // Images go to a ui-shots folder under the working directory, created if missing; save returns
    // false when the write fails.
    QDir().mkpath("ui-shots");
    EXPECT_TRUE(window.grab().save("ui-shots/chart-panes-day.png"));

    // The same with the legend.
    charts.SetLegendShown(true);
    // FlushReplot draws at once, so the second image includes the legend.
    charts.FlushReplot();
    EXPECT_TRUE(window.grab().save("ui-shots/chart-panes-day-legend.png"));
}

// ---- the reduced copy dense curves are sampled from ----

XAxisSpec WholeDay() {
    // 00:00 to 24:00 with 4-hour ticks and 1-hour sub ticks, starting 1e-7 day early so that 00:00
    // is the first tick.
    return DateAxis(-0.0000001, 1.0 - 0.0000001, 4 / 24.0, 1 / 24.0);
}

// One humidity curve in a 700 x 300 pane, laid out.
struct OneCurve {
    Charts c;
    // The pane is shown and events are processed before the first replot, so the axis rect has its
    // final size when positions are computed.
    explicit OneCurve(const XAxisSpec& x) {
        c.charts.InitLumoLine({{"curve", QColor(0, 90, 200)}});
        c.upper.resize(700, 300);
        c.upper.SetXAxis(x);
        // Shown, so that a replot and a grab lay the pane out at the same size.
        c.upper.show();
        QApplication::processEvents();
        c.upper.replot();
    }
    // The curve inspected is always sensor 0's humidity curve in the upper pane.
    Curve* curve() const { return c.charts.HumidityCurve(0); }
    // Switches the curve between its reduced copy and all its points, replots, and renders to a
    // pixmap, so two calls that differ only in the flag can be compared pixel for pixel.
    QImage Drawn(bool reduced) {
        curve()->SetReduced(reduced);
        c.upper.replot();
        return c.upper.toPixmap().toImage();
    }
};

// 8640 points, one every 10 s from 00:00; value(i) receives the reading's index, not its seconds.
std::vector<ChartPoint> EveryTenSeconds(const std::function<double(int)>& value) {
    std::vector<ChartPoint> out;
    for (int i = 0; i < 8640; ++i)
        out.push_back({i * 10 / 86400.0, value(i)});
    return out;
}

// For each shape the curve is drawn from all points and then from its reduced copy, and the two
// images must be identical. ReducedPasses must rise only where the copy is used: across a day it
// is. It is not used when zoomed to 20 minutes (120 readings across the width) or when the points
// are bunched into a few columns.
TEST(Curve, DrawsFromTheReducedCopyExactlyAsFromAllItsPoints) {
    const auto wave = [](int i) { return 50 + 20 * std::sin(i * 7.3e-4) + 3 * std::sin(i * 0.9); };
    std::vector<ChartPoint> spikeMidDay = EveryTenSeconds([](int) { return 40.0; });
    spikeMidDay[4321].y = 95;
    std::vector<ChartPoint> spikeLast = EveryTenSeconds([](int) { return 40.0; });
    spikeLast.back().y = 90;
    std::vector<ChartPoint> everySecond;
    for (int t = 0; t < 86400; ++t)
        everySecond.push_back({t / 86400.0, 50 + 30 * std::sin(t * 1e-4) + (t % 97 == 0 ? 15 : 0)});
    std::vector<ChartPoint> clusters;
    // 8640 readings from 0.1 to 0.2 day, 864 more from 0.6 to 0.61 day, and one alone at 0.9.
    for (int t = 8640; t < 17280; ++t)
        clusters.push_back({t / 86400.0, 30 + t % 13});
    for (int t = 51840; t < 52704; ++t)
        clusters.push_back({t / 86400.0, 60 - t % 7});
    clusters.push_back({0.9, 10});
    // Window ends at 3.37 h and 17.9 h, as fractions of a day.
    const double a = 3.37 / 24;
    const double b = 17.9 / 24;

    struct Case {
        const char* what;
        std::vector<ChartPoint> points;
        XAxisSpec x;
        bool reduced; // whether the copy is worth using here
    };
    const Case cases[] = {
        {"a day's swing with noise", EveryTenSeconds(wave), WholeDay(), true},
        {"a one-point spike mid-day", spikeMidDay, WholeDay(), true},
        {"the newest reading a spike", spikeLast, WholeDay(), true},
        {"steps", EveryTenSeconds([](int i) { return 20.0 + 10 * (i / 1000); }), WholeDay(), true},
        {"1-second readings", everySecond, WholeDay(), true},
        {"a window cutting pixel columns at both ends", EveryTenSeconds(wave), DateAxis(a, b, 1 / 24.0, 0),
         true},
        {"zoomed in to 20 minutes: every point counts", EveryTenSeconds(wave),
         DateAxis(0.5, 0.5 + 20 / 1440.0, 5 / 1440.0, 0), false},
        {"dense clusters far apart: too few columns to sample", clusters, WholeDay(), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OneCurve one(k.x);
        one.c.charts.AddPoints(0, {k.points, {}});
        const QImage all = one.Drawn(false);
        // A rise in ReducedPasses across the reduced draw shows that the copy was drawn from.
        const int before = one.curve()->ReducedPasses();
        const QImage reduced = one.Drawn(true);
        EXPECT_EQ(one.curve()->ReducedPasses() > before, k.reduced);
        ASSERT_EQ(all.size(), reduced.size());
        EXPECT_TRUE(all == reduced) << "the drawing differs at pixel level";
        EXPECT_EQ(one.c.charts.Points(0).humidity.size(), k.points.size())
            << "the curve keeps all its points";
    }
}

// Per pixel column of the x axis, the reduced copy keeps the first, lowest, highest and last point
// falling there. It holds only real points, is sorted by x, and here has fewer than a third of the
// 8640 points.
TEST(Curve, ReducedCopyKeepsEachColumnsFirstLowestHighestAndLastPoint) {
    std::vector<ChartPoint> points = EveryTenSeconds([](int i) { return 50 + 10 * std::sin(i * 0.37); });
    points[100].y = 99;   // a spike of one point
    points[5000].y = 1;   // and a dip
    points.back().y = 77; // the newest reading
    OneCurve one(WholeDay());
    one.c.charts.AddPoints(0, {points, {}});
    const std::vector<ChartPoint> reduced = one.curve()->ReducedPoints();
    ASSERT_FALSE(reduced.empty());
    EXPECT_LT(reduced.size() * 3, points.size());
    const auto kept = [&](const ChartPoint& p) {
        return std::any_of(reduced.begin(), reduced.end(),
                           [&](const ChartPoint& r) { return r.x == p.x && r.y == p.y; });
    };
    for (const auto& p : {points[100], points[5000], points.back(), points.front()})
        EXPECT_TRUE(kept(p)) << p.x << " " << p.y;
    EXPECT_TRUE(std::is_sorted(reduced.begin(), reduced.end(),
                               [](const ChartPoint& l, const ChartPoint& r) { return l.x < r.x; }));
    // Per pixel column of the axis.
    QCPAxis* x = one.c.upper.xAxis;
    std::size_t i = 0;
    // Walks the points in x order, grouping consecutive ones with the same truncated pixel x.
    // Within a group the first strict minimum and maximum are picked, and all four picks must be
    // in the copy.
    while (i < points.size()) {
        const int column = static_cast<int>(x->coordToPixel(points[i].x));
        std::size_t j = i;
        std::size_t low = i, high = i;
        for (; j < points.size() && static_cast<int>(x->coordToPixel(points[j].x)) == column; ++j) {
            if (points[j].y < points[low].y) low = j;
            if (points[j].y > points[high].y) high = j;
        }
        for (std::size_t k : {i, low, high, j - 1})
            ASSERT_TRUE(kept(points[k])) << "column " << column << " point " << k;
        i = j;
    }
    // Every kept point must match some input point exactly in both x and y, so the copy never
    // invents or averages points.
    for (const ChartPoint& r : reduced)
        EXPECT_TRUE(std::any_of(points.begin(), points.end(), [&](const ChartPoint& p) {
            return r.x == p.x && r.y == p.y;
        })) << "only real points";
}

// After each change, the live curve's reduced copy must equal element for element the copy that a
// fresh curve builds from the same points, axis and size. Drawing live from its copy must also
// match drawing fresh from all its points. t advances 10 s per reading, so readings(n) always
// continues after the last reading made.
TEST(Curve, AppendsTrimsAndAxisChangesKeepTheCopyAsIfBuiltAfresh) {
    OneCurve live(WholeDay());
    int t = 0;
    const auto value = [](int s) { return 50 + 20 * std::sin(s * 3e-4) + (s % 7) * 0.5; };
    const auto readings = [&](int count) {
        std::vector<ChartPoint> out;
        for (int i = 0; i < count; ++i, t += 10)
            out.push_back({t / 86400.0, value(t)});
        return out;
    };
    struct Step {
        const char* what;
        std::function<void()> apply;
    };
    const Step steps[] = {
        {"a day loaded at once",
         [&] {
             live.c.charts.AddPoints(0, {readings(6000), {}});
         }},
        {"one reading",
         [&] {
             live.c.charts.AddPoints(0, {readings(1), {}});
         }},
        {"a reading sharing the last key",
         [&] {
             // Uses the same x as the last reading made (t has already moved past it), with y 3.
             live.c.charts.AddPoints(0, {{{(t - 10) / 86400.0, 3.0}}, {}});
         }},
        {"the earliest one goes", [&] { live.c.charts.KeepLast(0, 6000); }},
        {"a reading, the earliest goes",
         [&] {
             live.c.charts.AddPoints(0, {readings(1), {}});
             live.c.charts.KeepLast(0, 6000);
         }},
        {"a batch of readings",
         [&] {
             live.c.charts.AddPoints(0, {readings(200), {}});
         }},
        {"many go, across columns", [&] { live.c.charts.KeepLast(0, 4321); }},
        {"a late reading from earlier",
         [&] {
             // By now 6202 readings have moved t to 62020 s, about 0.72 day, so x 0.5 lands
             // mid-list.
             live.c.charts.AddPoints(0, {{{0.5, 99.0}}, {}});
         }},
        {"a reading after it",
         [&] {
             live.c.charts.AddPoints(0, {readings(1), {}});
         }},
        {"the x axis changes", [&] { live.c.upper.SetXAxis(DateAxis(0.2, 0.9, 1 / 24.0, 0)); }},
        {"the pane is resized",
         [&] {
             live.c.upper.resize(500, 300);
             QApplication::processEvents();
         }},
        {"all go but one", [&] { live.c.charts.KeepLast(0, 1); }},
        {"cleared, then readings again",
         [&] {
             live.c.charts.ClearDevLumoLine(0);
             live.c.charts.AddPoints(0, {readings(900), {}});
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply();
        live.c.upper.replot();
        // The fresh pane takes live's axis and size, and events are processed so its layout
        // settles before the points are loaded.
        OneCurve fresh(live.c.upper.XAxis());
        fresh.c.upper.resize(live.c.upper.size());
        QApplication::processEvents();
        fresh.c.charts.AddPoints(0, live.c.charts.Points(0));
        fresh.c.upper.replot();
        const std::vector<ChartPoint> got = live.curve()->ReducedPoints();
        const std::vector<ChartPoint> want = fresh.curve()->ReducedPoints();
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].x, want[i].x) << i;
            ASSERT_EQ(got[i].y, want[i].y) << i;
        }
        // Live draws from its copy and fresh from all points.
        EXPECT_TRUE(live.Drawn(true) == fresh.Drawn(false)) << "drawn as from all points";
    }
}

// ---- the image a pane draws its dense curves into ----

// The same curves in two panes: one draws them through its curve image, the other draws
// each curve itself. Every step goes to both, and the panes as shown must match pixel for
// pixel.
struct TwinPanes {
    Charts cached, plain;
    double at = 0; // the newest reading's x
    // Days between readings; each Cycle moves at on by this much.
    double step = 0;
    // Number of Cycle calls so far; it shifts the sine that sets each new reading's value.
    int cycle = 0;

    // Only the plain pane has its curve cache turned off. Both get the same sensors, size and
    // axis, and are shown so that grabs reflect laid-out panes.
    TwinPanes(const XAxisSpec& x, const std::vector<SensorCurveInfo>& sensors) {
        plain.upper.SetCurveCache(false);
        for (Charts* c : {&cached, &plain}) {
            c->charts.InitLumoLine(sensors);
            c->upper.resize(700, 300);
            c->upper.SetXAxis(x);
            c->upper.show();
        }
        QApplication::processEvents();
    }
    // Applies a change to the cached pane and then the plain one, so every change reaches both.
    void Both(const std::function<void(Charts&)>& apply) {
        apply(cached);
        apply(plain);
    }
    static QImage Shown(Charts& c) {
        // Replotting before the grab makes the image show the latest change rather than a pending
        // redraw.
        c.upper.replot();
        return c.upper.grab().toImage();
    }
    // As shown, and as exported (which draws each curve itself).
    bool Same() {
        return Shown(cached) == Shown(plain) &&
               cached.upper.toPixmap().toImage() == plain.upper.toPixmap().toImage();
    }
    // A reading per sensor after the newest, the earliest going past `keep`.
    void Cycle(std::size_t keep) {
        // at moves on one step before the readings are added, so each cycle's readings are the
        // newest. The keep bound is applied right after each sensor's reading.
        at += step;
        ++cycle;
        Both([&](Charts& c) {
            for (int n = 0; n < c.charts.Count(); ++n) {
                c.charts.AddPoints(n, {{{at, 40 + 3 * n + 12 * std::sin(cycle * 0.9 + n)}}, {}});
                c.charts.KeepLast(n, keep);
            }
        });
    }
};

// Sensors are named by their index, and hues step by 47 degrees modulo 360, so up to eight sensors
// get well-separated colours.
std::vector<SensorCurveInfo> Sensors(int count) {
    std::vector<SensorCurveInfo> out;
    for (int n = 0; n < count; ++n)
        out.push_back({QString::number(n), QColor::fromHsv(n * 47 % 360, 230, 200)});
    return out;
}

// Each shape of data is loaded into twin panes and then put through the same changes. After every
// change the cached pane must look and export exactly like the plain one. The plain pane must
// never redraw its curves in part. The cached one must do so more than ten times whenever there is
// no sparse curve and no gap.
TEST(ChartPane, CurveImageDrawsWhatEachCurveDrawsItself) {
    const double fiveMin = 10 / 24.0 - 0.0000001;
    struct Shape {
        const char* what;
        XAxisSpec x;
        int sensors;
        int points;         // per sensor, ending at `end`
        double stepDays;    // between readings
        double end;         // the newest reading's x
        int sparseSensor;   // one sensor with few points (diamonds, smoothing), -1 for none
        bool gap;           // a reading of no value in sensor 0
        bool pause = false; // sensor 0 silent for a minute until its newest reading
    };
    const Shape shapes[] = {
        {"5-min lists crossing each other", DateAxis(fiveMin, fiveMin + 5 / 1440.0, 1 / 1440.0, 20 / 86400.0),
         8, 240, 1 / 86400.0, fiveMin + 4 / 1440.0, -1, false},
        {"a day at 10 s, sampled from the reduced copy", WholeDay(), 6, 6000, 10 / 86400.0, 0.7, -1, false},
        {"a sparse curve breaks the run", DateAxis(fiveMin, fiveMin + 5 / 1440.0, 1 / 1440.0, 20 / 86400.0),
         6, 240, 1 / 86400.0, fiveMin + 4 / 1440.0, 2, false},
        {"a gap in a line", DateAxis(fiveMin, fiveMin + 5 / 1440.0, 1 / 1440.0, 20 / 86400.0), 4, 240,
         1 / 86400.0, fiveMin + 4 / 1440.0, -1, true},
        {"a long segment where a sensor was silent",
         DateAxis(fiveMin, fiveMin + 5 / 1440.0, 1 / 1440.0, 20 / 86400.0), 4, 240, 1 / 86400.0,
         fiveMin + 4 / 1440.0, -1, false, true},
    };
    for (const Shape& k : shapes) {
        SCOPED_TRACE(k.what);
        TwinPanes t(k.x, Sensors(k.sensors));
        t.step = k.stepDays;
        t.at = k.end;
        t.Both([&](Charts& c) {
            for (int n = 0; n < k.sensors; ++n) {
                // The sparse sensor gets 12 readings 20 steps apart, instead of the shape's count.
                const int count = n == k.sparseSensor ? 12 : k.points;
                SensorPoints p;
                for (int i = 0; i < count; ++i) {
                    // Readings run back from end in steps. For the sparse sensor in a 1 s shape
                    // they sit 20 s apart, so the first is 11 × 20 = 220 s before end.
                    const double x = k.end - (count - 1 - i) * k.stepDays * (n == k.sparseSensor ? 20 : 1);
                    p.humidity.push_back(
                        {x, 40 + 3 * n + 12 * std::sin(i * 0.31 + n) + 2 * std::sin(i * 2.1)});
                }
                // A NaN in the middle of sensor 0's humidity list.
                if (k.gap && n == 0) p.humidity[static_cast<std::size_t>(count / 2)].y = std::nan("");
                // Removes the 60 readings just before the newest, so sensor 0 jumps a minute of 1
                // s steps to its last reading.
                if (k.pause && n == 0) p.humidity.erase(p.humidity.end() - 61, p.humidity.end() - 1);
                c.charts.AddPoints(n, p);
            }
        });
        ASSERT_TRUE(t.Same()) << "loaded";
        // The first Cycle keeps points + 1, so nothing is dropped. Later cycles keep the loaded
        // count, so each drops the earliest reading per sensor.
        const auto keep = static_cast<std::size_t>(k.points);
        struct Step {
            const char* what;
            std::function<void()> apply;
        };
        const Step steps[] = {
            {"a reading each", [&] { t.Cycle(keep + 1); }},
            {"a reading each, the earliest goes", [&] { t.Cycle(keep); }},
            {"twenty cycles",
             [&] {
                 for (int i = 0; i < 20; ++i) {
                     t.Cycle(keep);
                     ASSERT_TRUE(t.Same()) << "cycle " << i;
                 }
             }},
            {"a colour changes",
             [&] { t.Both([](Charts& c) { c.charts.SetColour(1, QColor(20, 20, 20)); }); }},
            {"a reading each after it", [&] { t.Cycle(keep); }},
            {"a curve hidden",
             [&] { t.Both([](Charts& c) { c.charts.HumidityCurve(2)->setVisible(false); }); }},
            {"a reading each while hidden", [&] { t.Cycle(keep); }},
            {"a sensor added in the middle with three readings",
             [&] {
                 t.Both([&](Charts& c) {
                     c.charts.AddLineForNewWiFiSensor(1, {"new", QColor(250, 120, 0)});
                     c.charts.AddPoints(
                         1, {{{t.at - 100 * t.step, 45}, {t.at - 50 * t.step, 60}, {t.at, 50}}, {}});
                 });
             }},
            {"a reading each with it", [&] { t.Cycle(keep); }},
            {"the sensor deleted again", [&] { t.Both([](Charts& c) { c.charts.DeleteDevForLumo(1); }); }},
            {"a late reading from earlier",
             [&] { t.Both([&](Charts& c) {
                       // Half a step off the reading grid, 30 steps back, so it falls between two
                       // existing readings.
                       c.charts.AddPoints(0, {{{t.at - 30.5 * t.step, 90}}, {}});
                   }); }},
            {"a sensor cleared", [&] { t.Both([](Charts& c) { c.charts.ClearDevLumoLine(0); }); }},
            {"a reading each after it", [&] { t.Cycle(keep); }},
            {"the pane resized", [&] { t.Both([](Charts& c) { c.upper.resize(640, 280); }); }},
            {"the x axis moves on",
             [&] {
                 t.Both([&](Charts& c) {
                     const XAxisSpec& x = c.upper.XAxis();
                     // Moves the window later by a fifth of its width, keeping both steps.
                     const double move = (x.max - x.min) / 5;
                     c.upper.SetXAxis(DateAxis(x.min + move, x.max + move, x.majorStep, x.minorStep));
                 });
             }},
            {"a reading each on the new axis", [&] { t.Cycle(keep); }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            step.apply();
            // An ASSERT inside a step's lambda leaves only the lambda, so a fatal failure there is
            // checked here to stop the whole test.
            if (::testing::Test::HasFatalFailure()) return;
            ASSERT_TRUE(t.Same());
        }
        // The plain pane draws each curve itself, so it never redraws in part.
        EXPECT_EQ(t.plain.upper.PartialCurveRedraws(), 0);
        if (k.sparseSensor < 0 && !k.gap)
            EXPECT_GT(t.cached.upper.PartialCurveRedraws(), 10) << "the image was used";
    }
}

// ---- legend ----

// What a pane's legend lists: name and colour of each entry, in order; empty while hidden.
std::vector<std::pair<QString, QColor>> Listed(const ChartPane& pane) {
    std::vector<std::pair<QString, QColor>> out;
    if (!pane.legend->visible()) return out;
    for (int i = 0; i < pane.legend->itemCount(); ++i) {
        // Only plottable entries count; legend items of any other kind are skipped.
        auto* item = qobject_cast<QCPPlottableLegendItem*>(pane.legend->item(i));
        if (item == nullptr) continue;
        out.emplace_back(item->plottable()->name(), item->plottable()->pen().color());
    }
    return out;
}

// The legend is off at first. Once on, both panes list the shown sensors in entry order with their
// current names and colours, following hiding, renaming, recolouring, deleting and inserting.
// After "Off" goes in at 0, the order is Off, Lab, New, S2, S3, S4, so SetShown(3, true) brings
// back S2, hidden earlier. A sensor made with shown false, the third SensorCurveInfo field, is
// left out.
TEST(LumoCharts, LegendListsTheShownSensorsAndFollowsTheirChanges) {
    Charts c;
    c.charts.InitLumoLine(FiveSensors());
    const QColor orange(255, 140, 0);
    using List = std::vector<std::pair<QString, QColor>>;
    const QColor red(255, 0, 0), green(0, 128, 0), blue(0, 0, 255), purple(128, 0, 128), teal(0, 128, 128);
    struct Step {
        const char* what;
        std::function<void()> apply;
        List listed;
    };
    const Step steps[] = {
        {"off by default", [] {}, {}},
        {"shown",
         [&] { c.charts.SetLegendShown(true); },
         {{"S0", red}, {"S1", green}, {"S2", blue}, {"S3", purple}, {"S4", teal}}},
        {"a sensor's curves not shown",
         [&] { c.charts.SetShown(2, false); },
         {{"S0", red}, {"S1", green}, {"S3", purple}, {"S4", teal}}},
        {"renamed",
         [&] { c.charts.SetName(1, "Lab"); },
         {{"S0", red}, {"Lab", green}, {"S3", purple}, {"S4", teal}}},
        {"recoloured",
         [&] { c.charts.SetColour(3, orange); },
         {{"S0", red}, {"Lab", green}, {"S3", orange}, {"S4", teal}}},
        {"deleted", [&] { c.charts.DeleteDevForLumo(0); }, {{"Lab", green}, {"S3", orange}, {"S4", teal}}},
        {"added in the middle",
         [&] {
             c.charts.AddLineForNewWiFiSensor(1, {"New", red});
         },
         {{"Lab", green}, {"New", red}, {"S3", orange}, {"S4", teal}}},
        {"added not shown",
         [&] {
             c.charts.AddLineForNewWiFiSensor(0, {"Off", blue, false});
         },
         {{"Lab", green}, {"New", red}, {"S3", orange}, {"S4", teal}}},
        {"shown again after the shift",
         [&] { c.charts.SetShown(3, true); },
         {{"Lab", green}, {"New", red}, {"S2", blue}, {"S3", orange}, {"S4", teal}}},
        {"out-of-range indices ignored",
         [&] {
             c.charts.SetShown(-1, false);
             c.charts.SetShown(c.charts.Count(), false);
         },
         {{"Lab", green}, {"New", red}, {"S2", blue}, {"S3", orange}, {"S4", teal}}},
        {"hidden", [&] { c.charts.SetLegendShown(false); }, {}},
        {"curves made afresh while hidden",
         [&] {
             // B is made not shown, so when the legend is turned back on only A is listed.
             c.charts.InitLumoLine({{"A", red}, {"B", blue, false}});
         },
         {}},
        {"shown again", [&] { c.charts.SetLegendShown(true); }, {{"A", red}}},
        {"curves made afresh while shown",
         [&] {
             c.charts.InitLumoLine({{"C", green}, {"D", teal}});
         },
         {{"C", green}, {"D", teal}}},
        {"every sensor gone", [&] { c.charts.InitLumoLine({}); }, {}},
    };
    // The upper legend must not be visible when it has nothing to list, even while LegendShown is
    // true.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.apply();
        EXPECT_EQ(Listed(c.upper), step.listed);
        EXPECT_EQ(Listed(c.lower), step.listed);
        EXPECT_EQ(c.upper.legend->visible(), !step.listed.empty()) << "no empty frame";
        // Entries exist only while the legend is shown: nothing is laid out otherwise.
        if (!c.charts.LegendShown()) {
            EXPECT_EQ(c.upper.legend->itemCount(), 0);
        }
    }
}

// Pixels of the drawn pane inside `area` whose colour leans to `colour` (antialiased edges
// included, black and grey text not).
int PixelsLike(const QImage& image, const QRect& area, const QColor& colour) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!image.rect().contains(x, y)) continue;
            const QColor p = image.pixelColor(x, y);
            // For each pair of channels where the wanted colour's channel a is more than 100 above
            // channel b, the pixel's a must beat its b by more than 60. For red (220, 0, 0), red
            // must beat green and blue, so a pale antialiased (240, 150, 150) counts while grey or
            // white does not. For magenta (210, 0, 210), red and blue must each beat green, with
            // no rule between the two.
            const int want[] = {colour.red(), colour.green(), colour.blue()};
            const int got[] = {p.red(), p.green(), p.blue()};
            bool like = true;
            for (int a = 0; a < 3 && like; ++a)
                for (int b = 0; b < 3 && like; ++b)
                    if (want[a] > want[b] + 100) like = got[a] > got[b] + 60;
            count += like;
        }
    return count;
}

// Four sensors, one of them not shown, and no points anywhere. With the legend off, none of the
// colours appears. With it on, at least 8 pixels of each shown colour lie in the legend's
// rectangle, which sits inside the axis rect, and magenta appears nowhere in the image.
TEST(LumoCharts, LegendDrawsEachShownSensorsColour) {
    const QColor red(220, 0, 0), green(0, 170, 0), blue(0, 0, 230), magenta(210, 0, 210);
    struct Case {
        const char* what;
        bool legend;
        std::vector<QColor> drawn, notDrawn;
    };
    const Case cases[] = {
        {"legend off: no curve has points, so no colour anywhere", false, {}, {red, green, blue, magenta}},
        {"legend on: the shown sensors' colours", true, {red, green, blue}, {magenta}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ShownCharts s;
        s.charts.InitLumoLine({{"Red", red}, {"Green", green}, {"Hidden", magenta, false}, {"Blue", blue}});
        s.charts.SetLegendShown(k.legend);
        // The flush and the direct replot make sure the grabbed image includes the legend as last
        // set.
        s.charts.FlushReplot();
        s.upper->replot();
        const QImage image = s.upper->grab().toImage();
        const QRect area = k.legend ? s.upper->legend->outerRect() : image.rect();
        if (k.legend) {
            EXPECT_TRUE(s.upper->axisRect()->rect().contains(area)) << "inside the plot";
            EXPECT_GT(area.width(), 20);
        }
        for (const QColor& c : k.drawn)
            EXPECT_GE(PixelsLike(image, area, c), 8) << c.name().toStdString();
        for (const QColor& c : k.notDrawn)
            EXPECT_EQ(PixelsLike(image, image.rect(), c), 0) << c.name().toStdString();
    }
}

// The twin-pane comparison again, with the legend shown in both panes. Six sensors get 240
// one-second readings, and twelve cycles each drop the earliest, pixel-identical throughout. The
// cached pane must still redraw its curves in part more than eight times.
TEST(ChartPane, CurveImageStaysInUseWithTheLegendShown) {
    const double fiveMin = 10 / 24.0 - 0.0000001;
    TwinPanes t(DateAxis(fiveMin, fiveMin + 5 / 1440.0, 1 / 1440.0, 20 / 86400.0), Sensors(6));
    t.step = 1 / 86400.0;
    t.at = fiveMin + 4 / 1440.0;
    constexpr int kPoints = 240;
    t.Both([&](Charts& c) {
        c.charts.SetLegendShown(true);
        for (int n = 0; n < 6; ++n) {
            SensorPoints p;
            for (int i = 0; i < kPoints; ++i)
                p.humidity.push_back(
                    {t.at - (kPoints - 1 - i) * t.step, 40 + 3 * n + 12 * std::sin(i * 0.31 + n)});
            c.charts.AddPoints(n, p);
        }
    });
    // All six sensors must be listed, so the legend is really on screen during the cycles.
    ASSERT_EQ(Listed(t.cached.upper).size(), 6u);
    ASSERT_TRUE(t.Same()) << "loaded";
    for (int i = 0; i < 12; ++i) {
        t.Cycle(kPoints);
        ASSERT_TRUE(t.Same()) << "cycle " << i;
    }
    EXPECT_EQ(t.plain.upper.PartialCurveRedraws(), 0);
    EXPECT_GT(t.cached.upper.PartialCurveRedraws(), 8) << "the legend does not make every replot draw afresh";
}

} // namespace
} // namespace hygro::charts
