// Times for tests.
#pragma once

#include "util/local_time.h"

#include <cstdint>

namespace hygro::test {

// Builds a SystemTime from calendar fields, each narrowed to 16 bits. Fields not set here keep
// what SystemTime's default construction gives them.
inline SystemTime At(int year, int month, int day, int hour, int minute, int second) {
    SystemTime t;
    t.wYear = static_cast<std::uint16_t>(year);
    t.wMonth = static_cast<std::uint16_t>(month);
    t.wDay = static_cast<std::uint16_t>(day);
    t.wHour = static_cast<std::uint16_t>(hour);
    t.wMinute = static_cast<std::uint16_t>(minute);
    t.wSecond = static_cast<std::uint16_t>(second);
    return t;
}

} // namespace hygro::test
