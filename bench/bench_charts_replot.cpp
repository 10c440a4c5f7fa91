// Redrawing the chart panes offscreen, each case twice in one run: "before" is a plain
// QCustomPlot set up as the panes were (a diamond at every point but a few pixels' thinning,
// every curve in the hidden legend, a 0 ms replot timer), "now" is the real ChartPane and
// LumoCharts. Ends with a table of both beside the targets. Run: build/bench_charts_replot
#include "charts/lumo_charts.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using hygro::SensorPoints;
using hygro::XAxisSpec;
using hygro::charts::ChartPane;
using hygro::charts::LumoCharts;

constexpr int kPointsPerDay = 8640;    // 10-second readings
constexpr int kFiveMinutePoints = 300; // 1-second readings

XAxisSpec DayAxis() {
    return {true, "Time(unit:Minute)", -0.0000001, 1.0 - 0.0000001, 4 / 24.0, 1 / 24.0};
}

XAxisSpec FiveMinuteAxis() {
    const double min = 14 / 24.0 + 26 / 1440.0 - 0.0000001;
    return {true, "Time(unit:Minute)", min, min + 5 / 1440.0, 1 / 1440.0, 20 / 86400.0};
}

// The history "1 day" pane: x in hours.
XAxisSpec HistoryDayAxis() {
    return hygro::XAxisForShowMode(hygro::kShowModeDay, 10, {});
}

QColor Colour(int n) {
    return QColor::fromHsv(n * 37 % 360, 220, 200);
}

// `count` readings from x0 on, `step` apart, a day's swing plus noise.
SensorPoints Readings(int n, int count, double x0, double step, double xPerDay) {
    SensorPoints p;
    p.humidity.reserve(static_cast<std::size_t>(count));
    p.temperature.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double x = x0 + i * step;
        const double day = x / xPerDay;
        const double noise = std::sin(i * 0.7 + n) * 0.8;
        p.humidity.push_back({x, 30 + (n % 50) + 8 * std::sin(6.283 * day) + noise});
        p.temperature.push_back({x, -10 + (n % 60) + 5 * std::cos(6.283 * day) + noise});
    }
    return p;
}

// What a pane and its curves were: every curve in the (hidden) legend, a diamond at each
// point thinned to one per 2.5 pixels, and a 0 ms timer that merges only one pass's requests.
class OldPane : public QCustomPlot {
  public:
    explicit OldPane(const hygro::YAxisSpec& y, QWidget* parent) : QCustomPlot(parent) {
        setBackground(Qt::white);
        plotLayout()->insertRow(0);
        plotLayout()->addElement(0, 0, new QCPTextElement(this, QString::fromStdString(y.paneTitle)));
        axisRect()->setAutoMargins(QCP::msLeft | QCP::msTop | QCP::msBottom);
        axisRect()->setMargins(QMargins(0, 0, 24, 0));
        legend->setVisible(false);
        for (QCPAxis* axis : {xAxis, yAxis}) {
            axis->setTickLengthIn(6);
            axis->setTickLengthOut(0);
            axis->setSubTickLengthIn(3);
            axis->setSubTickLengthOut(0);
        }
        yAxis->setLabel(QString::fromStdString(y.title));
        yAxis->setRange(y.min, y.max);
        connect(this, &QCustomPlot::afterLayout, this, [this] {
            const double width = axisRect()->width();
            const QCPRange range = xAxis->range();
            for (int i = 0; i < graphCount(); ++i) {
                const auto data = graph(i)->data();
                const double visible = data->findEnd(range.upper) - data->findBegin(range.lower);
                const double perSpacing = visible / width * 2.5;
                graph(i)->setScatterSkip(perSpacing >= 2.0 ? static_cast<int>(perSpacing) - 1 : 0);
            }
        });
    }
    void SetXAxis(const XAxisSpec& x) {
        xAxis->setLabel(QString::fromStdString(x.title));
        xAxis->setRange(x.min, x.max);
        auto ticker = QSharedPointer<QCPAxisTickerFixed>::create();
        ticker->setTickStep(x.majorStep);
        xAxis->setTicker(ticker);
    }
};

