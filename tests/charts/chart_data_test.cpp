/*
 * Tests the chart data layer: the y and x axis specs per show mode, how the real-time axis scrolls
 * and clears as readings arrive, which live readings become points, and the loaders that turn a
 * sensor folder's hour, day, month and year files into humidity and temperature points. The
 * Station helper fills a folder through the same store and rollover calls used for live readings,
 * so loaders are checked against files as really written. Other tests write raw bytes to probe
 * damaged, cut, odd or fuzzed files. Each HistoryTest case gets a fresh temporary folder, and
 * cases that reuse it clear the sensor folder first. Real-time x values are fractions of a day,
 * and points are compared within 1e-9.
 */
#include "acq/history_files.h"
#include "charts/chart_data.h"
#include "support/station_files.h"
#include "support/temp_dir.h"
#include "util/file_opt.h"

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hygro {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::At;
using test::TempDir;
using test::WriteFile;

// Added back before rounding in Window, because each real-time axis minimum is expected to lie
// exactly this far below its first minute (see RealTimeWindowPerPollInterval).
constexpr double kOffset = 0.0000001;

// "HH:MM-HH:MM" of a real-time axis, read back from its x range.
std::string Window(const XAxisSpec& a) {
    // Turns a day fraction into clock text: 10:26 is 626 / 1440 days, which rounds back to 626
    // minutes and prints as 10:26. A maximum of exactly 1.0 day gives 1440 minutes and prints as
    // 24:00, which is why ranges end at 24:00 rather than 00:00.
    const auto hhmm = [](double days) {
        const long minutes = std::lround(days * 1440.0);
        char buf[48];
        std::snprintf(buf, sizeof buf, "%02ld:%02ld", minutes / 60, minutes % 60);
        return std::string(buf);
    };
    // Both ends get kOffset, so a minimum placed a hair below a minute boundary still rounds to
    // that minute and not to the one before.
    return hhmm(a.min + kOffset) + "-" + hhmm(a.max + kOffset);
}

void ExpectPoints(const std::vector<ChartPoint>& actual, const std::vector<ChartPoint>& expected) {
    // A failed ASSERT returns from this helper before the loop can index past the shorter vector;
    // the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // The tolerance lets values built by division, such as hour / 24 plus seconds / 86400,
        // match the loader's own arithmetic.
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << "point " << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << "point " << i;
    }
}

// One sensor folder written by the station's own history code, reading by reading.
class Station {
  public:
    explicit Station(fs::path folder) : m_folder(std::move(folder)) {}

    // Formats a reading as stored text, e.g. h 41.0 and t -5.2 give "03 +41.0,-05.2" followed by
    // CR LF; the sign is always printed and width 5 pads with a leading zero.
    void Receive(const SystemTime& poll, double h, double t) {
        char reading[32];
        std::snprintf(reading, sizeof reading, "03 %+05.1f,%+05.1f\r\n", h, t);
        StoreText(poll, reading);
    }
    // Stores the reading text as sent, whatever it holds, then rolls over.
    void StoreText(const SystemTime& poll, const std::string& reading) {
        // The hour file is picked from the poll time alone, so a reading dated on another day or
        // hour lands in that day's and hour's file.
        const fs::path file = HourFilePath(m_folder, poll);
        // The ASSERT makes the calling test stop here if the file cannot be made ready.
        ASSERT_EQ(CheckAndCreateUnicodeFile(file), 1);
        // The loaders read each point's time within the hour back from this minute and second,
        // e.g. a poll at 14:30:00 loads at TimeOfDayX(14, 30, 0).
        SaveComRevData(reading.data(), static_cast<std::uint32_t>(reading.size()), file, poll.wMinute,
                       poll.wSecond);
        // The rollover check compares the previous poll with the new one, so it has to run before
        // m_last is replaced; a day, month or year boundary between them is what writes the
        // average files AveragesWrittenAtRolloverAreShown reads.
        CheckNeedSaveAvg(m_folder, m_last.wYear, m_last.wMonth, m_last.wDay, m_last.wHour, m_last.wMinute,
                         m_last.wSecond, poll);
        m_last = poll;
    }
    // Readings every `step` seconds from `from` up to but excluding `to` (same day),
    // with humidity 40.0 + minute / 10 so each minute is told apart.
    void Every(const SystemTime& from, const SystemTime& to, int step) {
        // Seconds since midnight; `to` may be hour 24 to mean the end of the day, giving 86400, as
        // FiveMinuteWindow uses.
        const int end = to.wHour * 3600 + to.wMinute * 60 + to.wSecond;
        // E.g. 10:20:00 to 11:10:00 every 30 s gives 100 readings, the last at 11:09:30.
        for (int s = from.wHour * 3600 + from.wMinute * 60 + from.wSecond; s < end; s += step) {
            const int minute = s / 60 % 60;
            // Minute 26 gives humidity 42.6; the same minute of the next hour gives the same
            // value, since only the minute within the hour is used.
            Receive(At(from.wYear, from.wMonth, from.wDay, s / 3600, minute, s % 60), 40.0 + minute / 10.0,
                    20.0);
        }
    }
    const fs::path& folder() const { return m_folder; }

  private:
    fs::path m_folder;
    // Time of the previous stored reading, handed to the rollover check with the next one.
    SystemTime m_last;
};

// ---------------------------------------------------------------------------------
// Axes

TEST(ChartAxes, PanesAndYAxes) {
    // Both y axes are fixed values: humidity 0 to 100 with steps 20 and 5, temperature -40 to 80
    // with steps 20 and 5.
    const YAxisSpec h = HumidityAxis();
    EXPECT_EQ(h.paneTitle, "Humidity");
    EXPECT_EQ(h.title, "Humidity(unit\xEF\xBC\x9A%)");
    // Comparing the four numbers as one vector prints all of them when any one differs.
    EXPECT_EQ(std::vector<double>({h.min, h.max, h.majorStep, h.minorStep}),
              std::vector<double>({0, 100, 20, 5}));
    const YAxisSpec t = TemperatureAxis();
    EXPECT_EQ(t.paneTitle, "Temperature");
    EXPECT_EQ(t.title, "Temperature(unit\xEF\xBC\x9A\xE2\x84\x83)");
    EXPECT_EQ(std::vector<double>({t.min, t.max, t.majorStep, t.minorStep}),
              std::vector<double>({-40, 80, 20, 5}));
}

