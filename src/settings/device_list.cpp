/*
 * Loads the sensor list from the settings file into the six device tables and writes it back from
 * them. A load reads each numbered section once, checks its address first and fills every table's
 * new row column by column, either from the section's keys, from the parsed address or from fixed
 * start-up values. Sections with an unusable address are kept aside, whole, with their place, and
 * a save puts them back among the rows' sections. A save is split into taking a snapshot and
 * writing it, and snapshots are written only in the order taken. AddDev inserts newly found
 * sensors among the found rows, ordered by serial.
 */
#include "settings/device_list.h"

#include "db/sensor_row.h"
#include "settings/global_member.h"
#include "settings/profile_file.h"
#include "util/format.h"
#include "util/ipv4.h"
#include "util/kx_log.h"
#include "util/text.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <variant>

namespace hygro {
namespace {

// Values are read as the profile API would into a 260-unit buffer.
constexpr std::size_t kProfileValueMax = 259;
// Names and folder names live in 100-byte buffers.
constexpr int kNameBuffer = 100;

// Rows are 0-based and sections 1-based: row 0 is section "1".
std::u16string Section(int index) {
    return ToUtf16(std::to_string(index + 1));
}

// A sensor's section, read once: each key is then a look-up, not a pass over the section.
class SectionReader {
  public:
    SectionReader(const ProfileFile& doc, std::u16string_view section) : m_values(doc.SectionMap(section)) {}
    // A missing key gives the default; either way the value is cut to 259 units, as the profile
    // API would have read it.
    std::u16string Raw(const char16_t* key, const char16_t* def) const {
        const auto it = m_values.find(ProfileFile::FoldedName(key));
        std::u16string v = it != m_values.end() ? it->second : std::u16string(def);
        if (v.size() > kProfileValueMax) v.resize(kProfileValueMax);
        return v;
    }
    int Int(const char16_t* key, const char16_t* def = u"0") const { return ProfileToInt(Raw(key, def)); }
    double Double(const char16_t* key, const char16_t* def) const { return ProfileToDouble(Raw(key, def)); }
    // A text is kept as the save will read back: cut at a NUL or at the buffer's end it may
    // end in blanks, or still be quoted, which the next read would take off.
    std::string Text(const char16_t* key, const char16_t* def) const {
        // The text passes through the 100-byte buffer first, so the cut happens before any blanks
        // or quotes are taken off.
        char buf[kNameBuffer];
        FunCStringToSrcChar(buf, sizeof buf, Raw(key, def));
        std::string_view t = buf;
        // Blanks and one pair of matching quotes come off, repeatedly: `  "'ab'" ` becomes
        // `"'ab'"`, then `'ab'`, then `ab`, and the loop stops at a first character that is no
        // quote.
        for (;;) {
            while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
                t.remove_prefix(1);
            while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
                t.remove_suffix(1);
            // A lone quote, or quotes that differ at the two ends, stay in the text.
            if (t.size() < 2 || (t.front() != '"' && t.front() != '\'') || t.back() != t.front()) break;
            t = t.substr(1, t.size() - 2);
        }
        return std::string(t);
    }

