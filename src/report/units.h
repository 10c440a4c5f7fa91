// Figures derived from a reading for display and export; never stored in the history.
#pragma once

#include "util/temperature_unit.h"

#include <optional>

namespace hygro {

// Dew point in °C from temperature (°C) and relative humidity (%), by the Magnus formula
// with Sonntag's (1990) constants over water. Empty for a humidity outside (0, 100] or a
// temperature the formula does not cover (-45 to 60 °C) or any NaN.
std::optional<double> DewPoint(double temperatureC, double humidityPercent);

} // namespace hygro
