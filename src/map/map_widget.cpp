/*
 * Draws the floor-plan picture with the sensor boxes on top and adapts MapBoxes to two Qt widgets.
 * PaintMap is shared: the picture is stretched over the widget and each box is filled, outlined
 * and labelled from its stored area. CPicCtrl_WiFiSensor keeps the box layout in step with its own
 * size before painting and before each mouse event, and reports each left-button release through
 * its released signal. CHistoryMapView shows a MapFileContent; its boxes follow only the size
 * passed to LayOut. Both widgets measure text with their current font and recompute every area
 * when the font changes.
 */
#include "map/map_widget.h"

#include "map/map_files.h"

#include <QByteArrayView>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QString>
#include <algorithm>

// The resource lives in a static library: nothing would pull its initialiser in.
static void InitMapResources() {
    Q_INIT_RESOURCE(map);
}

namespace hygro::map {
namespace {

MapBoxes::Measure FontMeasure(const QWidget* widget) {
    // Measures with the widget's font at call time, one line high; after a font change the areas
    // stay stale until ReCreateAreaAllSensor runs, which changeEvent does.
    return [widget](const std::string& name, int& w, int& h) {
        const QFontMetrics fm(widget->font());
        w = fm.horizontalAdvance(QString::fromStdString(name));
        h = fm.height();
    };
}

int Channel(int v) {
    // Colours come from file values that may be anything; clamping keeps them within what QColor
    // takes.
    return std::clamp(v, 0, 255);
}

QColor FillOf(const CDev_Info_PciCtrl& box, bool valuesShown) {
    // Silent overrides everything; the alarm fill is used only while values are shown, otherwise
    // the operator's colour.
    if (box.state == BoxState::Silent) return kSilentFill;
    if (box.state == BoxState::Alarm && valuesShown) return kAlarmFill;
    return {Channel(box.r), Channel(box.g), Channel(box.b)};
}

} // namespace

void PaintMap(QPainter& painter, const QImage& picture, const QRect& pictureArea, const MapBoxes& boxes) {
    // A null picture, such as undecoded bytes, simply leaves only the boxes drawn.
    if (!picture.isNull()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(pictureArea, picture);
        painter.restore();
    }
    // Each save is paired with its restore, so render hints and pens do not leak into the caller's
    // painter.
    if (boxes.Boxes().empty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics fm(painter.font());
    const bool valuesShown = boxes.ValuesShown();
    for (const CDev_Info_PciCtrl& box : boxes.Boxes()) {
        const BoxRect& a = box.area;
        // The area's right and bottom are exclusive; a 1-pixel outline of QRect(x, y, w, h)
        // covers x .. x + w.
        const QRect outline(a.left, a.top, std::max(0, a.right - a.left - 1),
                            std::max(0, a.bottom - a.top - 1));
        // Silent boxes get a dashed outline; every other state gets a solid red one.
        if (box.state == BoxState::Silent)
            painter.setPen(QPen(kSilentOutline, 1, Qt::DashLine));
        else
            painter.setPen(QPen(QColor(255, 0, 0), 1));
        const QColor fill = FillOf(box, valuesShown);
        painter.setBrush(fill);
        painter.drawRect(outline);
        // The name must stay readable on whatever colour the operator chose.
        const int luma = (fill.red() * 299 + fill.green() * 587 + fill.blue() * 114) / 1000;
        // Blue (0, 0, 255) gives luma 29 and white text; yellow (255, 255, 0) gives 225 and black
        // text.
        painter.setPen(luma < 110 ? Qt::white : Qt::black);
        painter.drawText(QPoint(a.left + 1, a.top + 1 + fm.ascent()), QString::fromStdString(box.name));
        // The values line starts one font height below the name, matching the second line that
        // Area added to the box.
        if (valuesShown && !box.values.empty())
            painter.drawText(QPoint(a.left + 1, a.top + 1 + fm.height() + fm.ascent()),
                             QString::fromUtf8(box.values.data(), static_cast<qsizetype>(box.values.size())));
    }
    painter.restore();
}

// ---- live map ----

CPicCtrl_WiFiSensor::CPicCtrl_WiFiSensor(QWidget* parent) : QWidget(parent), m_boxes(FontMeasure(this)) {
    // Moving and placing follow the mouse without a button held.
    setMouseTracking(true);
}

QImage CPicCtrl_WiFiSensor::BuiltInFloorPlan() {
    InitMapResources();
    // A missing resource yields a null QImage, which PaintMap skips.
    return QImage(QStringLiteral(":/map/floorplan.png"));
}

void CPicCtrl_WiFiSensor::SetPicture(QImage picture) {
    m_picture = std::move(picture);
    update();
}

void CPicCtrl_WiFiSensor::SetValuesShown(bool shown) {
    m_boxes.SetValuesShown(shown);
    update();
}

void CPicCtrl_WiFiSensor::LoadBuiltIn() {
    SetPicture(BuiltInFloorPlan());
}

int CPicCtrl_WiFiSensor::AttachBmpFile(std::span<const unsigned char> bytes) {
    // Empty or undecodable bytes return 0 and leave the current picture unchanged; the image
    // format is detected from the bytes.
    if (bytes.empty()) return 0;
    QImage image = QImage::fromData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (image.isNull()) return 0;
    SetPicture(std::move(image));
    return 1;
}

double CPicCtrl_WiFiSensor::GetXDividedYValue() const {
    if (m_picture.isNull() || m_picture.height() <= 0) return 0.0;
    // Width over height, 800 × 600 giving about 1.333; 0 without a picture.
    return static_cast<double>(m_picture.width()) / m_picture.height();
}

void CPicCtrl_WiFiSensor::SyncMapSize() {
    // Recomputing all areas is only needed when the size has actually changed.
    if (m_boxes.MapWidth() != width() || m_boxes.MapHeight() != height())
        m_boxes.SetMapSize(width(), height());
}

void CPicCtrl_WiFiSensor::paintEvent(QPaintEvent*) {
    // The layout is synced before painting so the boxes match the current widget size.
    SyncMapSize();
    QPainter painter(this);
    PaintMap(painter, m_picture, rect(), m_boxes);
}

void CPicCtrl_WiFiSensor::resizeEvent(QResizeEvent* event) {
    SyncMapSize();
    QWidget::resizeEvent(event);
}

void CPicCtrl_WiFiSensor::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        m_boxes.ReCreateAreaAllSensor();
        update();
    }
    QWidget::changeEvent(event);
}

