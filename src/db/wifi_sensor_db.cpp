/*
 * Implements the rows and tables behind the six device tables and the database that owns one of
 * each. A row maps column names to owned typed cells. A table keeps a head row, whose cells give
 * each column's kind and default, plus its list of rows; each new row starts as a copy of the
 * head, so the Init* heads must be built before rows are added. Writes through a table check the
 * column's kind in the head and in the row's cell, and each method that adds, removes or clears
 * rows calls Touch first.
 */
#include "db/wifi_sensor_db.h"

#include "db/sensor_columns.h"
#include "util/format.h"
#include "util/kx_log.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>
#include <variant>

namespace hygro {
namespace {

using CellMap = std::map<std::string, std::unique_ptr<CValueBase_WiFiSensor>>;

// Maps the value type of a call to its cell class and kind code.
template <typename T> struct CellTraits;
// The kind code lets SetCell and GetCell check a cell's stored kind before the static_cast
// downcast to the concrete cell class, so a cast only happens on a matching cell.
template <> struct CellTraits<int> {
    using Cell = CValueInt_WiFiSensor;
    static constexpr int kKind = kKindInt;
};
template <> struct CellTraits<double> {
    using Cell = CValueDouble_WiFiSensor;
    static constexpr int kKind = kKindDouble;
};
template <> struct CellTraits<std::string> {
    using Cell = CValueString_WiFiSensor;
    static constexpr int kKind = kKindString;
};

// Log lines for a missing column; the string SetValue line really ends in "!1", like the
// integer one.
std::string SetMissingLine(const std::string& name, int v) {
    return Format("SetValue not find column name %s!%d!1", name.c_str(), v);
}
std::string SetMissingLine(const std::string& name, double v) {
    // Set logs a double with one decimal and Get with two: SetMissingLine("HMax", 12.345) gives
    // "SetValue not find column name HMax!12.3!2".
    return Format("SetValue not find column name %s!%.1lf!2", name.c_str(), v);
}
std::string SetMissingLine(const std::string& name, const std::string& v) {
    return Format("SetValue not find column name %s!%s!1", name.c_str(), v.c_str());
}
std::string GetMissingLine(const std::string& name, int v) {
    return Format("GetValue not find column name %s!%d!1", name.c_str(), v);
}
std::string GetMissingLine(const std::string& name, double v) {
    return Format("GetValue not find column name %s!%.2lf!2", name.c_str(), v);
}
std::string GetMissingLine(const std::string& name, const std::string& v) {
    return Format("GetValue not find column name %s!%s!3", name.c_str(), v.c_str());
}

// With a null table (head building) a missing name creates a new cell of T's kind and returns 1.
// With a table, a missing name is only logged and returns 0, so a row never gains a column its
// head lacks.
template <typename T>
int SetCell(CellMap& cells, const CTable_WiFiSensorDB* table, const std::string& name, T value) {
    using Traits = CellTraits<T>;
    const auto it = cells.find(name);
    if (it == cells.end()) {
        if (table == nullptr) {
            cells.emplace(name, std::make_unique<typename Traits::Cell>(std::move(value)));
            return 1;
        }
        g_Log.AddLogInfo(SetMissingLine(name, value), 1);
        return 0;
    }
    // With a table, the column's kind comes from that table's head; without one (head
    // building), from the cell itself.
    int kind = 0;
    if (table != nullptr) {
        if (table->GetHeadKind(name, kind) == 0) return 0;
    } else {
        kind = it->second->GetKind();
    }
    // Both the head's kind and the row cell's kind must equal T's; any mismatch returns 0 with no
    // log line and leaves the cell unchanged.
    if (kind != Traits::kKind || it->second->GetKind() != Traits::kKind) return 0;
    static_cast<typename Traits::Cell&>(*it->second).SetValue(std::move(value));
    return 1;
}

// On a missing name the log line carries value as the caller passed it in, usually the fallback.
// On any failure value is left untouched and 0 is returned.
template <typename T> int GetCell(const CellMap& cells, const std::string& name, T& value) {
    using Traits = CellTraits<T>;
    const auto it = cells.find(name);
    if (it == cells.end()) {
        g_Log.AddLogInfo(GetMissingLine(name, value), 1);
        return 0;
    }
    if (it->second->GetKind() != Traits::kKind) return 0;
    value = static_cast<const typename Traits::Cell&>(*it->second).GetValue();
    return 1;
}

using namespace columns;

// One column of a head: name and default (whose type gives the kind).
struct ColumnDef {
    const char* name;
    std::variant<int, double, const char*> def;
};

// Adds the columns one by one and notes their order; on any failure empties the head
// and the order and returns 0.
template <std::size_t N>
int BuildHead(CRow_DB_WiFiSensor& head, std::vector<std::string>& order, const ColumnDef (&defs)[N]) {
    order.clear();
    for (const ColumnDef& c : defs) {
        // The variant alternative picks the SetValue overload: int, double, or the std::string one
        // for const char*. The null table makes each call add its cell.
        const int ok = std::visit([&](auto v) { return head.SetValue(nullptr, c.name, v); }, c.def);
        if (ok != 1) {
            // Emptying the head on failure keeps a half-built head from being copied into new rows
            // by AddOneRow.
            head.ClearMem();
            order.clear();
            return 0;
        }
        order.emplace_back(c.name);
    }
    return 1;
}

// A new Dev row starts with all four limits at 0.0. The SensorLimits defaults apply only to an
// index with no Dev row, while AlarmAfter 1 and SilentAfter 5 match the header's defaults.
constexpr ColumnDef kDevColumns[] = {
    {dev::kId, 0},           {dev::kName, "WiFiSensor"}, {dev::kFolder, ""},
    {dev::kLYear, 0},        {dev::kLMonth, 0},          {dev::kLDay, 0},
    {dev::kLHour, 0},        {dev::kLMinute, 0},         {dev::kLSecond, 0},
    {dev::kHMax, 0.0},       {dev::kHMin, 0.0},          {dev::kTMax, 0.0},
    {dev::kTMin, 0.0},       {dev::kAlarmYear, 0},       {dev::kAlarmMonth, 0},
    {dev::kAlarmDay, 0},     {dev::kAlarmHour, 0},       {dev::kAlarmMinute, 0},
    {dev::kAlarmSecond, 0},  {dev::kAlarmYear2, 0},      {dev::kAlarmMonth2, 0},
    {dev::kAlarmDay2, 0},    {dev::kAlarmHour2, 0},      {dev::kAlarmMinute2, 0},
    {dev::kAlarmSecond2, 0}, {dev::kOnPic, 0},           {dev::kSerial, 0},
    {dev::kAlarmAfter, 1},   {dev::kSilentAfter, 5},
};
constexpr ColumnDef kPicColumns[] = {{pic::kId, 0}, {pic::kPosX, 0.0}, {pic::kPosY, 0.0}};
constexpr ColumnDef kLumoColumns[] = {{lumo::kId, 0},     {lumo::kColorR, 0}, {lumo::kColorG, 0},
                                      {lumo::kColorB, 0}, {lumo::kLine1, 0},  {lumo::kLine2, 0},
                                      {lumo::kShow, 0}};
constexpr ColumnDef kNetColumns[] = {{net::kId, 0},        {net::kRemoteIP, 0}, {net::kRemotePort, 0},
                                     {net::kLocalPort, 0}, {net::kOn, 0},       {net::kConnect, 0},
                                     {net::kSocket, 0},    {net::kSendRev, 0}};
constexpr ColumnDef kTableColumns[] = {{table::kId, 0},          {table::kNo, 0},
                                       {table::kModel, "AM232"}, {table::kTime, ""},
                                       {table::kHumidity, 0.0},  {table::kTemperature, 0.0},
                                       {table::kAlarm, 0}};
constexpr ColumnDef kTreeColumns[] = {{tree::kId, 0}, {tree::kTreeItem, 0}};

} // namespace

// ---- CRow_DB_WiFiSensor ----

int CRow_DB_WiFiSensor::GetKind(std::string name, int& kind) const {
    const auto it = m_cells.find(name);
    if (it == m_cells.end()) return 0;
    kind = it->second->GetKind();
    return 1;
}

int CRow_DB_WiFiSensor::GetValue(std::string name, int& value) const {
    return GetCell(m_cells, name, value);
}
int CRow_DB_WiFiSensor::GetValue(std::string name, double& value) const {
    return GetCell(m_cells, name, value);
}
int CRow_DB_WiFiSensor::GetValue(std::string name, std::string& value) const {
    return GetCell(m_cells, name, value);
}

int CRow_DB_WiFiSensor::SetValue(const CTable_WiFiSensorDB* table, std::string name, int value) {
    return SetCell(m_cells, table, name, value);
}
int CRow_DB_WiFiSensor::SetValue(const CTable_WiFiSensorDB* table, std::string name, double value) {
    return SetCell(m_cells, table, name, value);
}
int CRow_DB_WiFiSensor::SetValue(const CTable_WiFiSensorDB* table, std::string name, std::string value) {
    return SetCell(m_cells, table, name, std::move(value));
}

// Copies each head cell by its kind, default value included, and skips any other kind.
// insert_or_assign replaces a cell already present, so calling this on a filled row resets those
// cells to the head's defaults. Always returns 1.
int CRow_DB_WiFiSensor::AddColumnLikeHead(const CRow_DB_WiFiSensor& head) {
    for (const auto& [name, cell] : head.m_cells) {
        std::unique_ptr<CValueBase_WiFiSensor> copy;
        switch (cell->GetKind()) {
        case kKindInt:
            copy = std::make_unique<CValueInt_WiFiSensor>(static_cast<const CValueInt_WiFiSensor&>(*cell));
            break;
        case kKindDouble:
            copy =
                std::make_unique<CValueDouble_WiFiSensor>(static_cast<const CValueDouble_WiFiSensor&>(*cell));
            break;
        case kKindString:
            copy =
                std::make_unique<CValueString_WiFiSensor>(static_cast<const CValueString_WiFiSensor&>(*cell));
            break;
        default:
            continue;
        }
        m_cells.insert_or_assign(name, std::move(copy));
    }
    return 1;
}

void CRow_DB_WiFiSensor::ClearMem() {
    m_cells.clear();
}

// ---- CTable_WiFiSensorDB ----

int CTable_WiFiSensorDB::InitDev() {
    return BuildHead(m_head, m_columnOrder, kDevColumns);
}
int CTable_WiFiSensorDB::InitPic() {
    return BuildHead(m_head, m_columnOrder, kPicColumns);
}
int CTable_WiFiSensorDB::InitLumo() {
    return BuildHead(m_head, m_columnOrder, kLumoColumns);
}
int CTable_WiFiSensorDB::InitNet() {
    return BuildHead(m_head, m_columnOrder, kNetColumns);
}
int CTable_WiFiSensorDB::InitTable() {
    return BuildHead(m_head, m_columnOrder, kTableColumns);
}
int CTable_WiFiSensorDB::InitTree() {
    return BuildHead(m_head, m_columnOrder, kTreeColumns);
}

int CTable_WiFiSensorDB::GetRowCount() const {
    return static_cast<int>(m_rows.size());
}

// Throws rather than returning null. With 3 rows, index 3 gives "outside 0..2"; on an empty table
// the range reads "0..-1". The header's index-based SetCell checks the range before calling.
CRow_DB_WiFiSensor* CTable_WiFiSensorDB::GetRow(int index) const {
    if (index < 0 || index >= GetRowCount()) {
        throw std::out_of_range("CTable_WiFiSensorDB::GetRow: index " + std::to_string(index) +
                                " outside 0.." + std::to_string(GetRowCount() - 1));
    }
    return m_rows[static_cast<std::size_t>(index)].get();
}

// Touch runs even when allocation then fails and -1 is returned. With 3 rows, index 3 or 7 appends
// and returns 3, while index 1 inserts and returns 1, moving the former rows 1 and 2 to 2 and 3.
int CTable_WiFiSensorDB::AddOneRow(int index) {
    Touch();
    try {
        auto row = std::make_unique<CRow_DB_WiFiSensor>();
        row->AddColumnLikeHead(m_head);
        // -1 appends and 0..count inserts; any other index also appends, like AddRow,
        // rather than failing.
        if (index < 0 || index >= GetRowCount()) {
            m_rows.push_back(std::move(row));
            return GetRowCount() - 1;
        }
        m_rows.insert(m_rows.begin() + index, std::move(row));
        return index;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// Takes ownership of the row. It uses the same index rule as AddOneRow but reports nothing, and
// the row keeps whatever cells it came with.
void CTable_WiFiSensorDB::AddRow(int index, std::unique_ptr<CRow_DB_WiFiSensor> row) {
    Touch();
    // A null row is not a row; ignoring it keeps every stored pointer valid for GetRow.
    if (!row) return;
    if (index >= 0 && index < GetRowCount()) {
        m_rows.insert(m_rows.begin() + index, std::move(row));
    } else {
        m_rows.push_back(std::move(row));
    }
}

// Hands the row back to the caller instead of destroying it, or returns nullptr for a bad index.
// Rows after it move down by one.
std::unique_ptr<CRow_DB_WiFiSensor> CTable_WiFiSensorDB::RemoveRow(int index) {
    Touch();
    if (index < 0 || index >= GetRowCount()) return nullptr;
    const auto it = m_rows.begin() + index;
    std::unique_ptr<CRow_DB_WiFiSensor> row = std::move(*it);
    m_rows.erase(it);
    return row;
}

// Destroys the row. Rows after it move down by one, so a pointer to that row from GetRow must not
// be used afterwards.
int CTable_WiFiSensorDB::DeleteRow(int index) {
    Touch();
    if (index < 0 || index >= GetRowCount()) return 0;
    m_rows.erase(m_rows.begin() + index);
    return 1;
}

namespace {
// The head check comes first: an unknown column or a kind other than T's returns 0 and changes no
// row. Per-row results are ignored, so a row whose cell is missing or of another kind is skipped
// while 1 is still returned.
template <typename T>
int SetColumn(CTable_WiFiSensorDB& table, std::vector<std::unique_ptr<CRow_DB_WiFiSensor>>& rows,
              const std::string& name, const T& value) {
    int kind = 0;
    if (table.GetHeadKind(name, kind) == 0 || kind != CellTraits<T>::kKind) return 0;
    for (auto& row : rows)
        row->SetValue(&table, name, value);
    return 1;
}
} // namespace

int CTable_WiFiSensorDB::SetTableColumnValue(const std::string& name, int value) {
    return SetColumn(*this, m_rows, name, value);
}
int CTable_WiFiSensorDB::SetTableColumnValue(const std::string& name, double value) {
    return SetColumn(*this, m_rows, name, value);
}
int CTable_WiFiSensorDB::SetTableColumnValue(const std::string& name, const std::string& value) {
    return SetColumn(*this, m_rows, name, value);
}

int CTable_WiFiSensorDB::GetHeadKind(const std::string& name, int& kind) const {
    return m_head.GetKind(name, kind);
}
int CTable_WiFiSensorDB::GetHeadDefaultValue(const std::string& name, int& value) const {
    return m_head.GetValue(name, value);
}
int CTable_WiFiSensorDB::GetHeadDefaultValue(const std::string& name, double& value) const {
    return m_head.GetValue(name, value);
}
int CTable_WiFiSensorDB::GetHeadDefaultValue(const std::string& name, std::string& value) const {
    return m_head.GetValue(name, value);
}

// Keeps the head, so AddOneRow can still build rows with the full column set.
void CTable_WiFiSensorDB::ClearRowMem() {
    Touch();
    m_rows.clear();
}
// Does not call Touch and leaves the rows. Afterwards table writes fail, because GetHeadKind finds
// no column.
void CTable_WiFiSensorDB::ClearHeadMem() {
    m_head.ClearMem();
    m_columnOrder.clear();
}
void CTable_WiFiSensorDB::ClearMem() {
    Touch();
    ClearHeadMem();
    ClearRowMem();
}

// ---- CWiFiSensorDatabase ----

void CWiFiSensorDatabase::InitAllDB() {
    // Logs one line per table, e.g. "Dev Init Success!", and goes on to the next table after a
    // failure.
    const auto report = [](const char* table, int ok) {
        g_Log.AddLogInfo(std::string(table) + (ok ? " Init Success!" : " Init Failed!"), 1);
    };
    report("Dev", m_dev.InitDev());
    report("Pic", m_pic.InitPic());
    report("Lumo", m_lumo.InitLumo());
    report("Net", m_net.InitNet());
    report("Table", m_table.InitTable());
    report("Tree", m_tree.InitTree());
}

// Leaves every table with no head and no rows. InitAllDB must run again before AddOneRow can
// produce rows with columns.
void CWiFiSensorDatabase::ClearAllMem() {
    for (CTable_WiFiSensorDB* t : {&m_dev, &m_pic, &m_lumo, &m_net, &m_table, &m_tree})
        t->ClearMem();
}

} // namespace hygro
