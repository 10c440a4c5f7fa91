// Texts of readings and limits as every window shows them, independent of the process
// locale (Qt sets it from the environment, so printf could write a decimal comma).
#pragma once

#include "util/temperature_unit.h"

#include <QString>
#include <charconv>
#include <string>

namespace hygro::ui {

inline constexpr char16_t kDegreeCelsius = u'\u2103';
inline constexpr char16_t kDegreeFahrenheit = u'\u2109';

// printf's "%.1lf".
inline QString Fixed1(double value) {
    char buffer[512];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
    if (ec != std::errc{}) return {};
    return QString::fromLatin1(buffer, end - buffer);
}
// "%.1lf%%" and "%.1lf℃".
inline QString PercentText(double value) {
    return Fixed1(value) + u'%';
}
inline QString CelsiusText(double value) {
    return Fixed1(value) + QChar(kDegreeCelsius);
}

inline QChar UnitChar(TemperatureUnit unit) {
    return QChar(unit == TemperatureUnit::Fahrenheit ? kDegreeFahrenheit : kDegreeCelsius);
}
// A stored °C value as shown in `unit`: "77.0℉". A converted value that rounds to zero
// reads "0.0", never "-0.0".
inline QString TemperatureText(double celsius, TemperatureUnit unit) {
    if (unit == TemperatureUnit::Celsius) return CelsiusText(celsius);
    QString text = Fixed1(ToShown(celsius, unit));
    if (text == u"-0.0") text = QStringLiteral("0.0");
    return text + UnitChar(unit);
}
// The number alone, for an edit field in `unit`.
inline QString TemperatureField(double celsius, TemperatureUnit unit) {
    QString text = Fixed1(ToShown(celsius, unit));
    if (unit != TemperatureUnit::Celsius && text == u"-0.0") text = QStringLiteral("0.0");
    return text;
}

// Names are kept as 8-bit (UTF-8) text in the device tables.
inline QString Utf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace hygro::ui
