// Typed access to one sensor's cells across the six device tables. Every reader and writer
// of a cell goes through here: the column's table and value type come with its name, so
// neither can be got wrong at a call site.
//
// Reading a missing row (or column) gives the fallback; writing a missing row does
// nothing. The caller holds the database lock.
#pragma once

#include "db/sensor_columns.h"
#include "db/wifi_sensor_db.h"
#include "util/ipv4.h"
#include "util/local_time.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace hygro {

// The six tables, in the order a sensor's rows are listed.
enum class DeviceTable : int { Dev, Pic, Lumo, Net, Table, Tree };
inline constexpr int kDeviceTableCount = 6;

CTable_WiFiSensorDB* TableOf(CWiFiSensorDatabase& db, DeviceTable t);
const CTable_WiFiSensorDB* TableOf(const CWiFiSensorDatabase& db, DeviceTable t);

// A column of one table holding values of type T.
template <typename T> struct Column {
    DeviceTable table;
    const char* name;
};

namespace cell {
namespace dev {
inline constexpr Column<int> kId{DeviceTable::Dev, columns::dev::kId};
inline constexpr Column<std::string> kName{DeviceTable::Dev, columns::dev::kName};
inline constexpr Column<std::string> kFolder{DeviceTable::Dev, columns::dev::kFolder};
inline constexpr Column<double> kHMax{DeviceTable::Dev, columns::dev::kHMax};
inline constexpr Column<double> kHMin{DeviceTable::Dev, columns::dev::kHMin};
inline constexpr Column<double> kTMax{DeviceTable::Dev, columns::dev::kTMax};
inline constexpr Column<double> kTMin{DeviceTable::Dev, columns::dev::kTMin};
inline constexpr Column<int> kOnPic{DeviceTable::Dev, columns::dev::kOnPic};
inline constexpr Column<int> kSerial{DeviceTable::Dev, columns::dev::kSerial};
inline constexpr Column<int> kAlarmAfter{DeviceTable::Dev, columns::dev::kAlarmAfter};
inline constexpr Column<int> kSilentAfter{DeviceTable::Dev, columns::dev::kSilentAfter};
// Year, month, day, hour, minute, second.
using TimeColumns = std::array<Column<int>, 6>;
inline constexpr TimeColumns kLastTime{{{DeviceTable::Dev, columns::dev::kLYear},
                                        {DeviceTable::Dev, columns::dev::kLMonth},
                                        {DeviceTable::Dev, columns::dev::kLDay},
                                        {DeviceTable::Dev, columns::dev::kLHour},
                                        {DeviceTable::Dev, columns::dev::kLMinute},
                                        {DeviceTable::Dev, columns::dev::kLSecond}}};
inline constexpr TimeColumns kClearTime{{{DeviceTable::Dev, columns::dev::kAlarmYear},
                                         {DeviceTable::Dev, columns::dev::kAlarmMonth},
                                         {DeviceTable::Dev, columns::dev::kAlarmDay},
                                         {DeviceTable::Dev, columns::dev::kAlarmHour},
                                         {DeviceTable::Dev, columns::dev::kAlarmMinute},
                                         {DeviceTable::Dev, columns::dev::kAlarmSecond}}};
inline constexpr TimeColumns kSeenTime{{{DeviceTable::Dev, columns::dev::kAlarmYear2},
                                        {DeviceTable::Dev, columns::dev::kAlarmMonth2},
                                        {DeviceTable::Dev, columns::dev::kAlarmDay2},
                                        {DeviceTable::Dev, columns::dev::kAlarmHour2},
                                        {DeviceTable::Dev, columns::dev::kAlarmMinute2},
                                        {DeviceTable::Dev, columns::dev::kAlarmSecond2}}};
} // namespace dev
namespace pic {
inline constexpr Column<int> kId{DeviceTable::Pic, columns::pic::kId};
inline constexpr Column<double> kPosX{DeviceTable::Pic, columns::pic::kPosX};
inline constexpr Column<double> kPosY{DeviceTable::Pic, columns::pic::kPosY};
} // namespace pic
namespace lumo {
inline constexpr Column<int> kId{DeviceTable::Lumo, columns::lumo::kId};
inline constexpr Column<int> kColorR{DeviceTable::Lumo, columns::lumo::kColorR};
inline constexpr Column<int> kColorG{DeviceTable::Lumo, columns::lumo::kColorG};
inline constexpr Column<int> kColorB{DeviceTable::Lumo, columns::lumo::kColorB};
inline constexpr Column<int> kLine1{DeviceTable::Lumo, columns::lumo::kLine1};
inline constexpr Column<int> kLine2{DeviceTable::Lumo, columns::lumo::kLine2};
inline constexpr Column<int> kShow{DeviceTable::Lumo, columns::lumo::kShow};
} // namespace lumo
namespace net {
inline constexpr Column<int> kId{DeviceTable::Net, columns::net::kId};
inline constexpr Column<int> kRemoteIP{DeviceTable::Net, columns::net::kRemoteIP};
inline constexpr Column<int> kRemotePort{DeviceTable::Net, columns::net::kRemotePort};
inline constexpr Column<int> kLocalPort{DeviceTable::Net, columns::net::kLocalPort};
inline constexpr Column<int> kOn{DeviceTable::Net, columns::net::kOn};
inline constexpr Column<int> kConnect{DeviceTable::Net, columns::net::kConnect};
inline constexpr Column<int> kSocket{DeviceTable::Net, columns::net::kSocket};
inline constexpr Column<int> kSendRev{DeviceTable::Net, columns::net::kSendRev};
} // namespace net
namespace table {
inline constexpr Column<int> kId{DeviceTable::Table, columns::table::kId};
inline constexpr Column<int> kNo{DeviceTable::Table, columns::table::kNo};
inline constexpr Column<std::string> kModel{DeviceTable::Table, columns::table::kModel};
inline constexpr Column<std::string> kTime{DeviceTable::Table, columns::table::kTime};
inline constexpr Column<double> kHumidity{DeviceTable::Table, columns::table::kHumidity};
inline constexpr Column<double> kTemperature{DeviceTable::Table, columns::table::kTemperature};
inline constexpr Column<int> kAlarm{DeviceTable::Table, columns::table::kAlarm};
} // namespace table
namespace tree {
inline constexpr Column<int> kId{DeviceTable::Tree, columns::tree::kId};
inline constexpr Column<int> kTreeItem{DeviceTable::Tree, columns::tree::kTreeItem};
} // namespace tree
} // namespace cell

