/*
 * Implements two Qt widgets kept in step with the sensor database: a tree that lists the in-use
 * sensors under a "Computer" root, and a table with one row per sensor that shows its reading,
 * alarm state and a graph button. Both widgets take a font from SymbolFont, so the degree signs
 * come from glyphs that actually draw. The tree gives each child a small integer handle, which the
 * database stores per sensor through SetTreeItem and GetTreeItem. Each child's item data holds its
 * sensor index, so CheckItemDataForAdd and CheckItemDataForDelete must shift that data whenever
 * sensors are inserted or removed. The table keeps each row's raw reading in its temperature cell
 * and each alarm value in its alarm cell, so a change of unit, a change of the dew point column or
 * a mouse click is handled without the database.
 */
#include "ui/sensor_views.h"

#include "db/sensor_row.h"
#include "report/units.h"
#include "ui/value_text.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPointF>
#include <QPushButton>
#include <QRawFont>
#include <QResizeEvent>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <memory>
#include <string>

namespace hygro::ui {
namespace {

// Tested only through QFontMetrics::inFont, not by inspecting its outline as the degree signs are.
constexpr char16_t kFullWidthColon = u'\uFF1A';

// Families known to carry both symbols, tried before a scan of everything installed.
constexpr const char* kPreferredFamilies[] = {"DejaVu Sans", "Noto Sans", "Noto Sans CJK SC",
                                              "WenQuanYi Micro Hei"};

// Returns null for a null table or an index outside [0, row count), so callers use it as a bounds
// check before touching database rows.
const CRow_DB_WiFiSensor* RowAt(CTable_WiFiSensorDB* table, int index) {
    if (table == nullptr || index < 0 || index >= table->GetRowCount()) return nullptr;
    return table->GetRow(index);
}

// Indexed by Column and used both for header items and for every cell SetText creates, so its
// order must follow the enum.
constexpr Qt::Alignment kColumnAlignment[SensorTable::kColumnCount] = {
    Qt::AlignCenter,
    Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignCenter,
    Qt::AlignCenter,
    Qt::AlignCenter,
    Qt::AlignCenter,
    Qt::AlignCenter,
    Qt::AlignCenter,
};

// Titles follow the model's column order, where the dew point comes last even though it is shown
// after the temperature.
constexpr const char* kColumnTitle[SensorTable::kColumnCount] = {
    "No.", "Model", "Name", "Time", "Humidity", "Temperature", "Graph", "Alarm", "Dew Point"};

// Packs humidity into x and temperature into y of a QPointF on the temperature cell; `stored`
// selects which text rules ShowTemperatures applies later. A null cell is ignored.
void KeepReading(QTableWidgetItem* cell, double h, double t, bool stored) {
    if (cell == nullptr) return;
    cell->setData(SensorTable::kReadingRole, QPointF(h, t));
    cell->setData(SensorTable::kStoredRole, stored);
}

} // namespace

// ---- fonts ----

bool CoversSymbols(const QFont& font) {
    // The family's own "℃" and "℉" must have an outline (some CJK fonts map it to an empty
    // glyph, which draws nothing); "：" may come from a fallback font.
    const QRawFont raw = QRawFont::fromFont(font);
    // A font that QRawFont cannot load counts as lacking the symbols, so SymbolFont moves on to
    // the next family.
    if (!raw.isValid()) return false;
    for (char16_t symbol : {kDegreeCelsius, kDegreeFahrenheit}) {
        const QList<quint32> glyphs = raw.glyphIndexesForString(QString(QChar(symbol)));
        // Glyph 0 is the font's missing-glyph slot. An empty path catches a glyph that exists but
        // draws nothing.
        if (glyphs.isEmpty() || glyphs.front() == 0 || raw.pathForGlyph(glyphs.front()).isEmpty())
            return false;
    }
    return QFontMetrics(font).inFont(QChar(kFullWidthColon));
}

// Each candidate keeps base's size and style and changes only its families. Preferred families are
// tried first, and only if they are installed.
QFont SymbolFont(const QFont& base) {
    if (CoversSymbols(base)) return base;
    const QStringList installed = QFontDatabase::families();
    // Writes to `out` only on success, so `found` is meaningful only when the lambda returns true.
    const auto covers = [&](const QString& family, QFont& out) {
        QFont candidate(base);
        candidate.setFamilies({family});
        if (!CoversSymbols(candidate)) return false;
        out = candidate;
        return true;
    };
    QFont found;
    for (const char* family : kPreferredFamilies)
        if (installed.contains(QString::fromLatin1(family)) && covers(QString::fromLatin1(family), found))
            return found;
    // The full scan builds a raw font for every installed family, so it runs only when no
    // preferred family passes. If nothing passes, `base` is returned unchanged.
    for (const QString& family : installed)
        if (covers(family, found)) return found;
    return base;
}

// ---- SensorTree ----

SensorTree::SensorTree(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The font is chosen once here. Later calls to setFont are not checked again.
    setFont(SymbolFont(font()));
    // Creates m_root, which the other methods dereference without a null check.
    InitTreeHead();
}

// Clears only the handle map, not the items themselves. m_nextHandle keeps counting, so handle
// numbers dropped by a rebuild are not handed out again until the counter wraps.
void SensorTree::ForgetHandles() {
    m_items.clear();
    m_lastAddedHandle = 0;
}

void SensorTree::InitTreeHead() {
    ForgetHandles();
    // Set to null before clear(), because clear() deletes the root item.
    m_root = nullptr;
    clear();
    auto root = std::make_unique<QTreeWidgetItem>(QStringList{QStringLiteral("Computer")});
    root->setData(0, kDataRole, kRootData);
    m_root = root.get();
    // The tree takes ownership here; the unique_ptr only guards the item until this call.
    addTopLevelItem(root.release());
    m_root->setExpanded(true);
}

// Handles start at 1, because 0 means "no item" both in m_lastAddedHandle and in the value
// SetTreeItem stores.
int SensorTree::InsertChild(int position, const QString& name, int data) {
    auto item = std::make_unique<QTreeWidgetItem>(QStringList{name});
    item->setData(0, kDataRole, data);
    QTreeWidgetItem* raw = item.get();
    m_root->insertChild(std::clamp(position, 0, m_root->childCount()), item.release());
    // INT_MAX is never handed out. On wrap the search restarts at 1 and skips handles in use: with
    // 1 and 2 taken, the next handle is 3.
    if (m_nextHandle == INT_MAX) m_nextHandle = 1;
    while (m_items.contains(m_nextHandle))
        ++m_nextHandle;
    const int handle = m_nextHandle++;
    m_items.emplace(handle, raw);
    return handle;
}

QTreeWidgetItem* SensorTree::ItemForHandle(int handle) const {
    const auto it = m_items.find(handle);
    return it == m_items.end() ? nullptr : it->second;
}

// A child whose data was never set reads as 0 through toInt.
int SensorTree::ItemData(const QTreeWidgetItem* item) {
    return item == nullptr ? kRootData : item->data(0, kDataRole).toInt();
}

// Only the root's children are deleted; the root survives. Each new child's data is its position
// r, and its handle is written back to the database.
void SensorTree::TreeUpDate(CWiFiSensorDatabase& db) {
    for (QTreeWidgetItem* child : m_root->takeChildren())
        std::unique_ptr<QTreeWidgetItem> gone(child);
    ForgetHandles();
    const int count = InUseCount(db, db.GetDevDB(), db.GetTreeDB());
    for (int r = 0; r < count; ++r) {
        const int handle = InsertChild(m_root->childCount(), Utf8(GetSensorName(db, r)), r);
        SetTreeItem(db, r, handle);
    }
    m_root->setExpanded(true);
}

// With c rows: n == 0 goes first with data 0; n outside [0, c-1] is appended with data c-1;
// otherwise the item goes right after sensor n-1's item. For example, c = 5 and n = 3 places it
// after sensor 2's child with data 3. The caller must then call CheckItemDataForAdd(n).
void SensorTree::AddDevToTreeCtrl(CWiFiSensorDatabase& db, int n) {
    const int c = db.GetDevDB()->GetRowCount();
    int position = 0;
    int data = 0;
    if (n == 0) {
        position = 0;
        data = 0;
    } else if (n > c - 1 || n < 0) {
        position = m_root->childCount();
        data = c - 1;
    } else {
        QTreeWidgetItem* previous = ItemForHandle(GetTreeItem(db, n - 1));
        // If sensor n-1 has no known item, position n is used instead, which InsertChild clamps.
        position = previous != nullptr ? m_root->indexOfChild(previous) + 1 : n;
        data = n;
    }
    const int handle = InsertChild(position, Utf8(GetSensorName(db, data)), data);
    SetTreeItem(db, n, handle);
    m_lastAddedHandle = handle;
    m_root->setExpanded(true);
}

// Example: children with data 0, 1, 2 and a new child with data 1 inserted at n = 1. Afterwards
// the data reads 0, new 1, old 1 → 2, old 2 → 3.
void SensorTree::CheckItemDataForAdd(int n) {
    if (n < 0) return; // not a sensor index
    const QTreeWidgetItem* added = ItemForHandle(m_lastAddedHandle);
    for (int i = 0; i < m_root->childCount(); ++i) {
        QTreeWidgetItem* child = m_root->child(i);
        const int data = ItemData(child);
        // The INT_MAX guard keeps the increment from overflowing. m_lastAddedHandle is then reset,
        // so a second call would also shift the new child.
        if (child != added && data >= n && data < INT_MAX) child->setData(0, kDataRole, data + 1);
    }
    m_lastAddedHandle = 0;
}

// Example: data 0, 1, 2, 3 and n = 1 gives 0, 1, 1, 2. The deleted sensor's child keeps 1 until it
// is removed by handle.
void SensorTree::CheckItemDataForDelete(int n) {
    if (n < 0) return;
    for (int i = 0; i < m_root->childCount(); ++i) {
        QTreeWidgetItem* child = m_root->child(i);
        const int data = ItemData(child);
        if (data > n) child->setData(0, kDataRole, data - 1);
    }
}

// The map entry is erased even when the item is no longer a child of the root; in that case the
// result is false.
bool SensorTree::DeleteItemByHandle(int handle) {
    const auto it = m_items.find(handle);
    if (it == m_items.end()) return false;
    const int position = m_root->indexOfChild(it->second);
    m_items.erase(it);
    if (handle == m_lastAddedHandle) m_lastAddedHandle = 0;
    if (position < 0) return false;
    // takeChild detaches the item, and the unique_ptr deletes it.
    std::unique_ptr<QTreeWidgetItem> gone(m_root->takeChild(position));
    return true;
}

// The database's handle for sensor n is cleared to 0 only when an item was actually removed.
void SensorTree::DeleteDevFromTreeCtrl(CWiFiSensorDatabase& db, int n) {
    if (DeleteDevItem(GetTreeItem(db, n), n)) SetTreeItem(db, n, 0);
}

bool SensorTree::DeleteDevItem(int handle, int n) {
    if (ItemForHandle(handle) == nullptr) {
        // No usable handle: the sensor's child is the one carrying its index.
        handle = 0;
        // This lookup must come before the shift below, because afterwards sensor n+1's child also
        // carries n. If several children match, the map's unspecified iteration order decides
        // which one is chosen.
        for (const auto& [h, item] : m_items)
            if (ItemData(item) == n) handle = h;
        if (handle == 0) return false;
    }
    CheckItemDataForDelete(n);
    DeleteItemByHandle(handle);
    return true;
}

bool SensorTree::SetItemTextByHandle(int handle, const QString& text) {
    QTreeWidgetItem* item = ItemForHandle(handle);
    if (item == nullptr) return false;
    item->setText(0, text);
    return true;
}

// The root, the background and any child with negative data emit nothing.
void SensorTree::contextMenuEvent(QContextMenuEvent* event) {
    const QTreeWidgetItem* item = itemAt(event->pos());
    if (item == nullptr || item == m_root) return;
    const int index = ItemData(item);
    if (index < 0) return;
    event->accept();
    emit sensorContextMenuRequested(index, event->globalPos());
}

// ---- SensorTable ----

SensorTable::SensorTable(QWidget* parent) : QTableWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    verticalHeader()->hide();
    // Columns can be neither resized nor clicked; their widths follow the table's width.
    QHeaderView* header = horizontalHeader();
    // Widths are set only by UpdateColumnWidths, on construction and on each resize.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    setFont(SymbolFont(font()));
    InitTableHead();
}