  private:
    std::unordered_map<std::u16string, std::u16string> m_values; // by folded key
};

std::u16string Fmt16(const char* fmt, auto value) {
    return ToUtf16(Format(fmt, value));
}

using CellRef = std::variant<Column<int>, Column<double>, Column<std::string>>;

// One line per key of a sensor's section, in the order a section written afresh lists
// them: the cell it fills, its default, the label a load logs and the format a save
// writes (none for texts, stored as they are).
struct DeviceKey {
    const char* key; // a column's own name where the file uses that
    CellRef cell;
    const char16_t* def;
    const char* logFormat; // null: loaded without a log line
    // Null for the two text keys and for the address key, which SavedText writes itself.
    const char* saveFormat;
    // Reads the value where the plain number reading could give a harmful value.
    int (*fromText)(std::string_view) = nullptr;
};

// "a.b.c.d:port": the sensor's address and port together, checked before anything loads.
constexpr char kAddressKey[] = "DeviceIPandPort";
// Parses as address 0, port 0, so a section without the key is loaded rather than left out.
constexpr char16_t kAddressDefault[] = u"0.0.0.0:0";

// Its order is the order a save writes the keys; a load does not follow it but finds the entry
// whose cell matches each column.
const DeviceKey kDeviceKeys[] = {
    {"name", cell::dev::kName, u"Sensor", "Name:%s", nullptr},
    {"FolderName", cell::dev::kFolder, u"", "FolderName:%s", nullptr},
    {columns::dev::kLYear, cell::dev::kLastTime[0], u"0", "LYear:%d", "%d"},
    {columns::dev::kLMonth, cell::dev::kLastTime[1], u"0", "LMonth:%d", "%d"},
    {columns::dev::kLDay, cell::dev::kLastTime[2], u"0", "LDay:%d", "%d"},
    {columns::dev::kLHour, cell::dev::kLastTime[3], u"0", "LHour:%d", "%d"},
    {columns::dev::kLMinute, cell::dev::kLastTime[4], u"0", "LMinute:%d", "%d"},
    {columns::dev::kLSecond, cell::dev::kLastTime[5], u"0", "LSecond:%d", "%d"},
    {columns::dev::kHMax, cell::dev::kHMax, u"100", "HMax:%.2lf", "%.1lf"},
    {columns::dev::kHMin, cell::dev::kHMin, u"0", "HMin:%.2lf", "%.1lf"},
    {columns::dev::kTMax, cell::dev::kTMax, u"80", "TMax:%.2lf", "%.1lf"},
    {columns::dev::kTMin, cell::dev::kTMin, u"-40", "TMin:%.2lf", "%.1lf"},
    {columns::table::kAlarm, cell::table::kAlarm, u"0", "Alarm:%d", "%d"},
    {columns::dev::kAlarmYear, cell::dev::kClearTime[0], u"0", "AlarmYear:%d", "%d"},
    {columns::dev::kAlarmMonth, cell::dev::kClearTime[1], u"0", "AlarmMonth:%d", "%d"},
    {columns::dev::kAlarmDay, cell::dev::kClearTime[2], u"0", "AlarmDay:%d", "%d"},
    {columns::dev::kAlarmHour, cell::dev::kClearTime[3], u"0", "AlarmHour:%d", "%d"},
    {columns::dev::kAlarmMinute, cell::dev::kClearTime[4], u"0", "AlarmMinute:%d", "%d"},
    {columns::dev::kAlarmSecond, cell::dev::kClearTime[5], u"0", "AlarmSecond:%d", "%d"},
    {columns::dev::kAlarmYear2, cell::dev::kSeenTime[0], u"0", "AlarmYear2:%d", "%d"},
    {columns::dev::kAlarmMonth2, cell::dev::kSeenTime[1], u"0", "AlarmMonth2:%d", "%d"},
    {columns::dev::kAlarmDay2, cell::dev::kSeenTime[2], u"0", "AlarmDay2:%d", "%d"},
    {columns::dev::kAlarmHour2, cell::dev::kSeenTime[3], u"0", "AlarmHour2:%d", "%d"},
    {columns::dev::kAlarmMinute2, cell::dev::kSeenTime[4], u"0", "AlarmMinute2:%d", "%d"},
    {columns::dev::kAlarmSecond2, cell::dev::kSeenTime[5], u"0", "AlarmSecond2:%d", "%d"},
    {columns::dev::kOnPic, cell::dev::kOnPic, u"0", "OnPic:%d", "%d"},
    {columns::dev::kSerial, cell::dev::kSerial, u"0", "Serial:%06d", "%06d"},
    {"posx", cell::pic::kPosX, u"0", "PosX:%.2lf", "%.5lf"},
    {"posy", cell::pic::kPosY, u"0", "PosY:%.2lf", "%.5lf"},
    {"colorR", cell::lumo::kColorR, u"255", "ColorR:%d", "%d"},
    {"colorG", cell::lumo::kColorG, u"255", "colorG:%d", "%d"},
    {"colorB", cell::lumo::kColorB, u"255", "colorB:%d", "%d"},
    {"show", cell::lumo::kShow, u"0", "Show:%d", "%d"},
    {kAddressKey, cell::net::kRemoteIP, kAddressDefault, nullptr, nullptr},
    {"No", cell::table::kNo, u"-1", "No.:%d", "%d"},
    // Lists saved before these keys existed lack them: they read as the defaults, as do
    // values the dialogs would refuse (see AlarmAfterFromText). Not logged, so a load logs
    // the lines it always did.
    {columns::dev::kAlarmAfter, cell::dev::kAlarmAfter, u"1", nullptr, "%d", AlarmAfterFromText},
    {columns::dev::kSilentAfter, cell::dev::kSilentAfter, u"5", nullptr, "%d", SilentAfterFromText},
};

// Cells a load sets whatever the file says: state that lives only while the station runs.
struct FixedCell {
    CellRef cell;
    std::variant<int, double, std::string> value;
    std::string label;
};

// The data port becomes the local port of every sensor; the other cells start from the same values
// on each load.
std::vector<FixedCell> FixedCells(int dataPort) {
    return {{cell::net::kLocalPort, dataPort, Format("LocalPort:%d", dataPort)},
            {cell::net::kOn, 0, "On:0"},
            {cell::net::kConnect, 0, "Connect:0"},
            {cell::net::kSocket, -1, "Socket:INVALID_SOCKET"},
            {cell::net::kSendRev, 0, "SendRev:0"},
            {cell::table::kModel, std::string("AM232"), "Model:AM232"},
            {cell::table::kTime, std::string(), "Time:NULL"},
            {cell::table::kHumidity, 101.0, "Humidity:101.0"},
            {cell::table::kTemperature, 101.0, "Temperature:101.0"},
            {cell::tree::kTreeItem, 0, "HTREEITEM:0"}};
}

DeviceTable TableOfCell(const CellRef& c) {
    // Each alternative is a Column, so the same lambda reads its table and name whatever the value
    // type.
    return std::visit([](auto col) { return col.table; }, c);
}
const char* NameOfCell(const CellRef& c) {
    return std::visit([](auto col) { return col.name; }, c);
}
bool Is(const CellRef& c, DeviceTable t, const std::string& name) {
    return TableOfCell(c) == t && name == NameOfCell(c);
}

// How a load announces each table's new row, and the label of the row's number.
struct TableLoad {
    DeviceTable table;
    const char* rowFormat; // null: logged only when the row could not be added
    const char* idLabel;
};
// Rows are added per sensor in this order; only a failed Dev row stops the load, the others log
// the index they got, even a failed one.
constexpr TableLoad kTableLoads[] = {
    {DeviceTable::Dev, nullptr, "ID:%d"},
    {DeviceTable::Pic, "Dev%d Pic index:%d!", "PicID:%d"},
    {DeviceTable::Lumo, "Dev%d Lumo Index:%d!", "LumoID:%d"},
    {DeviceTable::Net, "Dev%d Net Index:%d!", "NetID:%d"},
    {DeviceTable::Table, "Dev%d Table Index:%d!", "TableID:%d"},
    {DeviceTable::Tree, "Dev%d Tree Index:%d!", "TreeID:%d"},
};

// Stores values into sensor i's rows and logs "Dev<i> Set <label> Success!/Failed!".
class RowWriter {
  public:
    RowWriter(CWiFiSensorDatabase& db, int index) : m_db(db), m_index(index) {}
    template <typename T> void Set(const CellRef& c, const T& value, const std::string& label) {
        const bool ok = Store(c, value);
        AddLogInfo(Format("Dev%d Set ", m_index) + label + (ok ? " Success!" : " Failed!"));
    }
    // True only when row m_index exists in that table and SetValue reports 1; a row past the
    // table's count is not written at all.
    template <typename T> bool Store(const CellRef& c, const T& value) {
        const CTable_WiFiSensorDB* table = TableOf(m_db, TableOfCell(c));
        return m_index < table->GetRowCount() &&
               table->GetRow(m_index)->SetValue(table, NameOfCell(c), value) == 1;
    }
    // A key's value as read from the section.
    void SetFromKey(const DeviceKey& k, const SectionReader& in) {
        // Dispatches on the column's value type: texts go through Text's unquoting, ints through
        // fromText where given (on the raw value) or plain number reading, doubles through Double.
        // An int key without a log format is stored without a log line.
        std::visit(
            [&]<typename T>(Column<T>) {
                if constexpr (std::is_same_v<T, std::string>) {
                    const std::string v = in.Text(ToUtf16(k.key).c_str(), k.def);
                    Set(k.cell, v, Format(k.logFormat, v.c_str()));
                } else if constexpr (std::is_same_v<T, int>) {
                    const std::u16string key = ToUtf16(k.key);
                    const int v = k.fromText != nullptr ? k.fromText(ToUtf8(in.Raw(key.c_str(), k.def)))
                                                        : in.Int(key.c_str(), k.def);
                    if (k.logFormat != nullptr)
                        Set(k.cell, v, Format(k.logFormat, v));
                    else
                        Store(k.cell, v);
                } else {
                    const double v = in.Double(ToUtf16(k.key).c_str(), k.def);
                    Set(k.cell, v, Format(k.logFormat, v));
                }
            },
            k.cell);
    }