// Each history mode expects one fixed axis that is not a date axis; 6 and -1 lie outside the named
// modes and are expected to get the hour-mode axis.
TEST(ChartAxes, HistoryModes) {
    struct Case {
        int mode;
        XAxisSpec axis;
    };
    const Case cases[] = {
        {kShowModeHour, {false, "Time(unit:1 Minute)", 0, 60, 10, 5}},
        {kShowModeDay, {false, "Time(unit:1 Hour)", 0, 24, 4, 2}},
        {kShowModeMonth, {false, "Time(unit:1 Day)", 0, 32, 8, 2}},
        {kShowModeYear, {false, "Time(unit:1 Month)", 0, 12, 4, 2}},
        {kShowModeTenYears, {false, "Time(unit:1 Year)", 0, 10, 2, 1}},
        {6, {false, "Time(unit:1 Minute)", 0, 60, 10, 5}},
        {-1, {false, "Time(unit:1 Minute)", 0, 60, 10, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // The period start and the poll interval play no part outside real time.
        EXPECT_EQ(XAxisForShowMode(c.mode, 10, At(2024, 3, 10, 15, 42, 7)), c.axis);
        EXPECT_EQ(XAxisForShowMode(c.mode, 3600, SystemTime{}), c.axis);
    }
}

// The poll interval picks the window: under 60 s five minutes, 60 to 599 s one hour, 600 to 1799 s
// twelve hours, 1800 s and more a whole day, with 0 counted as five minutes.
TEST(ChartAxes, RealTimeWindowPerPollInterval) {
    struct Case {
        int poll;
        int hour, minute;
        RealTimeWindow window;
        std::string range;
        double majorSeconds, minorSeconds;
    };
    // A five-minute window starts at the start minute but is pulled back so it ends at 24:00 at
    // most (23:55); a one-hour window starts at the start hour; a twelve-hour one starts at the
    // start hour but no later than 12:00, so 15:00 gives 12:00-24:00 and 05:00 gives 05:00-17:00.
    const Case cases[] = {
        {10, 10, 26, RealTimeWindow::FiveMinutes, "10:26-10:31", 60, 20},
        {59, 23, 55, RealTimeWindow::FiveMinutes, "23:55-24:00", 60, 20},
        {0, 0, 0, RealTimeWindow::FiveMinutes, "00:00-00:05", 60, 20},
        {60, 10, 26, RealTimeWindow::OneHour, "10:00-11:00", 12 * 60, 4 * 60},
        {599, 23, 59, RealTimeWindow::OneHour, "23:00-24:00", 12 * 60, 4 * 60},
        {600, 5, 30, RealTimeWindow::TwelveHours, "05:00-17:00", 2 * 3600, 30 * 60},
        {1200, 15, 0, RealTimeWindow::TwelveHours, "12:00-24:00", 2 * 3600, 30 * 60},
        {1200, 5, 0, RealTimeWindow::TwelveHours, "05:00-17:00", 2 * 3600, 30 * 60},
        {1799, 12, 0, RealTimeWindow::TwelveHours, "12:00-24:00", 2 * 3600, 30 * 60},
        {1800, 15, 0, RealTimeWindow::Day, "00:00-24:00", 4 * 3600, 3600},
        {86400, 0, 0, RealTimeWindow::Day, "00:00-24:00", 4 * 3600, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.poll << " s at " << c.hour << ":" << c.minute);
        // Seconds of the start never count.
        const SystemTime start = At(2024, 3, 10, c.hour, c.minute, 42);
        EXPECT_EQ(WindowForPollInterval(c.poll), c.window);
        const XAxisSpec a = XAxisForShowMode(kShowModeRealTime, c.poll, start);
        EXPECT_TRUE(a.dateAxis);
        EXPECT_EQ(a.title, "Time(unit:Minute)");
        EXPECT_EQ(Window(a), c.range);
        // Every minimum sits a hair before its first minute.
        const double first = TimeOfDayX(std::stoi(c.range.substr(0, 2)), std::stoi(c.range.substr(3, 2)), 0);
        EXPECT_NEAR(a.min, first - kOffset, 1e-13);
        // Steps are in days: 60 s is 60 / 86400, about 0.000694.
        EXPECT_NEAR(a.majorStep, c.majorSeconds / 86400.0, 1e-15);
        EXPECT_NEAR(a.minorStep, c.minorSeconds / 86400.0, 1e-15);
        // A RealTimeAxis built from the same poll and start must report the identical axis the
        // free function gives.
        EXPECT_EQ(RealTimeAxis(c.poll, start).Axis(), a);
    }
}

// ---------------------------------------------------------------------------------
// Scrolling the real-time window

struct Step {
    // Time of the reading fed to OnReading.
    SystemTime t;
    std::string range; // window after the reading
    // Whether the reading is expected to make the chart drop every point it holds.
    bool clear;
    // Whether the axis range is expected to change with this reading.
    bool moved;
};

struct ScrollCase {
    const char* name;
    int poll;
    SystemTime start;
    std::vector<Step> steps;
};

// All steps go through one RealTimeAxis in order, so each expectation depends on the state the
// earlier readings left.
void ExpectScroll(const ScrollCase& c) {
    SCOPED_TRACE(c.name);
    RealTimeAxis axis(c.poll, c.start);
    for (const auto& s : c.steps) {
        SCOPED_TRACE(testing::Message()
                     << s.t.wDay << " " << s.t.wHour << ":" << s.t.wMinute << ":" << s.t.wSecond);
        const RealTimeAxis::Change change = axis.OnReading(s.t);
        EXPECT_EQ(Window(axis.Axis()), s.range);
        EXPECT_EQ(change.clearAll, s.clear);
        EXPECT_EQ(change.axisChanged, s.moved);
        // In every step the start has no seconds and the axis is exactly what XAxisForShowMode
        // gives for that start, so the whole window follows from Start().
        EXPECT_EQ(axis.Start().wSecond, 0);
        EXPECT_EQ(axis.Axis(), XAxisForShowMode(kShowModeRealTime, c.poll, axis.Start()));
    }
}

TEST(RealTimeScroll, WindowFollowsReadings) {
    // In five-minute windows a reading at or past the window's end moves it to end one minute
    // after the reading's minute: 10:05:00 in 10:00-10:05 gives 10:01-10:06, and 13:01 after a gap
    // of hours gives 12:57-13:02. A reading still inside, like 10:04:30, leaves the window alone.
    const ScrollCase cases[] = {
        {"30 s: the fifth minute moves the window by one",
         30,
         At(2024, 3, 10, 10, 0, 0),
         {{At(2024, 3, 10, 10, 0, 0), "10:00-10:05", false, false},
          {At(2024, 3, 10, 10, 0, 30), "10:00-10:05", false, false},
          {At(2024, 3, 10, 10, 4, 30), "10:00-10:05", false, false},
          {At(2024, 3, 10, 10, 5, 0), "10:01-10:06", false, true},
          {At(2024, 3, 10, 10, 5, 30), "10:01-10:06", false, false},
          {At(2024, 3, 10, 10, 6, 0), "10:02-10:07", false, true}}},
        {"30 s from 23:58: held at 23:55, restarted after midnight",
         30,
         At(2024, 3, 10, 23, 58, 0),
         {{At(2024, 3, 10, 23, 58, 30), "23:55-24:00", false, true},
          {At(2024, 3, 10, 23, 59, 30), "23:55-24:00", false, false},
          {At(2024, 3, 11, 0, 0, 10), "00:00-00:05", true, true},
          {At(2024, 3, 11, 0, 4, 40), "00:00-00:05", false, false},
          {At(2024, 3, 11, 0, 5, 10), "00:01-00:06", false, true}}},
        {"5 minutes across the hour borrows the hour",
         10,
         At(2024, 3, 10, 10, 58, 0),
         {{At(2024, 3, 10, 11, 2, 50), "10:58-11:03", false, false},
          {At(2024, 3, 10, 11, 3, 0), "10:59-11:04", false, true},
          {At(2024, 3, 10, 13, 1, 0), "12:57-13:02", false, true},
          {At(2024, 3, 10, 13, 30, 0), "13:26-13:31", false, true}}},
        {"5 minutes: a new year is a new date",
         10,
         At(2024, 12, 31, 23, 57, 0),
         {{At(2025, 1, 1, 0, 0, 20), "00:00-00:05", true, true}}},
        {"5 minutes: same time of day on another date still clears",
         10,
         At(2024, 3, 10, 10, 0, 0),
         {{At(2024, 3, 11, 10, 0, 20), "10:00-10:05", true, false}}},
        {"5 minutes: a clock set back within the day does not cross it",
         10,
         At(2024, 3, 10, 10, 0, 0),
         {{At(2024, 3, 10, 9, 59, 0), "09:55-10:00", false, true},
          {At(2024, 3, 10, 0, 2, 0), "00:00-00:05", false, true}}},
        {"300 s: hour steps, midnight clears",
         300,
         At(2024, 3, 10, 10, 0, 0),
         {{At(2024, 3, 10, 10, 55, 0), "10:00-11:00", false, false},
          {At(2024, 3, 10, 11, 2, 0), "11:00-12:00", false, true},
          {At(2024, 3, 10, 23, 57, 0), "23:00-24:00", false, true},
          {At(2024, 3, 11, 0, 2, 0), "00:00-01:00", true, true},
          {At(2024, 3, 11, 0, 7, 0), "00:00-01:00", false, false},
          {At(2024, 3, 11, 1, 2, 0), "01:00-02:00", false, true}}},
        {"1200 s from 15:00: 12 hours, midnight clears, noon moves on",
         1200,
         At(2024, 3, 10, 15, 0, 0),
         {{At(2024, 3, 10, 23, 40, 0), "12:00-24:00", false, false},
          {At(2024, 3, 11, 0, 0, 0), "00:00-12:00", true, true},
          {At(2024, 3, 11, 11, 40, 0), "00:00-12:00", false, false},
          {At(2024, 3, 11, 12, 0, 0), "12:00-24:00", false, true}}},
        {"1200 s from 05:00: the move is held at 12:00",
         1200,
         At(2024, 3, 10, 5, 0, 0),
         {{At(2024, 3, 10, 16, 40, 0), "05:00-17:00", false, false},
          {At(2024, 3, 10, 17, 20, 0), "12:00-24:00", false, true}}},
        {"3600 s over two midnights",
         3600,
         At(2024, 3, 10, 22, 0, 0),
         {{At(2024, 3, 10, 23, 0, 0), "00:00-24:00", false, false},
          {At(2024, 3, 11, 0, 0, 0), "00:00-24:00", true, false},
          {At(2024, 3, 11, 1, 0, 0), "00:00-24:00", false, false},
          {At(2024, 3, 11, 23, 0, 0), "00:00-24:00", false, false},
          {At(2024, 3, 12, 0, 0, 0), "00:00-24:00", true, false},
          {At(2024, 3, 12, 0, 0, 0), "00:00-24:00", false, false}}},
    };
    // In the last 3600 s case the midnight reading of the 12th comes twice; only the first of the
    // two clears.
    for (const auto& c : cases)
        ExpectScroll(c);
}

// Yesterday's curves go with the first reading of another date, whether or not one came
// in hour 0; one that comes in a later hour is on the new day's axis at once.
TEST(RealTimeScroll, NewDayIsAnotherDate) {
    // A clear comes with each reading whose date differs from the previous one, in either
    // direction, and the window then follows that reading's time: 01:10 after a gap gives
    // 01:10-01:15 for five minutes and 01:00-02:00 for one hour. A day window, or a twelve-hour
    // window already in the right half, clears without moving.
    const ScrollCase cases[] = {
        {"5 minutes: gap over midnight",
         30,
         At(2024, 3, 10, 23, 38, 0),
         {{At(2024, 3, 10, 23, 40, 0), "23:38-23:43", false, false},
          {At(2024, 3, 11, 1, 10, 0), "01:10-01:15", true, true},
          {At(2024, 3, 11, 1, 11, 0), "01:10-01:15", false, false}}},
        {"5 minutes: exactly midnight",
         30,
         At(2024, 3, 10, 23, 58, 0),
         {{At(2024, 3, 10, 23, 59, 30), "23:55-24:00", false, true},
          {At(2024, 3, 11, 0, 0, 0), "00:00-00:05", true, true}}},
        {"1 hour: gap over midnight",
         300,
         At(2024, 3, 10, 23, 0, 0),
         {{At(2024, 3, 10, 23, 40, 0), "23:00-24:00", false, false},
          {At(2024, 3, 11, 1, 10, 0), "01:00-02:00", true, true},
          {At(2024, 3, 11, 1, 15, 0), "01:00-02:00", false, false},
          {At(2024, 3, 11, 2, 0, 0), "02:00-03:00", false, true}}},
        {"1 hour: exactly midnight",
         300,
         At(2024, 3, 10, 23, 0, 0),
         {{At(2024, 3, 10, 23, 55, 0), "23:00-24:00", false, false},
          {At(2024, 3, 11, 0, 0, 0), "00:00-01:00", true, true},
          {At(2024, 3, 11, 0, 5, 0), "00:00-01:00", false, false}}},
        {"1 hour: across a month and a year",
         300,
         At(2024, 12, 31, 23, 30, 0),
         {{At(2025, 1, 1, 2, 0, 0), "02:00-03:00", true, true}}},
        {"1 hour: no date change, even in hour 0 after a clock set back",
         300,
         At(2024, 3, 10, 0, 5, 0),
         {{At(2024, 3, 10, 0, 10, 0), "00:00-01:00", false, false},
          {At(2024, 3, 10, 10, 0, 0), "10:00-11:00", false, true},
          {At(2024, 3, 10, 0, 30, 0), "10:00-11:00", false, false}}},
        {"1 hour: a clock set back to the day before",
         300,
         At(2024, 3, 11, 10, 0, 0),
         {{At(2024, 3, 10, 23, 50, 0), "23:00-24:00", true, true},
          {At(2024, 3, 11, 0, 5, 0), "00:00-01:00", true, true}}},
        {"12 hours: gap over midnight",
         1200,
         At(2024, 3, 10, 15, 0, 0),
         {{At(2024, 3, 10, 23, 40, 0), "12:00-24:00", false, false},
          {At(2024, 3, 11, 1, 10, 0), "00:00-12:00", true, true}}},
        {"12 hours: off until the afternoon",
         1200,
         At(2024, 3, 10, 15, 0, 0),
         {{At(2024, 3, 11, 14, 0, 0), "12:00-24:00", true, false},
          {At(2024, 3, 11, 15, 0, 0), "12:00-24:00", false, false}}},
        {"12 hours: exactly midnight",
         1200,
         At(2024, 3, 10, 15, 0, 0),
         {{At(2024, 3, 11, 0, 0, 0), "00:00-12:00", true, true}}},
        {"12 hours: no date change",
         1200,
         At(2024, 3, 10, 0, 0, 0),
         {{At(2024, 3, 10, 0, 20, 0), "00:00-12:00", false, false},
          {At(2024, 3, 10, 11, 40, 0), "00:00-12:00", false, false}}},
        {"12 hours: a clock set back to the day before",
         1200,
         At(2024, 3, 11, 10, 0, 0),
         {{At(2024, 3, 10, 20, 0, 0), "12:00-24:00", true, true}}},
        {"day: gap over midnight",
         3600,
         At(2024, 3, 10, 22, 0, 0),
         {{At(2024, 3, 10, 23, 0, 0), "00:00-24:00", false, false},
          {At(2024, 3, 11, 1, 0, 0), "00:00-24:00", true, false},
          {At(2024, 3, 11, 2, 0, 0), "00:00-24:00", false, false}}},
        {"day: exactly midnight",
         3600,
         At(2024, 3, 10, 23, 0, 0),
         {{At(2024, 3, 11, 0, 0, 0), "00:00-24:00", true, false}}},
        {"day: no date change from midnight to midnight",
         3600,
         At(2024, 3, 10, 0, 0, 0),
         {{At(2024, 3, 10, 0, 0, 0), "00:00-24:00", false, false},
          {At(2024, 3, 10, 12, 0, 0), "00:00-24:00", false, false},
          {At(2024, 3, 10, 23, 59, 59), "00:00-24:00", false, false}}},
        {"day: a clock set back to the day before",
         3600,
         At(2024, 3, 11, 10, 0, 0),
         {{At(2024, 3, 10, 23, 0, 0), "00:00-24:00", true, false}}},
    };
    for (const auto& c : cases)
        ExpectScroll(c);
}

// The table view has no axis: its points only need to know their day.
TEST(LiveDay, AnyOtherDateIsANewDay) {
    struct Step {
        SystemTime t;
        bool newDay;
    };
    // The cases show whole dates being compared, year, month and day, and not the hour, so hour 0
    // of a date already seen is no new day.
    LiveDay day;
    const Step steps[] = {
        {At(2024, 3, 10, 23, 40, 0), false}, // the first reading only sets the day
        {At(2024, 3, 10, 23, 50, 0), false},
        {At(2024, 3, 11, 1, 10, 0), true}, // over midnight without a reading in hour 0
        {At(2024, 3, 11, 0, 0, 0), false}, // hour 0 of the same date
        {At(2024, 3, 11, 23, 59, 59), false},
        {At(2024, 3, 10, 12, 0, 0), true}, // clock set back
        {At(2024, 4, 10, 12, 0, 0), true}, // same day of another month
        {At(2025, 4, 10, 12, 0, 0), true}, // and of another year
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.t.wYear << "-" << s.t.wMonth << "-" << s.t.wDay << " "
                                        << s.t.wHour << ":" << s.t.wMinute);
        EXPECT_EQ(day.NewDay(s.t), s.newDay);
    }
    day.Reset();
    EXPECT_FALSE(day.NewDay(At(2020, 1, 1, 0, 0, 0))) << "after a reset the first reading sets the day";
    // After the reset set the day to 2020-01-01, the next date is a new day again.
    EXPECT_TRUE(day.NewDay(At(2020, 1, 2, 0, 0, 0)));
}

// Humidity counts up to 99.8 and temperature up to 79.9, so 99.9 % and 80.0 degrees are dropped,
// as are NaN and infinities; each quantity is judged alone, so one bad value keeps the other's
// point.
TEST(LivePoints, OnlyValidValuesBecomePoints) {
    struct Case {
        double h, t;
        bool hum, tem;
    };
    const Case cases[] = {
        {45.6, -5.2, true, true},
        {99.8, 79.9, true, true},
        {99.9, 21.3, false, true},
        {45.6, 80.0, true, false},
        {NAN, 21.3, false, true},
        {45.6, NAN, true, false},
        {INFINITY, -INFINITY, false, false},
    };
    const SystemTime poll = At(2024, 3, 10, 14, 7, 30);
    // Both series share this x, the poll's time of day in days: 50850 / 86400, about 0.5885.
    const double x = TimeOfDayX(14, 7, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << "," << c.t);
        const SensorPoints p = LivePoints(poll, c.h, c.t);
        using Points = std::vector<ChartPoint>;
        const Points humidity = c.hum ? Points{{x, c.h}} : Points{};
        const Points temperature = c.tem ? Points{{x, c.t}} : Points{};
        EXPECT_EQ(p.humidity, humidity);
        EXPECT_EQ(p.temperature, temperature);
    }
}

