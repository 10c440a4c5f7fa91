/*
 * Converts between the C library's broken-down local time and SystemTime. GetLocalTime reads the
 * clock through localtime_r, while AddMinutes and ToTimeT fill a std::tm with tm_isdst -1 and let
 * mktime place it, so the zone picks the offset.
 */
#include "util/local_time.h"

#include <chrono>
#include <ctime>

namespace hygro {
namespace {

SystemTime FromTm(const std::tm& tm) {
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(tm.tm_year + 1900);
    t.wMonth = static_cast<std::uint16_t>(tm.tm_mon + 1);
    t.wDayOfWeek = static_cast<std::uint16_t>(tm.tm_wday);
    t.wDay = static_cast<std::uint16_t>(tm.tm_mday);
    t.wHour = static_cast<std::uint16_t>(tm.tm_hour);
    t.wMinute = static_cast<std::uint16_t>(tm.tm_min);
    t.wSecond = static_cast<std::uint16_t>(tm.tm_sec);
    return t;
}

} // namespace

SystemTime GetLocalTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(now);
    // For a clock before the epoch the remainder is negative, e.g. -250; it is shifted below to
    // 750.
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&secs, &tm);
    SystemTime t = FromTm(tm);
    t.wMilliseconds = static_cast<std::uint16_t>(ms < 0 ? ms + 1000 : ms);
    return t;
}

SystemTime AddMinutes(const SystemTime& t, int minutes) {
    std::tm tm{};
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    // Minutes may run past 59 or below 0, and mktime carries them: 23:50 plus 20 gives 00:10 of
    // the next day.
    tm.tm_min = t.wMinute + minutes;
    tm.tm_isdst = -1;
    std::mktime(&tm); // normalises the fields; tm_sec stays 0
    return FromTm(tm);
}

std::optional<std::time_t> ToTimeT(const SystemTime& t) {
    std::tm tm{};
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    tm.tm_isdst = -1;
    const std::time_t at = std::mktime(&tm);
    if (at == static_cast<std::time_t>(-1)) return std::nullopt;
    return at;
}

} // namespace hygro