  private:
    CWiFiSensorDatabase& m_db;
    int m_index;
};

// A key's value of sensor i as a save writes it.
std::u16string SavedText(const CWiFiSensorDatabase& db, int i, const DeviceKey& k) {
    // Compared by pointer, which the table's entry built from kAddressKey matches; address and
    // port come from their two cells and are joined as one text.
    if (k.key == kAddressKey) {
        return ToUtf16(IPv4Text(GetPackedAddress(db, i)) + ":" + std::to_string(GetRemotePort(db, i)));
    }
    // Texts are written as stored, numbers by saveFormat: serial 42 with "%06d" gives "000042".
    return std::visit(
        [&]<typename T>(Column<T> c) {
            if constexpr (std::is_same_v<T, std::string>)
                return ToUtf16(GetCell(db, i, c));
            else
                return Fmt16(k.saveFormat, GetCell(db, i, c));
        },
        k.cell);
}

} // namespace

std::optional<RemoteAddress> ParseDeviceIPandPort(std::string_view text) {
    // Blanks around the text are dropped; blanks inside it fail as non-digits.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // One field: 1..maxDigits decimal digits up to the separator, at most max.
    auto field = [&](char separator, std::size_t maxDigits,
                     std::uint32_t max) -> std::optional<std::uint32_t> {
        // Separator '\0' takes the rest of the text as the field, so nothing may follow the port.
        const std::size_t end = separator == '\0' ? text.size() : text.find(separator);
        // An empty field, a missing separator or too many digits fail before any digit is read.
        if (end == std::string_view::npos || end == 0 || end > maxDigits) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < end; ++k) {
            if (text[k] < '0' || text[k] > '9') return std::nullopt;
            // With at most five digits v stays below 100000, so it cannot overflow before the
            // range check.
            v = v * 10 + static_cast<std::uint32_t>(text[k] - '0');
        }
        // The field and its separator are consumed, leaving the next field at the front.
        text.remove_prefix(separator == '\0' ? end : end + 1);
        if (v > max) return std::nullopt;
        return v;
    };
    std::uint32_t packed = 0;
    for (int k = 0; k < 4; ++k) {
        // A fourth octet written like "4.5" fails as it holds a non-digit before ':'.
        const auto octet = field(k < 3 ? '.' : ':', 3, 255);
        if (!octet) return std::nullopt;
        packed |= *octet << (8 * k);
    }
    const auto port = field('\0', 5, 65535);
    if (!port) return std::nullopt;
    return RemoteAddress{static_cast<std::int32_t>(packed), static_cast<int>(*port)};
}