// Six pixels are taken off the width first, and the result never goes below 0. Without the dew
// point, 49 units are shared: 496 gives inner 490 and w = 10, so the columns are 30, 60, 90, 120,
// 60, 60, 40, alarm 490 − 460 = 30, dew 0.
std::array<int, SensorTable::kColumnCount> SensorTable::ColumnWidths(int tableWidth, bool dewPoint) {
    const int inner = std::max(tableWidth, 6) - 6;
    if (!dewPoint) {
        const int w = inner / 49;
        return {3 * w, 6 * w, 9 * w, 12 * w, 6 * w, 6 * w, 4 * w, inner - 46 * w, 0};
    }
    // With the dew point, 55 units are shared: 556 gives inner 550 and w = 10, so alarm gets 550 −
    // 520 = 30 and dew 60. The alarm column always absorbs the integer-division remainder.
    const int w = inner / 55;
    // The name gives the temperature the width its title needs beside the dew point.
    return {3 * w, 6 * w, 8 * w, 12 * w, 6 * w, 7 * w, 4 * w, inner - 52 * w, 6 * w};
}

// NaN (no value) or 99.9 and above shows "Error!". For example, 99.95 gives "Error!" and 55.0 goes
// to PercentText.
QString SensorTable::HumidityText(double humidity) {
    if (std::isnan(humidity) || humidity >= 99.9) return QStringLiteral("Error!");
    return PercentText(humidity);
}