// ---------------------------------------------------------------------------------
// Loaders over files the station wrote

class HistoryTest : public ::testing::Test {
  protected:
    // Each test gets its own temporary directory; the station writes into its Lab sensor folder.
    TempDir dir;
    Station station{dir / "Lab"};
    const fs::path& folder() const { return station.folder(); }
};

// The real-time loader reads the start hour's file from the start minute on, ignoring the start's
// seconds, then the whole next hour's file; the 16:00 reading two hours on is not read.
TEST_F(HistoryTest, RealTimeReadsStartHourFromStartMinuteAndNextHour) {
    station.Receive(At(2024, 3, 10, 14, 29, 59), 30.0, 10.0); // before the start minute
    station.Receive(At(2024, 3, 10, 14, 30, 0), 41.0, 21.0);
    station.Receive(At(2024, 3, 10, 14, 45, 10), 99.9, 22.0);
    station.Receive(At(2024, 3, 10, 15, 0, 5), 43.0, 80.0);
    station.Receive(At(2024, 3, 10, 16, 0, 0), 44.0, 24.0); // two hours on

    const SensorPoints p = LoadRealTimePoints(folder(), At(2024, 3, 10, 14, 30, 45));
    // 14:45:10 keeps its temperature despite humidity 99.9, and 15:00:05 keeps its humidity
    // despite temperature 80.0.
    ExpectPoints(p.humidity, {{TimeOfDayX(14, 30, 0), 41.0}, {TimeOfDayX(15, 0, 5), 43.0}});
    ExpectPoints(p.temperature, {{TimeOfDayX(14, 30, 0), 21.0}, {TimeOfDayX(14, 45, 10), 22.0}});
}