int CDeviceList::AddValueToDB() {
    const CSensorInfo& info = *m_settings.GetBaseInfo();
    // Negative counts read as zero.
    int total = std::max(info.GetTotalCount(), 0);
    int real = std::max(info.GetRealCount(), 0);
    // Total is capped first, then real against total, then real against the in-use limit: Tcount 5
    // with Rcount 7 loads with real 5.
    if (total > kMaxDevices) {
        AddLogInfo(Format("Tcount %d is above %d, only %d loaded!", total, kMaxDevices, kMaxDevices));
        total = kMaxDevices;
    }
    if (real > total) {
        AddLogInfo(Format("Rcount %d is above Tcount %d, set to %d!", real, total, total));
        real = total;
    }
    if (real > kMaxInUse) {
        // The sensors beyond stay in the list as found sensors.
        AddLogInfo(Format("Rcount %d is above %d, set to %d!", real, kMaxInUse, kMaxInUse));
        real = kMaxInUse;
    }
    const ProfileFile doc = m_settings.LoadSettingsFile();
    const std::vector<FixedCell> fixed = FixedCells(m_settings.GetBaseInfo()->GetDataPort());

    // Each load starts the left-out list afresh; m_loadedReal keeps the file's in-use count,
    // left-out sections included, as Place needs it to find where the found part began.
    m_leftOut.clear();
    m_loadedReal = real;
    int rows = 0, realRows = 0;
    // Rows stay contiguous though sections are skipped: with sections 1 to 4 and section 2 left
    // out, rows 0, 1 and 2 come from sections 1, 3 and 4.
    for (int k = 0; k < total; ++k) {
        const SectionReader in(doc, Section(k));
        const std::u16string addressText = in.Raw(ToUtf16(kAddressKey).c_str(), kAddressDefault);
        const std::optional<RemoteAddress> addr = ParseDeviceIPandPort(ToUtf8(addressText));
        if (!addr) {
            // Its sensor would be sent CONNECT, "S" and "R" at some unrelated host.
            AddLogInfo(Format("Sensor [%d] left out: DeviceIPandPort ", k + 1) +
                       EscapeForLog(ToUtf8(addressText), 60) + " is no address:port!");
            // The body is kept whole, empty if the section has none, together with whether it lay
            // among the in-use sensors.
            m_leftOut.push_back(
                {k + 1, k < real, doc.SectionBody(Section(k)).value_or(std::vector<std::u16string>{})});
            continue;
        }
        const int i = rows++;
        if (k < real) ++realRows;
        RowWriter w(m_db, i);
        for (const TableLoad& t : kTableLoads) {
            CTable_WiFiSensorDB* table = TableOf(m_db, t.table);
            // -1 appends the row at the end of the table.
            const int added = table->AddOneRow(-1);
            if (t.rowFormat != nullptr) {
                AddLogInfo(Format(t.rowFormat, i, added));
            } else if (added < 0) {
                AddLogInfo(Format("Dev%d new row Failed!", added));
                // Returns before SetCounts, so the counts are then not set by this load.
                return 0;
            }
            // Cells in head order, each from its key, the address or a fixed value.
            for (const std::string& column : table->ColumnOrder()) {
                if (column == columns::dev::kId) {
                    // In every table, a column with the Dev ID's name gets row number i.
                    w.Set(CellRef(Column<int>{t.table, columns::dev::kId}), i, Format(t.idLabel, i));
                } else if (Is(cell::net::kRemoteIP, t.table, column)) {
                    // The address columns are filled from the parsed address before the key
                    // search, so the DeviceIPandPort entry, whose cell is RemoteIP, is never read
                    // through SetFromKey.
                    w.Set(cell::net::kRemoteIP, addr->ip, "RemoteIP:" + IPv4Text(addr->ip));
                } else if (Is(cell::net::kRemotePort, t.table, column)) {
                    w.Set(cell::net::kRemotePort, addr->port, Format("RemotePort:%d", addr->port));
                } else if (const auto k =
                               std::find_if(std::begin(kDeviceKeys), std::end(kDeviceKeys),
                                            [&](const DeviceKey& d) { return Is(d.cell, t.table, column); });
                           k != std::end(kDeviceKeys)) {
                    w.SetFromKey(*k, in);
                } else {
                    // A column that matches no key and no fixed cell is left as AddOneRow made it.
                    for (const FixedCell& f : fixed)
                        if (Is(f.cell, t.table, column))
                            std::visit([&](const auto& v) { w.Set(f.cell, v, f.label); }, f.value);
                }
            }
        }
    }
    // Both counts are loaded rows only; left-out sections are not counted.
    m_db.SetCounts(rows, realRows);
    return 0;
}

