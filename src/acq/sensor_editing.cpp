/*
 * Moves sensor rows between the in-use run, the found run and a pending holding area, across all
 * six device tables at once. RowCount and RealCount clamp the database's own counts to the
 * shortest table, so every index used here exists in all six. PendingSensors::Take detaches found
 * rows into m_sensors, Place fills one of them with the operator's values and inserts it at the
 * index GetAddDevIndex gives, and ReturnAll puts the rest back at GetNewDevIndex's place for their
 * serial. After each move the database's counts are adjusted, and MoveSensorFolder renames or
 * merges a sensor's history folder.
 */
#include "acq/sensor_editing.h"

#include "acq/sensor_checks.h"
#include "db/sensor_row.h"
#include "net/sensor_protocol.h"
#include "settings/device_list.h"
#include "util/file_opt.h"
#include "util/kx_log.h"
#include "util/text.h"

#include <algorithm>
#include <system_error>

namespace hygro {
namespace {

// The six tables in the order pending rows are kept (DeviceTable's order).
std::array<CTable_WiFiSensorDB*, kDeviceTableCount> Tables(CWiFiSensorDatabase& db) {
    return {db.GetDevDB(), db.GetPicDB(), db.GetLumoDB(), db.GetNetDB(), db.GetTableDB(), db.GetTreeDB()};
}

// The smallest of the total count and every table's row count, never below 0. For example, a total
// of 10 with a Tree table of 9 rows gives 9.
int RowCount(CWiFiSensorDatabase& db) {
    int n = db.TotalCount();
    for (CTable_WiFiSensorDB* t : Tables(db))
        n = std::min(n, t->GetRowCount());
    return std::max(n, 0);
}

int RealCount(CWiFiSensorDatabase& db) {
    // Clamped so that a real count larger than the rows present never indexes past any table.
    return std::clamp(db.RealCount(), 0, RowCount(db));
}

// A pending sensor's row of the column's table (null when it had none).
template <typename Rows, typename T> auto* RowOf(Rows& rows, Column<T> c) {
    // Picks the slot by the column's table, so it follows the Rows order that Tables gives.
    return rows[static_cast<std::size_t>(c.table)].get();
}

} // namespace

std::vector<int> GetANotUsingNo(CWiFiSensorDatabase& db, int count) {
    // At least one number is always offered. For example, in-use numbers {1,2,5} with count 2 give
    // 3, 4, 6, 7.
    count = std::max(count, 1);
    std::vector<int> out;
    const int real = RealCount(db);
    // With no in-use sensor the numbers simply start at 1.
    if (real == 0) {
        for (int i = 1; i <= count; ++i)
            out.push_back(i);
        return out;
    }
    std::vector<int> used;
    for (int i = 0; i < real; ++i)
        used.push_back(GetSensorNumber(db, i));
    // The run is ordered by number, so the last is the largest; a hand-edited list may not
    // be, and a gap must never offer a number that is taken.
    const int last = std::max(0, *std::max_element(used.begin(), used.end()));
    // Sorted only for binary_search below; `last` was taken before, so the order does not matter
    // for it.
    std::sort(used.begin(), used.end());
    for (int n = 1; n < last; ++n)
        if (!std::binary_search(used.begin(), used.end(), n)) out.push_back(n);
    for (int i = 0; i < count; ++i)
        out.push_back(last + 1 + i);
    return out;
}

int GetAddDevIndex(CWiFiSensorDatabase& db, int number) {
    const int real = RealCount(db);
    // A linear scan that relies on the in-use run being ordered by number. Numbers 1,3,7 with
    // number 5 give index 2; an equal number goes before the existing sensor. With no larger
    // number the result is real, the start of the found run.
    for (int i = 0; i < real; ++i)
        if (GetSensorNumber(db, i) >= number) return i;
    return real;
}

PendingSensors::PendingSensors() = default;
PendingSensors::~PendingSensors() = default;

int PendingSensors::Take(CWiFiSensorDatabase& db, std::vector<int> chosen) {
    const int real = RealCount(db), rows = RowCount(db);
    // Only indices in the found run [real, rows) can be taken.
    std::erase_if(chosen, [&](int i) { return i < real || i >= rows; });
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    const auto tables = Tables(db);
    // taken[c] matches chosen[c], so the pending sensors keep ascending original order even though
    // rows are removed from the top down.
    std::vector<Rows> taken(chosen.size());
    // Highest index first, so the lower indices stay valid while rows go.
    for (std::size_t c = chosen.size(); c-- > 0;) {
        for (std::size_t t = 0; t < tables.size(); ++t)
            taken[c][t] = tables[t]->RemoveRow(chosen[c]);
    }
    for (Rows& r : taken)
        m_sensors.push_back(std::move(r));
    // The database's found count drops by exactly the number of sensors detached.
    db.RemovedFound(static_cast<int>(chosen.size()));
    return static_cast<int>(chosen.size());
}

IPv4Bytes PendingSensors::Address(int p) const {
    // An unknown position gives an empty address; Serial gives 0 and Name an empty string the same
    // way.
    if (p < 0 || p >= Count()) return {};
    const Rows& rows = m_sensors[static_cast<std::size_t>(p)];
    return UnpackIPv4(GetCell(RowOf(rows, cell::net::kRemoteIP), cell::net::kRemoteIP));
}

int PendingSensors::Serial(int p) const {
    if (p < 0 || p >= Count()) return 0;
    const Rows& rows = m_sensors[static_cast<std::size_t>(p)];
    return GetCell(RowOf(rows, cell::dev::kSerial), cell::dev::kSerial);
}

std::string PendingSensors::Name(int p) const {
    if (p < 0 || p >= Count()) return {};
    const Rows& rows = m_sensors[static_cast<std::size_t>(p)];
    return GetCell(RowOf(rows, cell::dev::kName), cell::dev::kName);
}

int PendingSensors::Place(CWiFiSensorDatabase& db, int p, const PlacedSensorValues& v) {
    if (p < 0 || p >= Count()) return -1;
    Rows& rows = m_sensors[static_cast<std::size_t>(p)];
    const auto tables = Tables(db);
    // Each value goes into the detached row of that column's table, before the row is back in any
    // table.
    auto set = [&]<typename T>(Column<T> c, const T& value) { SetCell(db, RowOf(rows, c), c, value); };
    set(cell::dev::kName, TruncateUtf8(v.name, kSensorNameBytes));
    set(cell::dev::kFolder, TruncateUtf8(v.folder, kSensorNameBytes));
    set(cell::dev::kHMax, v.hMax);
    set(cell::dev::kHMin, v.hMin);
    set(cell::dev::kTMax, v.tMax);
    set(cell::dev::kTMin, v.tMin);
    set(cell::dev::kOnPic, 1);
    set(cell::lumo::kColorR, v.r);
    set(cell::lumo::kColorG, v.g);
    set(cell::lumo::kColorB, v.b);
    set(cell::lumo::kShow, 1);
    set(cell::table::kNo, v.number);
    set(cell::pic::kPosX, v.x);
    set(cell::pic::kPosY, v.y);
    // Out of range the found sensor's own values stay, as the setters would leave them.
    if (AlarmAfterValid(v.alarmAfter)) set(cell::dev::kAlarmAfter, v.alarmAfter);
    if (SilentAfterValid(v.silentAfter)) set(cell::dev::kSilentAfter, v.silentAfter);
    // Computed while the sensor is still detached, so its own number is not in the scanned run.
    const int n = GetAddDevIndex(db, v.number);
    for (std::size_t t = 0; t < tables.size(); ++t)
        if (rows[t]) tables[t]->AddRow(n, std::move(rows[t]));
    // Pending positions after p shift down by one.
    m_sensors.erase(m_sensors.begin() + p);
    db.InsertedInUse();
    return n;
}

void PendingSensors::ReturnAll(CWiFiSensorDatabase& db, const CDeviceList& devices) {
    const auto tables = Tables(db);
    for (Rows& rows : m_sensors) {
        // Each index is looked up after the previous sensor was inserted, so it reflects the rows
        // as they stand.
        const int n = devices.GetNewDevIndex(GetCell(RowOf(rows, cell::dev::kSerial), cell::dev::kSerial));
        for (std::size_t t = 0; t < tables.size(); ++t)
            if (rows[t]) tables[t]->AddRow(n, std::move(rows[t]));
        db.InsertedFound();
    }
    m_sensors.clear();
}

int DeleteDevice(CWiFiSensorDatabase& db, const CDeviceList& devices, int i) {
    if (i < 0 || i >= RealCount(db)) return -1;
    // Taken while i still counts as in use, so k lies in the found run (k > i).
    const int k = devices.GetNewDevIndex(GetSensorSerial(db, i));
    for (CTable_WiFiSensorDB* t :
         {db.GetTableDB(), db.GetTreeDB(), db.GetNetDB(), db.GetLumoDB(), db.GetPicDB(), db.GetDevDB()}) {
        // Removing row i shifts the found run down by one, hence k - 1. For example, i = 2 and k =
        // 8 put the row at 7.
        if (auto row = t->RemoveRow(i)) t->AddRow(k - 1, std::move(row));
    }
    db.InUseBecameFound();
    return k - 1;
}

void DeleteFoundSensor(CWiFiSensorDatabase& db, CSensorProtocol& protocol, int index) {
    if (index < RealCount(db) || index >= RowCount(db)) return;
    // Accepting is paused for the whole deletion and resumed only at the end.
    protocol.NotAcceptAll();
    db.GetTableDB()->DeleteRow(index);
    db.GetTreeDB()->DeleteRow(index);
    // The command and the socket close take the index while its Net row still exists; that row is
    // deleted just after.
    protocol.SendRCmdToOneDev(index);
    protocol.CloseOneDevSocket(index); // closes only in the TCP modes
    for (CTable_WiFiSensorDB* t : {db.GetNetDB(), db.GetLumoDB(), db.GetPicDB(), db.GetDevDB()})
        t->DeleteRow(index);
    db.RemovedFound();
    protocol.AcceptAll();
}

bool MoveSensorFolder(const std::filesystem::path& dataPath, const std::string& oldFolder,
                      const std::string& newFolder) {
    namespace fs = std::filesystem;
    const fs::path target = dataPath / newFolder;
    std::error_code ec;
    // The error_code makes a failing check count as no old folder instead of throwing.
    if (oldFolder.empty() || !fs::is_directory(dataPath / oldFolder, ec)) {
        if (CheckAndCreateFolder(target)) return true;
        AddLogInfo("Sensor folder can't be created: " + target.string());
        return false;
    }
    // One rename keeps the history whole; a copy is only the fallback.
    if (!fs::exists(target, ec)) {
        // A rename is tried only when the target does not exist; if it fails, the code falls
        // through to the merge.
        fs::rename(dataPath / oldFolder, target, ec);
        if (!ec) return true;
    }
    // Reached when the target already exists or the rename failed.
    if (CKxFileOpt::MergeFolderName_FileOpt(dataPath, oldFolder, newFolder)) return true;
    AddLogInfo("Sensor folder not moved completely: " + (dataPath / oldFolder).string() + " -> " +
               target.string());
    return false;
}

} // namespace hygro