QString SensorTable::TemperatureText(double temperature, TemperatureUnit unit) {
    // The 80.0 limit applies to the value as passed in, before ui::TemperatureText formats it in
    // `unit`.
    if (std::isnan(temperature) || temperature >= 80.0) return QStringLiteral("Error!");
    return ui::TemperatureText(temperature, unit);
}

QString SensorTable::DewPointText(double humidity, double temperature, TemperatureUnit unit) {
    if (std::isnan(humidity) || humidity >= 99.9 || std::isnan(temperature) || temperature >= 80.0)
        return QStringLiteral("Error!");
    // If DewPoint yields nothing, the cell stays empty rather than showing "Error!".
    const std::optional<double> dew = DewPoint(temperature, humidity);
    return dew ? ui::TemperatureText(*dew, unit) : QString();
}

// 100.0 itself still shows; only NaN and values above 100 are blank.
QString SensorTable::StoredValueText(double value) {
    // The device list stores 101.0 for "no reading yet".
    if (std::isnan(value) || value > 100.0) return {};
    return Fixed1(value);
}

// Applies the same blank rule as StoredValueText, so a stored 101.0 shows nothing.
QString SensorTable::StoredTemperatureText(double value, TemperatureUnit unit) {
    if (StoredValueText(value).isEmpty()) return {};
    return TemperatureField(value, unit);
}