std::vector<int> CDeviceList::LeftOutSections() const {
    std::vector<int> out;
    // File order, since the load appends entries as it meets sections.
    for (const LeftOut& l : m_leftOut)
        out.push_back(l.section);
    return out;
}

// Numbers the sections afresh in two parts, in-use then found. Within a part, a left-out entry
// takes its turn once the position reaches its offset in that part as loaded, or as soon as the
// part's rows run out. This relies on m_leftOut being in ascending section order.
CDeviceList::Placement CDeviceList::Place(int total, int real) const {
    Placement p;
    p.rowSection.resize(static_cast<std::size_t>(std::max(total, 0)));
    p.leftOutSection.resize(m_leftOut.size());
    int next = 1;
    // partStart: the 0-based section where the part began in the file as loaded.
    auto part = [&](int rowFrom, int rowTo, bool inUse, int partStart) {
        std::vector<std::size_t> left;
        for (std::size_t j = 0; j < m_leftOut.size(); ++j)
            if (m_leftOut[j].inUse == inUse) left.push_back(j);
        std::size_t a = 0;
        int row = rowFrom;
        // Example: three in use as loaded with section 2 left out, two rows now: row 0 gets 1, the
        // entry 2, row 1 gets 3, and real becomes 3.
        for (int pos = 0; row < rowTo || a < left.size(); ++pos) {
            const bool leftOutNow =
                a < left.size() && (row >= rowTo || m_leftOut[left[a]].section - 1 - partStart <= pos);
            if (leftOutNow)
                p.leftOutSection[left[a++]] = next++;
            else
                p.rowSection[static_cast<std::size_t>(row++)] = next++;
        }
    };
    // A real count above total or below zero is pulled into range before the parts are cut.
    real = std::clamp(real, 0, std::max(total, 0));
    part(0, real, true, 0);
    p.real = next - 1;
    // Found-part offsets are measured from m_loadedReal, the section where the found part began in
    // the loaded file.
    part(real, std::max(total, 0), false, m_loadedReal);
    // Both counts include the left-out entries, so a later load meets them again.
    p.total = next - 1;
    return p;
}

