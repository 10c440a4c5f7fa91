/*
 * Typed read and write access to one sensor's cells across the device tables of a
 * CWiFiSensorDatabase, by sensor index. Each accessor names its column through the cell constants
 * and goes through GetCell or SetCell, so callers never handle column names or raw cell types. A
 * time stamp is spread over six integer columns and read or written whole by the two local
 * helpers. Counts typed in as text and counts read from the table are both checked by the same
 * validity rules, with the same defaults for anything that fails.
 */
#include "db/sensor_row.h"

#include <charconv>
#include <utility>

namespace hygro {
namespace {

// Reads the six columns in year, month, day, hour, minute, second order into the matching
// SystemTime fields. Each cell is narrowed to 16 bits, so a value outside 0..65535 wraps rather
// than failing.
SystemTime GetTime(const CWiFiSensorDatabase& db, int index, const cell::dev::TimeColumns& c) {
    auto field = [&](int k) { return static_cast<std::uint16_t>(GetCell(db, index, c[k])); };
    SystemTime t;
    t.wYear = field(0);
    t.wMonth = field(1);
    t.wDay = field(2);
    t.wHour = field(3);
    t.wMinute = field(4);
    t.wSecond = field(5);
    return t;
}

// Writes the fields in the same order GetTime reads them, so a stamp written here reads back
// unchanged. Widening a 16-bit field to int cannot overflow.
void SetTime(CWiFiSensorDatabase& db, int index, const cell::dev::TimeColumns& c, const SystemTime& t) {
    const std::uint16_t fields[] = {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    for (int k = 0; k < 6; ++k)
        SetCell(db, index, c[k], static_cast<int>(fields[k]));
}

} // namespace

// The mutable overload reuses the const switch through std::as_const. Casting the result back is
// valid because `db` itself is not const here.
CTable_WiFiSensorDB* TableOf(CWiFiSensorDatabase& db, DeviceTable t) {
    return const_cast<CTable_WiFiSensorDB*>(TableOf(std::as_const(db), t));
}

// DeviceTable::Tree breaks out of the switch to the final return. Any value outside the enum also
// ends there and gets the tree table.
const CTable_WiFiSensorDB* TableOf(const CWiFiSensorDatabase& db, DeviceTable t) {
    switch (t) {
    case DeviceTable::Dev:
        return db.GetDevDB();
    case DeviceTable::Pic:
        return db.GetPicDB();
    case DeviceTable::Lumo:
        return db.GetLumoDB();
    case DeviceTable::Net:
        return db.GetNetDB();
    case DeviceTable::Table:
        return db.GetTableDB();
    case DeviceTable::Tree:
        break;
    }
    return db.GetTreeDB();
}

// Counts sensors from the device table and the chart table together; which rows count is decided
// inside InUseCount.
int InUseSensorCount(const CWiFiSensorDatabase& db) {
    return InUseCount(db, TableOf(db, DeviceTable::Dev), TableOf(db, DeviceTable::Lumo));
}

std::string GetSensorName(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::dev::kName);
}
void SetSensorName(CWiFiSensorDatabase& db, int index, const std::string& name) {
    SetCell(db, index, cell::dev::kName, name);
}
std::string GetSensorFolder(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::dev::kFolder);
}
void SetSensorFolder(CWiFiSensorDatabase& db, int index, const std::string& folder) {
    SetCell(db, index, cell::dev::kFolder, folder);
}

// The braced list fills SensorColour in member order, so the red, green, blue order here must
// match its declaration.
SensorColour GetSensorColour(const CWiFiSensorDatabase& db, int index) {
    return {GetCell(db, index, cell::lumo::kColorR), GetCell(db, index, cell::lumo::kColorG),
            GetCell(db, index, cell::lumo::kColorB)};
}
void SetSensorColour(CWiFiSensorDatabase& db, int index, const SensorColour& colour) {
    SetCell(db, index, cell::lumo::kColorR, colour.r);
    SetCell(db, index, cell::lumo::kColorG, colour.g);
    SetCell(db, index, cell::lumo::kColorB, colour.b);
}

MapPosition GetSensorPosition(const CWiFiSensorDatabase& db, int index) {
    return {GetCell(db, index, cell::pic::kPosX), GetCell(db, index, cell::pic::kPosY)};
}
void SetSensorPosition(CWiFiSensorDatabase& db, int index, const MapPosition& position) {
    SetCell(db, index, cell::pic::kPosX, position.x);
    SetCell(db, index, cell::pic::kPosY, position.y);
}

