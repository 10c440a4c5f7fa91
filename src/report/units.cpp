/*
 * Dew point by the Magnus formula; inputs outside the checked ranges give no value.
 */
#include "report/units.h"

#include <cmath>

namespace hygro {

namespace {
// Sonntag (1990) over water.
constexpr double kMagnusB = 17.62;
constexpr double kMagnusC = 243.12; // °C
} // namespace

std::optional<double> DewPoint(double t, double rh) {
    if (!std::isfinite(t) || !std::isfinite(rh) || rh <= 0.0 || rh > 100.0 || t < -45.0 || t > 60.0)
        return std::nullopt;
    // At rh 100 the log term is zero, and the result comes out equal to t.
    const double gamma = std::log(rh / 100.0) + kMagnusB * t / (kMagnusC + t);
    return kMagnusC * gamma / (kMagnusB - gamma);
}

} // namespace hygro
