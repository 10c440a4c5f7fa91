/*
 * Tests ReadHistory, which walks the hour files under one sensor folder for a span of local time
 * and passes each record to a sink, returning Done, Stopped or Cancelled. Tests write hour files
 * with WriteHour as kHead followed by Rec lines, at the path test::HourPath builds from date and
 * hour. ReadAll collects each record's local text, UTC instant, offset and validity flags, and it
 * requires Done. The cases cover span ends and gaps, offsets through both Berlin clock changes and
 * in other zones, damaged files, sensor error values, progress, cancelling and stopping from the
 * sink.
 */
#include "report/history_reader.h"
#include "report_support.h"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hygro {
namespace {

using test::kHead;
using test::Rec;
using test::When;
using test::WriteHour;

// A record as "YYYY-MM-DD hh:mm:ss" with the fields a test looks at.
struct Seen {
    std::string local;
    std::time_t utc;
    int offset;
    bool humidityValid;
    bool temperatureValid;
};

// Formats the SystemTime fields zero-padded. 19 characters plus the terminator fit easily in 64
// bytes.
std::string LocalText(const SystemTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return text;
}

// The sink always returns true, so the whole span is read. A status other than Done is reported
// without aborting the test.
std::vector<Seen> ReadAll(const std::filesystem::path& folder, const LocalDateTime& from,
                          const LocalDateTime& to) {
    std::vector<Seen> out;
    EXPECT_EQ(ReadHistory(folder, from, to,
                          [&](const HistoryRecord& r) {
                              out.push_back({LocalText(r.local), r.utc, r.utcOffsetSeconds, r.humidityValid,
                                             r.temperatureValid});
                              return true;
                          }),
              ReadStatus::Done);
    return out;
}

std::vector<std::string> Times(const std::vector<Seen>& seen) {
    std::vector<std::string> out;
    for (const Seen& s : seen)
        out.push_back(s.local);
    return out;
}

// The TzGuard comes first, so Europe/Berlin holds for everything each test writes and reads under
// m_folder.
class HistoryReaderTest : public ::testing::Test {
  protected:
    test::TzGuard m_tz{"Europe/Berlin"};
    test::TempDir m_dir;
    std::filesystem::path m_folder = m_dir.path() / "s";
};

TEST_F(HistoryReaderTest, SpanAcrossHourDayMonthAndYearWithGaps) {
    // Several records fall outside the span used below: 22:59:59 and 23:29:59 are before the
    // start, and 2026-02-01 01:00 is after the end.
    WriteHour(m_folder, 2025, 12, 31, 22, kHead + Rec(59, 59, "01 +40.0,+20.0"));
    WriteHour(m_folder, 2025, 12, 31, 23,
              kHead + Rec(29, 59, "01 +40.0,+20.0") + Rec(30, 0, "01 +40.0,+20.0"));
    WriteHour(m_folder, 2026, 1, 1, 0, kHead + Rec(0, 0, "01 +40.0,+20.0"));
    // Gap of a month; the last hour of January and the first of February.
    WriteHour(m_folder, 2026, 1, 31, 23, kHead + Rec(59, 59, "01 +40.0,+20.0"));
    WriteHour(m_folder, 2026, 2, 1, 0, kHead + Rec(0, 0, "01 +40.0,+20.0") + Rec(10, 0, "01 +40.0,+20.0"));
    WriteHour(m_folder, 2026, 2, 1, 1, kHead + Rec(0, 0, "01 +40.0,+20.0"));
    // Folders that lead to nothing.
    std::filesystem::create_directories(m_folder / "2026" / "1" / "15");
    std::filesystem::create_directories(m_folder / "2026" / "3");

    EXPECT_EQ(Times(ReadAll(m_folder, When(2025, 12, 31, 23, 30), When(2026, 2, 1, 0, 10))),
              (std::vector<std::string>{"2025-12-31 23:30:00", "2026-01-01 00:00:00", "2026-01-31 23:59:59",
                                        "2026-02-01 00:00:00", "2026-02-01 00:10:00"}));
    // Both ends are included, to the second.
    EXPECT_EQ(Times(ReadAll(m_folder, When(2026, 1, 31, 23, 59, 59), When(2026, 1, 31, 23, 59, 59))),
              (std::vector<std::string>{"2026-01-31 23:59:59"}));
    // A start after the end gives no records, and the status is still Done.
    EXPECT_TRUE(ReadAll(m_folder, When(2026, 2, 1, 0, 10), When(2026, 2, 1, 0, 0)).empty());
    // A missing sensor folder also gives Done with no records.
    EXPECT_TRUE(ReadAll(m_dir.path() / "none", When(2020, 1, 1), When(2030, 1, 1)).empty());
    // Instants follow each other over the new year (UTC+1 all winter).
    const auto all = ReadAll(m_folder, When(2025, 1, 1), When(2026, 12, 31, 23, 59, 59));
    // Eight records are written in all, and a wide span returns each of them once.
    ASSERT_EQ(all.size(), 8u);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(all[i - 1].utc, all[i].utc) << all[i].local;
    EXPECT_EQ(all[0].utc, 1767218399); // 2025-12-31T21:59:59Z
}

TEST_F(HistoryReaderTest, OffsetsAcrossBothClockChanges) {
    // 2026-03-29: 02:00 CET becomes 03:00 CEST; 2026-10-25: 03:00 CEST becomes 02:00 CET.
    WriteHour(m_folder, 2026, 3, 29, 1, kHead + Rec(59, 59, "01 +40.0,+20.0"));
    WriteHour(m_folder, 2026, 3, 29, 2, kHead + Rec(30, 0, "01 +40.0,+20.0")); // no such hour on the clock
    WriteHour(m_folder, 2026, 3, 29, 3, kHead + Rec(0, 0, "01 +40.0,+20.0"));
    WriteHour(m_folder, 2026, 10, 25, 1, kHead + Rec(59, 59, "01 +40.0,+20.0"));
    // Within one file the time falls from 59:59 back to 00:00. That fall marks the repeated hour,
    // and an equal time that follows keeps the current pass.
    WriteHour(m_folder, 2026, 10, 25, 2,
              kHead + Rec(0, 0, "01 +40.0,+20.0") + Rec(59, 59, "01 +40.0,+20.0") +
                  Rec(0, 0, "01 +40.0,+20.0") + Rec(0, 0, "01 +40.0,+20.0") + Rec(59, 59, "01 +40.0,+20.0"));
    WriteHour(m_folder, 2026, 10, 25, 3, kHead + Rec(0, 0, "01 +40.0,+20.0"));

    struct Want {
        const char* local;
        std::time_t utc;
        int offset;
    };
    // The 02:30 record, in an hour the clock skips, gets a later instant than the 03:00 record
    // after it, so instants do not rise through the spring change.
    const Want want[] = {
        {"2026-03-29 01:59:59", 1774745999, 3600}, // 00:59:59Z
        {"2026-03-29 02:30:00", 1774747800, 3600}, // read with the offset before the change
        {"2026-03-29 03:00:00", 1774746000, 7200}, // 01:00:00Z
        {"2026-10-25 01:59:59", 1792886399, 7200}, // 23:59:59Z
        {"2026-10-25 02:00:00", 1792886400, 7200}, // first pass, 00:00Z
        {"2026-10-25 02:59:59", 1792889999, 7200},
        {"2026-10-25 02:00:00", 1792890000, 3600}, // minutes went back: second pass, 01:00Z
        {"2026-10-25 02:00:00", 1792890000, 3600}, // the same time again stays in it
        {"2026-10-25 02:59:59", 1792893599, 3600},
        {"2026-10-25 03:00:00", 1792893600, 3600},
    };
    const auto seen = ReadAll(m_folder, When(2026, 1, 1), When(2026, 12, 31, 23, 59, 59));
    ASSERT_EQ(seen.size(), std::size(want));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].local, want[i].local) << i;
        EXPECT_EQ(seen[i].utc, want[i].utc) << i;
        EXPECT_EQ(seen[i].offset, want[i].offset) << i;
    }
}