// Both panes of the main window's right side, 700 x 300 each, old or new.
class Panes {
  public:
    Panes(bool old, int sensors, const XAxisSpec& x) : m_old(old) {
        auto* layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        if (old) {
            auto* upper = new OldPane(hygro::HumidityAxis(), &m_window);
            auto* lower = new OldPane(hygro::TemperatureAxis(), &m_window);
            m_upper = upper;
            m_lower = lower;
            for (OldPane* p : {upper, lower}) {
                p->SetXAxis(x);
                for (int n = 0; n < sensors; ++n) {
                    QCPGraph* g = p->addGraph();
                    g->setName(QString::number(n));
                    g->setPen(QPen(Colour(n), 1.0));
                    g->setScatterStyle(
                        QCPScatterStyle(QCPScatterStyle::ssDiamond, Colour(n), Colour(n), 5.0));
                }
            }
            m_timer.setSingleShot(true);
            m_timer.setInterval(0);
            QObject::connect(&m_timer, &QTimer::timeout, [this] {
                m_upper->replot();
                m_lower->replot();
            });
        } else {
            auto* upper = new ChartPane(hygro::HumidityAxis(), true, &m_window);
            auto* lower = new ChartPane(hygro::TemperatureAxis(), true, &m_window);
            m_upper = upper;
            m_lower = lower;
            m_charts = std::make_unique<LumoCharts>(upper, lower);
            m_charts->SetXAxis(x);
            for (int n = 0; n < sensors; ++n)
                m_charts->AddLineForNewWiFiSensor(n, {QString::number(n), Colour(n)});
        }
        layout->addWidget(m_upper);
        layout->addWidget(m_lower);
        m_window.resize(700, 600);
        m_window.show();
        QApplication::processEvents();
    }

    void SetXAxis(const XAxisSpec& x) {
        if (m_charts) {
            m_charts->SetXAxis(x);
            return;
        }
        static_cast<OldPane*>(m_upper)->SetXAxis(x);
        static_cast<OldPane*>(m_lower)->SetXAxis(x);
    }
    void Add(int n, const SensorPoints& p) {
        if (m_charts) {
            m_charts->AddPoints(n, p);
            return;
        }
        ChartPane::AppendPoints(m_upper->graph(n), p.humidity);
        ChartPane::AppendPoints(m_lower->graph(n), p.temperature);
    }
    void KeepLast(int n, int count) {
        if (m_charts) {
            m_charts->KeepLast(n, static_cast<std::size_t>(count));
            return;
        }
        for (QCustomPlot* p : {m_upper, m_lower}) {
            const auto data = p->graph(n)->data();
            if (data->size() > count)
                data->removeBefore(
                    std::nextafter((data->constBegin() + (data->size() - count))->key, -1e300));
        }
    }
    void Invalidate() {
        if (m_charts)
            m_charts->LumoGraphInvalidate();
        else if (!m_timer.isActive())
            m_timer.start();
    }
    // Draws what is pending and lets the window paint it.
    void Settle() {
        if (m_charts) m_charts->FlushReplot();
        QApplication::processEvents();
    }
    // Sampling passes of the first curve fed from its reduced copy (0 for the old panes).
    int ReducedPasses() const {
        return m_charts && m_charts->Count() > 0 ? m_charts->HumidityCurve(0)->ReducedPasses() : 0;
    }
    // Replots of the humidity pane that redrew only some columns of its curve image.
    int PartialRedraws() const { return m_charts ? m_charts->HumidityPane()->PartialCurveRedraws() : 0; }
    // Without the curve image every replot draws every curve, as the first one after the
    // axes or the size changed does.
    void NoCurveImage() {
        if (!m_charts) return;
        m_charts->HumidityPane()->SetCurveCache(false);
        m_charts->TemperaturePane()->SetCurveCache(false);
    }
    void ReplotBoth() {
        m_upper->replot();
        m_lower->replot();
        QApplication::processEvents();
    }

  private:
    bool m_old;
    QWidget m_window;
    QCustomPlot* m_upper = nullptr;
    QCustomPlot* m_lower = nullptr;
    std::unique_ptr<LumoCharts> m_charts;
    QTimer m_timer;
};

struct Case {
    std::string name;
    double targetMs;
    std::function<void(benchmark::State&, bool old)> run;
};

// A full redraw of both panes with `sensors` curves of a day each; with `whole`, every
// curve is drawn again each time (nothing kept from the replot before).
Case Replot(std::string name, int sensors, XAxisSpec x, double xPerDay, bool whole = false) {
    return {std::move(name), 16.0, [=](benchmark::State& state, bool old) {
                Panes panes(old, sensors, x);
                if (whole) panes.NoCurveImage();
                for (int n = 0; n < sensors; ++n)
                    panes.Add(n, Readings(n, kPointsPerDay, 0.0, xPerDay / kPointsPerDay, xPerDay));
                for (auto _ : state)
                    panes.ReplotBoth();
                state.counters["points"] = 2.0 * sensors * kPointsPerDay;
                state.counters["reduced"] = panes.ReducedPasses();
            }};
}

