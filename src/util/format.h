// printf-style text of any length, checked by the compiler against its arguments.
#pragma once

#include <cstdarg>
#include <string>

namespace hygro {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

} // namespace hygro