// Both alarm 1 and alarm 2 show "Alarm". Only 2 is drawn in red, by SetAlarmCell.
QString SensorTable::AlarmText(int alarm) {
    return alarm > 0 ? QStringLiteral("Alarm") : QStringLiteral("-");
}

void SensorTable::InitTableHead() {
    setRowCount(0);
    setColumnCount(kColumnCount);
    for (int c = 0; c < kColumnCount; ++c) {
        auto title = std::make_unique<QTableWidgetItem>(QString::fromLatin1(kColumnTitle[c]));
        title->setTextAlignment(kColumnAlignment[c]);
        setHorizontalHeaderItem(c, title.release());
    }
    // Last in the model, so every other column keeps its place; shown after the temperature.
    QHeaderView* header = horizontalHeader();
    // The check keeps repeated calls from moving the section again. It goes to visual position 6,
    // right after the temperature.
    if (header->visualIndex(kColDewPoint) != kColTemperature + 1)
        header->moveSection(header->visualIndex(kColDewPoint), kColTemperature + 1);
    // Rows were dropped, so a remembered row number would point at nothing.
    m_clickedAlarmRow = -1;
    UpdateColumnWidths();
}

void SensorTable::UpdateColumnWidths() {
    const auto widths = ColumnWidths(width(), m_dewPoint);
    // When the column is hidden, its width is left untouched.
    setColumnHidden(kColDewPoint, !m_dewPoint);
    for (int c = 0; c < kColumnCount; ++c)
        if (c != kColDewPoint || m_dewPoint) setColumnWidth(c, widths[static_cast<std::size_t>(c)]);
}

void SensorTable::SetDewPointShown(bool shown) {
    m_dewPoint = shown;
    UpdateColumnWidths();
}

void SensorTable::resizeEvent(QResizeEvent* event) {
    // The base class runs first, so width() already reflects the new size.
    QTableWidget::resizeEvent(event);
    UpdateColumnWidths();
}