// One poll cycle: a reading per sensor, each asking for a redraw, then the redraw. The lists
// end a fifth of the axis before its end, as right after the live window moved on; readings
// come `stepSeconds` apart after them, and when the next would pass the axis end the axis
// moves on the same way (a whole redraw). So every cycle is alike however many a run has:
// readings kept on one x at the axis end made the lists collapse there and then leave the
// axis, and the figure depended on the iteration count.
Case LiveCycle(std::string name, int sensors, XAxisSpec x, int listPoints, double target,
               double stepSeconds = 1.0) {
    return {std::move(name), target, [=](benchmark::State& state, bool old) {
                Panes panes(old, sensors, x);
                XAxisSpec axis = x;
                const double span = x.max - x.min;
                const double step = stepSeconds / 86400.0;
                double at = x.max - span / 5;
                const double first = at - listPoints * step;
                for (int n = 0; n < sensors; ++n)
                    panes.Add(n, Readings(n, listPoints, first, step, 1.0));
                panes.Settle();
                int cycle = 0;
                for (auto _ : state) {
                    at += step;
                    if (at > axis.max) {
                        axis.min = at - span * 4 / 5;
                        axis.max = axis.min + span;
                        panes.SetXAxis(axis);
                    }
                    for (int n = 0; n < sensors; ++n) {
                        const double noise = std::sin(cycle * 0.7 + n) * 0.8;
                        panes.Add(n, {{{at, 50.0 + n % 7 + noise}}, {{at, 20.0 + n % 5 + noise}}});
                        panes.KeepLast(n, listPoints);
                        panes.Invalidate();
                    }
                    panes.Settle();
                    ++cycle;
                }
                state.counters["partial"] = panes.PartialRedraws();
            }};
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        Replot("live day, 99 sensors (1.71 M points)", 99, DayAxis(), 1.0),
        Replot("history 1 day, 99 sensors (1.71 M points)", 99, HistoryDayAxis(), 24.0),
        Replot("history 1 day, 99 sensors, every curve drawn", 99, HistoryDayAxis(), 24.0, true),
        Replot("live day, 5 sensors", 5, DayAxis(), 1.0),
        Replot("5-min window over day lists, 99 sensors", 99, FiveMinuteAxis(), 1.0),
        LiveCycle("live cycle 99 sensors, day lists", 99, DayAxis(), kPointsPerDay, 16.0),
        // The whole day axis filled, so every curve is dense and drawn from its reduced copy.
        LiveCycle("live cycle 99 sensors, a full day at 10 s", 99, DayAxis(), kPointsPerDay, 16.0, 10.0),
        LiveCycle("live cycle 99 sensors, 5-min lists (300)", 99, FiveMinuteAxis(), kFiveMinutePoints, 5.0),
    };
    return cases;
}

// Collects the mean wall and CPU time of every run for the table at the end.
class TableReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // The median of the repetitions when there are some, else the single run.
        for (const Run& r : runs)
            if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
                m_times[r.run_name.function_name] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    }
    void PrintTable() const {
        // CPU time too: on a shared machine the wall time includes waiting for a core.
        std::printf("\nMedians of 3 runs, ms as wall / cpu; met: now's wall / cpu time under the target.\n");
        std::printf("%-44s | %-17s | %-17s | %-6s | %s\n", "case", "before", "now", "target", "met");
        for (const Case& c : Cases()) {
            const auto before = m_times.find(c.name + "/before");
            const auto now = m_times.find(c.name + "/now");
            if (before == m_times.end() && now == m_times.end()) continue;
            const auto cell = [&](auto it) {
                char text[32] = "-";
                if (it != m_times.end())
                    std::snprintf(text, sizeof text, "%7.2f / %7.2f", it->second.first, it->second.second);
                return std::string(text);
            };
            std::string met = "-";
            if (now != m_times.end())
                met = std::string(now->second.first < c.targetMs ? "yes" : "NO") + " / " +
                      (now->second.second < c.targetMs ? "yes" : "NO");
            std::printf("%-44s | %-17s | %-17s | %6.0f | %s\n", c.name.c_str(), cell(before).c_str(),
                        cell(now).c_str(), c.targetMs, met.c_str());
        }
    }

  private:
    std::map<std::string, std::pair<double, double>> m_times;
};

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    for (const Case& c : Cases())
        for (bool old : {true, false})
            benchmark::RegisterBenchmark((c.name + (old ? "/before" : "/now")).c_str(),
                                         [&c, old](benchmark::State& s) { c.run(s, old); })
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(3)
                ->DisplayAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintTable();
    benchmark::Shutdown();
    return 0;
}