std::int32_t GetPackedAddress(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::net::kRemoteIP);
}
IPv4Bytes GetSensorAddress(const CWiFiSensorDatabase& db, int index) {
    return UnpackIPv4(GetPackedAddress(db, index));
}
// After writing the address, this setter calls Touch on the net table, which no other setter in
// this file does.
void SetPackedAddress(CWiFiSensorDatabase& db, int index, std::int32_t packed) {
    SetCell(db, index, cell::net::kRemoteIP, packed);
    db.GetNetDB()->Touch();
}
int GetRemotePort(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::net::kRemotePort);
}
void SetRemotePort(CWiFiSensorDatabase& db, int index, int port) {
    SetCell(db, index, cell::net::kRemotePort, port);
}
int GetLocalPort(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::net::kLocalPort);
}
void SetLocalPort(CWiFiSensorDatabase& db, int index, int port) {
    SetCell(db, index, cell::net::kLocalPort, port);
}
int GetSensorSocket(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::net::kSocket);
}
void SetSensorSocket(CWiFiSensorDatabase& db, int index, int socket) {
    SetCell(db, index, cell::net::kSocket, socket);
}
// Writes the same socket value into the socket cell of every row, not just one sensor's.
void SetAllSockets(CWiFiSensorDatabase& db, int socket) {
    SetColumnOfAll(db, cell::net::kSocket, socket);
}
// Any nonzero stored value counts as connected; SetConnected writes only 1 or 0.
bool IsConnected(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::net::kConnect) != 0;
}
void SetConnected(CWiFiSensorDatabase& db, int index, bool connected) {
    SetCell(db, index, cell::net::kConnect, connected ? 1 : 0);
}
int GetSendCount(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::net::kSendRev);
}
void SetSendCount(CWiFiSensorDatabase& db, int index, int count) {
    SetCell(db, index, cell::net::kSendRev, count);
}
// Resets the send counter of every row to zero in one pass.
void ClearAllSendCounts(CWiFiSensorDatabase& db) {
    SetColumnOfAll(db, cell::net::kSendRev, 0);
}

int GetSensorNumber(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::table::kNo);
}
void SetSensorNumber(CWiFiSensorDatabase& db, int index, int number) {
    SetCell(db, index, cell::table::kNo, number);
}
int GetSensorSerial(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::dev::kSerial);
}
void SetSensorSerial(CWiFiSensorDatabase& db, int index, int serial) {
    SetCell(db, index, cell::dev::kSerial, serial);
}
std::string GetSensorModel(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::table::kModel);
}
int GetOnPic(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::dev::kOnPic);
}
void SetOnPic(CWiFiSensorDatabase& db, int index, int onPic) {
    SetCell(db, index, cell::dev::kOnPic, onPic);
}
int GetSensorShow(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::lumo::kShow);
}
void SetSensorShow(CWiFiSensorDatabase& db, int index, int show) {
    SetCell(db, index, cell::lumo::kShow, show);
}
int GetTreeItem(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::tree::kTreeItem);
}
void SetTreeItem(CWiFiSensorDatabase& db, int index, int handle) {
    SetCell(db, index, cell::tree::kTreeItem, handle);
}

// A default-constructed SensorLimits supplies a separate fallback for each column. The braced list
// fills hMax, hMin, tMax, tMin in member order, so it must stay in step with the struct's
// declaration.
SensorLimits GetSensorLimits(const CWiFiSensorDatabase& db, int index) {
    const SensorLimits defaults;
    return {GetCell(db, index, cell::dev::kHMax, defaults.hMax),
            GetCell(db, index, cell::dev::kHMin, defaults.hMin),
            GetCell(db, index, cell::dev::kTMax, defaults.tMax),
            GetCell(db, index, cell::dev::kTMin, defaults.tMin)};
}
void SetSensorLimits(CWiFiSensorDatabase& db, int index, const SensorLimits& limits) {
    SetCell(db, index, cell::dev::kHMax, limits.hMax);
    SetCell(db, index, cell::dev::kHMin, limits.hMin);
    SetCell(db, index, cell::dev::kTMax, limits.tMax);
    SetCell(db, index, cell::dev::kTMin, limits.tMin);
}