TEST_F(HistoryReaderTest, OffsetsOfOtherZones) {
    struct Case {
        const char* tz;
        std::time_t utc;
        int offset;
    };
    // 2026-07-01 12:00 local.
    const Case cases[] = {{"UTC", 1782907200, 0},
                          {"America/New_York", 1782921600, -4 * 3600},
                          {"Asia/Kolkata", 1782887400, 5 * 3600 + 1800},
                          {"Australia/Sydney", 1782871200, 10 * 3600}};
    WriteHour(m_folder, 2026, 7, 1, 12, kHead + Rec(0, 0, "01 +40.0,+20.0"));
    for (const Case& c : cases) {
        // Sets the zone for this case's read only. The same local noon file then gives a different
        // instant and offset in each zone.
        test::TzGuard tz(c.tz);
        const auto seen = ReadAll(m_folder, When(2026, 7, 1), When(2026, 7, 2));
        ASSERT_EQ(seen.size(), 1u) << c.tz;
        EXPECT_EQ(seen[0].utc, c.utc) << c.tz;
        EXPECT_EQ(seen[0].offset, c.offset) << c.tz;
    }
}

TEST_F(HistoryReaderTest, DamagedFilesGiveOnlyTheirRecords) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> times;
    };
    const std::string ok = Rec(1, 0, "01 +40.0,+20.0");
    // ok is 22 bytes. The torn copy keeps 21 of them, and the zero run is one record long. The
    // torn record, the zero run and the out-of-range times (minute 61, second 60) are dropped
    // while whole records around them are kept. A one-byte shift before the records, a cut head, a
    // lone byte-order mark or 500 bytes of x give no records at all.
    const Case cases[] = {
        {"empty", "", {}},
        {"byte-order mark only", "\xEF\xBB\xBF", {}},
        {"head cut off", kHead.substr(0, 20), {}},
        {"head only", kHead, {}},
        {"last record torn", kHead + ok + ok.substr(0, 21), {"00:01:00"}},
        {"record of zeros between",
         kHead + ok + std::string(22, '\0') + Rec(2, 0, "01 +40.0,+20.0"),
         {"00:01:00", "00:02:00"}},
        {"time out of range",
         kHead + "61:00 01 +40.0,+20.0\r\n" + "00:60 01 +40.0,+20.0\r\n" + ok,
         {"00:01:00"}},
        {"text shifted by a byte", kHead + " " + ok + ok, {}},
        {"garbage", kHead + std::string(500, 'x'), {}},
    };
    for (const Case& c : cases) {
        // Clears the folder so that each case reads only its own file.
        std::filesystem::remove_all(m_folder);
        WriteHour(m_folder, 2026, 5, 5, 0, c.bytes);
        std::vector<std::string> times;
        for (const Seen& s : ReadAll(m_folder, When(2026, 5, 5), When(2026, 5, 5, 23, 59, 59)))
            times.push_back(s.local.substr(11));
        EXPECT_EQ(times, c.times) << c.what;
    }
    // An hour "file" that is a folder is no file.
    std::filesystem::remove_all(m_folder);
    // A folder sits where the hour file would be, and the reader must pass over it.
    std::filesystem::create_directories(test::HourPath(m_folder, 2026, 5, 5, 0));
    EXPECT_TRUE(ReadAll(m_folder, When(2026, 5, 5), When(2026, 5, 6)).empty());
}

