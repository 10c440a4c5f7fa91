#include "charts/lumo_charts.h"

#include <QEvent>
#include <QFont>
#include <QShowEvent>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace hygro::charts {
namespace {

constexpr int kTickIn = 6;
constexpr int kSubTickIn = 3;
constexpr double kDiamondSize = 5.0;
// Room right of the plot for half of the last x label ("24:00", "60").
constexpr int kRightMargin = 24;
// More ticks than this on one axis means a wrong step; the pane falls back to ten.
constexpr double kMaxTicks = 1000.0;

// Ticks every `step` from 0 with a fixed number of sub ticks. A tick that lies a hair
// beyond either end is kept: the time axes end 0.0000001 day before their last tick.
class StepTicker : public QCPAxisTicker {
  public:
    StepTicker(double step, double minorStep, bool timeOfDay) : m_step(step), m_timeOfDay(timeOfDay) {
        const double ratio = minorStep > 0 ? step / minorStep : 0.0;
        m_subTicks = ratio >= 1.0 && ratio < 100.0 ? static_cast<int>(std::lround(ratio)) - 1 : 0;
    }

    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) override {
        const double step = TickStep(range);
        // Beyond this the tick index would not fit the ticker's 64-bit step counter.
        if (std::fabs(range.lower / step) > 1e15 || std::fabs(range.upper / step) > 1e15) {
            ticks.clear();
            if (subTicks) subTicks->clear();
            if (tickLabels) tickLabels->clear();
            return;
        }
        ticks = createTickVector(step, range);
        if (subTicks) {
            *subTicks = ticks.isEmpty() ? QVector<double>() : createSubTickVector(m_subTicks, ticks);
            trimTicks(range, *subTicks, false);
        }
        const double slack = step * 1e-3;
        ticks.erase(
            std::remove_if(ticks.begin(), ticks.end(),
                           [&](double t) { return t < range.lower - slack || t > range.upper + slack; }),
            ticks.end());
        if (tickLabels) *tickLabels = createLabelVector(ticks, locale, formatChar, precision);
    }

  protected:
    double getTickStep(const QCPRange& range) override { return TickStep(range); }
    int getSubTickCount(double) override { return m_subTicks; }
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override {
        if (m_timeOfDay) return ChartPane::TimeOfDayLabel(tick);
        return QCPAxisTicker::getTickLabel(tick, locale, formatChar, precision);
    }

  private:
    double TickStep(const QCPRange& range) const {
        const double size = range.size();
        if (m_step > 0 && std::isfinite(m_step) && size / m_step <= kMaxTicks) return m_step;
        return size > 0 && std::isfinite(size) ? size / 10.0 : 1.0;
    }

    double m_step;
    int m_subTicks = 0;
    bool m_timeOfDay;
};

void InsideTicksOnly(QCPAxis* axis) {
    axis->setTickLengthIn(kTickIn);
    axis->setTickLengthOut(0);
    axis->setSubTickLengthIn(kSubTickIn);
    axis->setSubTickLengthOut(0);
}

void SetRange(QCPAxis* axis, double min, double max) {
    if (std::isfinite(min) && std::isfinite(max) && max > min) axis->setRange(min, max);
}

QFont Sized(const QFont& base, int pixels, bool bold = false) {
    QFont f(base);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QCPScatterStyle Diamond(const QColor& colour) {
    return QCPScatterStyle(QCPScatterStyle::ssDiamond, colour, colour, kDiamondSize);
}

// True when something was removed.
bool KeepLastOf(QCPGraph* g, std::size_t count) {
    const auto data = g->data();
    const auto size = static_cast<std::size_t>(data->size());
    if (size <= count) return false;
    if (count == 0) {
        // No first kept point to cut before: its key would be read past the end.
        data->clear();
        return true;
    }
    const auto first = data->constBegin() + static_cast<qsizetype>(size - count);
    // Cut before the first kept key in place (no copy of the list for every reading)
    // unless an earlier point shares that key.
    if ((first - 1)->key < first->key) {
        data->removeBefore(first->key);
        return true;
    }
    // By position, not by key: points that share an x still leave one at a time.
    const QVector<QCPGraphData> kept(data->constBegin() + static_cast<qsizetype>(size - count),
                                     data->constEnd());
    data->set(kept, true);
    return true;
}

std::vector<ChartPoint> PointsOf(const QCPGraph* g) {
    std::vector<ChartPoint> out;
    const auto data = g->data();
    out.reserve(static_cast<std::size_t>(data->size()));
    for (auto it = data->constBegin(); it != data->constEnd(); ++it)
        out.push_back({it->key, it->value});
    return out;
}

} // namespace

// ---- ChartPane's curve image ----

// What the image was drawn for: with any of it changed the image is drawn afresh.
struct CacheKey {
    QSize size;
    QRect clip;
    QCPRange keys, values;
    std::vector<const Curve*> curves;
    std::vector<QPen> pens;
    bool operator==(const CacheKey&) const = default;
};