// Out-of-range cells are ignored. A new cell is enabled and selectable but not editable and gets
// its column's alignment; an existing cell keeps its flags.
void SensorTable::SetText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= kColumnCount) return;
    QTableWidgetItem* cell = item(row, column);
    if (cell == nullptr) {
        auto fresh = std::make_unique<QTableWidgetItem>();
        fresh->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        fresh->setTextAlignment(kColumnAlignment[column]);
        cell = fresh.get();
        setItem(row, column, fresh.release());
    }
    cell->setText(text);
}

// Rows that already have a button are skipped, so this can be called for every row after an
// insert. The table takes ownership through setCellWidget.
void SensorTable::AddRowButton(int row) {
    if (row < 0 || row >= rowCount() || cellWidget(row, kColGraph) != nullptr) return;
    auto button = std::make_unique<QPushButton>(QStringLiteral("-"));
    button->setFocusPolicy(Qt::NoFocus);
    QPushButton* raw = button.get();
    // The button moves with its row, so its row is looked up when it is clicked.
    connect(raw, &QPushButton::clicked, this, [this, raw] {
        // If the button is no longer in any row, nothing is emitted.
        for (int r = 0; r < rowCount(); ++r)
            if (cellWidget(r, kColGraph) == raw) {
                emit historyButtonClicked(r);
                return;
            }
    });
    setCellWidget(row, kColGraph, button.release());
}

// `index` is the database sensor and `row` is the table row. They are equal in TableUpDate and can
// differ in AddDevToTableCtrl.
void SensorTable::FillRow(CWiFiSensorDatabase& db, int index, int row, bool withReadings) {
    SetText(row, kColNo, QString::number(GetSensorNumber(db, index)));
    SetText(row, kColModel, Utf8(GetSensorModel(db, index)));
    SetText(row, kColName, Utf8(GetSensorName(db, index)));
    if (withReadings) {
        SetText(row, kColTime, Utf8(GetReadingTime(db, index)));
        // A missing stored value defaults to 101.0, which the stored-text rules show as blank.
        const double h = GetReadingHumidity(db, index, 101.0), t = GetReadingTemperature(db, index, 101.0);
        SetText(row, kColHumidity, StoredValueText(h));
        // Clearing the text first makes sure the cell exists, because KeepReading ignores a null
        // cell.
        SetText(row, kColTemperature, QString());
        KeepReading(item(row, kColTemperature), h, t, true);
        ShowTemperatures(row);
    } else {
        for (int c : {kColTime, kColHumidity, kColTemperature, kColDewPoint})
            SetText(row, c, QString());
        // Dropping the kept reading makes ShowTemperatures leave the row blank, even after a
        // change of unit.
        if (QTableWidgetItem* cell = item(row, kColTemperature)) cell->setData(kReadingRole, QVariant());
    }
    SetAlarmCell(row, GetAlarmState(db, index));
}

// The rows and their button widgets are rebuilt from scratch.
void SensorTable::TableUpDate(CWiFiSensorDatabase& db) {
    setRowCount(0);
    m_clickedAlarmRow = -1;
    const int count = InUseCount(db, db.GetTableDB(), db.GetDevDB());
    for (int r = 0; r < count; ++r) {
        insertRow(r);
        FillRow(db, r, r, true);
        AddRowButton(r);
    }
}

void SensorTable::AddDevToTableCtrl(CWiFiSensorDatabase& db, int n) {
    if (RowAt(db.GetTableDB(), n) == nullptr) return;
    // An n beyond the last row appends the row.
    const int row = std::min(n, rowCount());
    insertRow(row);
    FillRow(db, n, row, false);
    for (int r = 0; r < rowCount(); ++r)
        AddRowButton(r);
    m_clickedAlarmRow = -1;
}

// Row numbers shift after removal, so the remembered click row is cleared.
void SensorTable::deleteItemEx(int row) {
    if (row < 0 || row >= rowCount()) return;
    removeRow(row);
    m_clickedAlarmRow = -1;
}

// NAN defaults make a missing reading show "Error!" under the fresh-reading rules.
void SensorTable::RefreshRow(CWiFiSensorDatabase& db, int index) {
    if (index < 0 || index >= rowCount() || RowAt(db.GetTableDB(), index) == nullptr) return;
    SetReadingCells(index, Utf8(GetReadingTime(db, index)), GetReadingHumidity(db, index, NAN),
                    GetReadingTemperature(db, index, NAN), GetAlarmState(db, index));
}