// ---- Any cell ----

// The value of a cell of a detached row (null allowed); fallback when missing.
template <typename T>
T GetCell(const CRow_DB_WiFiSensor* row, Column<T> c, std::type_identity_t<T> fallback = T{}) {
    T value = fallback;
    if (row == nullptr || row->GetValue(c.name, value) != 1) return fallback;
    return value;
}

// The value of sensor index's cell; fallback when the row or the column is missing.
template <typename T>
T GetCell(const CWiFiSensorDatabase& db, int index, Column<T> c, std::type_identity_t<T> fallback = T{}) {
    return CellValue<T>(TableOf(db, c.table), index, c.name, std::move(fallback));
}

// Stores into a row of c's table, attached or not; true when stored.
template <typename T>
bool SetCell(const CWiFiSensorDatabase& db, CRow_DB_WiFiSensor* row, Column<T> c,
             const std::type_identity_t<T>& value) {
    return row != nullptr && row->SetValue(TableOf(db, c.table), c.name, value) == 1;
}

// Stores into sensor index's cell; nothing when the row is missing.
template <typename T>
bool SetCell(CWiFiSensorDatabase& db, int index, Column<T> c, const std::type_identity_t<T>& value) {
    CTable_WiFiSensorDB* t = TableOf(db, c.table);
    if (index < 0 || index >= t->GetRowCount()) return false;
    return SetCell(db, t->GetRow(index), c, value);
}