struct ChartPane::CurveCache {
    bool on = true;
    // Replot passes, to find the run of cached curves once per pass.
    long long pass = 0;
    long long groupPass = -1;
    const QCPPainter* groupPainter = nullptr;
    std::vector<Curve*> group; // empty: every curve draws itself this pass
    bool drawn = false;        // the image was drawn this pass
    bool valid = false;
    CacheKey key;
    std::vector<QVector<QPointF>> lines; // as in the image, entry i for group[i]
    std::vector<char> ordered;           // whether lines[i] is Ordered; 2 when not yet known
    QImage image, scratch;
    int partial = 0;
};

namespace {

// Columns this far beyond a changed point are redrawn: the pen's cap and rounding reach
// one pixel, the rest is margin.
constexpr int kColumnMargin = 3;
// More runs of changed columns than this are drawn afresh.
constexpr std::size_t kMaxColumnRuns = 16;

bool SameAt(const QPointF& a, const QPointF& b) {
    return a.x() == b.x() && a.y() == b.y();
}

// x finite and increasing: what finding the changed columns and a line's parts relies on.
// A value of no value (a gap) is fine: both draws split the line there alike.
bool Ordered(const QVector<QPointF>& line) {
    double before = -std::numeric_limits<double>::max();
    for (const QPointF& p : line) {
        if (!(p.x() >= before && p.x() <= std::numeric_limits<double>::max())) return false;
        before = p.x();
    }
    return true;
}

// The x spans where `now` differs from `before`, both in increasing x: a walk along both
// pairs equal points; a point left unpaired changes the segments to its neighbours.
void ChangedSpans(const QVector<QPointF>& before, const QVector<QPointF>& now,
                  std::vector<std::pair<double, double>>& out) {
    const auto mark = [&](const QVector<QPointF>& line, qsizetype i) {
        out.emplace_back(line[std::max<qsizetype>(i - 1, 0)].x(), line[std::min(i + 1, line.size() - 1)].x());
    };
    qsizetype i = 0, j = 0;
    while (i < before.size() && j < now.size()) {
        if (SameAt(before[i], now[j])) {
            ++i;
            ++j;
        } else if (before[i].x() < now[j].x()) {
            mark(before, i++);
        } else if (now[j].x() < before[i].x()) {
            mark(now, j++);
        } else {
            mark(before, i++);
            mark(now, j++);
        }
    }
    for (; i < before.size(); ++i)
        mark(before, i);
    for (; j < now.size(); ++j)
        mark(now, j);
}

// The part of a line that draws columns [left, right] as the whole line does there: two
// more points either side, so the part's own ends (and their caps) lie outside.
QVector<QPointF> PartFor(const QVector<QPointF>& line, int left, int right) {
    const auto byX = [](const QPointF& p, double x) { return p.x() < x; };
    const auto lo = std::lower_bound(line.begin(), line.end(), left - kColumnMargin, byX) - line.begin();
    const auto hi = std::lower_bound(line.begin(), line.end(), right + kColumnMargin + 1, byX) - line.begin();
    const qsizetype from = std::max<qsizetype>(0, lo - 2);
    const qsizetype to = std::min<qsizetype>(line.size(), hi + 2);
    if (from == 0 && to == line.size()) return line;
    if (to - from < 2) return {};
    return line.mid(from, to - from);
}

void ClearColumns(QImage& image, int left, int right) {
    for (int y = 0; y < image.height(); ++y)
        std::memset(image.scanLine(y) + left * 4, 0, static_cast<std::size_t>(right - left + 1) * 4);
}

void CopyColumns(const QImage& from, QImage& to, int left, int right) {
    for (int y = 0; y < from.height(); ++y)
        std::memcpy(to.scanLine(y) + left * 4, from.constScanLine(y) + left * 4,
                    static_cast<std::size_t>(right - left + 1) * 4);
}

} // namespace

void ChartPane::SetCurveCache(bool on) {
    m_cache->on = on;
    m_cache->valid = false;
}

int ChartPane::PartialCurveRedraws() const {
    return m_cache->partial;
}

