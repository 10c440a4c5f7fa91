/*
 * Walks one sensor's history folders over a span of local wall time and passes each record in
 * range to a sink, with its UTC time and offset attached. Wall times are plain second counts from
 * WallSeconds, so the span bounds, the in-range test and the progress fraction need no time zone.
 * The zone is asked only once per hour file, through OffsetsOfHour, which returns one offset, or
 * two for the hour a clock set back repeats. ReadHistory nests loops over the existing year, month
 * and day folders and their hours, checking for cancellation, and Walk::ReadHour reads one file
 * and converts its records.
 */
#include "report/history_reader.h"

#include "acq/history_files.h"
#include "util/hour_records.h"

#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <system_error>

namespace hygro {

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counting January and February as part of the previous year puts the leap day at the end of
    // the counted year. Example: 1970-01-01 gives 0 and 2000-03-01 gives 11017.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A wall time counted in seconds as if it were UTC: orders wall times and steps them by
// the calendar without asking the time zone.
std::int64_t WallSeconds(int year, int month, int day, int hour, int minute, int second) {
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kDay +
           hour * kHour + minute * 60 + second;
}

std::int64_t WallSeconds(const LocalDateTime& t) {
    return WallSeconds(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// Offset in seconds east at a UTC instant, taken from the C library's zone rules; a failed
// conversion counts as offset 0.
int OffsetAt(std::int64_t utc) {
    const auto t = static_cast<std::time_t>(utc);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return 0;
    return static_cast<int>(tm.tm_gmtoff);
}

// The offsets an hour of wall time is read with: `first` until its records' mm:ss go
// back, then `second` (the same outside the hour a clock set back repeats).
struct HourOffsets {
    int first = 0;
    int second = 0;
};

// wallHour is a wall time read as if it were UTC, so subtracting an offset gives the true instant
// when that offset applies. holds(o) checks that o is in force at both the first and the last
// second of the hour taken with o. Example: with a change from +2h to +1h at 03:00, the hour 02:00
// holds under both, so it returns {+2h, +1h}. In a skipped hour neither holds, so the offset from
// before the change is used.
HourOffsets OffsetsOfHour(std::int64_t wallHour) {
    // Changes of offset are months apart: a day on either side has the ones around it.
    const int before = OffsetAt(wallHour - kDay);
    const int after = OffsetAt(wallHour + kDay);
    // The same offset a day on either side means no change is near, so one offset serves the whole
    // file.
    if (before == after) return {before, before};
    const auto holds = [&](int offset) {
        return OffsetAt(wallHour - offset) == offset && OffsetAt(wallHour + kHour - 1 - offset) == offset;
    };
    const bool early = holds(before);
    const bool late = holds(after);
    if (early && late) return {before, after};
    if (late) return {after, after};
    return {before, before};
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool IsFolder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Rejects impossible dates, so ReadHistory returns Done with no records instead of walking a
// meaningless range; the year is not checked here.
bool ValidDateTime(const LocalDateTime& t) {
    return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= DaysInMonth(t.wYear, t.wMonth) &&
           t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59;
}

class Walk {
  public:
    // m_firstHour rounds the start down to its hour, so progress counts whole hour files. Example:
    // from 10:30 to 13:15 on the same day gives 4 hours, and reading hour 12 reports 2/4 = 0.5.
    Walk(const LocalDateTime& from, const LocalDateTime& to,
         const std::function<bool(const HistoryRecord&)>& sink, const ReadControl& control)
        : m_from(WallSeconds(from)), m_to(WallSeconds(to)), m_firstHour(m_from - m_from % kHour),
          m_hours(static_cast<double>((m_to - m_firstHour) / kHour + 1)), m_sink(sink), m_control(control) {}

    bool Cancelled() const { return m_control.cancelled && m_control.cancelled(); }

    // False when the sink asked to stop.
    bool ReadHour(const fs::path& file, int year, int month, int day, int hour) {
        const std::int64_t wallHour = WallSeconds(year, month, day, hour, 0, 0);
        if (m_control.progress)
            m_control.progress(static_cast<double>((wallHour - m_firstHour) / kHour) / m_hours);
        const HourOffsets offsets = OffsetsOfHour(wallHour);
        HistoryRecord rec;
        rec.local.wYear = static_cast<std::uint16_t>(year);
        rec.local.wMonth = static_cast<std::uint16_t>(month);
        rec.local.wDay = static_cast<std::uint16_t>(day);
        rec.local.wHour = static_cast<std::uint16_t>(hour);
        // 1970-01-01 was a Thursday.
        rec.local.wDayOfWeek = static_cast<std::uint16_t>(((wallHour / kDay) % 7 + 11) % 7);
        // Records take the first offset until one has a smaller mm:ss than the record before it,
        // then the second offset for the rest of the file. Outside a repeated hour the two offsets
        // are equal.
        int offset = offsets.first;
        int last = -1;
        bool go = true;
        ForEachHourFileRecord(file, [&](const HourFileRecord& r) {
            const int inHour = r.minute * 60 + r.second;
            if (inHour < last) offset = offsets.second;
            last = inHour;
            const std::int64_t wall = wallHour + inHour;
            // Out-of-range records are skipped only after they update last, so the repeat
            // detection sees every record in the file.
            if (wall < m_from || wall > m_to) return true;
            rec.local.wMinute = static_cast<std::uint16_t>(r.minute);
            rec.local.wSecond = static_cast<std::uint16_t>(r.second);
            // Subtracting the offset turns the wall count into UTC: 12:00 wall time at offset
            // +3600 is 11:00 UTC.
            rec.utc = static_cast<std::time_t>(wall - offset);
            rec.utcOffsetSeconds = offset;
            // A missing value is stored as NaN, and its validity flag is set separately from the
            // error marks.
            rec.humidity = r.humidity ? *r.humidity : std::nan("");
            rec.temperature = r.temperature ? *r.temperature : std::nan("");
            rec.humidityValid = r.humidity && IsValidHumidity(*r.humidity);
            rec.temperatureValid = r.temperature && IsValidTemperature(*r.temperature);
            // The sink's answer ends this file's loop and, through go, makes ReadHistory return
            // Stopped.
            go = m_sink(rec);
            return go;
        });
        return go;
    }

  private:
    std::int64_t m_from;
    std::int64_t m_to;
    std::int64_t m_firstHour;
    double m_hours;
    const std::function<bool(const HistoryRecord&)>& m_sink;
    const ReadControl& m_control;
};

} // namespace

ReadStatus ReadHistory(const fs::path& sensorFolder, const LocalDateTime& from, const LocalDateTime& to,
                       const std::function<bool(const HistoryRecord&)>& sink, const ReadControl& control) {
    if (!ValidDateTime(from) || !ValidDateTime(to) || WallSeconds(from) > WallSeconds(to))
        return ReadStatus::Done;
    Walk walk(from, to, sink, control);
    const auto name = [](int n) { return std::to_string(n); };
    // Only the first and last branch of each level is cut to the span. Example: from 2024-11-30 to
    // 2025-01-02 reads only day 30 of November, all of December, and days 1 and 2 of January.
    for (int y = from.wYear; y <= to.wYear; ++y) {
        const fs::path yearFolder = sensorFolder / name(y);
        if (!IsFolder(yearFolder)) continue;
        const bool firstYear = y == from.wYear, lastYear = y == to.wYear;
        for (int m = firstYear ? from.wMonth : 1; m <= (lastYear ? to.wMonth : 12); ++m) {
            const fs::path monthFolder = yearFolder / name(m);
            // Cancellation is checked before each month folder and before each hour file, so long
            // stretches of missing folders can still be interrupted.
            if (walk.Cancelled()) return ReadStatus::Cancelled;
            if (!IsFolder(monthFolder)) continue;
            const bool firstMonth = firstYear && m == from.wMonth, lastMonth = lastYear && m == to.wMonth;
            for (int d = firstMonth ? from.wDay : 1; d <= (lastMonth ? to.wDay : DaysInMonth(y, m)); ++d) {
                const fs::path dayFolder = monthFolder / name(d);
                if (!IsFolder(dayFolder)) continue;
                const bool firstDay = firstMonth && d == from.wDay, lastDay = lastMonth && d == to.wDay;
                for (int h = firstDay ? from.wHour : 0; h <= (lastDay ? to.wHour : 23); ++h) {
                    if (walk.Cancelled()) return ReadStatus::Cancelled;
                    // Hour files are named by the bare hour number with a ".cvs" extension.
                    if (!walk.ReadHour(dayFolder / (name(h) + ".cvs"), y, m, d, h))
                        return ReadStatus::Stopped;
                }
            }
        }
    }
    // Reports 1.0 only after a full walk; cancelled and stopped walks return before this.
    if (control.progress) control.progress(1.0);
    return ReadStatus::Done;
}

} // namespace hygro