// Stores the value into the column of every row of its table.
template <typename T>
void SetColumnOfAll(CWiFiSensorDatabase& db, Column<T> c, const std::type_identity_t<T>& value) {
    TableOf(db, c.table)->SetTableColumnValue(c.name, value);
}

// ---- One sensor, by what the cells mean ----

// In-use sensors that the Dev and Lumo tables both have rows for: those the views show.
int InUseSensorCount(const CWiFiSensorDatabase& db);

std::string GetSensorName(const CWiFiSensorDatabase& db, int index);
void SetSensorName(CWiFiSensorDatabase& db, int index, const std::string& name);
// The sensor's data folder, relative to the data path.
std::string GetSensorFolder(const CWiFiSensorDatabase& db, int index);
void SetSensorFolder(CWiFiSensorDatabase& db, int index, const std::string& folder);

struct SensorColour {
    int r = 0, g = 0, b = 0;
    bool operator==(const SensorColour&) const = default;
};
SensorColour GetSensorColour(const CWiFiSensorDatabase& db, int index);
void SetSensorColour(CWiFiSensorDatabase& db, int index, const SensorColour& colour);

// Where the sensor's box sits on the map, as fractions of its width and height.
struct MapPosition {
    double x = 0.0, y = 0.0;
    bool operator==(const MapPosition&) const = default;
};
MapPosition GetSensorPosition(const CWiFiSensorDatabase& db, int index);
void SetSensorPosition(CWiFiSensorDatabase& db, int index, const MapPosition& position);

// The sensor's address as the tables pack it (see PackIPv4), and unpacked.
std::int32_t GetPackedAddress(const CWiFiSensorDatabase& db, int index);
IPv4Bytes GetSensorAddress(const CWiFiSensorDatabase& db, int index);
void SetPackedAddress(CWiFiSensorDatabase& db, int index, std::int32_t packed);
int GetRemotePort(const CWiFiSensorDatabase& db, int index);
void SetRemotePort(CWiFiSensorDatabase& db, int index, int port);
int GetLocalPort(const CWiFiSensorDatabase& db, int index);
void SetLocalPort(CWiFiSensorDatabase& db, int index, int port);
// The sensor's TCP socket as stored (-1 when none).
int GetSensorSocket(const CWiFiSensorDatabase& db, int index);
void SetSensorSocket(CWiFiSensorDatabase& db, int index, int socket);
void SetAllSockets(CWiFiSensorDatabase& db, int socket);
// Whether the sensor answered since it was last asked (Net "Connect").
bool IsConnected(const CWiFiSensorDatabase& db, int index);
void SetConnected(CWiFiSensorDatabase& db, int index, bool connected);
// Reading requests sent since the last answer (Net "SendRev").
int GetSendCount(const CWiFiSensorDatabase& db, int index);
void SetSendCount(CWiFiSensorDatabase& db, int index, int count);
void ClearAllSendCounts(CWiFiSensorDatabase& db);

// The operator's number for an in-use sensor (Table "No.").
int GetSensorNumber(const CWiFiSensorDatabase& db, int index);
void SetSensorNumber(CWiFiSensorDatabase& db, int index, int number);
int GetSensorSerial(const CWiFiSensorDatabase& db, int index);
void SetSensorSerial(CWiFiSensorDatabase& db, int index, int serial);
std::string GetSensorModel(const CWiFiSensorDatabase& db, int index);
int GetOnPic(const CWiFiSensorDatabase& db, int index);
void SetOnPic(CWiFiSensorDatabase& db, int index, int onPic);
// Whether the sensor's curves are drawn (Lumo "Show", 1 when shown).
int GetSensorShow(const CWiFiSensorDatabase& db, int index);
void SetSensorShow(CWiFiSensorDatabase& db, int index, int show);
// The handle of the sensor's item in the tree view.
int GetTreeItem(const CWiFiSensorDatabase& db, int index);
void SetTreeItem(CWiFiSensorDatabase& db, int index, int handle);