bool ChartPane::DrawCurve(Curve* curve, QCPPainter* painter) {
    CurveCache& c = *m_cache;
    if (!c.on) return false;
    const QList<QCPLayerable*> children = curve->layer()->children();
    const auto shown = std::find_if(children.begin(), children.end(),
                                    [](const QCPLayerable* l) { return l->realVisibility(); });
    // A pass (a replot, an export, a layer's own replot) starts with the layer's first shown
    // child; the replot count and the painter tell passes apart besides.
    if ((shown != children.end() && *shown == curve) || c.groupPass != c.pass || c.groupPainter != painter) {
        // The first run of cacheable curves in the layer; hidden ones do not break it, as
        // they draw nothing.
        c.groupPass = c.pass;
        c.groupPainter = painter;
        c.drawn = false;
        c.group.clear();
        for (QCPLayerable* l : children) {
            if (!l->realVisibility()) continue;
            auto* g = dynamic_cast<Curve*>(l);
            const bool fits = g && g->Cacheable() &&
                              (c.group.empty() || (g->keyAxis() == c.group.front()->keyAxis() &&
                                                   g->valueAxis() == c.group.front()->valueAxis()));
            if (fits)
                c.group.push_back(g);
            else if (!c.group.empty())
                break;
        }
    }
    if (std::find(c.group.begin(), c.group.end(), curve) == c.group.end()) return false;
    if (curve != c.group.front()) return c.drawn;

    // Only into the pane's own buffer: exports and scaled drawing draw each curve.
    QPaintDevice* device = painter->device();
    if (!device || painter->modes() != QCPPainter::pmDefault || !painter->transform().isIdentity() ||
        device->devicePixelRatioF() != 1.0) {
        c.group.clear();
        return false;
    }
    CacheKey key{QSize(device->width(), device->height()),
                 curve->Clip().translated(0, -1),
                 curve->keyAxis()->range(),
                 curve->valueAxis()->range(),
                 {},
                 {}};
    std::vector<QVector<QPointF>> lines;
    lines.reserve(c.group.size());
    for (Curve* g : c.group) {
        key.curves.push_back(g);
        key.pens.push_back(g->pen());
        lines.push_back(g->PlacedLine());
    }

    const int width = key.size.width();
    std::vector<std::pair<int, int>> columns; // to redraw, none when the image is drawn afresh
    bool afresh = !c.valid || !(key == c.key) || c.image.size() != key.size;
    if (!afresh) {
        std::vector<std::pair<double, double>> spans;
        for (std::size_t i = 0; i < lines.size() && !afresh; ++i) {
            const QVector<QPointF>& before = c.lines[i];
            const QVector<QPointF>& now = lines[i];
            if (before.constData() == now.constData() && before.size() == now.size()) continue;
            if (c.ordered[i] == 2) c.ordered[i] = Ordered(before);
            const bool ordered = Ordered(now);
            if (!c.ordered[i] || !ordered) afresh = true;
            c.ordered[i] = ordered;
            ChangedSpans(before, now, spans);
        }
        std::sort(spans.begin(), spans.end());
        int total = 0;
        for (const auto& [from, to] : spans) {
            const int left = std::max(0, static_cast<int>(std::floor(from)) - kColumnMargin);
            const int right = std::min(width - 1, static_cast<int>(std::ceil(to)) + kColumnMargin);
            if (left > right) continue;
            if (!columns.empty() && left <= columns.back().second + 1) {
                columns.back().second = std::max(columns.back().second, right);
            } else {
                columns.emplace_back(left, right);
            }
        }
        for (const auto& [left, right] : columns)
            total += right - left + 1;
        // Beyond a third of the width drawing it all is as quick.
        if (total * 3 > width || columns.size() > kMaxColumnRuns) afresh = true;
    }

    if (afresh) {
        if (c.image.size() != key.size) c.image = QImage(key.size, QImage::Format_ARGB32_Premultiplied);
        c.image.fill(Qt::transparent);
        QCPPainter p(&c.image);
        p.setClipRect(key.clip);
        for (std::size_t i = 0; i < c.group.size(); ++i)
            c.group[i]->DrawLine(&p, lines[i]);
    } else if (!columns.empty()) {
        // Each run of columns drawn on its own in a scratch image from the parts of the
        // lines that reach it, then copied over: the parts' ends draw beyond it.
        if (c.scratch.size() != key.size) c.scratch = QImage(key.size, QImage::Format_ARGB32_Premultiplied);
        for (const auto& [left, right] : columns) {
            ClearColumns(c.scratch, left, right);
            {
                QCPPainter p(&c.scratch);
                p.setClipRect(key.clip);
                for (std::size_t i = 0; i < c.group.size(); ++i) {
                    const QVector<QPointF> part = PartFor(lines[i], left, right);
                    if (!part.isEmpty()) c.group[i]->DrawLine(&p, part);
                }
            }
            CopyColumns(c.scratch, c.image, left, right);
        }
        ++c.partial;
    }
    c.key = std::move(key);
    c.lines = std::move(lines);
    // Known only for the lines that changed; the others as they were.
    if (afresh) c.ordered.assign(c.lines.size(), 2);
    c.valid = true;
    c.drawn = true;
    painter->drawImage(QPoint(0, 0), c.image);
    return true;
}

// ---- ChartPane ----

ChartPane::ChartPane(const YAxisSpec& y, bool integerYLabels, QWidget* parent)
    : QCustomPlot(parent), m_cache(std::make_unique<CurveCache>()) {
    setInteractions(QCP::Interactions());
    setContextMenuPolicy(Qt::NoContextMenu);
    setBackground(Qt::white);

    plotLayout()->insertRow(0);
    m_title = new QCPTextElement(this, QString::fromStdString(y.paneTitle));
    plotLayout()->addElement(0, 0, m_title);

    axisRect()->setAutoMargins(QCP::msLeft | QCP::msTop | QCP::msBottom);
    axisRect()->setMargins(QMargins(0, 0, kRightMargin, 0));
    legend->setVisible(false);
    // Every entry is laid out on each replot: entries are made only while it is shown.
    setAutoAddPlottableToLegend(false);
    // Over the curves' top-right corner: the curves below still show through.
    legend->setBrush(QColor(255, 255, 255, 220));
    legend->setBorderPen(QPen(QColor(160, 160, 160)));
    xAxis2->setVisible(false);
    yAxis2->setVisible(false);
    for (QCPAxis* axis : {xAxis, yAxis})
        InsideTicksOnly(axis);
    xAxis->grid()->setVisible(false);
    yAxis->grid()->setVisible(true);
    yAxis->grid()->setSubGridVisible(false);

    SetYAxis(y);
    if (integerYLabels) {
        yAxis->setNumberFormat(QStringLiteral("f"));
        yAxis->setNumberPrecision(0);
    }
    ApplyFonts();
    connect(this, &QCustomPlot::afterLayout, this, &ChartPane::SymbolsWhereSparse);
    connect(this, &QCustomPlot::beforeReplot, this, [this] { ++m_cache->pass; });
}

