/*
 * Parses one fixed-width record of an hour file: a two-digit minute, a colon and a two-digit
 * second at the start, then two signed one-decimal values at offsets 9 and 15. A bad minute,
 * second or colon rejects the whole record. A bad value is passed on as nullopt while the time is
 * still returned.
 */
#include "util/hour_records.h"

#include "util/numbers.h"

#include <charconv>

namespace hygro {

namespace {

constexpr std::size_t kValueWidth = 5;
constexpr std::size_t kRecordHumidity = 9;
constexpr std::size_t kRecordTemperature = 15;

// For example, "59" with limit 60 gives 59 and "60" gives nullopt.
std::optional<int> ParseTwoDigits(const char* p, int limit) {
    const std::optional<unsigned> v = ReadDigits({p, 2});
    if (!v || static_cast<int>(*v) >= limit) return std::nullopt;
    return static_cast<int>(*v);
}

} // namespace

std::optional<double> ParseStoredValue(std::string_view s) {
    // The only shape accepted is sign, two digits, point, digit. For example, "+45.3" gives 45.3
    // and "-03.0" gives -3.0, while "45.3" or "+4.53" is rejected.
    if (s.size() != kValueWidth || (s[0] != '+' && s[0] != '-') || !IsDigit(s[1]) || !IsDigit(s[2]) ||
        s[3] != '.' || !IsDigit(s[4]))
        return std::nullopt;
    double v = 0.0;
    const char* last = s.data() + s.size();
    const auto res = std::from_chars(s.data() + 1, last, v, std::chars_format::fixed);
    if (res.ec != std::errc{} || res.ptr != last) return std::nullopt;
    return s[0] == '-' ? -v : v;
}

// r must point to at least 20 readable characters: the temperature field ends at offset 15 plus 5.
std::optional<HourFileRecord> ParseHourFileRecord(const char* r) {
    const auto minute = ParseTwoDigits(r, 60);
    const auto second = ParseTwoDigits(r + 3, 60);
    if (!minute || !second || r[2] != ':') return std::nullopt;
    return HourFileRecord{*minute, *second, ParseStoredValue({r + kRecordHumidity, kValueWidth}),
                          ParseStoredValue({r + kRecordTemperature, kValueWidth})};
}

} // namespace hygro
