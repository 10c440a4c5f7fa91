// The two chart panes (humidity above, temperature below) drawn with QCustomPlot, and the
// per-sensor curves in them: entry i of the curve arrays is sensor index i.
// GUI thread only.
#pragma once

#include "charts/chart_data.h"
#include "qcustomplot.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <memory>
#include <vector>

namespace hygro::charts {

class Curve;

// One pane: title, y axis as given, the x axis as set, ticks inside only, no legend
// unless LumoCharts shows one, no border, no interaction. `integerYLabels` gives y labels without decimals
// ("F0"). Its texts take the family of the widget's font (set one that has "℃" and "："); the sizes are the
// pane's own. Curves are lines with a diamond at each point wherever the points lie further apart than a
// diamond is wide; denser curves are lines only.
class ChartPane : public QCustomPlot {
    Q_OBJECT
  public:
    // Pixel sizes of the pane's texts.
    static constexpr int kTitlePixelSize = 15;
    static constexpr int kAxisTitlePixelSize = 13;
    static constexpr int kTickLabelPixelSize = 13;

    ChartPane(const YAxisSpec& y, bool integerYLabels, QWidget* parent = nullptr);
    ~ChartPane() override;
    void SetXAxis(const XAxisSpec& x);
    const XAxisSpec& XAxis() const { return m_x; }
    // The y axis' title, range and ticks (the pane's title stays).
    void SetYAxis(const YAxisSpec& y);
    QString Title() const;
    QCPTextElement* TitleElement() const { return m_title; }

    // "HH:mm" of a time of day in days; 1.0 is "24:00".
    static QString TimeOfDayLabel(double days);
    // A curve of this pane's look: a line in `colour`, its diamonds filled in it.
    static void StyleCurve(QCPGraph* g, const QColor& colour);
    // Appends points to a curve; sorted input skips the curve's sort.
    static void AppendPoints(QCPGraph* g, const std::vector<ChartPoint>& points);

    // Replots now when shown; a hidden pane only remembers to replot once it is shown.
    // False when nothing was drawn.
    bool RedrawIfShown();

    // A run of plain dense curves (one opaque line each, no symbols, no smoothing) is drawn
    // into an image of its own; a replot redraws only the pixel columns where one of their
    // lines changed and copies the image in. Off draws every curve itself (tests compare).
    void SetCurveCache(bool on);
    // Replots that redrew only some columns of the image (tests, benchmarks).
    int PartialCurveRedraws() const;
    // From Curve::draw: true when the curve is in the image, which the first of them draws.
    bool DrawCurve(Curve* curve, QCPPainter* painter);

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void ApplyFonts();
    // Diamonds on a curve only while its points lie at least a diamond apart: beyond that
    // they merge into a band and cost most of the drawing.
    void SymbolsWhereSparse();

    struct CurveCache;
    XAxisSpec m_x;
    QCPTextElement* m_title = nullptr; // owned by the plot layout
    bool m_stale = false;              // data changed while hidden
    std::unique_ptr<CurveCache> m_cache;
};

// A curve of the pane that keeps a reduced copy of its points for QCustomPlot's adaptive
// sampling: per pixel column of the key axis, the first, lowest, highest and last point (one
// point for a column that has one). Sampling keeps exactly those of each column, so the
// drawing is the same while the pass reads about four points a column instead of all of
// them. The copy follows appends at the end and trims at the start without a full pass;
// it is rebuilt when the axis range or the plot width changes. Change the points through
// Append, KeepLast and Clear; a change made through data() directly is noticed by size only.
class Curve : public QCPGraph {
  public:
    Curve(QCPAxis* keyAxis, QCPAxis* valueAxis);

    void Append(const std::vector<ChartPoint>& points);
    // At most `count` points: the earliest in key order go first.
    void KeepLast(std::size_t count);
    void Clear();
    // Every point's value through `f` (a change of unit).
    void Revalue(double (*f)(double));
    // Off draws as a plain QCPGraph from all its points (tests compare the two).
    void SetReduced(bool on) { m_reduce = on; }
    // Average points per pixel column from which the reduced copy is used.
    static constexpr double kMinPointsPerColumn = 6.0;
    // The reduced copy for the current axes, brought up to date (tests).
    std::vector<ChartPoint> ReducedPoints() const;
    // Sampling passes fed from the reduced copy so far (tests).
    int ReducedPasses() const { return m_reducedPasses; }

    // One opaque solid line without smoothing, symbols or fill on linear axes: what the
    // pane's curve image can hold.
    bool Cacheable() const;
    // The pixel line draw() draws, brought up to date (Cacheable curves only).
    const QVector<QPointF>& PlacedLine();
    // Draws `line` (PlacedLine or a part of it) as draw() draws its line; the caller clips.
    void DrawLine(QCPPainter* painter, const QVector<QPointF>& line) const;
    // What the layer clips the curve's drawing to, before shifting it up a pixel.
    QRect Clip() const { return clipRect(); }

  protected:
    void draw(QCPPainter* painter) override;
    void getOptimizedLineData(QVector<QCPGraphData>* lineData,
                              const QCPGraphDataContainer::const_iterator& begin,
                              const QCPGraphDataContainer::const_iterator& end) const override;

  private:
    bool PlainLine() const;
    void Place(const QCPGraphDataContainer::const_iterator& begin,
               const QCPGraphDataContainer::const_iterator& end, bool dense);
    struct Column {
        long long first; // index of its first point, counted from the first point ever kept
        qsizetype count;
        qsizetype lodAt; // its points in m_lod
        qsizetype lodCount;
    };
    struct Mapping {
        double lower = 0, upper = 0;
        int left = 0, width = 0;
        bool operator==(const Mapping&) const = default;
    };

