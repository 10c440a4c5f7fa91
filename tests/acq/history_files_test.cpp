/*
 * Tests how the station keeps its history on disk. Each hour file holds a 36-character head with
 * counts and means, followed by 22-character records of "mm:ss ", fourteen characters of the
 * reading and a line end. Each day, month and year folder holds an Avg.cvs made from the level
 * below, and a rollover writes these when a reading arrives in a new period, walking back over
 * periods it missed. HourMeanCache keeps hour files open with running sums, and its output must
 * match, byte for byte, a store that reads the hour's records again. Helpers build expected
 * records, check the head and average layouts character by character, and make randomly damaged
 * inputs from fixed seeds so that failures repeat.
 */
#include "acq/history_files.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "util/file_opt.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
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

// Builds the record the store is expected to append. Example: Record(7, 30, "03 +45.6,+23.4\r\n")
// gives "07:30 03 +45.6,+23.4\r\n", which is 22 characters. Only the first 14 characters of the
// reading are used, so the line end of the reading is replaced by the record's own.
std::string Record(int minute, int second, std::string_view reading) {
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d ", minute, second);
    return stamp + std::string(reading.substr(0, 14)) + "\r\n";
}

// Stores a reading the way the station does; without a cache every store reads the
// hour's records again.
void Store(const fs::path& hourFile, int minute, int second, std::string_view reading,
           HourMeanCache* cache = nullptr) {
    // The reading's full length is passed on. Tests that pass no cache exercise the path in which
    // the store rebuilds the sums from the file's records.
    SaveComRevData(reading.data(), static_cast<std::uint32_t>(reading.size()), hourFile,
                   static_cast<std::uint16_t>(minute), static_cast<std::uint16_t>(second), cache);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Accepts exactly a sign, two digits, a point and one digit, such as "+45.6" or "-05.2".
bool IsMeanText(std::string_view s) {
    return s.size() == 5 && (s[0] == '+' || s[0] == '-') && IsDigit(s[1]) && IsDigit(s[2]) && s[3] == '.' &&
           IsDigit(s[4]);
}

// Checks the fixed head layout by position: "Count=" at 0, four digits at 6 and 11 with a comma at
// 10, a line end and "Averg=" from 15, the humidity mean at 23, a comma at 28, the temperature
// mean at 29 and a line end at 34.
bool IsWellFormedHead(std::string_view f) {
    if (f.size() < kHourHeadSize) return false;
    for (int i : {6, 7, 8, 9, 11, 12, 13, 14})
        if (!IsDigit(f[i])) return false;
    return f.substr(0, 6) == "Count=" && f[10] == ',' && f.substr(15, 8) == "\r\nAverg=" &&
           IsMeanText(f.substr(23, 5)) && f[28] == ',' && IsMeanText(f.substr(29, 5)) &&
           f.substr(34, 2) == "\r\n";
}

// An average file must be exactly the size of "Averg=+45.1,+23.3", with nothing after the
// temperature mean, not even a line end.
bool IsWellFormedAvg(std::string_view f) {
    return f.size() == kAvgFileSize && f.substr(0, 6) == "Averg=" && IsMeanText(f.substr(6, 5)) &&
           f[11] == ',' && IsMeanText(f.substr(12, 5));
}

// ---------------------------------------------------------------------------------
// Reading and naming

TEST(HistoryNames, HourFilePathHasNoLeadingZeros) {
    // Folder and file names are the plain numbers with no zero padding, so hour 7 goes in "7.cvs"
    // and hour 0 in "0.cvs".
    EXPECT_EQ(HourFilePath("/data/Lab", At(2024, 3, 5, 7, 1, 2)), fs::path("/data/Lab/2024/3/5/7.cvs"));
    EXPECT_EQ(HourFilePath("/data/Lab", At(2024, 12, 31, 0, 59, 59)), fs::path("/data/Lab/2024/12/31/0.cvs"));
    // A sensor without a folder name stores right below the data path.
    EXPECT_EQ(HourFilePath(fs::path("/data") / "", At(2025, 1, 1, 23, 0, 0)),
              fs::path("/data/2025/1/1/23.cvs"));
}

// Both upper limits are exclusive: 99.9 is not a valid humidity and 80.0 is not a valid
// temperature, while -40.0 is still a valid temperature. NaN is never valid.
TEST(HistoryNames, ValidityLimitsAreExclusive) {
    EXPECT_TRUE(IsValidHumidity(99.8));
    EXPECT_FALSE(IsValidHumidity(99.9));
    EXPECT_FALSE(IsValidHumidity(std::nan("")));
    EXPECT_TRUE(IsValidTemperature(79.9));
    EXPECT_TRUE(IsValidTemperature(-40.0));
    EXPECT_FALSE(IsValidTemperature(80.0));
    EXPECT_FALSE(IsValidTemperature(std::nan("")));
}

struct ParseCase {
    const char* name;
    std::string reading;
    bool ok;
    // The parser is expected to leave NaN in any field it could not read.
    std::optional<double> h; // nullopt: NaN expected
    std::optional<double> t;
};

// The result is false when either field fails, yet the other field is still read: a letter in the
// humidity still gives a temperature of 23.4. A three-digit sensor number does not shift where the
// fields are found, and a temperature cut off at "-05" still reads as -5.0.
TEST(HistoryNames, ParseNormalisedReading) {
    const ParseCase cases[] = {
        {"with line end", "03 +45.6,-05.2\r\n", true, 45.6, -5.2},
        {"record part only", "03 +45.6,-05.2", true, 45.6, -5.2},
        {"invalid values still read", "12 +99.9,+80.0\r\n", true, 99.9, 80.0},
        {"negative zero point five", "01 -00.5,+79.9\r\n", true, -0.5, 79.9},
        {"cut inside temperature", "03 +45.6,-05", true, 45.6, -5.0},
        {"empty", "", false, std::nullopt, std::nullopt},
        {"letter in humidity", "03 +4x.6,+23.4\r\n", false, std::nullopt, 23.4},
        {"blank instead of sign padding", "03  45.6,+23.4\r\n", false, std::nullopt, 23.4},
        {"nan and inf text", "03 +nan ,+inf \r\n", false, std::nullopt, std::nullopt},
        {"three-digit sensor number shifts nothing", "100 +45.6,+23.4\r\n", true, 45.6, 23.4},
        {"point without decimals", "03 +100.,+23.4\r\n", false, std::nullopt, 23.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact-size heap copy so that any read past the end is caught.
        auto buf = std::make_unique<char[]>(c.reading.size());
        std::copy(c.reading.begin(), c.reading.end(), buf.get());
        double h = 0;
        double t = 0;
        // The view carries its own size and the buffer has no terminator, so the parser must stop
        // at the view's end.
        EXPECT_EQ(ParseNormalisedReading(std::string_view(buf.get(), c.reading.size()), h, t), c.ok);
        if (c.h)
            EXPECT_DOUBLE_EQ(h, *c.h);
        else
            EXPECT_TRUE(std::isnan(h));
        if (c.t)
            EXPECT_DOUBLE_EQ(t, *c.t);
        else
            EXPECT_TRUE(std::isnan(t));
    }
}

// ---------------------------------------------------------------------------------
// Hour files

class HourFileTest : public ::testing::Test {
  protected:
    // Each test starts with a freshly created hour file, which is 2 bytes long at this point (a
    // byte order mark).
    void SetUp() override {
        file = HourFilePath(dir / "Lab", At(2024, 3, 10, 14, 0, 0));
        // A return of 1 means the file and all of its folders now exist.
        ASSERT_EQ(CheckAndCreateUnicodeFile(file), 1);
    }
    TempDir dir;
    fs::path file;
};

TEST_F(HourFileTest, FirstReadingReplacesByteOrderMarkWithHead) {
    ASSERT_EQ(ReadFile(file).size(), 2u);
    // The first store replaces the 2 mark bytes with a full head, so the file becomes 36 + 22 = 58
    // bytes.
    Store(file, 7, 30, "03 +45.6,+23.4\r\n");
    EXPECT_EQ(ReadFile(file), "Count=0001,0001\r\nAverg=+45.6,+23.4\r\n"
                              "07:30 03 +45.6,+23.4\r\n");
}

struct Step {
    std::string reading;
    std::string head; // expected head after this reading
};

struct SequenceCase {
    const char* name;
    std::vector<Step> steps;
};

// Humidity and temperature keep separate counts, and an invalid value leaves its own quantity's
// count and mean untouched. Worked example for the rounding case: (20.0 + 20.1) / 2 = 20.05 rounds
// to 20.1 and (-5.2 + -5.3) / 2 = -5.25 rounds to -5.3, both away from zero; after the third
// reading, 60.1 / 3 ≈ 20.03 gives 20.0, not a rounded 20.1 averaged again.
TEST_F(HourFileTest, HeadAfterSequencesOfReadings) {
    const SequenceCase cases[] = {
        {"invalid humidity later leaves the humidity part alone",
         {{"03 +40.0,+20.1\r\n", "Count=0001,0001\r\nAverg=+40.0,+20.1\r\n"},
          {"03 +99.9,+21.3\r\n", "Count=0001,0002\r\nAverg=+40.0,+20.7\r\n"}}},
        {"invalid temperature later leaves the temperature part alone",
         {{"03 +40.0,+20.0\r\n", "Count=0001,0001\r\nAverg=+40.0,+20.0\r\n"},
          {"03 +42.0,+85.0\r\n", "Count=0002,0001\r\nAverg=+41.0,+20.0\r\n"}}},
        {"an invalid first value of the hour is left out",
         {{"03 +99.9,+20.0\r\n", "Count=0000,0001\r\nAverg=+99.9,+20.0\r\n"},
          {"03 +50.1,+20.0\r\n", "Count=0001,0002\r\nAverg=+50.1,+20.0\r\n"},
          {"03 +99.9,+20.0\r\n", "Count=0001,0003\r\nAverg=+50.1,+20.0\r\n"}}},
        {"the mean is exact and rounded once, half away from zero",
         {{"03 +20.0,-05.2\r\n", "Count=0001,0001\r\nAverg=+20.0,-05.2\r\n"},
          {"03 +20.1,-05.3\r\n", "Count=0002,0002\r\nAverg=+20.1,-05.3\r\n"},
          {"03 +20.0,-05.3\r\n", "Count=0003,0003\r\nAverg=+20.0,-05.3\r\n"}}},
        {"an hour without any valid temperature shows the invalid value",
         {{"03 +45.0,+80.0\r\n", "Count=0001,0000\r\nAverg=+45.0,+80.0\r\n"},
          {"03 +45.0,+85.5\r\n", "Count=0002,0000\r\nAverg=+45.0,+80.0\r\n"}}},
        {"negative temperatures",
         {{"03 +45.6,-05.2\r\n", "Count=0001,0001\r\nAverg=+45.6,-05.2\r\n"},
          {"03 +45.6,-04.8\r\n", "Count=0002,0002\r\nAverg=+45.6,-05.0\r\n"}}},
        {"unreadable humidity is an error, not a value",
         {{"03 +4x.6,+23.4\r\n", "Count=0000,0001\r\nAverg=+99.9,+23.4\r\n"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Resetting the file to the bare mark gives each case a fresh hour file.
        WriteFile(file, "\xFF\xFE");
        std::string records;
        // A new minute for each step gives every record its own time, so the expected records can
        // be rebuilt in order.
        int minute = 0;
        for (const auto& step : c.steps) {
            Store(file, minute, 5, step.reading);
            records += Record(minute, 5, step.reading);
            ++minute;
            const std::string bytes = ReadFile(file);
            // After each step only the head is compared; the records are checked all together once
            // the case is done.
            EXPECT_EQ(bytes.substr(0, kHourHeadSize), step.head) << "after " << step.reading;
        }
        EXPECT_EQ(ReadFile(file), c.steps.back().head + records);
    }
}

// "%+05.1f" always writes the sign and pads with zeros to five characters, so 5.2 becomes "+05.2"
// and -5.2 becomes "-05.2". This matches the station's format for values under 100.
std::string Reading(double h, double t) {
    char text[32];
    std::snprintf(text, sizeof text, "03 %+05.1f,%+05.1f\r\n", h, t);
    return text;
}

struct HourCase {
    const char* name;
    std::vector<std::string> readings;
    std::string head;
};

// 360 readings fill an hour at one every 10 seconds. The rising temperature goes linearly from
// 20.0 to 25.0, so its mean is exactly 22.5; 180 humidity readings of 40 followed by 180 of 60
// average to 50. The error readings must drop out of both count and mean, for example 40/60 with
// 10/30 giving +50.0,+20.0.
std::vector<HourCase> WholeHours() {
    std::vector<HourCase> cases;
    std::vector<std::string> r;
    for (int i = 0; i < 360; ++i)
        r.push_back(Reading(45.6, 23.4));
    cases.push_back({"steady", r, "Count=0360,0360\r\nAverg=+45.6,+23.4\r\n"});
    r.clear();
    for (int i = 0; i < 360; ++i)
        r.push_back(Reading(50.0, 20.0 + 5.0 * i / 359));
    cases.push_back({"temperature rising 20.0 to 25.0", r, "Count=0360,0360\r\nAverg=+50.0,+22.5\r\n"});
    r.clear();
    for (int i = 0; i < 360; ++i)
        r.push_back(Reading(i < 180 ? 40.0 : 60.0, 21.0));
    cases.push_back({"humidity 40 for half an hour, then 60", r, "Count=0360,0360\r\nAverg=+50.0,+21.0\r\n"});
    r.assign(5, Reading(50.0, 20.0));
    r.insert(r.begin(), "03 +99.9,+85.0\r\n");
    cases.push_back({"error first", r, "Count=0005,0005\r\nAverg=+50.0,+20.0\r\n"});
    cases.push_back({"errors in the middle",
                     {Reading(40.0, 10.0), "03 +99.9,+80.0\r\n", "03 +4x.6,+nan \r\n", Reading(60.0, 30.0)},
                     "Count=0002,0002\r\nAverg=+50.0,+20.0\r\n"});
    cases.push_back({"error last",
                     {Reading(30.0, -10.0), Reading(40.0, -20.0), "03 +99.9,+80.0\r\n"},
                     "Count=0002,0002\r\nAverg=+35.0,-15.0\r\n"});
    cases.push_back({"one reading", {Reading(12.3, -5.2)}, "Count=0001,0001\r\nAverg=+12.3,-05.2\r\n"});
    // When no value in the hour is valid, both counts are 0 and the head shows +99.9 and +80.0, as
    // the expected head gives.
    cases.push_back({"only errors",
                     {"03 +99.9,+80.0\r\n", "03 +99.9,+99.9\r\n"},
                     "Count=0000,0000\r\nAverg=+99.9,+80.0\r\n"});
    return cases;
}

// However the station comes to the hour (one run with the cache, a read of the records
// for every reading, a restart half-way, a file another program appended to), the head
// is the exact mean of the valid records, rounded once.
TEST_F(HourFileTest, HeadIsTheExactMeanOfTheValidRecords) {
    enum class Way { Cached, Uncached, RestartHalfWay, AppendedByOthers };
    for (const auto& c : WholeHours()) {
        for (Way way : {Way::Cached, Way::Uncached, Way::RestartHalfWay, Way::AppendedByOthers}) {
            // The way is part of the trace message, so a failure names both the hour and the way
            // of storing.
            SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(static_cast<int>(way)));
            WriteFile(file, "\xFF\xFE");
            // RestartHalfWay swaps in a new, empty cache at the midpoint, as a new run of the
            // station would start with one.
            auto cache = std::make_unique<HourMeanCache>();
            std::string records;
            const std::size_t half = c.readings.size() / 2;
            for (std::size_t i = 0; i < c.readings.size(); ++i) {
                // Reading i lands at minute i / 6 and second (i % 6) · 10; for example, i = 7
                // gives 01:10.
                const int minute = static_cast<int>(i / 6);
                const int second = static_cast<int>(i % 6 * 10);
                records += Record(minute, second, c.readings[i]);
                if (way == Way::RestartHalfWay && i == half) cache = std::make_unique<HourMeanCache>();
                // The outside record is written straight into the file and never goes through the
                // store. It is still added to the expected records, so the store must see it when
                // it next writes. The i + 1 < size condition leaves at least one later store to
                // rewrite the head; with a single reading, the reading is stored as usual.
                if (way == Way::AppendedByOthers && i == half && i + 1 < c.readings.size()) {
                    // Another writer adds a record behind the station's back.
                    const std::string bytes = ReadFile(file);
                    WriteFile(file, bytes + Record(minute, second, c.readings[i]));
                    continue;
                }
                Store(file, minute, second, c.readings[i], way == Way::Uncached ? nullptr : cache.get());
            }
            // Every way must produce the same bytes: the exact head followed by every record in
            // the order it arrived.
            EXPECT_EQ(ReadFile(file), c.head + records);
        }
    }
}

TEST_F(HourFileTest, RecordKeepsInvalidReadingAsSent) {
    Store(file, 0, 1, "03 +40.0,+20.1\r\n");
    Store(file, 59, 59, "03 +99.9,+21.3\r\n");
    const std::string bytes = ReadFile(file);
    // An invalid reading is still stored as a full record, so the file is exactly one head and two
    // records long.
    ASSERT_EQ(bytes.size(), kHourHeadSize + 2 * kHourRecordSize);
    EXPECT_EQ(bytes.substr(kHourHeadSize + kHourRecordSize), "59:59 03 +99.9,+21.3\r\n");
}

// The record always takes 14 characters, whatever length is passed: a longer text is cut, a 5-byte
// buffer is read only for its 5 bytes and padded with spaces, and a null buffer gives a blank
// record. A minute of 999 and a second of 65535 both appear as 99.
TEST_F(HourFileTest, RecordTakesExactlyFourteenCharacters) {
    // The length argument does not matter; a short buffer is padded, never over-read.
    const std::string longText = "03 +45.6,+23.4\r\nTRAILING";
    SaveComRevData(longText.data(), 16, file, 1, 2);
    auto shortBuf = std::make_unique<char[]>(5);
    std::copy_n("03 +4", 5, shortBuf.get());
    SaveComRevData(shortBuf.get(), 5, file, 3, 4);
    SaveComRevData(nullptr, 0, file, 999, 65535);
    const std::string bytes = ReadFile(file);
    EXPECT_EQ(bytes.substr(kHourHeadSize), "01:02 03 +45.6,+23.4\r\n"
                                           "03:04 03 +4         \r\n"
                                           "99:99               \r\n");
    // Only the whole reading is a value.
    EXPECT_EQ(bytes.substr(0, kHourHeadSize), "Count=0001,0001\r\nAverg=+45.6,+23.4\r\n");
}

// Storing does not create anything: with no file created first, the store writes nothing and no
// folder appears.
TEST(HourFile, MissingFileIsLeftMissing) {
    TempDir dir;
    const fs::path file = dir / "2024" / "3" / "10" / "14.cvs";
    Store(file, 7, 30, "03 +45.6,+23.4\r\n");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir / "2024"));
}

struct DamagedCase {
    const char* name;
    std::string before;
    std::string reading;
    std::string after; // whole file, without the new record
};

// The head is made from the records alone: whatever a damaged head says is not carried on.
TEST_F(HourFileTest, ShortOrDamagedHeads) {
    const std::string oldRecord = "00:10 03 +40.0,+20.0\r\n";
    std::string tenThousand;
    // There are 10000 records, alternating 41/21 for even i and 40/20 for odd i, so their means
    // are 40.5 and 20.5.
    for (int i = 0; i < 10000; ++i)
        tenThousand += Record(i / 60 % 60, i % 60, i % 2 ? "03 +40.0,+20.0" : "03 +41.0,+21.0");
    // Worked example for "counts stop at 9999": adding 60/40 to the 10000 records gives (205000 +
    // 60) / 10001 ≈ 40.502 and (105000 + 40) / 10001 ≈ 20.502, which keeps +40.5,+20.5 while the
    // counts stay capped at 9999. For "shifted off the grid": the 59-byte file holds at record
    // position 36 the text "\n" followed by 21 bytes of the old record, which is no valid record,
    // so it is padded with 21 spaces to 80 = 36 + 2·22 and only the new reading counts.
    const DamagedCase cases[] = {
        {"empty file", "", "03 +44.0,+26.0", "Count=0001,0001\r\nAverg=+44.0,+26.0\r\n"},
        {"30 bytes count as no head", std::string(30, 'x'), "03 +44.0,+26.0",
         "Count=0001,0001\r\nAverg=+44.0,+26.0\r\n"},
        {"head cut inside the temperature mean", "Count=0003,0003\r\nAverg=+40.0,+2", "03 +44.0,+26.0",
         "Count=0001,0001\r\nAverg=+44.0,+26.0\r\n"},
        {"count that is not a number", "Count=00x3,0002\r\nAverg=+40.0,+20.0\r\n" + oldRecord,
         "03 +44.0,+26.0", "Count=0002,0002\r\nAverg=+42.0,+23.0\r\n" + oldRecord},
        {"nan as mean text", "Count=0005,0005\r\nAverg=  nan,+20.0\r\n" + oldRecord, "03 +44.0,+26.0",
         "Count=0002,0002\r\nAverg=+42.0,+23.0\r\n" + oldRecord},
        {"unreadable mean and invalid value", "Count=0003,0003\r\nAverg=abcde,+20.0\r\n", "03 +99.9,+20.0",
         "Count=0000,0001\r\nAverg=+99.9,+20.0\r\n"},
        {"huge means and counts without records", "Count=9999,9999\r\nAverg=99999,-9999\r\n",
         "03 +44.0,+26.0", "Count=0001,0001\r\nAverg=+44.0,+26.0\r\n"},
        {"counts stop at 9999, the mean does not", "Count=9999,9999\r\nAverg=+40.5,+20.5\r\n" + tenThousand,
         "03 +60.0,+40.0", "Count=9999,9999\r\nAverg=+40.5,+20.5\r\n" + tenThousand},
        // The new record goes where readers look for it; the torn bytes stay.
        {"torn last record padded to a whole one",
         "Count=0001,0001\r\nAverg=+40.0,+20.0\r\n" + oldRecord + "00:20 03 +4", "03 +44.0,+26.0",
         "Count=0002,0002\r\nAverg=+42.0,+23.0\r\n" + oldRecord + "00:20 03 +4" + std::string(11, ' ')},
        {"a record shifted off the grid holds no value",
         "\nCount=0001,0001\r\nAverg=+40.0,+20.0\r\n" + oldRecord, "03 +44.0,+26.0",
         "Count=0001,0001\r\nAverg=+44.0,+26.0\r\n\n" + oldRecord + std::string(21, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.before);
        // Every case stores the same time, so the expected file is the stated bytes followed by
        // one known record.
        Store(file, 1, 2, c.reading);
        EXPECT_EQ(ReadFile(file), c.after + Record(1, 2, c.reading));
    }
}

// The length goes from 0 to maxLen. About one byte in four is any byte at all, and the rest come
// from the characters of heads and records, so the parser meets text that is nearly well formed.
std::string RandomBytes(std::mt19937& rng, std::size_t maxLen) {
    static constexpr std::string_view kAlphabet = "0123456789+-.,= \r\nCountAverg";
    std::uniform_int_distribution<std::size_t> len(0, maxLen);
    std::uniform_int_distribution<int> pick(0, 3);
    std::uniform_int_distribution<std::size_t> letter(0, kAlphabet.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(len(rng), '\0');
    for (char& c : s)
        c = pick(rng) == 0 ? static_cast<char>(byte(rng)) : kAlphabet[letter(rng)];
    return s;
}

// A head-shaped file with random damage, so that parsing gets past its first checks.
std::string DamagedHead(std::mt19937& rng) {
    std::string s = "Count=0042,0017\r\nAverg=+45.6,-05.2\r\n" + Record(3, 4, "03 +45.6,-05.2");
    std::uniform_int_distribution<std::size_t> pos(0, s.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> hits(1, 4);
    for (int n = hits(rng); n > 0; --n)
        s[pos(rng)] = static_cast<char>(byte(rng));
    s.resize(std::uniform_int_distribution<std::size_t>(0, s.size())(rng));
    return s;
}

TEST_F(HourFileTest, FuzzedFilesAndReadingsKeepTheLayout) {
    // The fixed seed makes all 600 cases the same on every run.
    std::mt19937 rng(20240310);
    // Minutes and seconds cover the full 16-bit range, far beyond 59.
    std::uniform_int_distribution<int> word(0, 65535);
    for (int i = 0; i < 600; ++i) {
        const std::string before = i % 2 ? RandomBytes(rng, 80) : DamagedHead(rng);
        const std::string reading = RandomBytes(rng, 20);
        WriteFile(file, before);
        auto buf = std::make_unique<char[]>(reading.size());
        std::copy(reading.begin(), reading.end(), buf.get());
        SaveComRevData(buf.get(), static_cast<std::uint32_t>(reading.size()), file,
                       static_cast<std::uint16_t>(word(rng)), static_cast<std::uint16_t>(word(rng)));

        const std::string after = ReadFile(file);
        // Old bytes kept, the new record on the record grid.
        const std::size_t end =
            before.size() < kHourMinHeadSize ? kHourHeadSize : std::max(before.size(), kHourHeadSize);
        const std::size_t expected =
            kHourHeadSize + (end - kHourHeadSize + kHourRecordSize - 1) / kHourRecordSize * kHourRecordSize +
            kHourRecordSize;
        ASSERT_EQ(after.size(), expected) << "case " << i;
        // However damaged the input, the rewritten head must have valid digits and mean texts in
        // every position.
        ASSERT_TRUE(IsWellFormedHead(after)) << "case " << i << ": " << after.substr(0, kHourHeadSize);
        ASSERT_EQ(after.substr(after.size() - 2), "\r\n") << "case " << i;
    }
}

// ---------------------------------------------------------------------------------
// Averages

std::string Head(const char* hum, const char* tem, const char* counts = "0001,0001") {
    return std::string("Count=") + counts + "\r\nAverg=" + hum + "," + tem + "\r\n";
}

void WriteHourHead(const fs::path& dayFolder, int hour, const std::string& head) {
    fs::create_directories(dayFolder);
    // Each hour file gets one record, so it has content beyond its head just as a file the station
    // has written would.
    WriteFile(dayFolder / (std::to_string(hour) + ".cvs"), head + Record(5, 6, "03 +11.1,+11.1"));
}

void WriteAvg(const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    WriteFile(folder / "Avg.cvs", text);
}

TEST(Averages, DayIsPlainMeanOfHourlyMeans) {
    TempDir dir;
    const fs::path day = dir / "10";
    // Counts differ on purpose: they must not weigh the hours.
    WriteHourHead(day, 0, Head("+40.2", "+20.3", "0050,0050"));
    WriteHourHead(day, 7, Head("+50.0", "+23.5"));
    WriteHourHead(day, 23, Head("+99.9", "+26.2", "0003,0003"));
    // A file that holds only the 2-byte mark has no head to read and adds nothing to the day.
    WriteFile(day / "12.cvs", "\xFF\xFE");             // created, never written: no head
    WriteFile(day / "24.cvs", Head("+00.0", "+00.0")); // not an hour of the day
    SaveLastDayAvg(day);
    EXPECT_EQ(ReadFile(day / "Avg.cvs"), "Averg=+45.1,+23.3");
}

// A period without a valid value carries the invalid value up, so no level above
// counts it as a real 0.
TEST(Averages, PeriodWithoutValidValuesIsInvalidAndLeftOut) {
    TempDir dir;
    const fs::path year = dir / "2024";
    const fs::path month = year / "3";
    WriteHourHead(month / "1", 8, Head("+99.9", "+20.0", "0000,0004"));
    WriteHourHead(month / "1", 9, Head("+99.9", "+20.0", "0000,0004"));
    // Written by an older station: a count of 0 with a mean of 0 is no value either.
    WriteHourHead(month / "1", 10, Head("+00.0", "+00.0", "0000,0000"));
    SaveLastDayAvg(month / "1");
    ASSERT_EQ(ReadFile(month / "1" / "Avg.cvs"), "Averg=+99.9,+20.0");

    fs::create_directories(month / "2");
    SaveLastDayAvg(month / "2");
    ASSERT_EQ(ReadFile(month / "2" / "Avg.cvs"), "Averg=+99.9,+80.0");

    WriteAvg(month / "3", "Averg=+40.0,+22.0");
    SaveLastMonthAvg(month);
    EXPECT_EQ(ReadFile(month / "Avg.cvs"), "Averg=+40.0,+21.0");

    fs::create_directories(year / "4");
    SaveLastMonthAvg(year / "4");
    EXPECT_EQ(ReadFile(year / "4" / "Avg.cvs"), "Averg=+99.9,+80.0");
    SaveLastYearAvg(year);
    EXPECT_EQ(ReadFile(year / "Avg.cvs"), "Averg=+40.0,+21.0");

    fs::create_directories(dir / "2025");
    SaveLastYearAvg(dir / "2025");
    EXPECT_EQ(ReadFile(dir / "2025" / "Avg.cvs"), "Averg=+99.9,+80.0");
}

TEST(Averages, MeansOfMeansAreRoundedOnce) {
    TempDir dir;
    const fs::path month = dir / "3";
    // 20.05 and -5.25 lie half-way: rounded away from zero, and never rounded twice.
    WriteAvg(month / "1", "Averg=+20.0,-05.2");
    WriteAvg(month / "2", "Averg=+20.1,-05.3");
    // The month uses the two day files as written and rounds their exact mean only once.
    SaveLastMonthAvg(month);
    EXPECT_EQ(ReadFile(month / "Avg.cvs"), "Averg=+20.1,-05.3");
}

// Months 1 and 3 give (30 + 50) / 2 = 40.0 and (10 + -5) / 2 = 2.5. Month 2 is invalid, and folder
// 13 is not a month, so neither counts.
TEST(Averages, YearSkipsInvalidAndMissingMonths) {
    TempDir dir;
    const fs::path year = dir / "2024";
    WriteAvg(year / "1", "Averg=+30.0,+10.0");
    WriteAvg(year / "2", "Averg=+99.9,+80.0");
    WriteAvg(year / "3", "Averg=+50.0,-05.0");
    WriteAvg(year / "13", "Averg=+00.0,+00.0");
    SaveLastYearAvg(year);
    EXPECT_EQ(ReadFile(year / "Avg.cvs"), "Averg=+40.0,+02.5");
}

TEST(Averages, AverageFileIsRewrittenWhole) {
    TempDir dir;
    // The stale 40-character file must be replaced by the 17-character result with nothing of its
    // tail left behind.
    WriteAvg(dir.path(), std::string(40, '#'));
    WriteAvg(dir / "5", "Averg=+40.0,+20.0");
    SaveLastYearAvg(dir.path());
    EXPECT_EQ(ReadFile(dir / "Avg.cvs"), "Averg=+40.0,+20.0");
}

// None of the three averages creates the missing folder; each does nothing.
TEST(Averages, MissingFolderIsNotCreated) {
    TempDir dir;
    SaveLastDayAvg(dir / "gone");
    SaveLastMonthAvg(dir / "gone");
    SaveLastYearAvg(dir / "gone");
    EXPECT_FALSE(fs::exists(dir / "gone"));
}

// 60 months each have damaged hour files every third hour of day 1 and random average files on
// days 2, 9, 16, 23 and 30. Both the day average and the month average must still have a valid
// layout.
TEST(Averages, FuzzedInputsGiveWellFormedAverageFiles) {
    TempDir dir;
    std::mt19937 rng(17);
    for (int i = 0; i < 60; ++i) {
        const fs::path month = dir / std::to_string(i);
        fs::create_directories(month / "1");
        for (int hour = 0; hour < 24; hour += 3)
            WriteFile(month / "1" / (std::to_string(hour) + ".cvs"),
                      i % 2 ? RandomBytes(rng, 60) : DamagedHead(rng));
        SaveLastDayAvg(month / "1");
        for (int day = 2; day <= 31; day += 7)
            WriteAvg(month / std::to_string(day), RandomBytes(rng, 24));
        SaveLastMonthAvg(month);
        ASSERT_TRUE(IsWellFormedAvg(ReadFile(month / "1" / "Avg.cvs"))) << ReadFile(month / "1" / "Avg.cvs");
        ASSERT_TRUE(IsWellFormedAvg(ReadFile(month / "Avg.cvs"))) << ReadFile(month / "Avg.cvs");
    }
}

// ---------------------------------------------------------------------------------
// Rollover

// The station's order for one reading: store it, roll over, remember its time.
class StationTest : public ::testing::Test {
  protected:
    // The time of the previous reading is passed before `last` is updated; this is how the
    // rollover can tell which period has just ended.
    void Receive(const SystemTime& poll, std::string_view reading) {
        const fs::path file = HourFilePath(sensor, poll);
        // The hour file is created first, so the store has a file to write to.
        ASSERT_EQ(CheckAndCreateUnicodeFile(file), 1);
        Store(file, poll.wMinute, poll.wSecond, reading);
        CheckNeedSaveAvg(sensor, last.wYear, last.wMonth, last.wDay, last.wHour, last.wMinute, last.wSecond,
                         poll);
        last = poll;
    }
    fs::path DayFolder(int y, int m, int d) const {
        return sensor / std::to_string(y) / std::to_string(m) / std::to_string(d);
    }

    TempDir dir;
    fs::path sensor = dir / "Lab";
    SystemTime last; // all zero: never stored
};

TEST_F(StationTest, FirstReadingOfNextDayStoresThenWritesDayAverage) {
    // Hours 10 and 23 each hold one reading, and the day average written the next day is their
    // plain mean, (40 + 50) / 2 and (20 + 24) / 2.
    Receive(At(2024, 3, 10, 10, 15, 20), "03 +40.0,+20.0\r\n");
    Receive(At(2024, 3, 10, 23, 55, 17), "03 +50.0,+22.0\r\n");
    ASSERT_FALSE(fs::exists(DayFolder(2024, 3, 10) / "Avg.cvs"));

    Receive(At(2024, 3, 11, 0, 5, 0), "03 +60.0,+24.0\r\n");
    EXPECT_EQ(ReadFile(DayFolder(2024, 3, 11) / "0.cvs"), "Count=0001,0001\r\nAverg=+60.0,+24.0\r\n"
                                                          "05:00 03 +60.0,+24.0\r\n");
    EXPECT_EQ(ReadFile(DayFolder(2024, 3, 10) / "Avg.cvs"), "Averg=+45.0,+21.0");
    EXPECT_FALSE(fs::exists(DayFolder(2024, 3, 11) / "Avg.cvs"));
    // The month has not ended, so only the day average appears.
    EXPECT_FALSE(fs::exists(sensor / "2024" / "3" / "Avg.cvs"));
}

struct RolloverCase {
    const char* name;
    SystemTime last;
    SystemTime poll;
    bool day;
    bool month;
    bool year;
};

// The day average is due whenever the calendar day changes; the month and year averages join when
// those change too. A stored time whose year is 0 means nothing was ever stored, so nothing is
// written, and a clock that went back writes nothing yet.
TEST_F(StationTest, WhichAveragesARolloverWrites) {
    const RolloverCase cases[] = {
        {"next day", At(2024, 3, 10, 23, 55, 17), At(2024, 3, 11, 0, 5, 0), true, false, false},
        {"stored second 0", At(2024, 3, 10, 23, 59, 0), At(2024, 3, 11, 0, 5, 0), true, false, false},
        {"stored minute 0", At(2024, 3, 10, 23, 0, 12), At(2024, 3, 11, 0, 5, 0), true, false, false},
        {"stored hour 0", At(2024, 3, 10, 0, 30, 12), At(2024, 3, 11, 0, 5, 0), true, false, false},
        {"stored at midnight, polled at midnight", At(2024, 3, 10, 0, 0, 0), At(2024, 3, 11, 0, 0, 0), true,
         false, false},
        {"never stored", At(0, 0, 0, 0, 0, 0), At(2024, 3, 11, 0, 5, 0), false, false, false},
        {"next hour", At(2024, 3, 10, 10, 59, 59), At(2024, 3, 10, 11, 0, 5), false, false, false},
        // The stored day is not over yet by the clock; it gets its average once it is.
        {"clock set back a day", At(2024, 3, 11, 8, 1, 1), At(2024, 3, 10, 8, 1, 1), false, false, false},
        {"same day number next month", At(2024, 3, 10, 8, 1, 1), At(2024, 4, 10, 8, 1, 1), true, true, false},
        {"month end", At(2024, 3, 31, 23, 50, 1), At(2024, 4, 1, 0, 0, 5), true, true, false},
        {"same date next year", At(2024, 3, 10, 8, 1, 1), At(2025, 3, 10, 8, 1, 1), true, true, true},
        {"new year", At(2024, 12, 31, 23, 50, 10), At(2025, 1, 1, 0, 0, 5), true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sensor);
        const SystemTime& l = c.last;
        const fs::path file = HourFilePath(sensor, l);
        // Cases with year 0 store nothing, so the rollover also finds no hour file on disk.
        if (l.wYear) {
            ASSERT_EQ(CheckAndCreateUnicodeFile(file), 1);
            Store(file, l.wMinute, l.wSecond, "03 +40.0,+20.0\r\n");
        }
        CheckNeedSaveAvg(sensor, l.wYear, l.wMonth, l.wDay, l.wHour, l.wMinute, l.wSecond, c.poll);
        const fs::path yearFolder = sensor / std::to_string(l.wYear);
        const fs::path monthFolder = yearFolder / std::to_string(l.wMonth);
        EXPECT_EQ(fs::exists(monthFolder / std::to_string(l.wDay) / "Avg.cvs"), c.day);
        EXPECT_EQ(fs::exists(monthFolder / "Avg.cvs"), c.month);
        EXPECT_EQ(fs::exists(yearFolder / "Avg.cvs"), c.year);
        // Averages belong to the stored reading's period, never to the poll's.
        EXPECT_FALSE(fs::exists(HourFilePath(sensor, c.poll).parent_path() / "Avg.cvs"));
    }
}

TEST_F(StationTest, NewYearWritesDayThenMonthThenYear) {
    // Stale averages of the closing day and month: only the right order replaces them
    // before the level above reads them.
    WriteAvg(DayFolder(2024, 12, 31), "Averg=+99.0,+70.0");
    WriteAvg(sensor / "2024" / "12", "Averg=+99.0,+70.0");
    WriteAvg(DayFolder(2024, 12, 1), "Averg=+30.0,+10.0");
    WriteAvg(sensor / "2024" / "11", "Averg=+50.0,+30.0");

    Receive(At(2024, 12, 31, 22, 10, 10), "03 +38.0,+19.0\r\n");
    Receive(At(2024, 12, 31, 23, 50, 10), "03 +42.0,+21.0\r\n");
    Receive(At(2025, 1, 1, 0, 0, 5), "03 +60.0,+24.0\r\n");

    // Hours 22 and 23 give (38 + 42) / 2 and (19 + 21) / 2. The month then combines day 1 (30/10)
    // with day 31 (40/20) to give 35/15, and the year combines months 11 (50/30) and 12 (35/15) to
    // give 42.5/22.5.
    EXPECT_EQ(ReadFile(DayFolder(2024, 12, 31) / "Avg.cvs"), "Averg=+40.0,+20.0");
    EXPECT_EQ(ReadFile(sensor / "2024" / "12" / "Avg.cvs"), "Averg=+35.0,+15.0");
    EXPECT_EQ(ReadFile(sensor / "2024" / "Avg.cvs"), "Averg=+42.5,+22.5");
    EXPECT_FALSE(fs::exists(sensor / "2025" / "Avg.cvs"));
}

// Whatever time the last reading of a day was stored at, the first one of the next day
// writes its average.
TEST_F(StationTest, DayAverageFollowsWhateverSecondTheLastReadingHad) {
    // 240 stored times at the start and end of the day, each with every second, and each followed
    // by the first reading of the next day at that same second.
    for (int hour : {0, 23})
        for (int minute : {0, 59})
            for (int second = 0; second < 60; ++second) {
                SCOPED_TRACE(std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                             std::to_string(second));
                fs::remove_all(sensor);
                // Clearing `last` before each case stops the previous case's time from starting a
                // rollover.
                last = SystemTime{};
                Receive(At(2024, 3, 10, hour, minute, second), "03 +40.0,+20.0\r\n");
                Receive(At(2024, 3, 11, 0, 0, second), "03 +60.0,+24.0\r\n");
                EXPECT_EQ(ReadFile(DayFolder(2024, 3, 10) / "Avg.cvs"), "Averg=+40.0,+20.0");
            }
}

// Moving the modification time back makes an older hour file look older than an average written
// after it.
void Age(const fs::path& file, std::chrono::hours by) {
    fs::last_write_time(file, fs::last_write_time(file) - by);
}

struct OffCase {
    const char* name;
    std::vector<SystemTime> before;                            // stored by the run that ended
    SystemTime last;                                           // what the new run knows of it (0: nothing)
    SystemTime poll;                                           // its first reading
    std::vector<std::pair<std::string, std::string>> averages; // path below the sensor, content
    std::vector<std::string> absent;
};

// A station that was off when a day, month or year ended writes what it missed from the
// files on disk with its first reading, whether or not it knew its last reading's time.
TEST_F(StationTest, StationOffOverAnEndWritesTheMissedAveragesFromDisk) {
    const OffCase cases[] = {
        {"off over midnight",
         {At(2024, 3, 10, 22, 0, 0), At(2024, 3, 10, 23, 0, 0)},
         {},
         At(2024, 3, 11, 8, 0, 0),
         {{"2024/3/10/Avg.cvs", "Averg=+40.0,+20.0"}},
         {"2024/3/11/Avg.cvs", "2024/3/Avg.cvs"}},
        {"off for days, last time known",
         {At(2024, 3, 9, 12, 0, 0), At(2024, 3, 10, 23, 59, 0)},
         At(2024, 3, 10, 23, 59, 0),
         At(2024, 3, 14, 0, 0, 0),
         {{"2024/3/10/Avg.cvs", "Averg=+40.0,+20.0"}, {"2024/3/9/Avg.cvs", "Averg=+40.0,+20.0"}},
         {"2024/3/11", "2024/3/14/Avg.cvs", "2024/3/Avg.cvs"}},
        {"off over a month's end, stale time from an old save",
         {At(2024, 3, 31, 23, 0, 0)},
         At(2024, 1, 2, 3, 4, 5),
         At(2024, 4, 2, 9, 0, 0),
         {{"2024/3/31/Avg.cvs", "Averg=+40.0,+20.0"}, {"2024/3/Avg.cvs", "Averg=+40.0,+20.0"}},
         {"2024/4/Avg.cvs", "2024/Avg.cvs"}},
        {"off over the year's end",
         {At(2024, 12, 31, 23, 0, 0)},
         {},
         At(2025, 1, 3, 9, 0, 0),
         {{"2024/12/31/Avg.cvs", "Averg=+40.0,+20.0"},
          {"2024/12/Avg.cvs", "Averg=+40.0,+20.0"},
          {"2024/Avg.cvs", "Averg=+40.0,+20.0"}},
         {"2025/Avg.cvs", "2025/1/Avg.cvs"}},
        {"restarted the same day",
         {At(2024, 3, 10, 8, 0, 0)},
         {},
         At(2024, 3, 10, 9, 0, 0),
         {},
         {"2024/3/10/Avg.cvs"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sensor);
        last = SystemTime{};
        for (const SystemTime& t : c.before)
            Receive(t, "03 +40.0,+20.0\r\n");
        // Deleting the averages makes the disk look as though the old run stopped before it could
        // write them.
        for (const auto& [path, content] : c.averages)
            fs::remove(sensor / path); // a run that ended before the rollover
        last = c.last;
        Receive(c.poll, "03 +60.0,+24.0\r\n");
        for (const auto& [path, content] : c.averages)
            EXPECT_EQ(ReadFile(sensor / path), content) << path;
        for (const auto& path : c.absent)
            EXPECT_FALSE(fs::exists(sensor / path)) << path;
    }
}

// The walk back ends at the first day whose average is newer than its hours, so a long
// history is not read again at every start, and what is up to date is left as it is.
TEST_F(StationTest, WalkBackStopsAtTheFirstUpToDateDay) {
    for (int day : {1, 2, 3})
        Receive(At(2024, 3, day, 12, 0, 0), "03 +40.0,+20.0\r\n");
    // Day 2 is up to date, with a figure nobody would compute from its hour.
    WriteAvg(DayFolder(2024, 3, 2), "Averg=+11.1,+11.1");
    // With its hour file aged 48 hours, day 2's average is newer than its hours, and so is left as
    // written.
    Age(DayFolder(2024, 3, 2) / "12.cvs", std::chrono::hours(48));
    fs::remove(DayFolder(2024, 3, 1) / "Avg.cvs");
    fs::remove(DayFolder(2024, 3, 3) / "Avg.cvs");
    last = SystemTime{};
    Receive(At(2024, 3, 4, 0, 0, 0), "03 +60.0,+24.0\r\n");
    // Day 3 is rebuilt. The walk stops at day 2, so day 1 keeps no average.
    EXPECT_EQ(ReadFile(DayFolder(2024, 3, 3) / "Avg.cvs"), "Averg=+40.0,+20.0");
    EXPECT_EQ(ReadFile(DayFolder(2024, 3, 2) / "Avg.cvs"), "Averg=+11.1,+11.1");
    EXPECT_FALSE(fs::exists(DayFolder(2024, 3, 1) / "Avg.cvs"));
}

// A year of nothing but sensor errors stays invalid at every level.
TEST_F(StationTest, ErrorsOnlyStayInvalidThroughDayMonthAndYear) {
    Receive(At(2024, 12, 31, 22, 0, 0), "03 +99.9,+80.0\r\n");
    // This reading cannot be parsed at all, so it counts as an error in both fields.
    Receive(At(2024, 12, 31, 23, 0, 0), "03 +4x.6,+nan \r\n");
    Receive(At(2025, 1, 1, 0, 0, 0), "03 +50.0,+20.0\r\n");
    // The hour holding only an error value has both counts at 0 and shows the invalid values.
    EXPECT_EQ(ReadFile(DayFolder(2024, 12, 31) / "22.cvs").substr(0, kHourHeadSize),
              "Count=0000,0000\r\nAverg=+99.9,+80.0\r\n");
    for (const fs::path& avg : {DayFolder(2024, 12, 31) / "Avg.cvs", sensor / "2024" / "12" / "Avg.cvs",
                                sensor / "2024" / "Avg.cvs"})
        EXPECT_EQ(ReadFile(avg), "Averg=+99.9,+80.0") << avg;
}

// ---------------------------------------------------------------------------------
// The station's store through the open-file cache

// Every file below `root`, by its path relative to root, with its bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
    return files;
}

// Two sensors stored side by side, one through StoreReading and its cache, one as the
// station stored before it kept files open (create, then read the whole hour back).
class CachedStoreTest : public ::testing::Test {
  protected:
    void Receive(const SystemTime& poll, std::string_view reading) {
        const fs::path cachedFile = HourFilePath(cached, poll);
        // StoreReading is given the hour path and creates the file itself, while the plain sensor
        // below creates it first and then stores without a cache. Both sensors then go through the
        // same rollover with the same previous time.
        ASSERT_TRUE(StoreReading(reading.data(), 16, cachedFile, poll.wMinute, poll.wSecond, cache));
        const fs::path plainFile = HourFilePath(plain, poll);
        ASSERT_EQ(CheckAndCreateUnicodeFile(plainFile), 1);
        ASSERT_TRUE(SaveComRevData(reading.data(), 16, plainFile, poll.wMinute, poll.wSecond));
        for (const fs::path& sensor : {cached, plain})
            CheckNeedSaveAvg(sensor, last.wYear, last.wMonth, last.wDay, last.wHour, last.wMinute,
                             last.wSecond, poll);
        last = poll;
    }

    TempDir dir;
    fs::path cached = dir / "cached" / "Lab";
    fs::path plain = dir / "plain" / "Lab";
    // A single cache is kept across all hours and sensors' readings, as the station keeps one
    // across polls.
    HourMeanCache cache;
    SystemTime last;
};

// Across the end of an hour, a day, a month and a year, with sensor errors and text
// that is no number among the readings, the files are the same bytes either way.
TEST_F(CachedStoreTest, FilesAreTheBytesOfTheUncachedStore) {
    // The seven readings mix valid values, an invalid humidity, an invalid temperature, text that
    // is no number, negative and zero values, and the values just below both limits.
    const char* readings[] = {"03 +45.6,+23.4\r\n", "03 +99.9,+21.0\r\n", "03 +46.1,+80.0\r\n",
                              "03 +4x.6,+nan \r\n", "03 -00.4,-12.3\r\n", "03 +00.0,+00.0\r\n",
                              "03 +99.8,+79.9\r\n"};
    int i = 0;
    // 48 readings over the last two hours of two days, then the new year's first minutes, a new
    // hour and a new month, so that rollovers happen at every level while files are open.
    for (int day : {30, 31}) {
        for (int hour : {22, 23})
            for (int minute : {0, 17, 58, 59})
                for (int second : {0, 29, 59})
                    Receive(At(2024, 12, day, hour, minute, second), readings[i++ % 7]);
    }
    for (int minute : {0, 1})
        for (int second : {0, 30})
            Receive(At(2025, 1, 1, 0, minute, second), readings[i++ % 7]);
    Receive(At(2025, 1, 1, 1, 0, 0), readings[0]);
    Receive(At(2025, 2, 1, 0, 0, 0), readings[1]);

    const auto expected = Tree(plain);
    EXPECT_EQ(Tree(cached), expected);
    // The averages the rollovers wrote are in both.
    EXPECT_EQ(expected.count("2024/12/31/Avg.cvs"), 1u);
    EXPECT_EQ(expected.count("2024/12/Avg.cvs"), 1u);
    EXPECT_EQ(expected.count("2024/Avg.cvs"), 1u);
    EXPECT_EQ(expected.count("2025/1/Avg.cvs"), 1u);
    // A new hour gets its own file with a head built only from its first reading.
    EXPECT_EQ(expected.at("2025/1/1/1.cvs"), "Count=0001,0001\r\nAverg=+45.6,+23.4\r\n"
                                             "00:00 03 +45.6,+23.4\r\n");
}

// What happens to an hour file while the cache holds it open. The next reading goes to
// whatever file the name leads to then, never to the file that was taken away (kept
// here under another name to see that it is left alone).
TEST_F(CachedStoreTest, FileTakenAwayWhileOpenIsNotWrittenThroughTheOldHandle) {
    struct Case {
        const char* name;
        // Changes the hour file of a sensor; returns where its old file went, if anywhere.
        std::function<std::optional<fs::path>(const fs::path& sensor, const fs::path& file)> change;
    };
    const Case cases[] = {
        {"deleted (a hard link keeps the old file to look at)",
         [](const fs::path& sensor, const fs::path& file) -> std::optional<fs::path> {
             // The hard link keeps the old file's bytes readable after its name is removed, so the
             // test can later check they are unchanged.
             fs::create_hard_link(file, sensor.parent_path() / "kept.cvs");
             fs::remove(file);
             return sensor.parent_path() / "kept.cvs";
         }},
        {"sensor folder deleted",
         [](const fs::path& sensor, const fs::path& file) -> std::optional<fs::path> {
             fs::create_hard_link(file, sensor.parent_path() / "kept.cvs");
             fs::remove_all(sensor);
             return sensor.parent_path() / "kept.cvs";
         }},
        {"sensor folder moved away",
         [](const fs::path& sensor, const fs::path& file) -> std::optional<fs::path> {
             fs::rename(sensor, sensor.parent_path() / "Moved");
             // Once the folder is moved, the old file is found under the moved folder at the same
             // relative path.
             return sensor.parent_path() / "Moved" / fs::relative(file, sensor);
         }},
        {"replaced by another file renamed over it",
         [](const fs::path& sensor, const fs::path& file) -> std::optional<fs::path> {
             fs::create_hard_link(file, sensor.parent_path() / "kept.cvs");
             WriteFile(file.string() + ".new", "Count=0001,0001\r\nAverg=+10.0,+10.0\r\n"
                                               "00:30 03 +10.0,+10.0\r\n");
             fs::rename(file.string() + ".new", file);
             return sensor.parent_path() / "kept.cvs";
         }},
        {"written anew in place",
         [](const fs::path&, const fs::path& file) -> std::optional<fs::path> {
             // The file keeps its name but gets new content. The next store must build its sums
             // from these records, 20/20 over two values, not from what the cache knew.
             WriteFile(file, "Count=0002,0002\r\nAverg=+20.0,+20.0\r\n"
                             "00:30 03 +10.0,+10.0\r\n00:40 03 +30.0,+30.0\r\n");
             return std::nullopt;
         }},
    };
    int hour = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own hour, so earlier cases' files and open handles do not affect it.
        const SystemTime first = At(2024, 3, 10, hour, 0, 10);
        const SystemTime next = At(2024, 3, 10, hour, 1, 10);
        ++hour;
        Receive(first, "03 +45.6,+23.4\r\n");
        std::optional<fs::path> oldCached, oldPlain;
        // The same change is made to both trees, so the plain store gives the expected bytes for
        // the cached one.
        oldCached = c.change(cached, HourFilePath(cached, first));
        oldPlain = c.change(plain, HourFilePath(plain, first));
        const std::string oldBytes = oldCached ? ReadFile(*oldCached) : "";
        Receive(next, "03 +50.0,+20.0\r\n");
        // The reading after the change must go to whatever file the name now leads to, with the
        // same result as the plain store.
        EXPECT_EQ(ReadFile(HourFilePath(cached, next)), ReadFile(HourFilePath(plain, next)));
        if (oldCached) {
            // The old file must match its bytes from just after the change, which shows that
            // nothing was written through a handle the cache still held.
            EXPECT_EQ(ReadFile(*oldCached), oldBytes);
            EXPECT_EQ(ReadFile(*oldCached), ReadFile(*oldPlain));
            // Removing a file that is not there does no harm, so all the cleanup calls run after
            // any case that has an old file.
            fs::remove(cached.parent_path() / "kept.cvs");
            fs::remove(plain.parent_path() / "kept.cvs");
            fs::remove_all(cached.parent_path() / "Moved");
            fs::remove_all(plain.parent_path() / "Moved");
        }
        last = {};
    }
}

TEST_F(CachedStoreTest, OpenFilesAreClosedOnRequest) {
    Receive(At(2024, 3, 10, 10, 0, 0), "03 +45.6,+23.4\r\n");
    Receive(At(2024, 3, 10, 11, 0, 0), "03 +45.6,+23.4\r\n");
    // Two hours stored means two hour files are held open.
    EXPECT_EQ(cache.OpenFiles(), 2u);
    cache.CloseAll();
    EXPECT_EQ(cache.OpenFiles(), 0u);
    // A file closed is opened again by name and its sums read back from its records.
    Receive(At(2024, 3, 10, 11, 0, 1), "03 +50.0,+20.0\r\n");
    EXPECT_EQ(Tree(cached), Tree(plain));

    // Idle files are let go between polls but keep their sums; a file in use stays open.
    cache.CloseIdle(std::chrono::hours(1));
    // The file was used moments ago, well within an hour, so it stays open.
    EXPECT_EQ(cache.OpenFiles(), 1u);
    // An idle limit of zero lets every file go.
    cache.CloseIdle(std::chrono::milliseconds(0));
    EXPECT_EQ(cache.OpenFiles(), 0u);
    Receive(At(2024, 3, 10, 11, 0, 2), "03 +40.0,+10.0\r\n");
    EXPECT_EQ(cache.OpenFiles(), 1u);
    EXPECT_EQ(Tree(cached), Tree(plain));
}

} // namespace
} // namespace hygro