// Each decoy is the path an hour plus one without calendar carry would name, such as hour 24 of
// the same day, April 31 or month 13; only a correct step finds the 41.0 reading. 2024 is a leap
// year, 2023 and 2100 are not (2100 is divisible by 100 but not by 400).
TEST_F(HistoryTest, RealTimeNextHourIsCalendarArithmetic) {
    struct Case {
        SystemTime start;
        SystemTime next;  // where the next hour's file is
        SystemTime decoy; // where a naive next hour would look
    };
    const Case cases[] = {
        {At(2024, 3, 10, 22, 10, 0), At(2024, 3, 10, 23, 0, 1), At(2024, 3, 11, 23, 0, 1)},
        {At(2024, 3, 10, 23, 10, 0), At(2024, 3, 11, 0, 0, 1), At(2024, 3, 10, 24, 0, 1)},
        {At(2024, 4, 30, 23, 10, 0), At(2024, 5, 1, 0, 0, 1), At(2024, 4, 31, 0, 0, 1)},
        {At(2024, 2, 28, 23, 10, 0), At(2024, 2, 29, 0, 0, 1), At(2024, 3, 1, 0, 0, 1)},
        {At(2023, 2, 28, 23, 10, 0), At(2023, 3, 1, 0, 0, 1), At(2023, 2, 29, 0, 0, 1)},
        {At(2100, 2, 28, 23, 10, 0), At(2100, 3, 1, 0, 0, 1), At(2100, 2, 29, 0, 0, 1)},
        {At(2024, 12, 31, 23, 10, 0), At(2025, 1, 1, 0, 0, 1), At(2024, 13, 1, 0, 0, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start.wYear << "-" << c.start.wMonth << "-" << c.start.wDay);
        // Clearing the folder and using a fresh Station keep the readings and rollover history of
        // earlier cases out.
        fs::remove_all(folder());
        Station s(folder());
        s.Receive(c.start, 40.0, 20.0);
        s.Receive(c.next, 41.0, 21.0);
        // A loader that read the decoy file would add a 42.0 point, and the size check would then
        // fail.
        s.Receive(c.decoy, 42.0, 22.0);
        const SensorPoints p = LoadRealTimePoints(folder(), c.start);
        // The date part of a real-time x is always 0, also after midnight.
        ExpectPoints(p.humidity, {{TimeOfDayX(c.start.wHour, c.start.wMinute, 0), 40.0},
                                  {TimeOfDayX(c.next.wHour, 0, 1), 41.0}});
    }
}

struct HourCase {
    const char* name;
    std::vector<std::pair<int, std::string>> records; // second of the hour, reading text
    std::vector<ChartPoint> humidity;
    std::vector<ChartPoint> temperature;
};

// Hour mode gives one point per minute at x = minute, judged on the minute's first and last valid
// value: last above first shows the maximum, last below first the minimum, equal the mean. So
// 45.0, 44.0, 44.5 ends lower and shows 44.0, while 40.0, 40.3, 40.0 ends level and shows the mean
// 40.1.
TEST_F(HistoryTest, HourModeOnePointPerMinute) {
    // Second of the hour from minute and second, e.g. ms(15, 35) is 935.
    const auto ms = [](int m, int s) { return m * 60 + s; };
    const HourCase cases[] = {
        {"rising minute shows its maximum, a steady one its mean",
         {{ms(15, 5), "03 +40.0,+20.0"}, {ms(15, 35), "03 +41.0,+20.0"}},
         {{15, 41.0}},
         {{15, 20.0}}},
        {"falling minute shows its minimum",
         {{ms(3, 0), "03 +45.0,+22.0"}, {ms(3, 20), "03 +44.0,+21.5"}, {ms(3, 40), "03 +44.5,+21.0"}},
         {{3, 44.0}},
         {{3, 21.0}}},
        {"up and back down is steady: the mean",
         {{ms(7, 0), "03 +40.0,+20.0"}, {ms(7, 20), "03 +40.3,+20.3"}, {ms(7, 40), "03 +40.0,+20.0"}},
         {{7, 40.1}},
         {{7, 20.1}}},
        {"invalid values are neither counted nor part of the trend",
         {{ms(9, 0), "03 +40.0,+20.0"}, {ms(9, 20), "03 +99.9,+80.0"}, {ms(9, 40), "03 +41.0,+21.0"}},
         {{9, 41.0}},
         {{9, 21.0}}},
        {"a quantity without valid values in a minute gives no point",
         {{ms(0, 0), "03 +99.9,+20.0"}, {ms(0, 30), "03 +99.9,+21.0"}, {ms(1, 0), "03 +50.0,+85.0"}},
         {{1, 50.0}},
         {{0, 21.0}}},
        {"minutes apart, the last one closed at the end",
         {{ms(0, 0), "03 +40.0,+20.0"},
          {ms(2, 0), "03 +42.0,+22.0"},
          {ms(59, 0), "03 +43.0,-05.0"},
          {ms(59, 59), "03 +42.5,-05.5"}},
         {{0, 40.0}, {2, 42.0}, {59, 42.5}},
         {{0, 20.0}, {2, 22.0}, {59, -5.5}}},
        {"an unreadable record does not split or end the minute",
         {{ms(4, 0), "03 +40.0,+20.0"}, {ms(4, 10), "03 +4x.0,+2@.0"}, {ms(4, 20), "03 +41.0,+20.0"}},
         {{4, 41.0}},
         {{4, 20.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        Station s(folder());
        // Stored in list order within hour 10 of one day; minute and second come from the second
        // of the hour.
        for (const auto& [second, text] : c.records)
            s.StoreText(At(2024, 3, 10, 10, second / 60, second % 60), text);
        const SensorPoints p = LoadHistoryPoints(folder(), kShowModeHour, At(2024, 3, 10, 10, 0, 0));
        ExpectPoints(p.humidity, c.humidity);
        ExpectPoints(p.temperature, c.temperature);
    }
}

// Day mode takes one point per hour from the average line at the head of each hour file, x being
// the hour; the 5:00 and 5:30 readings average to 40.5 and 20.5. Each field of a head is judged
// alone, so hours 7 and 10 give only a temperature.
TEST_F(HistoryTest, DayModeReadsEachHourHead) {
    station.Receive(At(2024, 3, 10, 0, 5, 7), 40.0, 20.0);
    station.Receive(At(2024, 3, 10, 5, 0, 0), 40.0, 20.0);
    station.Receive(At(2024, 3, 10, 5, 30, 0), 41.0, 21.0);
    station.Receive(At(2024, 3, 10, 7, 0, 0), 99.9, -5.2); // first reading invalid: the head keeps it
    station.Receive(At(2024, 3, 10, 23, 59, 59), 55.5, 80.0);
    // Hours 9, 10 and 11 are written by hand with damaged heads.
    const fs::path day = folder() / "2024" / "3" / "10";
    WriteFile(day / "9.cvs", std::string("Count=0001,0001\r\nAverg=+40.0,+20.0\r").substr(0, 35));
    // The s literal keeps the NUL, so substr holds all 36 bytes; the NUL inside the humidity
    // leaves only the temperature 20.0 for hour 10.
    WriteFile(day / "10.cvs", "Count=0001,0001\r\nAverg=+4\0.0,+20.0\r\n"s.substr(0, 36));
    // Two bytes and no head: hour 11 gives nothing.
    WriteFile(day / "11.cvs", "\xFF\xFE");

    const SensorPoints p = LoadHistoryPoints(folder(), kShowModeDay, At(2024, 3, 10, 13, 14, 15));
    ExpectPoints(p.humidity, {{0, 40.0}, {5, 40.5}, {23, 55.5}});
    ExpectPoints(p.temperature, {{0, 20.0}, {5, 20.5}, {7, -5.2}, {10, 20.0}});
}

// The 2023-12-31 reading closes the 30th and the 2024-01-01 reading closes the 31st, December and
// 2023; December's temperature is then the mean of 20 and 22, 21.0, and 2023's humidity the mean
// of 40 and 50, 45.0.
TEST_F(HistoryTest, AveragesWrittenAtRolloverAreShown) {
    station.Receive(At(2023, 12, 30, 10, 5, 7), 40.0, 20.0);
    station.Receive(At(2023, 12, 31, 10, 5, 7), 50.0, 22.0);
    station.Receive(At(2024, 1, 1, 10, 5, 7), 60.0, 24.0); // writes day, month and year averages

    ExpectPoints(LoadMonthPoints(folder(), 2023, 12).humidity, {{30, 40.0}, {31, 50.0}});
    ExpectPoints(LoadYearPoints(folder(), 2023).temperature, {{12, 21.0}});
    // Ten-year x is the year minus the first year asked for: 2023 from 2023 is 0, from 2014 it is
    // 9; from 2024 nothing, as no 2024 year average has been written.
    ExpectPoints(LoadTenYearPoints(folder(), 2023).humidity, {{0, 45.0}});
    ExpectPoints(LoadTenYearPoints(folder(), 2014).humidity, {{9, 45.0}});
    EXPECT_TRUE(LoadTenYearPoints(folder(), 2024).humidity.empty());
}

struct AvgCase {
    const char* name;
    int mode;
    std::vector<std::pair<std::string, std::string>> files; // path below the sensor folder, content
    std::vector<ChartPoint> humidity;
    std::vector<ChartPoint> temperature;
};

// Month mode reads day folders 1 to 31 of the period's month whatever the month's length, so
// February 31 is read, while day 32, other months and the month's own file are not. Year mode
// reads months 1 to 12 likewise; ten-year mode reads the period's year and the nine after it, so
// 2024 is x 0 and 2033 x 9.
TEST_F(HistoryTest, AverageModes) {
    const AvgCase cases[] = {
        {"month: days 1-31, 99.9 % and 80 degrees left out",
         kShowModeMonth,
         {{"2024/2/1/Avg.cvs", "Averg=+45.0,+20.0"},
          {"2024/2/5/Avg.cvs", "Averg=+99.9,+79.9"},
          {"2024/2/6/Avg.cvs", "Averg=+99.8,+80.0"},
          {"2024/2/7/Avg.cvs", "Averg=+99.9,+80.0"}, // a day without a valid reading
          {"2024/2/31/Avg.cvs", "Averg=+35.0,-40.0"},
          {"2024/2/32/Avg.cvs", "Averg=+35.0,+20.0"},
          {"2024/3/2/Avg.cvs", "Averg=+35.0,+20.0"},
          {"2024/2/Avg.cvs", "Averg=+35.0,+20.0"}},
         {{1, 45.0}, {6, 99.8}, {31, 35.0}},
         {{1, 20.0}, {5, 79.9}, {31, -40.0}}},
        {"year: months 1-12, 99.9 % and 80 degrees left out",
         kShowModeYear,
         {{"2024/1/Avg.cvs", "Averg=+45.0,+20.0"},
          {"2024/2/Avg.cvs", "Averg=+99.9,+80.0"},
          {"2024/12/Avg.cvs", "Averg=+00.0,+00.0"},
          {"2024/13/Avg.cvs", "Averg=+35.0,+20.0"},
          {"2024/Avg.cvs", "Averg=+35.0,+20.0"}},
         {{1, 45.0}, {12, 0.0}},
         {{1, 20.0}, {12, 0.0}}},
        {"ten years from the period's year",
         kShowModeTenYears,
         {{"2023/Avg.cvs", "Averg=+35.0,+20.0"},
          {"2024/Avg.cvs", "Averg=+45.0,+20.0"},
          {"2030/Avg.cvs", "Averg=+46.0,+21.0"},
          {"2033/Avg.cvs", "Averg=+47.0,+22.0"},
          {"2034/Avg.cvs", "Averg=+35.0,+20.0"}},
         {{0, 45.0}, {6, 46.0}, {9, 47.0}},
         {{0, 20.0}, {6, 21.0}, {9, 22.0}}},
        {"damaged average files",
         kShowModeYear,
         {{"2024/1/Avg.cvs", "Averg=+45.0,+20."},          // 16 bytes
          {"2024/2/Avg.cvs", "Averg=+45.0,+20.0trailing"}, // read as 17 bytes
          {"2024/3/Avg.cvs", "Averg=+4 .0,+20.0"},
          {"2024/4/Avg.cvs", "Averg=+45.0,\0\0\0\0\0"s},
          {"2024/5/Avg.cvs", "Averg=  nan,+inf "},
          {"2024/6/Avg.cvs", "Averg=-45.0,-00.5"},
          {"2024/7/Avg.cvs", "\xFF\xFE"},
          {"2024/8/Avg.cvs", ""},
          {"2024/9/Avg.cvs", "Averg=45.00,-0.50"}, // numbers, but not as written
          {"2024/10/Avg.cvs", "Averg=-9999,+1e+1"}},
         {{2, 45.0}, {4, 45.0}, {6, -45.0}},
         {{2, 20.0}, {3, 20.0}, {6, -0.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder());
        for (const auto& [path, content] : c.files) {
            // Folders such as 2024/2/31 are made even where no such date exists.
            fs::create_directories((folder() / path).parent_path());
            WriteFile(folder() / path, content);
        }
        // The start 2024-02-17 makes February the month, 2024 the year and 2024 the first of the
        // ten years. In the damaged cases each value must have the exact layout the store writes,
        // sign, two digits, point, one digit: padding, NUL bytes, nan, inf, -9999, +1e+1 and 45.00
        // are dropped field by field, while February's trailing text is ignored.
        const SensorPoints p = LoadHistoryPoints(folder(), c.mode, At(2024, 2, 17, 8, 9, 10));
        ExpectPoints(p.humidity, c.humidity);
        ExpectPoints(p.temperature, c.temperature);
    }
}

// ---------------------------------------------------------------------------------
// The table's five-minute window

struct WindowCase {
    const char* name;
    SystemTime start;
    std::vector<std::pair<SystemTime, SystemTime>> expected; // first and last reading of each run
    double nextHourX;                                        // x of the next hour's minute 0, or 0
};

// Readings every 30 s cover 23:50 to midnight on the 9th, 0:00 to 0:10 and 10:20 to 11:10 on the
// 10th, so each window below has data on both sides of its ends.
TEST_F(HistoryTest, FiveMinuteWindow) {
    // Readings every 30 s around the examples; humidity 40.0 + minute / 10.
    station.Every(At(2024, 3, 9, 23, 50, 0), At(2024, 3, 9, 24, 0, 0), 30);
    station.Every(At(2024, 3, 10, 0, 0, 0), At(2024, 3, 10, 0, 10, 0), 30);
    station.Every(At(2024, 3, 10, 10, 20, 0), At(2024, 3, 10, 11, 10, 0), 30);

    // A window takes five minutes of its own hour; when it reaches the hour's end the next hour's
    // file is read too, from minute 0 to minute 6 for a 10:57 start and to minute 7 for a 23:58
    // start, as these cases expect.
    const WindowCase cases[] = {
        {"clicked 10:30: minutes 26-30 of hour 10, nothing from minute 31",
         At(2024, 3, 10, 10, 26, 0),
         {{At(2024, 3, 10, 10, 26, 0), At(2024, 3, 10, 10, 30, 30)}},
         0},
        {"start minute 55 stays in its hour",
         At(2024, 3, 10, 10, 55, 0),
         {{At(2024, 3, 10, 10, 55, 0), At(2024, 3, 10, 10, 59, 30)}},
         0},
        {"clicked 11:01: 10:57-10:59, then minutes 0-6 of hour 11",
         At(2024, 3, 10, 10, 57, 0),
         {{At(2024, 3, 10, 10, 57, 0), At(2024, 3, 10, 10, 59, 30)},
          {At(2024, 3, 10, 11, 0, 0), At(2024, 3, 10, 11, 6, 30)}},
         11 / 24.0},
        {"clicked 00:02: 23:58 of the day before, then minutes 0-7 of hour 0",
         At(2024, 3, 9, 23, 58, 0),
         {{At(2024, 3, 9, 23, 58, 0), At(2024, 3, 9, 23, 59, 30)},
          {At(2024, 3, 10, 0, 0, 0), At(2024, 3, 10, 0, 7, 30)}},
         1.0},
        {"no file for the hour", At(2024, 3, 10, 12, 0, 0), {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ChartPoint> humidity;
        for (std::size_t run = 0; run < c.expected.size(); ++run) {
            const auto& [first, last] = c.expected[run];
            // The first run sits on the start hour's x; the next hour's run sits on nextHourX,
            // which is 1.0 after midnight, so the table's x goes past 1 instead of wrapping to 0
            // as real-time x does.
            const double base = run == 0 ? c.start.wHour / 24.0 : c.nextHourX;
            // E.g. second 1590, 26:30, gives minute 26, humidity 42.6 and x base + 1590 / 86400.
            for (int s = first.wMinute * 60 + first.wSecond; s <= last.wMinute * 60 + last.wSecond; s += 30)
                humidity.push_back({base + s / 86400.0, 40.0 + (s / 60) / 10.0});
        }
        const SensorPoints p = LoadFiveMinuteWindow(folder(), c.start);
        ExpectPoints(p.humidity, humidity);
        // Every temperature is a valid 20.0, so only the count is checked.
        EXPECT_EQ(p.temperature.size(), humidity.size());
    }
}

// Readings are stored out of time order; the loader reads the file in order and stops at the first
// record past the window (14:31 for a 14:26 start), so the 14:28 record after it is never read.
TEST_F(HistoryTest, FiveMinuteWindowStopsAtFirstLateRecordAndKeepsValidity) {
    station.Receive(At(2024, 3, 10, 14, 25, 59), 41.0, 21.0); // before the window
    station.Receive(At(2024, 3, 10, 14, 26, 0), 99.9, 22.0);
    station.Receive(At(2024, 3, 10, 14, 27, 0), 43.0, 80.0);
    station.Receive(At(2024, 3, 10, 14, 31, 0), 44.0, 24.0);
    station.Receive(At(2024, 3, 10, 14, 28, 0), 45.0, 25.0); // after a late one: not read
    const SensorPoints p = LoadFiveMinuteWindow(folder(), At(2024, 3, 10, 14, 26, 0));
    // 14:26 has humidity 99.9 and 14:27 temperature 80.0, so each time appears in one series only.
    ExpectPoints(p.humidity, {{TimeOfDayX(14, 27, 0), 43.0}});
    ExpectPoints(p.temperature, {{TimeOfDayX(14, 26, 0), 22.0}});
}

// ---------------------------------------------------------------------------------
// Damaged and odd hour files

struct DamageCase {
    const char* name;
    std::string bytes;
    std::size_t points; // humidity points read from the start of the hour
};

// With CR LF, a record such as "10:05 03 +40.0,+20.0" is 22 bytes.
std::string Rec(const char* text) {
    return std::string(text) + "\r\n";
}

// Hour files here have a 36-byte head and 22-byte records; as the cases expect, 22 bytes of junk
// between records cost only their own slot, and a 36-byte head of junk is passed over.
TEST_F(HistoryTest, DamagedHourFilesGiveOnlyWellFormedRecords) {
    const std::string head = "Count=0002,0002\r\nAverg=+40.0,+20.0\r\n";
    const std::string good = Rec("10:05 03 +40.0,+20.0");
    const DamageCase cases[] = {
        {"empty", "", 0},
        {"byte-order mark only", "\xFF\xFE", 0},
        {"head only", head, 0},
        {"short head", head.substr(0, 20), 0},
        {"last record cut off", head + good + good.substr(0, 21), 1},
        {"garbage between records", head + good + std::string(22, '\x9C') + good, 2},
        {"NUL bytes in a field", head + good + "10:06 03 +4\0\0\0,+20.0\r\n"s, 1},
        {"minute out of range", head + Rec("75:05 03 +40.0,+20.0") + good, 1},
        {"no colon", head + Rec("10-05 03 +40.0,+20.0") + good, 1},
        {"nan and inf", head + Rec("10:05 03 +nan ,+inf ") + good, 1},
        {"blank for sign", head + Rec("10:05 03  40.0,+20.0") + good, 1},
        {"record shifted by a long sensor number", head + Rec("10:05 100 +40.0,+20.") + good, 1},
        {"garbage head is skipped, records still read", std::string(36, '#') + good, 1},
    };
    const SystemTime hour = At(2024, 3, 10, 0, 0, 0);
    const fs::path file = HourFilePath(folder(), hour);
    fs::create_directories(file.parent_path());
    // One file goes through three loaders: real time from hour 0, the five-minute window from
    // 00:08, which covers 10:05, and hour mode, which folds the valid records of minute 10 into
    // one point or none.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.bytes);
        const SensorPoints p = LoadRealTimePoints(folder(), hour);
        ASSERT_EQ(p.humidity.size(), c.points);
        for (const auto& pt : p.humidity)
            EXPECT_EQ(pt, (ChartPoint{TimeOfDayX(0, 10, 5), 40.0}));
        EXPECT_EQ(p.temperature.size(), c.points);
        EXPECT_EQ(LoadFiveMinuteWindow(folder(), At(2024, 3, 10, 0, 8, 0)).humidity.size(), c.points);
        EXPECT_EQ(LoadHourPoints(folder(), 2024, 3, 10, 0).humidity.size(), c.points ? 1u : 0u);
    }
}

TEST_F(HistoryTest, ReadingStoredAfterATornRecordIsShown) {
    // The store pads the torn part to a whole record, so the new reading lands where the
    // loaders look; a record cut inside its values stays unreadable.
    const std::string head = "Count=0001,0001\r\nAverg=+40.0,+20.0\r\n";
    const std::string good = Rec("10:05 03 +40.0,+20.0");
    // A record is 22 bytes: a 20-byte cut keeps "+20.0" whole and loses only CR LF, an 18-byte cut
    // ends inside it.
    const DamageCase cases[] = {
        {"cut after the values", head + good + good.substr(0, 20), 3},
        {"cut inside the temperature", head + good + good.substr(0, 18), 2},
        {"shifted by one byte", "\n" + head + good, 1},
    };
    const SystemTime hour = At(2024, 3, 10, 0, 0, 0);
    const fs::path file = HourFilePath(folder(), hour);
    fs::create_directories(file.parent_path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, c.bytes);
        // The fixture's station appends to whatever bytes the case just wrote.
        station.Receive(At(2024, 3, 10, 0, 10, 7), 41.0, 21.0);
        const SensorPoints p = LoadRealTimePoints(folder(), hour);
        ASSERT_EQ(p.humidity.size(), c.points);
        EXPECT_EQ(p.humidity.back(), (ChartPoint{TimeOfDayX(0, 10, 7), 41.0}));
        EXPECT_EQ(p.temperature.back(), (ChartPoint{TimeOfDayX(0, 10, 7), 21.0}));
    }
}

TEST_F(HistoryTest, OddFilesInPlaceOfHistoryFiles) {
    const SystemTime hour = At(2024, 3, 10, 0, 0, 0);
    const fs::path file = HourFilePath(folder(), hour);
    fs::create_directories(file.parent_path());

    // A folder and a FIFO are no files: nothing is read and nothing blocks.
    fs::create_directories(file);
    // Hour 1's file is a FIFO too, reached by the five-minute window from 00:57; opening a FIFO
    // for reading waits for a writer, so a loader that opened it would hang the test.
    ASSERT_EQ(::mkfifo((file.parent_path() / "1.cvs").c_str(), 0600), 0);
    // A FIFO also stands in for March's month average, read by year mode.
    ASSERT_EQ(::mkfifo((folder() / "2024" / "3" / "Avg.cvs").c_str(), 0600), 0);
    for (int mode = kShowModeRealTime; mode <= kShowModeTenYears; ++mode) {
        const SensorPoints p = LoadHistoryPoints(folder(), mode, hour);
        EXPECT_TRUE(p.humidity.empty() && p.temperature.empty()) << mode;
    }
    EXPECT_TRUE(LoadFiveMinuteWindow(folder(), At(2024, 3, 10, 0, 57, 0)).humidity.empty());
    // The folder made at the hour file's path is removed so a regular file can take it.
    fs::remove(file);

    // A sparse file of 4 GiB: only the first 9999 records are looked at, none of them valid.
    {
        // UniqueFd closes the descriptor at the end of the block, before the loader opens the
        // file.
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ASSERT_TRUE(fd.ok());
        // 4 shifted left by 30 is 4 GiB; every byte reads as zero.
        ASSERT_EQ(::ftruncate(fd.get(), off_t{4} << 30), 0);
    }
    EXPECT_TRUE(LoadRealTimePoints(folder(), hour).humidity.empty());

    // An over-long hour: records beyond 9999 are not read.
    std::string bytes = "Count=9999,9999\r\nAverg=+40.0,+20.0\r\n";
    // 12000 identical valid records; the expected count of 9999 shows the loader stops at that
    // many.
    for (int i = 0; i < 12000; ++i)
        bytes += Rec("00:10 03 +40.0,+20.0");
    WriteFile(file, bytes);
    EXPECT_EQ(LoadRealTimePoints(folder(), hour).humidity.size(), 9999u);
}

TEST_F(HistoryTest, MissingFolderGivesNoPoints) {
    // Modes -1 and 6 lie outside the named modes and must also give nothing.
    for (int mode = -1; mode <= 6; ++mode) {
        const SensorPoints p = LoadHistoryPoints(dir / "nobody", mode, At(2024, 3, 10, 23, 58, 0));
        EXPECT_TRUE(p.humidity.empty() && p.temperature.empty()) << mode;
    }
    EXPECT_TRUE(LoadFiveMinuteWindow(dir / "nobody", At(2024, 3, 10, 23, 58, 0)).humidity.empty());
}

// Random damage to every kind of file: whatever is read must be a point a sensor could
// have produced, at an x the mode allows.
TEST_F(HistoryTest, FuzzedFilesNeverGiveGarbagePoints) {
    // A fixed seed makes every run see the same damage.
    std::mt19937 rng(5150);
    std::uniform_int_distribution<int> byte(0, 255);
    const std::string alphabet = "0123456789+-.:, \r\n\0nafi";
    std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
    // Each call overwrites 1 to 12 random positions, about half with alphabet characters and the
    // rest with any byte, then cuts the text to a random length from 0 to its full size.
    const auto noise = [&](std::string s) {
        std::uniform_int_distribution<std::size_t> pos(0, s.size() - 1);
        for (int n = std::uniform_int_distribution<int>(1, 12)(rng); n > 0; --n)
            s[pos(rng)] = byte(rng) < 128 ? alphabet[letter(rng)] : static_cast<char>(byte(rng));
        s.resize(std::uniform_int_distribution<std::size_t>(0, s.size())(rng));
        return s;
    };
    const SystemTime t = At(2024, 3, 10, 23, 57, 0);
    const fs::path day = folder() / "2024" / "3" / "10";
    fs::create_directories(day);
    fs::create_directories(folder() / "2024" / "3" / "11");
    fs::create_directories(folder() / "2024" / "4");
    // A valid hour file: a record every 97 s, humidity s / 40 and temperature s / 50 - 40, so the
    // last, at 3589 s, is +89.7,+31.8; before damage every value lies inside the limits.
    std::string hourFile = "Count=0003,0003\r\nAverg=+40.0,-20.0\r\n";
    for (int s = 0; s < 3600; s += 97) {
        char rec[32];
        std::snprintf(rec, sizeof rec, "%02d:%02d 03 %+05.1f,%+05.1f\r\n", s / 60, s % 60, s / 40.0,
                      s / 50.0 - 40.0);
        hourFile += rec;
    }
    // 200 rounds, each writing fresh damage to hour 23 of the 10th, hour 0 of the 11th and the
    // day, April and year averages, then reading them through every loader.
    for (int i = 0; i < 200; ++i) {
        WriteFile(day / "23.cvs", noise(hourFile));
        WriteFile(folder() / "2024" / "3" / "11" / "0.cvs", noise(hourFile));
        WriteFile(day / "Avg.cvs", noise("Averg=+45.6,-05.2"));
        WriteFile(folder() / "2024" / "4" / "Avg.cvs", noise("Averg=+45.6,-05.2"));
        WriteFile(folder() / "2024" / "Avg.cvs", noise("Averg=+45.6,-05.2"));
        struct Load {
            SensorPoints points;
            double xMin, xMax;
            double humidityLimit;
        };
        // The five-minute window from 23:57 runs into hour 0 of the 11th, whose x lies past 1.0,
        // so its upper bound is 1 + 1/24; month mode gets 99.99 as its humidity bound.
        const Load loads[] = {
            {LoadRealTimePoints(folder(), t), 0.0, 1.0, 99.9},
            {LoadFiveMinuteWindow(folder(), t), 23 / 24.0, 1.0 + 1 / 24.0, 99.9},
            {LoadHourPoints(folder(), 2024, 3, 10, 23), 0, 59, 99.9},
            {LoadDayPoints(folder(), 2024, 3, 10), 0, 23, 99.9},
            {LoadMonthPoints(folder(), 2024, 3), 1, 31, 99.99},
            {LoadYearPoints(folder(), 2024), 1, 12, 99.9},
            {LoadTenYearPoints(folder(), 2024), 0, 9, 99.9},
        };
        for (const auto& l : loads) {
            for (const auto& p : l.points.humidity) {
                // xMax is inclusive up to 1e-9 so an x built by division that lands on the bound
                // still passes.
                ASSERT_TRUE(p.x >= l.xMin && p.x < l.xMax + 1e-9) << p.x;
                ASSERT_TRUE(p.y > -100 && p.y < l.humidityLimit) << p.y;
            }
            for (const auto& p : l.points.temperature) {
                ASSERT_TRUE(p.x >= l.xMin && p.x < l.xMax + 1e-9) << p.x;
                // Any temperature of 80 or more, or humidity at its bound, fails: damaged input
                // must never yield a value outside the ranges a valid reading has.
                ASSERT_TRUE(p.y > -100 && p.y < 80.0) << p.y;
            }
        }
    }
}

} // namespace
} // namespace hygro