ChartPane::~ChartPane() = default;

void ChartPane::SymbolsWhereSparse() {
    // A pane never shown still lays out in its first, small viewport; size it as it is.
    const double width = axisRect()->width() + rect().width() - viewport().width();
    const QCPRange range = xAxis->range();
    if (width <= 0 || range.size() <= 0) return;
    for (int i = 0; i < graphCount(); ++i) {
        QCPGraph* g = graph(i);
        if (!g->visible()) continue;
        const auto data = g->data();
        const auto visible = static_cast<double>(data->findEnd(range.upper) - data->findBegin(range.lower));
        const bool sparse = visible * kDiamondSize <= width;
        // Points closer than a diamond make a band of strokes (a bar per pixel column once
        // sampled); smoothing its edges shows little and costs about half the drawing.
        g->setAntialiased(sparse);
        if (sparse == !g->scatterStyle().isNone()) continue;
        g->setScatterStyle(sparse ? Diamond(g->pen().color()) : QCPScatterStyle(QCPScatterStyle::ssNone));
    }
}

void ChartPane::StyleCurve(QCPGraph* g, const QColor& colour) {
    g->setPen(QPen(colour, 1.0));
    g->setScatterStyle(Diamond(colour));
    g->setAdaptiveSampling(true);
}

void ChartPane::AppendPoints(QCPGraph* g, const std::vector<ChartPoint>& points) {
    if (points.empty()) return;
    if (points.size() == 1) {
        g->addData(points.front().x, points.front().y);
        return;
    }
    QVector<double> keys;
    QVector<double> values;
    keys.reserve(static_cast<qsizetype>(points.size()));
    values.reserve(static_cast<qsizetype>(points.size()));
    bool sorted = true;
    for (const ChartPoint& p : points) {
        if (!keys.isEmpty() && p.x < keys.back()) sorted = false;
        keys.push_back(p.x);
        values.push_back(p.y);
    }
    g->addData(keys, values, sorted);
}

bool ChartPane::RedrawIfShown() {
    if (!isVisible()) {
        m_stale = true;
        return false;
    }
    m_stale = false;
    replot();
    return true;
}

void ChartPane::showEvent(QShowEvent* event) {
    QCustomPlot::showEvent(event);
    if (m_stale) RedrawIfShown();
}

void ChartPane::SetXAxis(const XAxisSpec& x) {
    m_x = x;
    xAxis->setLabel(QString::fromStdString(x.title));
    SetRange(xAxis, x.min, x.max);
    xAxis->setTicker(QSharedPointer<StepTicker>::create(x.majorStep, x.minorStep, x.dateAxis));
}

void ChartPane::SetYAxis(const YAxisSpec& y) {
    yAxis->setLabel(QString::fromStdString(y.title));
    SetRange(yAxis, y.min, y.max);
    yAxis->setTicker(QSharedPointer<StepTicker>::create(y.majorStep, y.minorStep, false));
}

QString ChartPane::Title() const {
    return m_title ? m_title->text() : QString();
}

QString ChartPane::TimeOfDayLabel(double days) {
    if (!std::isfinite(days) || std::fabs(days) > 1e6) return {};
    long long seconds = std::llround(days * 86400.0);
    // The end of the day reads as the end of the window, not as its start.
    if (seconds != 86400) seconds = ((seconds % 86400) + 86400) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds % 3600 / 60));
    return QString::fromLatin1(text);
}

void ChartPane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) ApplyFonts();
    QCustomPlot::changeEvent(event);
}

void ChartPane::ApplyFonts() {
    const QFont base = font();
    if (m_title) m_title->setFont(Sized(base, kTitlePixelSize, true));
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setLabelFont(Sized(base, kAxisTitlePixelSize));
        axis->setTickLabelFont(Sized(base, kTickLabelPixelSize));
    }
    legend->setFont(Sized(base, kTickLabelPixelSize));
}

// ---- Curve ----

Curve::Curve(QCPAxis* keyAxis, QCPAxis* valueAxis) : QCPGraph(keyAxis, valueAxis) {}

void Curve::Append(const std::vector<ChartPoint>& points) {
    if (points.empty()) return;
    const auto data = this->data();
    const bool atEnd = data->isEmpty() || points.front().x >= (data->constEnd() - 1)->key;
    const bool sorted = std::is_sorted(points.begin(), points.end(),
                                       [](const ChartPoint& a, const ChartPoint& b) { return a.x < b.x; });
    ChartPane::AppendPoints(this, points);
    ++m_version;
    if (atEnd && sorted)
        m_appended = true;
    else
        m_valid = false;
}

void Curve::KeepLast(std::size_t count) {
    const qsizetype before = data()->size();
    if (!KeepLastOf(this, count)) return;
    ++m_version;
    if (m_valid) DropFront(m_base + (before - data()->size()));
}

