/*
 * Tests the per-row accessors of CWiFiSensorDatabase: typed getters and setters for each sensor
 * field, fallbacks for missing rows, whole-column writes, detached rows, range checks on the alarm
 * counts, parsing of count text, agreement between typed column constants and table heads, and the
 * total/real count operations. The fixture gives every device table two rows and taps the global
 * log, so any logged line fails a test. Fields() drives the first two tests: each entry's setter
 * and getter are wrapped in lambdas, and every value is rendered to text by a Text overload so
 * that all types compare as plain strings.
 */
#include "db/sensor_row.h"
#include "support/times.h"
#include "util/kx_log.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace hygro {
namespace {

// Renders a time field by field, so a zeroed SystemTime prints as "0-0-0 0:0:0", which is the
// missing text in Fields().
std::string Text(const SystemTime& t) {
    std::ostringstream out;
    out << t.wYear << '-' << t.wMonth << '-' << t.wDay << ' ' << t.wHour << ':' << t.wMinute << ':'
        << t.wSecond;
    return out.str();
}
std::string Text(const SensorLimits& l) {
    std::ostringstream out;
    out << l.hMax << '/' << l.hMin << '/' << l.tMax << '/' << l.tMin;
    return out.str();
}
std::string Text(const SensorColour& c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}
std::string Text(const MapPosition& p) {
    std::ostringstream out;
    out << p.x << ',' << p.y;
    return out.str();
}
// Quotes strings so that an empty value still prints visibly, as the two quote marks that the
// missing entries in Fields() expect.
std::string Text(const std::string& s) {
    return "'" + s + "'";
}
// Catch-all for numbers and bool, using stream defaults: true prints as "1", so IsConnected's
// stored text is "1" and its missing text is "0".
template <typename T> std::string Text(T v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

using test::At;

// One typed field: a distinctive value written through its setter, read back through its
// getter, and what the getter gives for an index without a row.
struct FieldCase {
    const char* field;
    std::function<void(CWiFiSensorDatabase&, int)> set;
    std::function<std::string(const CWiFiSensorDatabase&, int)> get;
    // Text(value) is computed once, when the table is built; missing is what the getter must
    // render for an index that has no row.
    std::string stored;
    std::string missing;
};

// Stringizes the getter name as the failure label and bakes the literal value into the setter
// lambda. Values that contain braces are parenthesised, so their commas do not split the macro
// arguments.
#define FIELD(getter, setter, value, missing)                                                                \
    FieldCase {                                                                                              \
#getter, [](CWiFiSensorDatabase & db,                                                                \
                    int i) { setter(db, i, value); }, [](const CWiFiSensorDatabase& db,                      \
                                                         int i) { return Text(getter(db, i)); },             \
                                                                                              Text(value),   \
                                                                                              missing        \
    }

const std::vector<FieldCase>& Fields() {
    // Built once. Each stored value differs from that field's missing text, so a write that lands
    // nowhere or in the wrong row shows up; SilentAfter stores 0 against a fallback of 5, for
    // example.
    static const std::vector<FieldCase> cases{
        FIELD(GetSensorName, SetSensorName, std::string("Hall"), "''"),
        FIELD(GetSensorFolder, SetSensorFolder, std::string("hall"), "''"),
        FIELD(GetSensorColour, SetSensorColour, (SensorColour{1, 2, 3}), "0,0,0"),
        FIELD(GetSensorPosition, SetSensorPosition, (MapPosition{0.25, 0.75}), "0,0"),
        FIELD(GetPackedAddress, SetPackedAddress, PackIPv4({192, 168, 1, 20}), "0"),
        FIELD(GetRemotePort, SetRemotePort, 5001, "0"),
        FIELD(GetLocalPort, SetLocalPort, 5002, "0"),
        FIELD(GetSensorSocket, SetSensorSocket, 17, "0"),
        FIELD(IsConnected, SetConnected, true, "0"),
        FIELD(GetSendCount, SetSendCount, 4, "0"),
        FIELD(GetSensorNumber, SetSensorNumber, 12, "0"),
        FIELD(GetSensorSerial, SetSensorSerial, 424242, "0"),
        FIELD(GetOnPic, SetOnPic, 1, "0"),
        FIELD(GetSensorShow, SetSensorShow, 1, "0"),
        FIELD(GetTreeItem, SetTreeItem, 99, "0"),
        FIELD(GetSensorLimits, SetSensorLimits, (SensorLimits{90.5, 30, 70, 15.25}), "100/0/80/-40"),
        FIELD(GetLastTime, SetLastTime, At(2026, 12, 13, 9, 40, 5), "0-0-0 0:0:0"),
        FIELD(GetSeenTime, SetSeenTime, At(2026, 1, 2, 3, 4, 5), "0-0-0 0:0:0"),
        FIELD(GetClearTime, SetClearTime, At(2025, 6, 7, 8, 9, 10), "0-0-0 0:0:0"),
        FIELD(GetAlarmState, SetAlarmState, 2, "0"),
        FIELD(GetAlarmAfter, SetAlarmAfter, 100, "1"),
        FIELD(GetSilentAfter, SetSilentAfter, 0, "5"),
        FIELD(GetReadingTime, SetReadingTime, std::string("2026-12-13 09:40:05"), "''"),
        FIELD(GetReadingHumidity, SetReadingHumidity, 45.5, "0"),
        FIELD(GetReadingTemperature, SetReadingTemperature, -12.25, "0"),
    };
    return cases;
}
#undef FIELD

class SensorRowTest : public ::testing::Test {
  protected:
    // Adds two rows to every device table, so indices 0 and 1 exist and 2 is the first missing
    // index. The log is cleared after setup, so only lines logged by a test body count.
    SensorRowTest() {
        g_Log.SetTap([this](const std::string& text) { m_log.push_back(text); });
        m_db.InitAllDB();
        for (int t = 0; t < kDeviceTableCount; ++t)
            for (int i = 0; i < 2; ++i)
                TableOf(m_db, static_cast<DeviceTable>(t))->AddOneRow(-1);
        m_log.clear();
    }
    // Replaces the tap with an empty function, so the log stops calling a lambda that captures
    // this fixture once it is destroyed.
    ~SensorRowTest() override { g_Log.SetTap({}); }