TEST_F(HistoryReaderTest, SensorErrorsAndUnreadableValuesAreInvalid) {
    struct Case {
        const char* reading;
        bool humidityValid;
        bool temperatureValid;
        double humidity;
        double temperature;
    };
    const double nan = std::nan("");
    // 99.9 flags the humidity invalid and 80.0 flags the temperature invalid, while 99.8, 79.9 and
    // -40.0 are valid. The value is kept even when its flag is false. A missing or unreadable
    // value becomes NaN and is invalid, and it leaves the other field's validity alone.
    const Case cases[] = {
        {"01 +45.6,-05.2", true, true, 45.6, -5.2},
        {"01 +99.9,+21.0", false, true, 99.9, 21.0},
        {"01 +45.0,+80.0", true, false, 45.0, 80.0},
        {"01 +99.9,+80.0", false, false, 99.9, 80.0},
        {"01", false, false, nan, nan},
        {"01 nan  ,+21.0", false, true, nan, 21.0},
        {"01 +45.0,+79.9", true, true, 45.0, 79.9},
        {"01 +99.8,-40.0", true, true, 99.8, -40.0},
    };
    std::string bytes = kHead;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        bytes += Rec(0, static_cast<int>(i), cases[i].reading);
    WriteHour(m_folder, 2026, 5, 5, 0, bytes);
    std::vector<HistoryRecord> seen;
    // The status is not checked here. The count check below catches a read that ended early.
    ReadHistory(m_folder, When(2026, 5, 5), When(2026, 5, 5, 1), [&](const HistoryRecord& r) {
        seen.push_back(r);
        return true;
    });
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(seen[i].humidityValid, c.humidityValid) << c.reading;
        EXPECT_EQ(seen[i].temperatureValid, c.temperatureValid) << c.reading;
        if (std::isnan(c.humidity))
            EXPECT_TRUE(std::isnan(seen[i].humidity)) << c.reading;
        else
            EXPECT_DOUBLE_EQ(seen[i].humidity, c.humidity) << c.reading;
        if (std::isnan(c.temperature))
            EXPECT_TRUE(std::isnan(seen[i].temperature)) << c.reading;
        else
            EXPECT_DOUBLE_EQ(seen[i].temperature, c.temperature) << c.reading;
    }
}