void Curve::Revalue(double (*f)(double)) {
    // Keys stay, so the container's order does too.
    for (auto it = data()->begin(); it != data()->end(); ++it)
        it->value = f(it->value);
    ++m_version;
    m_valid = false;
}

void Curve::Clear() {
    data()->clear();
    ++m_version;
    m_valid = false;
}

bool Curve::Mappable() const {
    const QCPAxis* axis = keyAxis();
    return axis && axis->orientation() == Qt::Horizontal && !axis->rangeReversed() &&
           axis->scaleType() == QCPAxis::stLinear && axis->axisRect() && axis->axisRect()->width() > 0;
}

Curve::Mapping Curve::CurrentMapping() const {
    const QCPAxis* axis = keyAxis();
    return {axis->range().lower, axis->range().upper, axis->axisRect()->left(), axis->axisRect()->width()};
}

int Curve::ColumnOf(double key) const {
    // The column sampling puts a point in: its pixel rounded towards zero.
    double p = keyAxis()->coordToPixel(key);
    if (!(p > -1e9)) p = -1e9;
    if (p > 1e9) p = 1e9;
    return static_cast<int>(p);
}

void Curve::ScanFrom(qsizetype from) const {
    const auto data = this->data();
    const QCPGraphData* d = data->constBegin().operator->();
    const qsizetype n = data->size();
    qsizetype i = from;
    while (i < n) {
        const int column = ColumnOf(d[i].key);
        qsizetype j = i + 1;
        qsizetype low = i;
        qsizetype high = i;
        for (; j < n && ColumnOf(d[j].key) == column; ++j) {
            if (d[j].value < d[low].value) low = j;
            if (d[j].value > d[high].value) high = j;
        }
        const qsizetype at = m_lod.size();
        if (j - i == 1) {
            m_lod.push_back(d[i]);
        } else {
            // Four entries even when some coincide: sampling then sees a column as dense as
            // it was and draws it the same way.
            std::array<qsizetype, 4> keep = {i, low, high, j - 1};
            std::sort(keep.begin(), keep.end());
            for (qsizetype k : keep)
                m_lod.push_back(d[k]);
        }
        m_columns.push_back({m_base + i, j - i, at, m_lod.size() - at});
        i = j;
    }
}

void Curve::Rebuild() const {
    m_columns.clear();
    m_columnHead = 0;
    m_lod.clear();
    m_lodHead = 0;
    m_base = 0;
    m_mapping = CurrentMapping();
    ScanFrom(0);
    m_valid = true;
    m_appended = false;
}

void Curve::DropFront(long long base) const {
    m_base = base;
    while (m_columnHead < m_columns.size() &&
           m_columns[m_columnHead].first + m_columns[m_columnHead].count <= m_base) {
        m_lodHead = m_columns[m_columnHead].lodAt + m_columns[m_columnHead].lodCount;
        ++m_columnHead;
    }
    if (m_columnHead == m_columns.size()) {
        m_valid = false;
        return;
    }
    Column& c = m_columns[m_columnHead];
    if (c.first < m_base) {
        // The rest of a cut column: in place, ending where it ended.
        const QCPGraphData* d = data()->constBegin().operator->();
        const qsizetype count = c.first + c.count - m_base;
        std::array<qsizetype, 4> keep = {0, 0, 0, count - 1};
        for (qsizetype k = 1; k < count; ++k) {
            if (d[k].value < d[keep[1]].value) keep[1] = k;
            if (d[k].value > d[keep[2]].value) keep[2] = k;
        }
        std::sort(keep.begin(), keep.end());
        const qsizetype entries = count == 1 ? 1 : 4;
        const qsizetype at = c.lodAt + c.lodCount - entries;
        QCPGraphData* lod = m_lod.data();
        for (qsizetype k = 0; k < entries; ++k)
            lod[at + k] = d[count == 1 ? 0 : keep[static_cast<std::size_t>(k)]];
        c = {m_base, count, at, entries};
        m_lodHead = at;
    }
    Compact();
}

void Curve::Compact() const {
    if (m_columnHead * 2 < m_columns.size() + 64) return;
    m_columns.erase(m_columns.begin(), m_columns.begin() + static_cast<std::ptrdiff_t>(m_columnHead));
    m_columnHead = 0;
    for (Column& c : m_columns)
        c.lodAt -= m_lodHead;
    m_lod.remove(0, m_lodHead);
    m_lodHead = 0;
}

bool Curve::Update() const {
    if (!Mappable() || data()->isEmpty()) return false;
    if (!m_valid || !(CurrentMapping() == m_mapping)) {
        Rebuild();
        return true;
    }
    if (m_appended && m_columnHead < m_columns.size()) {
        // The last column may have grown: scan again from its first point.
        const Column last = m_columns.back();
        m_columns.pop_back();
        m_lod.resize(last.lodAt);
        ScanFrom(static_cast<qsizetype>(last.first - m_base));
    }
    m_appended = false;
    const Column* last = m_columnHead < m_columns.size() ? &m_columns.back() : nullptr;
    // Changed behind our back: start again.
    if (!last || last->first + last->count - m_base != data()->size()) Rebuild();
    return true;
}