// Accepts only an unsigned decimal integer with optional spaces or tabs around it. For example, "
// 7\t" gives 7, while "", "-3", "+3", "3 4" and "12a" all give nullopt.
std::optional<int> ReadCountText(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // The leading-digit test rejects a minus sign here, because from_chars would otherwise accept
    // a negative int.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A partial parse is refused, as is a value too large for int (from_chars reports
    // result_out_of_range).
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Text that does not parse and a count that AlarmAfterValid rejects both come back as
// kAlarmAfterDefault, so the result is always a usable count.
int AlarmAfterFromText(std::string_view text) {
    const std::optional<int> n = ReadCountText(text);
    return n && AlarmAfterValid(*n) ? *n : kAlarmAfterDefault;
}
int SilentAfterFromText(std::string_view text) {
    const std::optional<int> n = ReadCountText(text);
    return n && SilentAfterValid(*n) ? *n : kSilentAfterDefault;
}

// The cell fallback only covers a missing or unreadable value; a stored but invalid count is
// replaced by the default here too.
int GetAlarmAfter(const CWiFiSensorDatabase& db, int index) {
    const int n = GetCell(db, index, cell::dev::kAlarmAfter, kAlarmAfterDefault);
    return AlarmAfterValid(n) ? n : kAlarmAfterDefault;
}
// An invalid count is ignored without any error, and the stored value stays as it was.
void SetAlarmAfter(CWiFiSensorDatabase& db, int index, int n) {
    if (AlarmAfterValid(n)) SetCell(db, index, cell::dev::kAlarmAfter, n);
}
// Read path matching AlarmAfter, using SilentAfterValid and kSilentAfterDefault.
int GetSilentAfter(const CWiFiSensorDatabase& db, int index) {
    const int n = GetCell(db, index, cell::dev::kSilentAfter, kSilentAfterDefault);
    return SilentAfterValid(n) ? n : kSilentAfterDefault;
}
// As with SetAlarmAfter, an invalid count leaves the cell unchanged.
void SetSilentAfter(CWiFiSensorDatabase& db, int index, int n) {
    if (SilentAfterValid(n)) SetCell(db, index, cell::dev::kSilentAfter, n);
}

SystemTime GetLastTime(const CWiFiSensorDatabase& db, int index) {
    return GetTime(db, index, cell::dev::kLastTime);
}
void SetLastTime(CWiFiSensorDatabase& db, int index, const SystemTime& t) {
    SetTime(db, index, cell::dev::kLastTime, t);
}
SystemTime GetSeenTime(const CWiFiSensorDatabase& db, int index) {
    return GetTime(db, index, cell::dev::kSeenTime);
}
void SetSeenTime(CWiFiSensorDatabase& db, int index, const SystemTime& t) {
    SetTime(db, index, cell::dev::kSeenTime, t);
}
SystemTime GetClearTime(const CWiFiSensorDatabase& db, int index) {
    return GetTime(db, index, cell::dev::kClearTime);
}
void SetClearTime(CWiFiSensorDatabase& db, int index, const SystemTime& t) {
    SetTime(db, index, cell::dev::kClearTime, t);
}

int GetAlarmState(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::table::kAlarm);
}
void SetAlarmState(CWiFiSensorDatabase& db, int index, int state) {
    SetCell(db, index, cell::table::kAlarm, state);
}

std::string GetReadingTime(const CWiFiSensorDatabase& db, int index) {
    return GetCell(db, index, cell::table::kTime);
}
void SetReadingTime(CWiFiSensorDatabase& db, int index, const std::string& time) {
    SetCell(db, index, cell::table::kTime, time);
}
// The caller picks the fallback, so it can tell a reading that is absent from a real one.
double GetReadingHumidity(const CWiFiSensorDatabase& db, int index, double fallback) {
    return GetCell(db, index, cell::table::kHumidity, fallback);
}
void SetReadingHumidity(CWiFiSensorDatabase& db, int index, double h) {
    SetCell(db, index, cell::table::kHumidity, h);
}
double GetReadingTemperature(const CWiFiSensorDatabase& db, int index, double fallback) {
    return GetCell(db, index, cell::table::kTemperature, fallback);
}
void SetReadingTemperature(CWiFiSensorDatabase& db, int index, double t) {
    SetCell(db, index, cell::table::kTemperature, t);
}

} // namespace hygro