TEST_F(HistoryReaderTest, ProgressCancelAndStop) {
    // Three days of 24 hour files with two records each gives 144 records.
    for (int d = 1; d <= 3; ++d)
        for (int h = 0; h < 24; ++h)
            WriteHour(m_folder, 2026, 4, d, h,
                      kHead + Rec(0, 0, "01 +40.0,+20.0") + Rec(30, 0, "01 +40.0,+20.0"));

    // Progress rises to 1 and is heard only for the hours of days that exist, not for
    // every hour of a century.
    std::vector<double> progress;
    ReadControl control;
    control.progress = [&](double f) { progress.push_back(f); };
    int records = 0;
    EXPECT_EQ(ReadHistory(
                  m_folder, When(1990, 1, 1), When(2089, 12, 31, 23, 59, 59),
                  [&](const HistoryRecord&) {
                      ++records;
                      return true;
                  },
                  control),
              ReadStatus::Done);
    EXPECT_EQ(records, 144);
    // One report per hour file and one final report makes 73. Each must be higher than the last,
    // and the first must be above zero.
    ASSERT_EQ(progress.size(), 3u * 24 + 1);
    for (std::size_t i = 1; i < progress.size(); ++i)
        EXPECT_LT(progress[i - 1], progress[i]);
    EXPECT_GT(progress.front(), 0.0);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // Cancelled after the first hour file: nothing more is read.
    records = 0;
    control.progress = {};
    // Only two records are seen, though both are in the first file. So cancelling is checked
    // between hour files, not between the records of one file.
    control.cancelled = [&] { return records > 0; };
    EXPECT_EQ(ReadHistory(
                  m_folder, When(2026, 4, 1), When(2026, 4, 3, 23, 59, 59),
                  [&](const HistoryRecord&) {
                      ++records;
                      return true;
                  },
                  control),
              ReadStatus::Cancelled);
    EXPECT_EQ(records, 2);

    // The sink stops it.
    records = 0;
    // The sink returns false on its third call, so reading ends right there with Stopped, after
    // exactly three records.
    EXPECT_EQ(ReadHistory(m_folder, When(2026, 4, 1), When(2026, 4, 3, 23, 59, 59),
                          [&](const HistoryRecord&) { return ++records < 3; }),
              ReadStatus::Stopped);
    EXPECT_EQ(records, 3);
}

} // namespace
} // namespace hygro