bool Curve::PlainLine() const {
    const QCPAxis* key = keyAxis();
    const QCPAxis* value = valueAxis();
    return key && value && Mappable() && value->orientation() == Qt::Vertical && !value->rangeReversed() &&
           value->scaleType() == QCPAxis::stLinear && value->axisRect() && lineStyle() == lsLine &&
           scatterStyle().isNone() && brush().style() == Qt::NoBrush && selection().isEmpty() &&
           !channelFillGraph();
}

bool Curve::Cacheable() const {
    // Opaque and without smoothing, a pixel of the line is the pen's colour whatever lies
    // under it, so an image of the lines copied over the pane draws the same pixels.
    return PlainLine() && !antialiased() && pen().style() == Qt::SolidLine &&
           pen().brush().style() == Qt::SolidPattern && pen().color().alpha() == 255;
}

void Curve::Place(const QCPGraphDataContainer::const_iterator& begin,
                  const QCPGraphDataContainer::const_iterator& end, bool dense) {
    const QCPAxis* key = keyAxis();
    const QCPAxis* value = valueAxis();
    const auto first = data()->constBegin();
    const Placed from = {{CurrentMapping(), m_version, begin - first, end - first, data()->size(), m_reduce},
                         value->range().lower,
                         value->range().upper,
                         value->axisRect()->top(),
                         value->axisRect()->height(),
                         dense,
                         adaptiveSampling()};
    if (from == m_placedFrom) return;
    m_placedFrom = from;
    // As getLines places them, with the axes' linear mapping written out: its two calls
    // per point cost more than the sampling itself. QCustomPlot samples from two points
    // per pixel of the line's span on; below that every point is placed.
    bool sampled = dense;
    if (!sampled && adaptiveSampling() && begin != end) {
        const double span = std::fabs(key->coordToPixel(begin->key) - key->coordToPixel((end - 1)->key));
        sampled =
            2 * span + 2 < static_cast<double>(INT_MAX) && end - begin >= static_cast<int>(2 * span + 2);
    }
    const QCPGraphData* from0 = begin == end ? nullptr : begin.operator->();
    qsizetype count = end - begin;
    if (sampled) {
        m_lineData.clear();
        getOptimizedLineData(&m_lineData, begin, end);
        from0 = m_lineData.constData();
        count = m_lineData.size();
    }
    m_placed.resize(count);
    const QCPRange keys = key->range();
    const QCPRange values = value->range();
    const double keySize = keys.size();
    const double valueSize = values.size();
    const double width = key->axisRect()->width();
    const double left = key->axisRect()->left();
    const double height = value->axisRect()->height();
    const double bottom = value->axisRect()->bottom();
    QPointF* out = m_placed.data();
    for (qsizetype i = 0; i < count; ++i)
        out[i] = QPointF((from0[i].key - keys.lower) / keySize * width + left,
                         bottom - (from0[i].value - values.lower) / valueSize * height);
}

const QVector<QPointF>& Curve::PlacedLine() {
    if (keyAxis()->range().size() <= 0 || data()->isEmpty()) {
        m_placed.clear();
        m_placedFrom = {};
        return m_placed;
    }
    QCPGraphDataContainer::const_iterator begin;
    QCPGraphDataContainer::const_iterator end;
    getVisibleDataBounds(begin, end, QCPDataRange(0, dataCount()));
    Place(begin, end,
          m_reduce &&
              static_cast<double>(end - begin) >= kMinPointsPerColumn * keyAxis()->axisRect()->width());
    return m_placed;
}

void Curve::DrawLine(QCPPainter* painter, const QVector<QPointF>& line) const {
    applyDefaultAntialiasingHint(painter);
    painter->setPen(pen());
    painter->setBrush(Qt::NoBrush);
    drawLinePlot(painter, line);
}

void Curve::draw(QCPPainter* painter) {
    auto* pane = qobject_cast<ChartPane*>(parentPlot());
    if (pane && pane->DrawCurve(this, painter)) return;
    // The plain case of a dense curve: one unselected line, no fill, no symbols. Anything
    // else is drawn as QCustomPlot draws it.
    if (!m_reduce || !PlainLine()) return QCPGraph::draw(painter);
    QCPAxis* key = keyAxis();
    if (key->range().size() <= 0 || data()->isEmpty()) return;
    QCPGraphDataContainer::const_iterator begin;
    QCPGraphDataContainer::const_iterator end;
    getVisibleDataBounds(begin, end, QCPDataRange(0, dataCount()));
    // Sparse curves gain nothing: what they draw is redrawn because their points changed.
    if (static_cast<double>(end - begin) < kMinPointsPerColumn * key->axisRect()->width())
        return QCPGraph::draw(painter);
    Place(begin, end, true);
    if (m_placed.isEmpty()) return;
    painter->setPen(pen());
    painter->setBrush(Qt::NoBrush);
    drawLinePlot(painter, m_placed);
}

std::vector<ChartPoint> Curve::ReducedPoints() const {
    std::vector<ChartPoint> out;
    if (!Update()) return out;
    for (qsizetype i = m_lodHead; i < m_lod.size(); ++i)
        out.push_back({m_lod[i].key, m_lod[i].value});
    return out;
}