struct SensorLimits {
    double hMax = 100.0;
    double hMin = 0.0;
    double tMax = 80.0;
    double tMin = -40.0;
    bool operator==(const SensorLimits&) const = default;
};
// The defaults above for an index without a Dev row.
SensorLimits GetSensorLimits(const CWiFiSensorDatabase& db, int index);
void SetSensorLimits(CWiFiSensorDatabase& db, int index, const SensorLimits& limits);

// How many readings in a row must be outside the limits before an alarm is raised.
inline constexpr int kAlarmAfterDefault = 1;
inline constexpr int kAlarmAfterMin = 1, kAlarmAfterMax = 100;
// How many polls without an answer (or error values in a row) before the sensor counts as
// silent; 0 never.
inline constexpr int kSilentAfterDefault = 5;
inline constexpr int kSilentAfterMin = 0, kSilentAfterMax = 100;

constexpr bool AlarmAfterValid(int n) {
    return n >= kAlarmAfterMin && n <= kAlarmAfterMax;
}
constexpr bool SilentAfterValid(int n) {
    return n >= kSilentAfterMin && n <= kSilentAfterMax;
}
// A count as typed or stored: decimal digits with blanks around them allowed; nullopt for
// anything else (a sign, a fraction, an empty text, more than an int holds).
std::optional<int> ReadCountText(std::string_view text);
// A stored text made a value: anything that is not a count in range reads as the default,
// never clamped. A damaged "SilentAfter" must not read as 0 and switch the check off, and a
// default is what a file without the key means anyway.
int AlarmAfterFromText(std::string_view text);
int SilentAfterFromText(std::string_view text);

// The defaults for an index without a Dev row, and for a cell out of range; a value out of
// range is not stored.
int GetAlarmAfter(const CWiFiSensorDatabase& db, int index);
void SetAlarmAfter(CWiFiSensorDatabase& db, int index, int n);
int GetSilentAfter(const CWiFiSensorDatabase& db, int index);
void SetSilentAfter(CWiFiSensorDatabase& db, int index, int n);

// Last reading stored ("LYear".."LSecond").
SystemTime GetLastTime(const CWiFiSensorDatabase& db, int index);
void SetLastTime(CWiFiSensorDatabase& db, int index, const SystemTime& t);
// Seen time ("AlarmYear2".."AlarmSecond2"): alarm records up to it count as acknowledged.
SystemTime GetSeenTime(const CWiFiSensorDatabase& db, int index);
void SetSeenTime(CWiFiSensorDatabase& db, int index, const SystemTime& t);
// Clear time ("AlarmYear".."AlarmSecond"): alarm records up to it were removed by a clearing.
SystemTime GetClearTime(const CWiFiSensorDatabase& db, int index);
void SetClearTime(CWiFiSensorDatabase& db, int index, const SystemTime& t);

// Table "Alarm": 0, 1 or 2 as the alarm file check gives it; 2 after a reading broke a limit.
int GetAlarmState(const CWiFiSensorDatabase& db, int index);
void SetAlarmState(CWiFiSensorDatabase& db, int index, int state);

// The latest reading as the table shows it.
std::string GetReadingTime(const CWiFiSensorDatabase& db, int index);
void SetReadingTime(CWiFiSensorDatabase& db, int index, const std::string& time);
double GetReadingHumidity(const CWiFiSensorDatabase& db, int index, double fallback = 0.0);
void SetReadingHumidity(CWiFiSensorDatabase& db, int index, double h);
double GetReadingTemperature(const CWiFiSensorDatabase& db, int index, double fallback = 0.0);
void SetReadingTemperature(CWiFiSensorDatabase& db, int index, double t);

} // namespace hygro