QPoint CPicCtrl_WiFiSensor::ClampToMap(QPoint p) const {
    return {std::clamp(p.x(), 0, std::max(0, width() - 1)), std::clamp(p.y(), 0, std::max(0, height() - 1))};
}

void CPicCtrl_WiFiSensor::mouseMoveEvent(QMouseEvent* event) {
    SyncMapSize();
    // Clamping keeps the box inside the map even when the mouse leaves the widget during a move.
    const QPoint p = ClampToMap(event->position().toPoint());
    if (m_boxes.OnMouseMove(p.x(), p.y()) >= 0) update();
    QWidget::mouseMoveEvent(event);
}

void CPicCtrl_WiFiSensor::mouseReleaseEvent(QMouseEvent* event) {
    // Other buttons pass to QWidget and emit nothing.
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    SyncMapSize();
    // A press on the map that ends outside it still counts, at the nearest map point.
    const QPoint p = ClampToMap(event->position().toPoint());
    const int result = m_boxes.OnLBtnUp(p.x(), p.y());
    // The release point as map fractions: x 150 on a 300-wide widget gives 0.5.
    const double fx = width() > 0 ? std::clamp(static_cast<double>(p.x()) / width(), 0.0, 1.0) : 0.0;
    const double fy = height() > 0 ? std::clamp(static_cast<double>(p.y()) / height(), 0.0, 1.0) : 0.0;
    update();
    // result is an index into Boxes() or one of the kHit codes; the global position is also passed
    // on.
    emit released(result, fx, fy, event->globalPosition().toPoint());
}

// ---- history map ----

CHistoryMapView::CHistoryMapView(QWidget* parent) : QWidget(parent), m_boxes(FontMeasure(this)) {}

bool CHistoryMapView::SetContent(const MapFileContent& content) {
    // Without a sensor list the current boxes are kept; otherwise each sensor is appended in file
    // order.
    if (content.hasSensorList) {
        m_boxes.Clear();
        for (const HistorySensor& s : content.sensors)
            m_boxes.AddDev(static_cast<int>(m_boxes.Boxes().size()), s.name, s.x, s.y, s.r, s.g, s.b);
    }
    bool decoded = true;
    // An empty picture means the built-in floor plan.
    if (content.picture.empty()) {
        m_picture = CPicCtrl_WiFiSensor::BuiltInFloorPlan();
    } else {
        m_picture = QImage::fromData(
            QByteArrayView(content.picture.data(), static_cast<qsizetype>(content.picture.size())));
        // On false the picture is null and only the boxes are drawn.
        decoded = !m_picture.isNull();
    }
    update();
    return decoded;
}

void CHistoryMapView::LayOut(int width, int height) {
    // The history view never syncs its box layout to its own size, so areas follow only what is
    // passed here.
    m_boxes.SetMapSize(width, height);
    update();
}

void CHistoryMapView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintMap(painter, m_picture, rect(), m_boxes);
}

void CHistoryMapView::mouseReleaseEvent(QMouseEvent* event) {
    // A release only repaints; no hit test is made on the history map.
    update();
    QWidget::mouseReleaseEvent(event);
}

void CHistoryMapView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        m_boxes.ReCreateAreaAllSensor();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace hygro::map