void Curve::getOptimizedLineData(QVector<QCPGraphData>* lineData,
                                 const QCPGraphDataContainer::const_iterator& begin,
                                 const QCPGraphDataContainer::const_iterator& end) const {
    if (!m_reduce) return QCPGraph::getOptimizedLineData(lineData, begin, end);
    const auto first = data()->constBegin();
    const Sampled from = {Mappable() ? CurrentMapping() : Mapping{},
                          m_version,
                          begin - first,
                          end - first,
                          data()->size(),
                          m_reduce};
    if (from.mapping.width > 0 && from == m_sampledFrom) {
        *lineData = m_sampled; // shared, not copied
        return;
    }
    Sample(lineData, begin, end);
    m_sampledFrom = from;
    m_sampled = *lineData;
}

void Curve::Sample(QVector<QCPGraphData>* lineData, const QCPGraphDataContainer::const_iterator& begin,
                   const QCPGraphDataContainer::const_iterator& end) const {
    const auto all = [&] { QCPGraph::getOptimizedLineData(lineData, begin, end); };
    if (!m_reduce || !adaptiveSampling() || begin == end || !Mappable()) return all();
    const QCPAxis* axis = keyAxis();
    const double span = std::fabs(axis->coordToPixel(begin->key) - axis->coordToPixel((end - 1)->key));
    if (!(2 * span + 2 < static_cast<double>(INT_MAX))) return all();
    // Sampling runs from this many points on; below it every point is drawn as it is.
    const auto sampledFrom = static_cast<qsizetype>(2 * span + 2);
    const qsizetype n = end - begin;
    if (n < sampledFrom || static_cast<double>(n) < kMinPointsPerColumn * (span + 1)) return all();
    if (!Update()) return all();

    // Whole columns come from the copy; the partial columns at either end (where the
    // visible range cuts one) from the points themselves.
    const auto first = data()->constBegin();
    const qsizetype from = begin - first;
    const qsizetype to = end - first;
    const auto columnsBegin = m_columns.begin() + static_cast<std::ptrdiff_t>(m_columnHead);
    const auto lo = std::lower_bound(columnsBegin, m_columns.end(), from,
                                     [&](const Column& c, qsizetype v) { return c.first - m_base < v; });
    const auto hi = std::upper_bound(lo, m_columns.end(), to, [&](qsizetype v, const Column& c) {
        return v < c.first - m_base + c.count;
    });
    if (lo >= hi) return all();
    const auto headEnd = static_cast<qsizetype>(lo->first - m_base);
    const auto tailFrom = static_cast<qsizetype>((hi - 1)->first - m_base + (hi - 1)->count);
    const auto lodBegin = m_lod.constBegin() + lo->lodAt;
    const auto lodEnd = m_lod.constBegin() + (hi - 1)->lodAt + (hi - 1)->lodCount;
    const qsizetype total = (headEnd - from) + (lodEnd - lodBegin) + (to - tailFrom);
    if (total < sampledFrom || total * 2 > n) return all();
    ++m_reducedPasses;
    if (headEnd == from && tailFrom == to) return QCPGraph::getOptimizedLineData(lineData, lodBegin, lodEnd);
    m_scratch.clear();
    m_scratch.reserve(total);
    m_scratch.append(begin, first + headEnd);
    m_scratch.append(lodBegin, lodEnd);
    m_scratch.append(first + tailFrom, end);
    QCPGraph::getOptimizedLineData(lineData, m_scratch.constBegin(), m_scratch.constEnd());
}

// ---- LumoCharts ----

LumoCharts::LumoCharts(ChartPane* humidity, ChartPane* temperature, QObject* parent)
    : QObject(parent), m_upper(humidity), m_lower(temperature) {
    m_replot.setSingleShot(true);
    // A frame rather than 0 ms: the readings of one poll cycle arrive over several passes
    // of the event loop.
    m_replot.setInterval(kFrameMs);
    connect(&m_replot, &QTimer::timeout, this, &LumoCharts::Replot);
}

void LumoCharts::InitLumoLine(const std::vector<SensorCurveInfo>& sensors) {
    // The legend is made once at the end, not once per sensor.
    const bool legend = std::exchange(m_legendShown, false);
    while (Count() > 0)
        DeleteDevForLumo(Count() - 1);
    for (const SensorCurveInfo& s : sensors)
        AddLineForNewWiFiSensor(Count(), s);
    m_legendShown = legend;
    if (legend) UpdateLegend();
}

void LumoCharts::AddLineForNewWiFiSensor(int n, const SensorCurveInfo& sensor) {
    if (!m_upper || !m_lower) return;
    const auto make = [&](ChartPane* pane) {
        auto* g = new Curve(pane->xAxis, pane->yAxis);
        g->setName(sensor.name);
        g->setLineStyle(QCPGraph::lsLine);
        ChartPane::StyleCurve(g, sensor.colour);
        return g;
    };
    const std::size_t at = n >= 0 && n < Count() ? static_cast<std::size_t>(n) : m_humidity.size();
    m_humidity.insert(m_humidity.begin() + static_cast<std::ptrdiff_t>(at), make(m_upper));
    m_temperature.insert(m_temperature.begin() + static_cast<std::ptrdiff_t>(at), make(m_lower));
    m_listed.insert(m_listed.begin() + static_cast<std::ptrdiff_t>(at), sensor.shown);
    if (m_legendShown) UpdateLegend();
}