void SensorTable::SetReadingCells(int index, const QString& time, double h, double t, int alarm) {
    if (index < 0 || index >= rowCount()) return;
    SetText(index, kColTime, time);
    // Resets any warning colour from SetWarning. The cell exists because SetText has just run for
    // an in-range row.
    item(index, kColTime)->setForeground(QBrush());
    SetText(index, kColHumidity, HumidityText(h));
    SetText(index, kColTemperature, QString());
    KeepReading(item(index, kColTemperature), h, t, false);
    ShowTemperatures(index);
    SetAlarmCell(index, alarm);
}

// The warning colour stays until SetReadingCells resets the foreground.
void SensorTable::SetWarning(int row, const QString& text) {
    if (row < 0 || row >= rowCount()) return;
    SetText(row, kColTime, text);
    item(row, kColTime)->setForeground(WarningColour());
}

// A row with no kept reading is left as it is.
void SensorTable::ShowTemperatures(int row) {
    QTableWidgetItem* cell = item(row, kColTemperature);
    if (cell == nullptr || !cell->data(kReadingRole).isValid()) return;
    const QPointF reading = cell->data(kReadingRole).toPointF();
    const double h = reading.x(), t = reading.y();
    // Stored reading: a blank (above 100) value blanks the dew point. Otherwise DewPointText can
    // still show "Error!", for example for a stored humidity of 99.95. A fresh reading always uses
    // the "Error!" rules.
    if (cell->data(kStoredRole).toBool()) {
        SetText(row, kColTemperature, StoredTemperatureText(t, m_unit));
        SetText(row, kColDewPoint,
                StoredValueText(h).isEmpty() || StoredValueText(t).isEmpty() ? QString()
                                                                             : DewPointText(h, t, m_unit));
    } else {
        SetText(row, kColTemperature, TemperatureText(t, m_unit));
        SetText(row, kColDewPoint, DewPointText(h, t, m_unit));
    }
}

// Redraws every row from its kept reading; the database is not needed.
void SensorTable::SetTemperatureUnit(TemperatureUnit unit) {
    m_unit = unit;
    for (int r = 0; r < rowCount(); ++r)
        ShowTemperatures(r);
}

// The value mirrored in kAlarmRole is what mouseDoubleClickEvent tests. Values other than 2 reset
// the colour to the default.
void SensorTable::SetAlarmCell(int row, int alarm) {
    SetText(row, kColAlarm, AlarmText(alarm));
    QTableWidgetItem* cell = item(row, kColAlarm);
    if (cell == nullptr) return;
    cell->setData(kAlarmRole, alarm);
    // Red only for an alarm newer than the one the operator last looked at.
    cell->setForeground(alarm == 2 ? QBrush(QColor(255, 0, 0)) : QBrush());
}

void SensorTable::SetNameCell(int row, const QString& name) {
    SetText(row, kColName, name);
}

// Only a left press changes the remembered row. A press outside any alarm cell resets it to −1.
void SensorTable::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QModelIndex index = indexAt(event->position().toPoint());
        m_clickedAlarmRow = index.isValid() && index.column() == kColAlarm ? index.row() : -1;
    }
    QTableWidget::mousePressEvent(event);
}

// A double click starts with a press, so for a double click on an alarm cell mousePressEvent has
// already stored that cell's row.
void SensorTable::mouseDoubleClickEvent(QMouseEvent* event) {
    // Decided before the base class runs: it turns a double click on another cell into
    // a press, which would move the remembered row.
    bool activate = false;
    int row = -1;
    if (event->button() == Qt::LeftButton && rowCount() > 0) {
        const QModelIndex index = indexAt(event->position().toPoint());
        row = index.row();
        const QTableWidgetItem* cell = index.isValid() ? item(row, kColAlarm) : nullptr;
        // For an invalid index the column is −1, so activation is refused. Example: double click
        // on row 3's alarm cell with alarm 1 emits alarmCellActivated(3).
        activate = index.column() == kColAlarm && row == m_clickedAlarmRow && cell != nullptr &&
                   cell->data(kAlarmRole).toInt() > 0;
    }
    QTableWidget::mouseDoubleClickEvent(event);
    // Emitted after the base class has processed the event.
    if (activate) emit alarmCellActivated(row);
}

} // namespace hygro::ui