// Both halves in one call, for a caller that does not need to release a lock in between.
int CDeviceList::SaveAllDev(const FolderCheck& folderCheck) {
    return WriteSnapshot(TakeSnapshot(folderCheck));
}

CDeviceList::Snapshot CDeviceList::TakeSnapshot(const FolderCheck& folderCheck) {
    const int total = m_db.TotalCount();
    const int real = m_db.RealCount();
    // Ask for missing folder names before the file is opened for writing: the question is
    // a dialog, and the write must not wait on the operator.
    if (folderCheck) {
        // Only in-use rows are checked, and never more than total of them.
        for (int i = 0; i < std::min(real, total); ++i) {
            if (GetSensorFolder(m_db, i).empty()) folderCheck(i);
        }
    }
    const Placement place = Place(total, real);
    Snapshot snap;
    for (std::size_t j = 0; j < m_leftOut.size(); ++j)
        snap.leftOut.push_back({place.leftOutSection[j], m_leftOut[j].body});
    // One section per row plus a last one for the two counts.
    snap.sections.resize(static_cast<std::size_t>(std::max(total, 0)) + 1);
    for (int i = 0; i < total; ++i) {
        ProfileFile::SectionValues& out = snap.sections[static_cast<std::size_t>(i)];
        // The row's section name comes from its place number, which may differ from its row number
        // once left-out entries sit between rows.
        out.section = Section(place.rowSection[static_cast<std::size_t>(i)] - 1);
        out.values.reserve(std::size(kDeviceKeys));
        // Every key is written for every row, including the keys lists saved before them lacked.
        for (const DeviceKey& k : kDeviceKeys)
            out.values.emplace_back(ToUtf16(k.key), SavedText(m_db, i, k));
    }
    // Rcount and Tcount include the left-out entries: two in-use rows plus one in-use left-out
    // entry give Rcount 3.
    snap.sections.back() = {
        u"LSensor",
        {{u"Rcount", ToUtf16(Format("%d", place.real))}, {u"Tcount", ToUtf16(Format("%d", place.total))}}};
    // The counter is atomic, so concurrent takers get distinct order numbers, starting at 1.
    snap.order = ++m_taken;
    return snap;
}