    void Sample(QVector<QCPGraphData>* lineData, const QCPGraphDataContainer::const_iterator& begin,
                const QCPGraphDataContainer::const_iterator& end) const;
    bool Mappable() const;
    Mapping CurrentMapping() const;
    int ColumnOf(double key) const;
    // Brings the copy up to the points and the axes; false when it cannot be used.
    bool Update() const;
    void Rebuild() const;
    void ScanFrom(qsizetype from) const;
    void DropFront(long long base) const;
    void Compact() const;

    bool m_reduce = true;
    // The copy, built lazily while drawing (a const pass); the GUI thread owns all of it.
    mutable bool m_valid = false;
    mutable Mapping m_mapping;
    mutable long long m_base = 0; // index of data()->at(0) in Column::first's count
    mutable std::vector<Column> m_columns;
    mutable std::size_t m_columnHead = 0;
    mutable QVector<QCPGraphData> m_lod;
    mutable qsizetype m_lodHead = 0;
    mutable QVector<QCPGraphData> m_scratch;
    mutable bool m_appended = false; // points added at the end since the last update
    // The last sampled line and what it was made from: a redraw with nothing changed (an
    // expose, the other pane's points) reuses it.
    struct Sampled {
        Mapping mapping;
        long long version = -1;
        qsizetype from = 0, to = 0, size = 0;
        bool reduced = false;
        bool operator==(const Sampled&) const = default;
    };
    mutable Sampled m_sampledFrom;
    // The pixel line placed last, for a curve redrawn with nothing changed.
    struct Placed {
        Sampled sampled;
        double lower = 0, upper = 0;
        int top = 0, height = 0;
        bool dense = false, sampling = false;
        bool operator==(const Placed&) const = default;
    };
    Placed m_placedFrom;
    QVector<QPointF> m_placed;
    QVector<QCPGraphData> m_lineData;
    mutable QVector<QCPGraphData> m_sampled;
    long long m_version = 0; // counts changes made through Append, KeepLast and Clear
    mutable int m_reducedPasses = 0;
};

struct SensorCurveInfo {
    QString name;
    QColor colour;
    bool shown = true; // listed in the legend
};

class LumoCharts : public QObject {
    Q_OBJECT
  public:
    LumoCharts(ChartPane* humidity, ChartPane* temperature, QObject* parent = nullptr);

    // One curve pair per sensor, in index order (replaces any existing ones).
    void InitLumoLine(const std::vector<SensorCurveInfo>& sensors);
    // Inserts sensor n's curves at entry n (at the end when n is not below the count).
    void AddLineForNewWiFiSensor(int n, const SensorCurveInfo& sensor);
    // Removes sensor n's curves and entry n.
    void DeleteDevForLumo(int n);
    // Empties sensor n's two lists (the curves stay).
    void ClearDevLumoLine(int n);
    void ClearAll();
    // Appends points to sensor n's lists (x in increasing order per call is not required);
    // temperatures in °C, shown in the unit set.
    void AddPoints(int n, const SensorPoints& points);
    // The unit of the temperature pane: its axis and every temperature curve follow.
    void SetTemperatureUnit(TemperatureUnit unit);
    TemperatureUnit Unit() const { return m_unit; }
    // At most `count` points in each of sensor n's lists: the earliest in the day go first.
    void KeepLast(int n, std::size_t count);
    void SetColour(int n, const QColor& colour);
    void SetName(int n, const QString& name);
    // Whether sensor n is listed in the legend: a sensor whose curves are not shown is not.
    void SetShown(int n, bool shown);
    // Each pane lists the shown sensors' names beside their curves' colour. Off by default:
    // the entries are only made while the legend is shown.
    void SetLegendShown(bool shown);
    bool LegendShown() const { return m_legendShown; }
    // Both panes' x axes.
    void SetXAxis(const XAxisSpec& x);
    // Asks for a redraw of both panes; all calls within one frame (kFrameMs) cause a single
    // replot, so a whole poll cycle of readings draws once. Hidden panes draw when shown.
    void LumoGraphInvalidate();
    // Runs a pending redraw now (benchmarks, a grab right after new points).
    void FlushReplot();
    static constexpr int kFrameMs = 16;

    int Count() const { return static_cast<int>(m_humidity.size()); }
    // Points currently in sensor n's lists, temperatures as shown (tests).
    SensorPoints Points(int n) const;
    QColor Colour(int n) const;
    ChartPane* HumidityPane() const { return m_upper; }
    ChartPane* TemperaturePane() const { return m_lower; }
    // Sensor n's curves (tests, benchmarks); null when there is none.
    Curve* HumidityCurve(int n) const { return Has(n) ? m_humidity[static_cast<std::size_t>(n)] : nullptr; }
    Curve* TemperatureCurve(int n) const {
        return Has(n) ? m_temperature[static_cast<std::size_t>(n)] : nullptr;
    }
    // Redraw passes so far (tests, benchmarks).
    int ReplotCount() const { return m_replots; }

  private:
    bool Has(int n) const { return n >= 0 && n < Count(); }
    void Replot();
    // The legends' entries made again from the curves, in index order.
    void UpdateLegend();

    // Guarded: the panes belong to the window and may go first.
    QPointer<ChartPane> m_upper;
    QPointer<ChartPane> m_lower;
    std::vector<Curve*> m_humidity;    // owned by m_upper
    std::vector<Curve*> m_temperature; // owned by m_lower
    std::vector<char> m_listed;        // entry n: sensor n is shown
    bool m_legendShown = false;
    QTimer m_replot;
    int m_replots = 0;
    TemperatureUnit m_unit = TemperatureUnit::Celsius;
};

} // namespace hygro::charts