void LumoCharts::DeleteDevForLumo(int n) {
    if (!Has(n)) return;
    const auto at = static_cast<std::size_t>(n);
    if (m_upper) {
        m_humidity[at]->removeFromLegend();
        m_upper->removeGraph(m_humidity[at]);
    }
    if (m_lower) {
        m_temperature[at]->removeFromLegend();
        m_lower->removeGraph(m_temperature[at]);
    }
    m_humidity.erase(m_humidity.begin() + static_cast<std::ptrdiff_t>(at));
    m_temperature.erase(m_temperature.begin() + static_cast<std::ptrdiff_t>(at));
    m_listed.erase(m_listed.begin() + static_cast<std::ptrdiff_t>(at));
}

void LumoCharts::ClearDevLumoLine(int n) {
    if (!Has(n) || !m_upper || !m_lower) return;
    m_humidity[static_cast<std::size_t>(n)]->Clear();
    m_temperature[static_cast<std::size_t>(n)]->Clear();
}

void LumoCharts::ClearAll() {
    for (int n = 0; n < Count(); ++n)
        ClearDevLumoLine(n);
}

void LumoCharts::AddPoints(int n, const SensorPoints& points) {
    if (!Has(n) || !m_upper || !m_lower) return;
    m_humidity[static_cast<std::size_t>(n)]->Append(points.humidity);
    Curve* t = m_temperature[static_cast<std::size_t>(n)];
    if (m_unit == TemperatureUnit::Celsius)
        t->Append(points.temperature);
    else
        t->Append(InUnit(points.temperature, m_unit));
}

void LumoCharts::SetTemperatureUnit(TemperatureUnit unit) {
    if (unit == m_unit || !m_lower) return;
    m_unit = unit;
    m_lower->SetYAxis(TemperatureAxis(unit));
    double (*f)(double) = unit == TemperatureUnit::Fahrenheit ? CelsiusToFahrenheit : FahrenheitToCelsius;
    for (Curve* c : m_temperature)
        c->Revalue(f);
    LumoGraphInvalidate();
}

void LumoCharts::KeepLast(int n, std::size_t count) {
    if (!Has(n) || !m_upper || !m_lower) return;
    m_humidity[static_cast<std::size_t>(n)]->KeepLast(count);
    m_temperature[static_cast<std::size_t>(n)]->KeepLast(count);
}

void LumoCharts::SetColour(int n, const QColor& colour) {
    if (!Has(n) || !m_upper || !m_lower) return;
    ChartPane::StyleCurve(m_humidity[static_cast<std::size_t>(n)], colour);
    ChartPane::StyleCurve(m_temperature[static_cast<std::size_t>(n)], colour);
    // The legend's entries draw the curves' pens and names as they are at the next replot.
    if (m_legendShown) LumoGraphInvalidate();
}

void LumoCharts::SetName(int n, const QString& name) {
    if (!Has(n) || !m_upper || !m_lower) return;
    m_humidity[static_cast<std::size_t>(n)]->setName(name);
    m_temperature[static_cast<std::size_t>(n)]->setName(name);
    if (m_legendShown) LumoGraphInvalidate();
}

void LumoCharts::SetShown(int n, bool shown) {
    if (!Has(n) || static_cast<bool>(m_listed[static_cast<std::size_t>(n)]) == shown) return;
    m_listed[static_cast<std::size_t>(n)] = shown;
    if (m_legendShown) UpdateLegend();
}

void LumoCharts::SetLegendShown(bool shown) {
    if (shown == m_legendShown) return;
    m_legendShown = shown;
    UpdateLegend();
}

void LumoCharts::UpdateLegend() {
    const auto fill = [this](ChartPane* pane, const std::vector<Curve*>& curves) {
        if (!pane) return;
        QCPLegend* legend = pane->legend;
        legend->clearItems();
        if (m_legendShown) {
            for (std::size_t i = 0; i < curves.size(); ++i)
                if (m_listed[i] && curves[i]->visible())
                    legend->addItem(new QCPPlottableLegendItem(legend, curves[i]));
        }
        // An empty frame would tell nothing.
        legend->setVisible(legend->itemCount() > 0);
    };
    fill(m_upper, m_humidity);
    fill(m_lower, m_temperature);
    LumoGraphInvalidate();
}

void LumoCharts::SetXAxis(const XAxisSpec& x) {
    if (m_upper) m_upper->SetXAxis(x);
    if (m_lower) m_lower->SetXAxis(x);
}

void LumoCharts::LumoGraphInvalidate() {
    if (!m_replot.isActive()) m_replot.start();
}

void LumoCharts::FlushReplot() {
    if (!m_replot.isActive()) return;
    m_replot.stop();
    Replot();
}

void LumoCharts::Replot() {
    ++m_replots;
    if (m_upper) m_upper->RedrawIfShown();
    if (m_lower) m_lower->RedrawIfShown();
}

SensorPoints LumoCharts::Points(int n) const {
    if (!Has(n) || !m_upper || !m_lower) return {};
    return {PointsOf(m_humidity[static_cast<std::size_t>(n)]),
            PointsOf(m_temperature[static_cast<std::size_t>(n)])};
}

QColor LumoCharts::Colour(int n) const {
    if (!Has(n) || !m_upper) return {};
    return m_humidity[static_cast<std::size_t>(n)]->pen().color();
}

} // namespace hygro::charts
