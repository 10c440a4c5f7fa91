/*
 * Checks DewPoint against reference values to within 0.05 °C. It also checks that DewPoint gives
 * no figure for humidity at or below 0 or above 100 %, for temperatures of -46 and 61 °C, or for
 * NaN. Finally it checks that FromShown and ToShown convert between Celsius and Fahrenheit and
 * undo each other.
 */
#include "report/units.h"

#include <cmath>
#include <gtest/gtest.h>

namespace hygro {
namespace {

TEST(DewPoint, ReferenceValues) {
    struct Case {
        double t, rh, dew;
    };
    const Case cases[] = {
        {20.0, 50.0, 9.3},    {0.0, 100.0, 0.0},
        {-10.0, 80.0, -12.8}, // -12.797 by these constants; -12.9 is sometimes quoted
        {30.0, 70.0, 23.9},   {25.0, 100.0, 25.0},
    };
    for (const Case& c : cases) {
        const auto dew = DewPoint(c.t, c.rh);
        ASSERT_TRUE(dew) << c.t << " " << c.rh;
        EXPECT_NEAR(*dew, c.dew, 0.05) << c.t << " " << c.rh;
    }
}

TEST(DewPoint, NoFigureOutsideTheFormulasRange) {
    const double nan = std::nan("");
    const double cases[][2] = {{20.0, 0.0},  {20.0, -5.0}, {20.0, 100.1}, {-46.0, 50.0},
                               {61.0, 50.0}, {nan, 50.0},  {20.0, nan}};
    for (const auto& c : cases)
        EXPECT_FALSE(DewPoint(c[0], c[1])) << c[0] << " " << c[1];
}

TEST(TemperatureUnits, TypedAndShownRoundTrip) {
    EXPECT_DOUBLE_EQ(FromShown(77.0, TemperatureUnit::Fahrenheit), 25.0);
    EXPECT_DOUBLE_EQ(ToShown(25.0, TemperatureUnit::Fahrenheit), 77.0);
    EXPECT_DOUBLE_EQ(ToShown(-40.0, TemperatureUnit::Fahrenheit), -40.0);
    EXPECT_DOUBLE_EQ(FromShown(21.5, TemperatureUnit::Celsius), 21.5);
    // Stepping by 0.1 gathers rounding error in c itself, so the round trip is compared within
    // 1e-9, not for equality.
    for (double c = -40.0; c <= 80.0; c += 0.1)
        EXPECT_NEAR(FromShown(ToShown(c, TemperatureUnit::Fahrenheit), TemperatureUnit::Fahrenheit), c, 1e-9);
}

} // namespace
} // namespace hygro
