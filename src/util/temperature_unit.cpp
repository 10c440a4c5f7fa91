/*
 * Converts temperatures between °C and °F, and maps a unit to its symbol and settings key and
 * back.
 */
#include "util/temperature_unit.h"

namespace hygro {

double CelsiusToFahrenheit(double c) {
    // For example, 20 °C gives 20 × 9 / 5 + 32 = 68 °F, and FahrenheitToCelsius takes 68 back to
    // 20.
    return c * 9.0 / 5.0 + 32.0;
}

double FahrenheitToCelsius(double f) {
    return (f - 32.0) * 5.0 / 9.0;
}

double ToShown(double celsius, TemperatureUnit unit) {
    return unit == TemperatureUnit::Fahrenheit ? CelsiusToFahrenheit(celsius) : celsius;
}

double FromShown(double shown, TemperatureUnit unit) {
    return unit == TemperatureUnit::Fahrenheit ? FahrenheitToCelsius(shown) : shown;
}

const char* UnitSymbol(TemperatureUnit unit) {
    return unit == TemperatureUnit::Fahrenheit ? "\u2109" : "\u2103";
}

const char16_t* UnitKey(TemperatureUnit unit) {
    return unit == TemperatureUnit::Fahrenheit ? u"F" : u"C";
}

std::optional<TemperatureUnit> UnitFromKey(std::u16string_view key) {
    // Matching is exact, so "c" or " C" yields empty.
    if (key == u"C") return TemperatureUnit::Celsius;
    if (key == u"F") return TemperatureUnit::Fahrenheit;
    return std::nullopt;
}

} // namespace hygro
