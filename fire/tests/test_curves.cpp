/*
 * Checks the exposure curves against their closed formulas and rounded reference temperatures,
 * then table interpolation, convection coefficients, and the wording and order of refusals. Curves
 * are built either directly from a variant alternative or by dereferencing a factory's result,
 * which presumes that the factory accepted the input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/fire/curves.hpp"

using namespace tavo::fire;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// On an unexpected success this records a failure and returns an empty string instead of reading
// an error that is not there, so the test can carry on.
template <class T>
std::string err(const tavo::Result<T, ExposureError>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : to_string(r.error());
}
}  // namespace

TEST(NominalCurves, Iso834AndHydrocarbonFormulae) {
  // ISO 834 written the textbook way: 20 + 345 log10(8t + 1).
  for (double t : {5.0, 10.0, 15.0, 30.0, 60.0, 90.0, 120.0, 180.0, 240.0})
    EXPECT_NEAR(gas_temperature_c(Standard{}, t), 20 + 345 * std::log10(8 * t + 1), 1e-9) << t;
  // ISO 834 reference temperatures, rounded to the degree.
  const std::pair<double, double> iso[] = {{30, 842}, {60, 945}, {90, 1006}, {120, 1049}, {240, 1153}};
  // Half a degree is the most that rounding to whole degrees can shift the reference: 841.8 °C at
  // 30 minutes is listed as 842.
  for (auto [t, th] : iso) EXPECT_NEAR(gas_temperature_c(Standard{}, t), th, 0.5) << t;
  EXPECT_EQ(gas_temperature_c(Standard{}, 0.0), 20.0);
  // Negative and NaN times both count as t = 0, where log10(1) = 0 leaves exactly 20 °C.
  EXPECT_EQ(gas_temperature_c(Standard{}, -5.0), 20.0);
  EXPECT_EQ(gas_temperature_c(Standard{}, kNaN), 20.0);
  for (double t : {1.0, 10.0, 60.0})
    EXPECT_NEAR(gas_temperature_c(Hydrocarbon{}, t),
                1080 * (1 - 0.325 * std::exp(-0.167 * t) - 0.675 * std::exp(-2.5 * t)) + 20, 1e-9);
  EXPECT_EQ(gas_temperature_c(Hydrocarbon{}, 0.0), 20.0);
  EXPECT_EQ(gas_temperature_c(ModifiedHydrocarbon{}, 0.0), 20.0);
  // A tolerance rather than equality, since the decimal weights need not cancel exactly in
  // floating point.
  EXPECT_NEAR(gas_temperature_c(External{}, 0.0), 20.0, 1e-12);
  // After 1e4 minutes the exponentials have vanished, which leaves the factor plus 20: 1080, 1280
  // and 660 give 1100, 1300 and 680 °C.
  EXPECT_NEAR(gas_temperature_c(Hydrocarbon{}, 1e4), 1100.0, 1e-9);
  EXPECT_NEAR(gas_temperature_c(ModifiedHydrocarbon{}, 1e4), 1300.0, 1e-9);
  EXPECT_NEAR(gas_temperature_c(External{}, 1e4), 680.0, 1e-9);
  EXPECT_EQ(alpha_conv(Standard{}), 25.0);
  EXPECT_EQ(alpha_conv(External{}), 25.0);
  EXPECT_EQ(alpha_conv(ConstantTemperature{500}), 25.0);
  EXPECT_EQ(alpha_conv(Hydrocarbon{}), 50.0);
  EXPECT_EQ(alpha_conv(ModifiedHydrocarbon{}), 50.0);
}

TEST(UserTable, InterpolatesAndHoldsTheEnds) {
  const auto c = *table_curve({{0, 20}, {10, 520}, {30, 920}}, 35.0);
  // Halfway between 20 and 520 °C.
  EXPECT_EQ(gas_temperature_c(c, 5), 270.0);
  EXPECT_EQ(gas_temperature_c(c, 20), 720.0);
  EXPECT_EQ(gas_temperature_c(c, 10), 520.0);
  EXPECT_EQ(gas_temperature_c(c, -3), 20.0);
  EXPECT_EQ(gas_temperature_c(c, 1e9), 920.0);
  EXPECT_EQ(alpha_conv(c), 35.0);
  // With a single knot the two end rules cover every time, so no second knot is ever looked up.
  const auto one = *table_curve({{10, 300}}, 0.0);
  for (double t : {-1.0, 0.0, 10.0, 1e6}) EXPECT_EQ(gas_temperature_c(one, t), 300.0);
  // a part before ignition is never read
  const auto early = *table_curve({{-10, 100}, {10, 300}}, -0.0);
  // The time is raised to 0 before the lookup, and 0 lies halfway between the knots: 200 °C.
  // Reading the table at -5 would give 150 °C.
  EXPECT_EQ(gas_temperature_c(early, -5.0), 200.0);
}

TEST(Refusals, TextsInCheckOrder) {
  using K = std::vector<std::pair<double, double>>;
  EXPECT_EQ(err(table_curve({}, 25)), "a user exposure table needs at least one knot");
  // Equal times already break the order, and knots are counted from 0.
  EXPECT_EQ(err(table_curve(K{{0, 20}, {0, 300}}, 25)), "exposure table time at knot 1 is not strictly increasing");
  EXPECT_EQ(err(table_curve(K{{0, 20}, {5, kNaN}}, 25)), "exposure table knot 1 is non-finite");
  EXPECT_EQ(err(table_curve(K{{INFINITY, 20}}, 25)), "exposure table knot 0 is non-finite");
  EXPECT_EQ(err(table_curve(K{{0, 20}, {5, -273.0}}, 25)),
            "exposure table temperature -273 at knot 1 must be above absolute zero (-273)");
  EXPECT_EQ(err(table_curve(K{{0, -300.5}}, 25)),
            "exposure table temperature -300.5 at knot 0 must be above absolute zero (-273)");
  // Knot 1 is bad in two ways here, yet the coefficient is reported because it is checked first.
  EXPECT_EQ(err(table_curve(K{{0, 20}, {0, kNaN}}, -1)), "convection coefficient -1 must be finite and >= 0");
  EXPECT_EQ(err(table_curve(K{{0, 20}}, kNaN)), "convection coefficient NaN must be finite and >= 0");
  EXPECT_EQ(err(constant_curve(-273.0)), "constant temperature -273 must be finite and above absolute zero");
  EXPECT_EQ(err(constant_curve(INFINITY)), "constant temperature inf must be finite and above absolute zero");
  // The bound itself is refused, but a value just above it passes.
  EXPECT_EQ(gas_temperature_c(*constant_curve(-272.9), 10.0), -272.9);
  const std::string thickness =
      "thickness must be finite and >= 0 and <= 0.2 m, a fire protection layer is some 5 to 100 mm thick (got ";
  EXPECT_EQ(err(protection_layer_resistance(-0.01, 0.1)), thickness + "-0.01)");
  EXPECT_EQ(err(protection_layer_resistance(0.02, 0.0)),
            "conductivity must be finite and >= 0.01 and <= 2 W/(m K), a fire protection layer conducts some 0.02 "
            "(mineral wool) to 2 (a concrete screed) W/(m K) (got 0)");
  // Both arguments are bad; only the thickness, checked first, is named.
  EXPECT_EQ(err(protection_layer_resistance(kNaN, 0.0)), thickness + "NaN)");
  EXPECT_EQ(*protection_layer_resistance(0.02, 0.1), 0.02 / 0.1);
  EXPECT_EQ(*protection_layer_resistance(0.0, 0.1), 0.0);
}
