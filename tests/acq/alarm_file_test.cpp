/*
 * Tests one sensor's alarm file and the limit check that decides what goes into it. The file is a
 * 13-byte head "Count=NNNNN\r\n" followed by 33-byte records "YYYY-MM-DD hh:mm:ss
 * +HH.H,+TT.T\r\n". Appends hold it to 10000 records; the one append that goes past that keeps
 * only the newest 9000 and returns a new seen time. `CheckWiFiSensorAlarm` gives 0, 1 or 2 by
 * comparing the newest record with a seen time, and `ClearAlarm` drops what was listed. Damaged or
 * changed files are read by the records they still hold, repaired by the next append or clear, and
 * logged once per access.
 */
#include "acq/alarm_file.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "util/kx_log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace hygro {
namespace {

namespace fs = std::filesystem;
using test::At;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Compares to the second, the precision the file records keep.
bool SameTime(const SystemTime& a, const SystemTime& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// Five digits keep the head at 13 bytes for every count up to 10000, e.g. "Count=10000\r\n".
std::string Head(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Count=%05d\r\n", n);
    return buf;
}

// Record k of a run of records one second apart from 2024-01-01 00:00:00.
SystemTime Nth(int k) {
    // For example, k = 3661 gives 01:01:01 on January 1, and k = 86400 gives midnight on January
    // 2.
    return At(2024, 1, 1 + k / 86400, k / 3600 % 24, k / 60 % 60, k % 60);
}

// Every record carries +50.0,+20.0, so only the time tells records apart. Each line is 20 + 11 + 2
// = 33 bytes.
std::string NthRecord(int k) {
    const SystemTime t = Nth(k);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d +50.0,+20.0\r\n", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return buf;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- limit check ------------------------------------------------------------------

struct LimitCase {
    const char* name;
    double h, t;
    LimitBreaches want;
};

// The arguments after the two values are humidity high and low, then temperature high and low. The
// limits themselves count as inside. The table expects 99.9 for either value, 80.0 for
// temperature, and NaN to be left out of the check, while the other value is still checked.
TEST(CheckSensorLimits, TableOfCases) {
    // Limits: humidity 30..70, temperature -10..40.
    const LimitCase cases[] = {
        {"inside", 50, 20, {}},
        {"h at high", 70.0, 20, {}},
        {"h at low", 30.0, 20, {}},
        {"t at high", 50, 40.0, {}},
        {"t at low", 50, -10.0, {}},
        {"h 0.1 above", 70.1, 20, {.humidityHigh = true}},
        {"h below", 29.9, 20, {.humidityLow = true}},
        {"t above", 50, 40.1, {.temperatureHigh = true}},
        {"t below", 50, -10.1, {.temperatureLow = true}},
        {"both out", 80, -20, {.humidityHigh = true, .temperatureLow = true}},
        {"h invalid, t inside", 99.9, 20, {}},
        {"h invalid, t above", 99.9, 45, {.temperatureHigh = true}},
        {"h NaN, t below", kNaN, -11, {.temperatureLow = true}},
        {"t invalid, h inside", 50, 80.0, {}},
        {"t invalid, h low", 10, 80.0, {.humidityLow = true}},
        {"t NaN, h high", 75, kNaN, {.humidityHigh = true}},
        {"both invalid", 99.9, 99.9, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckSensorLimits(c.h, c.t, 70, 30, 40, -10), c.want) << c.name;
    EXPECT_FALSE(LimitBreaches{}.Any());
    EXPECT_TRUE(LimitBreaches{.temperatureLow = true}.Any());
}

// ---- appending ----------------------------------------------------------------------

class AlarmFileTest : public ::testing::Test {
  protected:
    TempDir dir;
    // The `sensor` folder does not exist at first, so the first append has to create it.
    fs::path file = dir / "sensor" / "Alarm.txt";

    // Writes a consistent file: a head counting n records and records 0 to n-1.
    void Fill(int n) {
        std::string data = Head(n);
        for (int k = 0; k < n; ++k)
            data += NthRecord(k);
        fs::create_directories(file.parent_path());
        WriteFile(file, data);
    }
};

TEST_F(AlarmFileTest, FirstAppendCreatesFolderHeadAndRecord) {
    const auto r = AddSensorAlarmDataToFile(file, At(2024, 3, 5, 7, 8, 9), 45.6, -5.2);
    EXPECT_TRUE(r.written);
    // Nothing was dropped, so there is no new seen time.
    EXPECT_FALSE(r.newSeenTime);
    EXPECT_EQ(ReadFile(file), "Count=00001\r\n2024-03-05 07:08:09 +45.6,-05.2\r\n");
}

TEST_F(AlarmFileTest, RecordFormatting) {
    struct Case {
        double h, t;
        const char* values;
    } cases[] = {
        {99.9, 25.04, "+99.9,+25.0"},   // invalid humidity is recorded as measured
        {0.0, -0.04, "+00.0,-00.0"},    // sign kept on a value that rounds to zero
        {5.25, -40.0, "+05.2,-40.0"},   // binary 5.25 rounds to even like printf
        {120.0, -150.0, "+99.9,-99.9"}, // too wide: held to five characters
        {kNaN, std::numeric_limits<double>::infinity(), "+99.9,+99.9"},
    };
    for (const auto& c : cases) {
        fs::remove(file);
        AddSensorAlarmDataToFile(file, At(2024, 12, 31, 23, 59, 58), c.h, c.t);
        EXPECT_EQ(ReadFile(file), Head(1) + "2024-12-31 23:59:58 " + c.values + "\r\n") << c.values;
    }
}

TEST_F(AlarmFileTest, AppendsInOrderAndCountsInHead) {
    for (int k = 0; k < 10; ++k)
        AddSensorAlarmDataToFile(file, Nth(k), 50.0, 20.0);
    std::string want = Head(10);
    for (int k = 0; k < 10; ++k)
        want += NthRecord(k);
    EXPECT_EQ(ReadFile(file), want);
}

// 9999 records plus one reaches exactly 10000 without a drop: 13 + 33 × 10000 = 330013 bytes.
TEST_F(AlarmFileTest, TenThousandthRecordFillsTheFile) {
    Fill(9999);
    const auto r = AddSensorAlarmDataToFile(file, Nth(9999), 50.0, 20.0);
    EXPECT_TRUE(r.written);
    EXPECT_FALSE(r.newSeenTime);
    const std::string data = ReadFile(file);
    ASSERT_EQ(data.size(), 13u + 33u * 10000u);
    EXPECT_EQ(data.substr(0, 13), Head(10000));
    EXPECT_EQ(data.substr(data.size() - 33), NthRecord(9999));
}

// Records first..first+count-1, oldest first, under a head that counts them.
std::string RunOf(int first, int count) {
    std::string data = Head(count);
    for (int k = first; k < first + count; ++k)
        data += NthRecord(k);
    return data;
}

struct FillCase {
    const char* name;
    std::string content; // on disk before the appends; empty: no file
    int appends;         // records Nth(next), Nth(next + 1), ...
    int next;
    std::string want;                // the whole file afterwards
    // Empty when the last append dropped nothing.
    std::optional<int> seenFromLast; // the last append's new seen time, as an Nth index
};

TEST_F(AlarmFileTest, FillingAndDroppingTheOldestInOneBlock) {
    std::string torn = RunOf(0, 10000);
    // Cutting 20 bytes leaves 13 bytes of record 9999. That leaves 9999 whole records, so one more
    // fits without a drop, and the head becomes 10000.
    torn.resize(torn.size() - 20);
    const FillCase cases[] = {
        {"into no file", "", 1, 0, RunOf(0, 1), {}},
        {"below full", RunOf(0, 5), 3, 5, RunOf(0, 8), {}},
        {"reaching full", RunOf(0, 9999), 1, 9999, RunOf(0, 10000), {}},
        {"beyond full: the newest 9000 stay", RunOf(0, 10000), 1, 10000, RunOf(1001, 9000), 1001},
        {"filled again without a drop", RunOf(0, 10000), 1001, 10000, RunOf(1001, 10000), {}},
        {"second drop", RunOf(0, 10000), 1002, 10000, RunOf(2002, 9000), 2002},
        {"full with a torn last record: room for one",
         torn,
         1,
         10000,
         RunOf(0, 9999).replace(0, 13, Head(10000)) + NthRecord(10000),
         {}},
        {"full with garbage after it", RunOf(0, 10000) + std::string(40, 'x'), 1, 10000, RunOf(1001, 9000),
         1001},
    };
    for (const auto& c : cases) {
        fs::remove_all(file.parent_path());
        if (!c.content.empty()) {
            fs::create_directories(file.parent_path());
            WriteFile(file, c.content);
        }
        AlarmAppendResult last;
        for (int k = 0; k < c.appends; ++k) {
            last = AddSensorAlarmDataToFile(file, Nth(c.next + k), 50.0, 20.0);
            ASSERT_TRUE(last.written) << c.name << " append " << k;
            const auto size = fs::file_size(file);
            // After every single append the file is a head plus whole records and never exceeds
            // the limit.
            ASSERT_EQ((size - 13) % 33, 0u) << c.name << " append " << k;
            ASSERT_LE(size, 13u + 33u * 10000u) << c.name << " append " << k;
        }
        // Compared as a bool so a failure does not print two files of some 330 KB.
        EXPECT_EQ(ReadFile(file) == c.want, true) << c.name;
        ASSERT_EQ(last.newSeenTime.has_value(), c.seenFromLast.has_value()) << c.name;
        if (c.seenFromLast) EXPECT_TRUE(SameTime(*last.newSeenTime, Nth(*c.seenFromLast))) << c.name;
        // Whoever lists the records sees them all.
        const auto listed = ReadAlarmRecords(file);
        ASSERT_EQ(listed.size(), (c.want.size() - 13) / 33) << c.name;
        EXPECT_TRUE(SameTime(listed.back().time, Nth(c.next + c.appends - 1))) << c.name;
    }
}

struct ChangeCase {
    const char* name;
    // A change made to the file between the appends.
    std::function<void(const fs::path&)> change; // after three appends of Nth(0..2)
    std::string want;                            // after the append of Nth(3)
    bool logged;                                 // as a damaged file
};

TEST_F(AlarmFileTest, FileChangedOnDiskBetweenAppends) {
    // The appends remember how they left the file; a change by anyone else must still be
    // seen, even one that keeps the size.
    std::string bad = RunOf(0, 3);
    // Record 1's slot becomes 33 'x' bytes, so the size and the head count still agree.
    bad.replace(13 + 33, 33, std::string(33, 'x'));
    const ChangeCase cases[] = {
        {"nothing changed", [](const fs::path&) {}, RunOf(0, 4), false},
        {"records removed", [](const fs::path& f) { WriteFile(f, Head(1) + NthRecord(2)); },
         Head(2) + NthRecord(2) + NthRecord(3), false},
        {"garbage slot, same size",
         [&](const fs::path& f) {
             WriteFile(f, bad);
             // Moving the modification time back an hour means neither the size nor a newer time
             // reveals the change.
             fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1));
         },
         Head(3) + NthRecord(0) + NthRecord(2) + NthRecord(3), true},
        {"head count off",
         [](const fs::path& f) { WriteFile(f, Head(2) + NthRecord(0) + NthRecord(1) + NthRecord(2)); },
         RunOf(0, 4), true},
        {"deleted", [](const fs::path& f) { fs::remove(f); }, RunOf(3, 1), false},
        {"replaced by another file",
         [](const fs::path& f) {
             WriteFile(f.string() + ".new", RunOf(5, 2));
             fs::rename(f.string() + ".new", f);
         },
         Head(3) + NthRecord(5) + NthRecord(6) + NthRecord(3), false},
    };
    std::vector<std::string> lines;
    // The tap collects the log lines; clearing them before each append counts only that append's
    // lines.
    g_Log.SetTap([&](const std::string& text) { lines.push_back(text); });
    for (const auto& c : cases) {
        fs::remove_all(file.parent_path());
        for (int k = 0; k < 3; ++k)
            AddSensorAlarmDataToFile(file, Nth(k), 50.0, 20.0);
        c.change(file);
        lines.clear();
        EXPECT_TRUE(AddSensorAlarmDataToFile(file, Nth(3), 50.0, 20.0).written) << c.name;
        EXPECT_EQ(ReadFile(file), c.want) << c.name;
        EXPECT_EQ(lines.size(), c.logged ? 1u : 0u) << c.name;
    }
    // Removed because the tap refers to `lines`, which goes away when the test returns.
    g_Log.SetTap({});
}

// ---- state ---------------------------------------------------------------------------

TEST_F(AlarmFileTest, StateFromNewestRecordAndSeenTime) {
    // No file and an empty file both give 0, no alarm.
    EXPECT_EQ(CheckWiFiSensorAlarm(file, {}), 0) << "no file";
    Fill(0);
    EXPECT_EQ(CheckWiFiSensorAlarm(file, {}), 0) << "empty file";
    // Newest record 00:00:02.
    Fill(3); // newest is Nth(2) = 00:00:02
    struct Case {
        SystemTime seen;
        int want;
    } cases[] = {
        {{}, 2},
        {At(2024, 1, 1, 0, 0, 1), 2},
        {At(2024, 1, 1, 0, 0, 2), 1}, // equal: acknowledged
        {At(2024, 1, 1, 0, 0, 3), 1},
        {At(2023, 12, 31, 23, 59, 59), 2},
        {At(2025, 1, 1, 0, 0, 0), 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckWiFiSensorAlarm(file, c.seen), c.want);
}

// ---- clearing ------------------------------------------------------------------------

TEST_F(AlarmFileTest, ClearKeepsRecordsLaterThanClearTime) {
    // Records at 09:59:00 and 10:00:00, then 10:00:30.
    AddSensorAlarmDataToFile(file, At(2024, 5, 1, 9, 59, 0), 80.0, 20.0);
    AddSensorAlarmDataToFile(file, At(2024, 5, 1, 10, 0, 0), 80.0, 20.0);
    // Arrived while the list was open.
    AddSensorAlarmDataToFile(file, At(2024, 5, 1, 10, 0, 30), 81.0, 20.0);
    const SystemTime listed = At(2024, 5, 1, 10, 0, 0);
    // Keeps only records strictly later than the clear time, so the 10:00:00 one goes too. It
    // returns 1 because a record remains.
    EXPECT_EQ(ClearAlarm(file, listed), 1);
    EXPECT_EQ(ReadFile(file), "Count=00001\r\n2024-05-01 10:00:30 +81.0,+20.0\r\n");
    // The kept record is newer than the listed time, so the alarm is unseen again.
    EXPECT_EQ(CheckWiFiSensorAlarm(file, listed), 2);
}

TEST_F(AlarmFileTest, ClearEverything) {
    Fill(5);
    // Nothing is later than `Nth(4)`; 0 tells that no record remains.
    EXPECT_EQ(ClearAlarm(file, Nth(4)), 0);
    EXPECT_EQ(ReadFile(file), "Count=00000\r\n");
    EXPECT_EQ(CheckWiFiSensorAlarm(file, Nth(4)), 0);
    // And appending starts over from there.
    AddSensorAlarmDataToFile(file, Nth(9), 50.0, 20.0);
    EXPECT_EQ(ReadFile(file), Head(1) + NthRecord(9));
}

TEST_F(AlarmFileTest, ClearWithoutFileCreatesEmptyOne) {
    // Clearing without a file leaves an empty file with a zero head, not no file.
    EXPECT_EQ(ClearAlarm(file, Nth(0)), 0);
    EXPECT_EQ(ReadFile(file), "Count=00000\r\n");
}

TEST_F(AlarmFileTest, ClearKeepsEverythingFromFirstLaterRecord) {
    // A clock set back leaves an older record after a later one; it stays with the rest.
    Fill(0);
    // Records at seconds 1, 5, 3 and 7 in that order.
    for (int k : {1, 5, 3, 7})
        AddSensorAlarmDataToFile(file, Nth(k), 50.0, 20.0);
    // The first record later than 4 is 5. It and everything after it stay, including 3.
    EXPECT_EQ(ClearAlarm(file, Nth(4)), 1);
    EXPECT_EQ(ReadFile(file), Head(3) + NthRecord(5) + NthRecord(3) + NthRecord(7));
}

TEST_F(AlarmFileTest, ReadRecordsParsesValues) {
    AddSensorAlarmDataToFile(file, At(2024, 2, 3, 4, 5, 6), -12.3, 45.6);
    // 99.9 is read back as written, and -0.0 goes through too.
    AddSensorAlarmDataToFile(file, At(2024, 2, 3, 4, 5, 7), 99.9, -0.0);
    const auto recs = ReadAlarmRecords(file);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_TRUE(SameTime(recs[0].time, At(2024, 2, 3, 4, 5, 6)));
    EXPECT_DOUBLE_EQ(recs[0].humidity, -12.3);
    EXPECT_DOUBLE_EQ(recs[0].temperature, 45.6);
    EXPECT_DOUBLE_EQ(recs[1].humidity, 99.9);
    // A missing file lists no records.
    EXPECT_TRUE(ReadAlarmRecords(dir / "missing.txt").empty());
}

// ---- damaged files -------------------------------------------------------------------

struct DamageCase {
    const char* name;
    std::string content;
    // Records that must survive, in file order, with their Nth indices.
    std::vector<int> kept; // records (by Nth index) that must survive an append
};

std::vector<DamageCase> DamageCases() {
    const std::string r0 = NthRecord(0), r1 = NthRecord(1), r2 = NthRecord(2);
    return {
        {"empty file", "", {}},
        {"byte-order mark only", "\xFF\xFE", {}},
        {"head cut short", "Count=0", {}},
        {"garbage only", std::string(500, '\x7f'), {}},
        {"wrong head word", "Cnt=00002\r\n\r\n" + r0 + r1, {0, 1}},
        {"non-digit count", "Count=0x002\r\n" + r0 + r1, {0, 1}},
        {"count larger than records", Head(9000) + r0 + r1, {0, 1}},
        {"count smaller than records", Head(1) + r0 + r1 + r2, {0, 1, 2}},
        {"count zero with records", Head(0) + r0, {0}},
        {"count above limit", "Count=99999\r\n" + r0, {0}},
        {"torn last record", Head(3) + r0 + r1 + r2.substr(0, 20), {0, 1}},
        {"torn record in the middle", Head(3) + r0 + r1.substr(0, 10) + r2, {0, 2}},
        {"no head at all", r0 + r1, {0, 1}},
    };
}

TEST_F(AlarmFileTest, DamagedFileStateTrustsRecordsPresent) {
    for (const auto& c : DamageCases()) {
        fs::create_directories(file.parent_path());
        WriteFile(file, c.content);
        // Any record still readable decides the state: 2 without a seen time, and 1 once the
        // newest kept record was seen.
        const int want = c.kept.empty() ? 0 : 2;
        EXPECT_EQ(CheckWiFiSensorAlarm(file, {}), want) << c.name;
        if (!c.kept.empty()) {
            EXPECT_EQ(CheckWiFiSensorAlarm(file, Nth(c.kept.back())), 1) << c.name;
        }
        EXPECT_EQ(ReadFile(file), c.content) << c.name << ": the state check must not write";
    }
}

TEST_F(AlarmFileTest, DamagedFileAppendRewritesHeadAndKeepsValidRecords) {
    for (const auto& c : DamageCases()) {
        fs::create_directories(file.parent_path());
        WriteFile(file, c.content);
        // Appended at `Nth(50)`, later than every record the cases hold.
        const auto r = AddSensorAlarmDataToFile(file, Nth(50), 50.0, 20.0);
        EXPECT_TRUE(r.written) << c.name;
        // The head is rewritten to the kept records plus the new one, in their original order.
        std::string want = Head(static_cast<int>(c.kept.size()) + 1);
        for (int k : c.kept)
            want += NthRecord(k);
        want += NthRecord(50);
        EXPECT_EQ(ReadFile(file), want) << c.name;
        // Repaired: the next append takes the plain path.
        AddSensorAlarmDataToFile(file, Nth(51), 50.0, 20.0);
        // `want.substr(13)` drops the old head, leaving the records to put under the new count.
        EXPECT_EQ(ReadFile(file), Head(static_cast<int>(c.kept.size()) + 2) + want.substr(13) + NthRecord(51))
            << c.name;
    }
}

TEST_F(AlarmFileTest, DamagedFileClearKeepsLaterValidRecords) {
    for (const auto& c : DamageCases()) {
        fs::create_directories(file.parent_path());
        WriteFile(file, c.content);
        // Clearing at `Nth(0)` removes record 0 and keeps every later valid record. It returns 1
        // only when one remains.
        const SystemTime clear = Nth(0);
        std::string want;
        int n = 0;
        for (int k : c.kept)
            if (k > 0) want += NthRecord(k), ++n;
        EXPECT_EQ(ClearAlarm(file, clear), n > 0 ? 1 : 0) << c.name;
        EXPECT_EQ(ReadFile(file), Head(n) + want) << c.name;
    }
}

TEST_F(AlarmFileTest, DamageIsLoggedByEveryAccessButNotForIntactFiles) {
    std::vector<std::string> lines;
    g_Log.SetTap([&](const std::string& text) { lines.push_back(text); });
    auto damagedLines = [&] {
        // `rfind(prefix, 0) == 0` is a prefix test.
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("Alarm file damaged", 0) == 0; });
    };
    fs::create_directories(file.parent_path());
    for (const auto& c : DamageCases()) {
        using Access = std::function<void()>;
        // Reading the state, listing, appending and clearing each go through the file, and each
        // must log the damage once.
        const Access accesses[] = {[&] { CheckWiFiSensorAlarm(file, {}); }, [&] { ReadAlarmRecords(file); },
                                   [&] { AddSensorAlarmDataToFile(file, Nth(60), 50.0, 20.0); },
                                   [&] { ClearAlarm(file, {}); }};
        for (const Access& access : accesses) {
            // The damaged content is written again before each access, because the append and the
            // clear repair it.
            WriteFile(file, c.content);
            lines.clear();
            access();
            EXPECT_EQ(damagedLines(), 1) << c.name;
        }
    }
    // An intact file, then the same four accesses: no damage line.
    Fill(3);
    lines.clear();
    CheckWiFiSensorAlarm(file, {});
    ReadAlarmRecords(file);
    AddSensorAlarmDataToFile(file, Nth(60), 50.0, 20.0);
    ClearAlarm(file, Nth(1));
    EXPECT_EQ(damagedLines(), 0);
    g_Log.SetTap({});
}

struct GarbageSlotCase {
    const char* name;
    std::string content;   // head and size agree, some slot is no record
    std::vector<int> kept; // records (by Nth index) left before the appended one
};

TEST_F(AlarmFileTest, GarbageSlotInConsistentFile) {
    // An append must not keep the slot and count it as a record: it is dropped and logged.
    const std::string bad(33, 'x');
    std::string shifted = NthRecord(1);
    // The '-' after the year becomes '/', one byte changed, so the slot is no longer a record.
    shifted[4] = '/';
    const GarbageSlotCase cases[] = {
        {"only slot is garbage", Head(1) + bad, {}},
        {"garbage between records", Head(3) + NthRecord(0) + bad + NthRecord(2), {0, 2}},
        {"garbage last", Head(3) + NthRecord(0) + NthRecord(1) + bad, {0, 1}},
        {"one character off", Head(2) + NthRecord(0) + shifted, {0}},
    };
    std::vector<std::string> lines;
    g_Log.SetTap([&](const std::string& text) { lines.push_back(text); });
    fs::create_directories(file.parent_path());
    for (const auto& c : cases) {
        WriteFile(file, c.content);
        // The reader already skips the garbage slot.
        EXPECT_EQ(ReadAlarmRecords(file).size(), c.kept.size()) << c.name;
        lines.clear();
        EXPECT_TRUE(AddSensorAlarmDataToFile(file, Nth(3), 50.0, 20.0).written) << c.name;
        std::string want = Head(static_cast<int>(c.kept.size()) + 1);
        for (int k : c.kept)
            want += NthRecord(k);
        EXPECT_EQ(ReadFile(file), want + NthRecord(3)) << c.name;
        ASSERT_EQ(lines.size(), 1u) << c.name;
        EXPECT_EQ(lines[0].rfind("Alarm file damaged", 0), 0u) << c.name;
    }
    g_Log.SetTap({});

    WriteFile(file, Head(3) + NthRecord(0) + NthRecord(1) + bad);
    // The garbage slot at the end is skipped, so `Nth(1)` is the newest record and a seen time of
    // `Nth(0)` leaves it unseen.
    EXPECT_EQ(CheckWiFiSensorAlarm(file, Nth(0)), 2) << "newest readable record decides";
    EXPECT_EQ(CheckWiFiSensorAlarm(file, Nth(1)), 1);
    // Record 1 is later than the clear time and stays. The garbage is not written back.
    EXPECT_EQ(ClearAlarm(file, Nth(0)), 1);
    EXPECT_EQ(ReadFile(file), Head(1) + NthRecord(1));
}

TEST_F(AlarmFileTest, OverfullDamagedFileKeepsNewest) {
    // Wrong count, 10001 records: past the limit, the newest 8999 stay with the new one.
    std::string data = Head(5);
    for (int k = 0; k < 10001; ++k)
        data += NthRecord(k);
    fs::create_directories(file.parent_path());
    WriteFile(file, data);
    const auto r = AddSensorAlarmDataToFile(file, Nth(10001), 50.0, 20.0);
    ASSERT_TRUE(r.newSeenTime);
    // 10001 records plus the new one is 10002. The newest 9000 stay, records 1002 to 10001, and
    // the oldest kept sets the seen time.
    EXPECT_TRUE(SameTime(*r.newSeenTime, Nth(1002)));
    EXPECT_TRUE(ReadFile(file) == RunOf(1002, 9000));
}

TEST_F(AlarmFileTest, RandomDamageNeverLosesReadableRecords) {
    // A fixed seed keeps every round the same from run to run.
    std::mt19937 rng(12345);
    std::string intact = Head(20);
    for (int k = 0; k < 20; ++k)
        intact += NthRecord(k);
    fs::create_directories(file.parent_path());
    for (int round = 0; round < 200; ++round) {
        std::string data = intact;
        // Up to five random bytes are overwritten, and in half of the rounds the data is also cut
        // at a random length.
        for (int flips = rng() % 6; flips > 0; --flips)
            data[rng() % data.size()] = static_cast<char>(rng());
        if (rng() % 2) data.resize(rng() % (data.size() + 1));
        WriteFile(file, data);
        const auto before = ReadAlarmRecords(file);
        CheckWiFiSensorAlarm(file, {});
        AddSensorAlarmDataToFile(file, Nth(99), 50.0, 20.0);
        const auto after = ReadAlarmRecords(file);
        // The append must keep every record readable before it, at the same positions, and add its
        // own.
        ASSERT_GE(after.size(), before.size() + 1) << "round " << round;
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_TRUE(SameTime(after[i].time, before[i].time)) << "round " << round;
        // `Nth(99)` is newer than the seen `Nth(98)`, so the alarm must read as unseen whatever
        // the damage was.
        EXPECT_EQ(CheckWiFiSensorAlarm(file, Nth(98)), 2) << "round " << round;
    }
}

TEST_F(AlarmFileTest, UnusableFileIsLeftAlone) {
    // A folder in place of the file: nothing is written, state 0, no crash.
    fs::create_directories(file);
    EXPECT_FALSE(AddSensorAlarmDataToFile(file, Nth(0), 50.0, 20.0).written);
    EXPECT_EQ(CheckWiFiSensorAlarm(file, {}), 0);
    EXPECT_EQ(ClearAlarm(file, {}), 0);
    // Nothing removed or replaced the directory.
    EXPECT_TRUE(fs::is_directory(file));
}

} // namespace
} // namespace hygro