    CWiFiSensorDatabase m_db;
    std::vector<std::string> m_log;
};

TEST_F(SensorRowTest, EachFieldReadsBackWhatWasWrittenAndTouchesOnlyItsRow) {
    for (const FieldCase& c : Fields()) {
        // Row 0 is read before row 1 is written, which shows whether the write leaked into the
        // neighbouring row.
        const std::string before = c.get(m_db, 0);
        c.set(m_db, 1);
        EXPECT_EQ(c.get(m_db, 1), c.stored) << c.field;
        EXPECT_EQ(c.get(m_db, 0), before) << c.field;
    }
    // The streamed message is built only when the expectation fails, that is, when the log is
    // non-empty, so front() then has a line to read.
    EXPECT_TRUE(m_log.empty()) << m_log.front();
}

TEST_F(SensorRowTest, AMissingRowReadsTheFallbackAndIsNeverWritten) {
    for (const FieldCase& c : Fields()) {
        // -1 is below range, 2 is one past the last of two rows, and 1000 is far out. After each
        // read, a write is attempted; the row counts and the log checked below show that it added
        // no row and logged nothing.
        for (int index : {-1, 2, 1000}) {
            EXPECT_EQ(c.get(m_db, index), c.missing) << c.field << " at " << index;
            c.set(m_db, index);
        }
    }
    for (int t = 0; t < kDeviceTableCount; ++t)
        EXPECT_EQ(TableOf(m_db, static_cast<DeviceTable>(t))->GetRowCount(), 2);
    EXPECT_TRUE(m_log.empty()) << m_log.front();
}

TEST_F(SensorRowTest, AReadingsFallbackIsTheCallersChoice) {
    // Row 5 does not exist, so the third argument comes back unchanged. NaN needs isnan because it
    // never compares equal, even to itself.
    EXPECT_EQ(GetReadingHumidity(m_db, 5, 101.0), 101.0);
    EXPECT_TRUE(std::isnan(GetReadingTemperature(m_db, 5, NAN)));
    // With a real row, the stored value wins over the caller's fallback.
    SetReadingHumidity(m_db, 0, 20.0);
    EXPECT_EQ(GetReadingHumidity(m_db, 0, 101.0), 20.0);
}

TEST_F(SensorRowTest, AddressUnpacksTheStoredPackedForm) {
    // The address is stored packed; GetSensorAddress unpacks it into four bytes and gives all
    // zeros for a missing row.
    SetPackedAddress(m_db, 0, PackIPv4({10, 1, 2, 3}));
    EXPECT_EQ(GetSensorAddress(m_db, 0), (IPv4Bytes{10, 1, 2, 3}));
    EXPECT_EQ(GetSensorAddress(m_db, 9), (IPv4Bytes{0, 0, 0, 0}));
}

TEST_F(SensorRowTest, WholeColumnWritesReachEveryRow) {
    // Distinct counts are set first, so that ClearAllSendCounts has something to reset in each
    // row.
    SetSendCount(m_db, 0, 3);
    SetSendCount(m_db, 1, 4);
    ClearAllSendCounts(m_db);
    SetAllSockets(m_db, -1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(GetSendCount(m_db, i), 0);
        EXPECT_EQ(GetSensorSocket(m_db, i), -1);
    }
}

TEST_F(SensorRowTest, DetachedRowsAreReadAndWrittenLikeAttachedOnes) {
    // RemoveRow hands row 1 over to the caller; the pointer overloads of GetCell and SetCell then
    // work on it without going through an index.
    std::unique_ptr<CRow_DB_WiFiSensor> row = m_db.GetDevDB()->RemoveRow(1);
    ASSERT_TRUE(row);
    EXPECT_TRUE(SetCell(m_db, row.get(), cell::dev::kSerial, 77));
    EXPECT_EQ(GetCell(row.get(), cell::dev::kSerial), 77);
    // A null row yields the caller's fallback on read, and false on write.
    EXPECT_EQ(GetCell(static_cast<const CRow_DB_WiFiSensor*>(nullptr), cell::dev::kName, "none"), "none");
    EXPECT_FALSE(SetCell(m_db, static_cast<CRow_DB_WiFiSensor*>(nullptr), cell::dev::kSerial, 1));
}

// The alarm logic trusts the counts to be in range: what cannot be stored is not, and a
// cell out of range (written past the setters) reads as the default.
TEST_F(SensorRowTest, CountsOutsideTheirRangeAreNotStoredAndReadAsTheDefault) {
    struct Case {
        int value;
        int alarmAfter;  // read back after SetAlarmAfter(value) over 7
        int silentAfter; // read back after SetSilentAfter(value) over 7
    };
    const Case cases[] = {
        {-1, 7, 7}, {0, 7, 0}, {1, 1, 1}, {100, 100, 100}, {101, 7, 7}, {INT32_MIN, 7, 7},
    };
    for (const Case& c : cases) {
        // Both counts are reset to 7 first, so a rejected write leaves a visible 7. For example, 0
        // is kept for silentAfter but rejected for alarmAfter, and 101 is rejected for both.
        SetAlarmAfter(m_db, 0, 7);
        SetSilentAfter(m_db, 0, 7);
        SetAlarmAfter(m_db, 0, c.value);
        SetSilentAfter(m_db, 0, c.value);
        EXPECT_EQ(GetAlarmAfter(m_db, 0), c.alarmAfter) << c.value;
        EXPECT_EQ(GetSilentAfter(m_db, 0), c.silentAfter) << c.value;
        // SetCell writes row 1 without the setters' range check; the getters must then substitute
        // the default for anything the validity predicate rejects.
        SetCell(m_db, 1, cell::dev::kAlarmAfter, c.value);
        SetCell(m_db, 1, cell::dev::kSilentAfter, c.value);
        EXPECT_EQ(GetAlarmAfter(m_db, 1), AlarmAfterValid(c.value) ? c.value : kAlarmAfterDefault) << c.value;
        EXPECT_EQ(GetSilentAfter(m_db, 1), SilentAfterValid(c.value) ? c.value : kSilentAfterDefault)
            << c.value;
    }
}

// Only digits, optionally surrounded by whitespace and allowing leading zeros, are read; a sign, a
// fraction, trailing or inner text and overflow all give nullopt. The FromText helpers fall back
// to 1 and 5, even for a readable but out-of-range count such as "101". "0" gives silentAfter 0,
// but alarmAfter 1.
TEST(CountText, OnlyPlainDecimalCountsRead) {
    struct Case {
        const char* text;
        std::optional<int> count;
        int alarmAfter;  // AlarmAfterFromText
        int silentAfter; // SilentAfterFromText
    };
    const Case cases[] = {
        {"0", 0, 1, 0},
        {"1", 1, 1, 1},
        {"100", 100, 100, 100},
        {"101", 101, 1, 5},
        {"007", 7, 7, 7},
        {" 3\t", 3, 3, 3},
        {"", std::nullopt, 1, 5},
        {"   ", std::nullopt, 1, 5},
        {"-1", std::nullopt, 1, 5},
        {"+2", std::nullopt, 1, 5},
        {"2.5", std::nullopt, 1, 5},
        {"3x", std::nullopt, 1, 5},
        {"abc", std::nullopt, 1, 5}, // never 0: that would switch the silence check off
        {"1 2", std::nullopt, 1, 5},
        {"99999999999", std::nullopt, 1, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadCountText(c.text), c.count) << "'" << c.text << "'";
        EXPECT_EQ(AlarmAfterFromText(c.text), c.alarmAfter) << "'" << c.text << "'";
        EXPECT_EQ(SilentAfterFromText(c.text), c.silentAfter) << "'" << c.text << "'";
    }
}

using AnyColumn = std::variant<Column<int>, Column<double>, Column<std::string>>;

// A misspelt or mistyped constant would read its fallback forever without a word.
TEST(SensorColumns, EveryTypedColumnIsAHeadColumnOfItsKindAndEveryHeadColumnIsTyped) {
    // The three time constants are arrays of int columns, so each of their elements is added one
    // by one. Every listed column must exist in its table's head with the matching kind; the
    // per-table tally below must then equal the head's column count, so a head column left off
    // this list also fails.
    CWiFiSensorDatabase db;
    db.InitAllDB();
    using namespace cell;
    std::vector<AnyColumn> all{
        dev::kId,          dev::kName,    dev::kFolder,   dev::kHMax,       dev::kHMin,
        dev::kTMax,        dev::kTMin,    dev::kOnPic,    dev::kSerial,     dev::kAlarmAfter,
        dev::kSilentAfter, pic::kId,      pic::kPosX,     pic::kPosY,       lumo::kId,
        lumo::kColorR,     lumo::kColorG, lumo::kColorB,  lumo::kLine1,     lumo::kLine2,
        lumo::kShow,       net::kId,      net::kRemoteIP, net::kRemotePort, net::kLocalPort,
        net::kOn,          net::kConnect, net::kSocket,   net::kSendRev,    table::kId,
        table::kNo,        table::kModel, table::kTime,   table::kHumidity, table::kTemperature,
        table::kAlarm,     tree::kId,     tree::kTreeItem};
    for (const auto* times : {&dev::kLastTime, &dev::kClearTime, &dev::kSeenTime})
        for (const Column<int>& c : *times)
            all.push_back(c);
    std::vector<int> perTable(kDeviceTableCount, 0);
    for (const AnyColumn& any : all) {
        std::visit(
            [&]<typename T>(Column<T> c) {
                // Maps the column's C++ type to the head's kind constant at compile time.
                constexpr int kind = std::is_same_v<T, int>      ? kKindInt
                                     : std::is_same_v<T, double> ? kKindDouble
                                                                 : kKindString;
                int headKind = 0;
                // GetHeadKind returns 1 when the name is found and writes that column's kind into
                // headKind.
                EXPECT_EQ(TableOf(db, c.table)->GetHeadKind(c.name, headKind), 1) << c.name;
                EXPECT_EQ(headKind, kind) << c.name;
                ++perTable[static_cast<std::size_t>(c.table)];
            },
            any);
    }
    for (int t = 0; t < kDeviceTableCount; ++t)
        EXPECT_EQ(static_cast<std::size_t>(perTable[static_cast<std::size_t>(t)]),
                  TableOf(db, static_cast<DeviceTable>(t))->Head().ColumnCount())
            << "table " << t;
}

// What each operation on the counts does, from 5 sensors of which 3 are in use.
TEST(SensorCounts, EachOperationChangesTheCountsAsItsNameSays) {
    const struct {
        const char* name;
        std::function<void(CWiFiSensorDatabase&)> op;
        int total, real;
    } cases[] = {
        {"InsertedInUse", [](CWiFiSensorDatabase& db) { db.InsertedInUse(); }, 6, 4},
        {"InsertedFound", [](CWiFiSensorDatabase& db) { db.InsertedFound(); }, 6, 3},
        {"RemovedFound", [](CWiFiSensorDatabase& db) { db.RemovedFound(); }, 4, 3},
        {"RemovedFound(2)", [](CWiFiSensorDatabase& db) { db.RemovedFound(2); }, 3, 3},
        {"InUseBecameFound", [](CWiFiSensorDatabase& db) { db.InUseBecameFound(); }, 5, 2},
        // The total follows the Dev rows (7 here), whatever it was.
        {"AddedDiscovered", [](CWiFiSensorDatabase& db) { db.AddedDiscovered(); }, 7, 3},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh database, so no operation sees another's effects.
        CWiFiSensorDatabase db;
        db.InitAllDB();
        // Seven Dev rows, unlike the set total of 5, make AddedDiscovered's resynchronisation to
        // the row count visible: 5 becomes 7.
        for (int i = 0; i < 7; ++i)
            db.GetDevDB()->AddOneRow(-1);
        // From a total of 5 and real 3: InsertedInUse raises both counts, InsertedFound only the
        // total, RemovedFound(n) lowers the total by n, and InUseBecameFound lowers only the real
        // count.
        db.SetCounts(5, 3);
        c.op(db);
        EXPECT_EQ(db.TotalCount(), c.total) << c.name;
        EXPECT_EQ(db.RealCount(), c.real) << c.name;
    }
}

} // namespace
} // namespace hygro
