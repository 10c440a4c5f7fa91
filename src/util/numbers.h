// Decimal digits and the integer readers built on them.
#pragma once

#include <climits>
#include <cstddef>
#include <optional>
#include <string_view>

namespace hygro {

template <typename Char> constexpr bool IsDigit(Char c) {
    return c >= Char('0') && c <= Char('9');
}

// White space as the C library's isspace sees it in the "C" locale.
constexpr bool IsCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A fixed-width field of digits only (at most nine, so it cannot overflow); anything
// else, an empty field too, is none.
constexpr std::optional<unsigned> ReadDigits(std::string_view field) {
    if (field.empty() || field.size() > 9) return std::nullopt;
    unsigned v = 0;
    for (const char c : field) {
        if (!IsDigit(c)) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v;
}

// Leading blanks (isBlank decides which), an optional sign, then digits up to the first
// non-digit; no digits reads 0. The value saturates at the int range however many digits
// follow.
template <typename Char, typename Blank> int ReadDecimal(std::basic_string_view<Char> text, Blank isBlank) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-'))) negative = text[i++] == Char('-');
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1; // |INT_MIN|
    long long magnitude = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        magnitude = magnitude * 10 + (text[i] - Char('0'));
        if (magnitude > kLimit) magnitude = kLimit;
    }
    if (negative) return static_cast<int>(-magnitude);
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

// The way an edit or a reply is read (atoi's rule, without its overflow): leading white
// space skipped.
inline int ReadDecimal(std::string_view text) {
    return ReadDecimal(text, IsCSpace);
}

} // namespace hygro