int CDeviceList::WriteSnapshot(const Snapshot& snap) {
    std::lock_guard lock(m_writeLock);
    // A snapshot older than the last one written returns 1 without touching the file; one with the
    // same order is written again.
    if (snap.order < m_lastWritten) return 1;
    const int written = m_settings.EditSettingsFile([&](ProfileFile& f) {
        for (const Snapshot::LeftOutAt& l : snap.leftOut) {
            // Untouched where it still stands as loaded.
            const std::u16string s = Section(l.section - 1);
            // A left-out body is rewritten only when the section at its new number holds something
            // else.
            if (f.SectionBody(s) != l.body) f.SetSectionBody(s, l.body);
        }
        f.SetStrings(snap.sections);
    });
    // A failed write leaves m_lastWritten as it was, so an older snapshot may still be written
    // after it.
    if (written) m_lastWritten = snap.order;
    return written;
}

int CDeviceList::GetNewDevIndex(int serial) const {
    // Bounded by the Dev table's own row count as well, so GetSensorSerial never reads past its
    // rows.
    const int total = std::min(m_db.TotalCount(), m_db.GetDevDB()->GetRowCount());
    // Only found rows are searched; the first one with a larger serial is the insertion point,
    // keeping found rows in ascending serial order. With found serials 10 and 30, serial 20 goes
    // at the row holding 30; an equal serial goes after its match.
    for (int i = std::max(m_db.RealCount(), 0); i < total; ++i) {
        if (GetSensorSerial(m_db, i) > serial) return i;
    }
    // No larger serial: the new row goes after all rows.
    return m_db.TotalCount();
}

int CDeviceList::AddDev(std::uint32_t packedIp, int serial, const NameTaken& nameTaken) {
    const int n = GetNewDevIndex(serial);
    CTable_WiFiSensorDB* dev = m_db.GetDevDB();
    const int index = dev->AddOneRow(n);
    static const struct {
        CTable_WiFiSensorDB* (CWiFiSensorDatabase::*table)();
        const char* error;
    } kOthers[] = {{&CWiFiSensorDatabase::GetPicDB, "Mem Err1-1"},
                   {&CWiFiSensorDatabase::GetLumoDB, "Mem Err1-2"},
                   {&CWiFiSensorDatabase::GetNetDB, "Mem Err1-3"},
                   {&CWiFiSensorDatabase::GetTableDB, "Mem Err1-4"},
                   {&CWiFiSensorDatabase::GetTreeDB, "Mem Err1-5"}};
    for (const auto& other : kOthers) {
        // Each table gets its row at the same index; a table that reports another index is logged,
        // and the loop goes on to the rest.
        if ((m_db.*other.table)()->AddOneRow(n) != index) AddLogInfo(other.error);
    }
    // A failed Dev row still returns n, but sets no cells.
    if (index < 0) return n;
    SetSensorSerial(m_db, index, serial);
    SetPackedAddress(m_db, index, static_cast<std::int32_t>(packedIp));
    std::string name;
    // Temporary names count up over the list's life, "!XXX1" first; without nameTaken the first
    // name made is used.
    do {
        name = Format("!XXX%d", ++m_tempNameCounter);
    } while (nameTaken && nameTaken(name));
    SetSensorName(m_db, index, name);
    return n;
}

} // namespace hygro
