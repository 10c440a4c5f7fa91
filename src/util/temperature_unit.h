// The temperature unit readings and limits are shown and typed in. Everything stored,
// mailed or exported stays in °C; only what a person reads or types is converted.
#pragma once

#include <optional>
#include <string_view>

namespace hygro {

enum class TemperatureUnit { Celsius, Fahrenheit };

double CelsiusToFahrenheit(double c);
double FahrenheitToCelsius(double f);
// A stored °C value in the unit shown, and a value typed in the unit shown as °C.
double ToShown(double celsius, TemperatureUnit unit);
double FromShown(double shown, TemperatureUnit unit);
// "℃" or "℉" (UTF-8).
const char* UnitSymbol(TemperatureUnit unit);
// The settings' text of a unit ("C", "F") and back; empty for any other text.
const char16_t* UnitKey(TemperatureUnit unit);
std::optional<TemperatureUnit> UnitFromKey(std::u16string_view key);

} // namespace hygro
