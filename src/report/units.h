// Figures derived from a reading for display and export; never stored in the history.
#pragma once

#include <optional>

namespace hygro {

// Dew point in °C from temperature (°C) and relative humidity (%), by the Magnus formula
// with Sonntag's (1990) constants over water. Empty for a humidity outside (0, 100] or a
// temperature the formula does not cover (-45 to 60 °C) or any NaN.
std::optional<double> DewPoint(double temperatureC, double humidityPercent);

enum class TemperatureUnit { Celsius, Fahrenheit };

double CelsiusToFahrenheit(double c);
double FahrenheitToCelsius(double f);
// A stored °C value in the unit shown, and a value typed in the unit shown as °C.
double ToShown(double celsius, TemperatureUnit unit);
double FromShown(double shown, TemperatureUnit unit);
// "℃" or "℉".
const char* UnitSymbol(TemperatureUnit unit);

} // namespace hygro
