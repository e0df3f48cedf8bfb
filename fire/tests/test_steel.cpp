/*
 * Checks the steel law at temperature from the reduction factors up to stress, tangent and thermal
 * strain, and then the factories' refusals. Some tests compare with tabulated or hand-computed
 * values; others sweep all seven materials for properties that must hold whatever the numbers are,
 * such as continuity, symmetry and factors that never rise. Materials come from dereferenced
 * factory results, so each input used that way has to be valid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/fire/steel.hpp"

using namespace tavo::fire;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One material for each reduction table, so that a sweep over this list reaches every table entry
// set. The name is printed with a failure to tell which steel broke.
std::vector<std::pair<std::string, SteelFireMaterial>> all_materials() {
  return {{"structural", *steel_fire_structural(210e9, 355e6)},
          {"N_hot", *steel_fire_reinforcing(200e9, 500e6, 0)},
          {"N_cold", *steel_fire_reinforcing(200e9, 500e6, 1)},
          {"X", *steel_fire_reinforcing(200e9, 500e6, 2)},
          {"cw_A", *steel_fire_prestressing(195e9, 1860e6, 0.9, 0)},
          {"cw_B", *steel_fire_prestressing(195e9, 1860e6, 0.9, 1)},
          {"qt", *steel_fire_prestressing(195e9, 1030e6, 0.9, 2)}};
}
}  // namespace

// EN 1993-1-2 Table 3.1 for carbon steel (k_y, k_p, k_E).
struct Row {
  // One temperature and the three factors expected there.
  double theta, ky, kp, ke;
};
class StructuralTable31 : public ::testing::TestWithParam<Row> {};
TEST_P(StructuralTable31, ReductionFactors) {
  const auto m = *steel_fire_structural(210e9, 355e6);
  const auto r = GetParam();
  const auto k = steel_fire_reduction(m, r.theta);
  EXPECT_NEAR(k.k_strength, r.ky, 1e-12);
  EXPECT_NEAR(k.k_proportional, r.kp, 1e-12);
  EXPECT_NEAR(k.k_e, r.ke, 1e-12);
}
// The name generator adds 100 because GoogleTest allows no minus sign in a test name: -40 becomes
// t60 and 60 becomes t160, so the names also stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Rows, StructuralTable31,
    ::testing::Values(Row{20, 1, 1, 1}, Row{100, 1, 1, 1}, Row{200, 1, 0.807, 0.9}, Row{300, 1, 0.613, 0.8},
                      Row{400, 1, 0.42, 0.7}, Row{500, 0.78, 0.36, 0.6}, Row{600, 0.47, 0.18, 0.31},
                      Row{700, 0.23, 0.075, 0.13}, Row{800, 0.11, 0.05, 0.09}, Row{900, 0.06, 0.0375, 0.0675},
                      Row{1000, 0.04, 0.025, 0.045}, Row{1100, 0.02, 0.0125, 0.0225}, Row{1200, 0, 0, 0},
                      // linear between the rows, end rows beyond them
                      Row{550, 0.625, 0.27, 0.455}, Row{60, 1, 1, 1}, Row{-40, 1, 1, 1}, Row{1500, 0, 0, 0}),
    [](const auto& info) { return "t" + std::to_string(int(info.param.theta + 100)); });

TEST(Reductions, EveryCurveStartsAtOneEndsAtZeroAndNeverRises) {
  for (const auto& [name, m] : all_materials()) {
    const auto k20 = steel_fire_reduction(m, 20);
    EXPECT_EQ(k20.k_strength, 1.0) << name;
    EXPECT_EQ(k20.k_proportional, 1.0) << name;
    EXPECT_EQ(k20.k_e, 1.0) << name;
    const auto k1200 = steel_fire_reduction(m, 1200);
    // No table holds a negative factor, so a zero sum means that all three are zero.
    EXPECT_EQ(k1200.k_strength + k1200.k_proportional + k1200.k_e, 0.0) << name;
    auto prev = k20;
    // Steps of 5 °C hit the tabulated temperatures as well as points between them, so a wrong
    // interval in the interpolation would show up as a rise.
    for (double th = 25; th <= 1200; th += 5) {
      const auto k = steel_fire_reduction(m, th);
      EXPECT_LE(k.k_strength, prev.k_strength) << name << " " << th;
      EXPECT_LE(k.k_proportional, prev.k_proportional) << name << " " << th;
      EXPECT_LE(k.k_e, prev.k_e) << name << " " << th;
      // the proportional limit never exceeds the strength level
      EXPECT_LE(k.k_proportional, k.k_strength + 1e-12) << name << " " << th;
      prev = k;
    }
    // Prestressing steel has lost its stiffness by 1000 °C, before the end of the grid.
    if (m.kind == SteelFireKind::Prestressing) EXPECT_EQ(steel_fire_reduction(m, 1000).k_e, 0.0);
  }
}

TEST(HotLaw, EllipseJoinsTheElasticLineAndThePlateauSmoothly) {
  // The transition of EN 1993-1-2 Fig. 3.1 leaves the elastic line at
  // (eps_p, f_p) with slope E and meets the plateau at (0.02, f_y) level.
  for (const auto& [name, m] : all_materials())
    for (double th : {150.0, 350.0, 500.0, 650.0, 800.0, 950.0}) {
      const auto p = steel_fire_hot_parameters(m, th);
      // Without stiffness, or with the proportional limit at the full strength, there is no
      // ellipse to check.
      if (!(p.e_theta > 0.0) || !(p.f_y_theta > p.f_p_theta)) continue;
      const double tol = 1e-9 * p.f_y_theta;
      EXPECT_NEAR(steel_fire_stress(m, th, p.eps_p), p.f_p_theta, tol) << name << th;
      // The next representable strain after eps_p is already computed by the ellipse, so this pair
      // of checks compares the two branches at their joint.
      EXPECT_NEAR(steel_fire_stress(m, th, std::nextafter(p.eps_p, 1.0)), p.f_p_theta, tol) << name << th;
      EXPECT_NEAR(steel_fire_stress(m, th, std::nextafter(0.02, 0.0)), p.f_y_theta, 1e-6 * p.f_y_theta)
          << name << th;
      // Exact, because 0.02 itself belongs to the plateau branch, which returns f_y unchanged.
      EXPECT_EQ(steel_fire_stress(m, th, 0.02), p.f_y_theta);
      // Evaluated slightly past eps_p, since at eps_p itself the elastic branch would answer and
      // the ellipse would go untested.
      EXPECT_NEAR(steel_fire_tangent(m, th, p.eps_p * (1 + 1e-9)), p.e_theta, 1e-3 * p.e_theta) << name << th;
      // tangent = derivative of stress along the transition and the descent
      for (double x : {p.eps_p + 0.3 * (0.02 - p.eps_p), p.eps_p + 0.8 * (0.02 - p.eps_p),
                       0.5 * (p.eps_st + p.eps_su)}) {
        // Small enough for x - h and x + h to stay in the same branch as x; a central difference
        // across a joint would mix two slopes.
        const double h = 1e-8;
        const double fd = (steel_fire_stress(m, th, x + h) - steel_fire_stress(m, th, x - h)) / (2 * h);
        // The tolerance scales with the hot modulus, so it stays meaningful from 150 to 950 °C.
        EXPECT_NEAR(steel_fire_tangent(m, th, x), fd, 1e-4 * p.e_theta) << name << th << " " << x;
        EXPECT_EQ(steel_fire_tangent(m, th, -x), steel_fire_tangent(m, th, x));
        EXPECT_EQ(steel_fire_stress(m, th, -x), -steel_fire_stress(m, th, x));
      }
    }
}

TEST(HotLaw, StructuralSteelReferenceValues) {
  const auto m = *steel_fire_structural(210e9, 355e6);
  // 20 °C: elastic-perfectly plastic up to the end of the plateau
  for (double e : {0.002, 0.01, 0.019, 0.05, 0.15}) EXPECT_DOUBLE_EQ(steel_fire_stress(m, 20, e), 355e6);
  // At 500 °C the factors are 0.78, 0.36 and 0.6: 0.6 * 210 GPa = 126 GPa, 0.78 * 355 MPa = 276.9
  // MPa and 0.36 * 355 MPa = 127.8 MPa.
  const auto p = steel_fire_hot_parameters(m, 500);
  EXPECT_DOUBLE_EQ(p.e_theta, 1.26e11);
  EXPECT_DOUBLE_EQ(p.f_y_theta, 2.769e8);
  EXPECT_DOUBLE_EQ(p.f_p_theta, 1.278e8);
  EXPECT_DOUBLE_EQ(p.eps_p, 0.0010142857142857143);
  // A strain of 0.001 is just below eps_p, so the stress is still E times strain.
  EXPECT_DOUBLE_EQ(steel_fire_stress(m, 500, 0.001), 1.26e8);
  // 0.16 lies a fifth of the way from 0.15 to 0.2, which leaves 0.8 of the strength.
  EXPECT_NEAR(steel_fire_stress(m, 500, 0.16), 0.8 * 2.769e8, 1.0);
  EXPECT_EQ(steel_fire_stress(m, 500, 0.2), 0.0);
  EXPECT_EQ(steel_fire_stress(m, 500, 3.0), 0.0);
  // The slope of the descent is -276.9 MPa / 0.05.
  EXPECT_NEAR(steel_fire_tangent(m, 500, 0.17), -5.538e9, 1.0);
  EXPECT_EQ(steel_fire_stress(m, 500, -0.01), -steel_fire_stress(m, 500, 0.01));
  // 1300 °C is clamped to 1200 °C, where every factor is 0.
  EXPECT_EQ(steel_fire_stress(m, 1300, 0.01), 0.0);
  EXPECT_EQ(steel_fire_tangent(m, 1300, 0.01), 0.0);
  // A strain of -0.0 must not produce a stress of -0.0.
  EXPECT_FALSE(std::signbit(steel_fire_stress(m, 500, -0.0)));
  // A NaN temperature or strain is not a cold steel.
  EXPECT_TRUE(std::isnan(steel_fire_stress(m, kNaN, 0.01)));
  EXPECT_TRUE(std::isnan(steel_fire_stress(m, 500, kNaN)));
  EXPECT_TRUE(std::isnan(steel_fire_reduction(m, kNaN).k_e));
  EXPECT_TRUE(std::isnan(steel_fire_thermal_strain(m, kNaN)));
}

TEST(HotLaw, PrestressingStrainLimitsFollowTheTable) {
  const auto m = *steel_fire_prestressing(195e9, 1860e6, 0.9, 2);
  EXPECT_DOUBLE_EQ(m.f_ref, 1674e6);
  const auto p = steel_fire_hot_parameters(m, 350);
  EXPECT_DOUBLE_EQ(p.eps_st, 0.0575);
  EXPECT_DOUBLE_EQ(p.eps_su, 0.1075);
  EXPECT_EQ(steel_fire_stress(m, 350, 0.11), 0.0);
  // At 350 °C the ultimate strain is 0.1075, so 0.1 still carries 0.15 of the strength. With the
  // 20 °C limit of 0.1 kept in the material, the stress would be 0.
  EXPECT_GT(steel_fire_stress(m, 350, 0.1), 0.0);
}

TEST(ThermalStrain, EnFormulaeAndTheirBranches) {
  const auto s = *steel_fire_structural(210e9, 355e6);
  const auto r = *steel_fire_reinforcing(200e9, 500e6, 0);
  const auto ps = *steel_fire_prestressing(195e9, 1860e6, 0.9, 0);
  // All four temperatures lie below 750 °C, where structural and reinforcing steel share one
  // polynomial.
  for (double th : {20.0, 100.0, 400.0, 700.0}) {
    const double poly = 1.2e-5 * th + 0.4e-8 * th * th - 2.416e-4;
    EXPECT_NEAR(steel_fire_thermal_strain(s, th), poly, 1e-15);
    EXPECT_NEAR(steel_fire_thermal_strain(r, th), poly, 1e-15);
    EXPECT_NEAR(steel_fire_thermal_strain(ps, th), -2.016e-4 + 1e-5 * th + 0.4e-8 * th * th, 1e-15);
  }
  // The constants are chosen so that expansion is zero at 20 °C: 1.6e-6 + 2.4e-4 - 2.416e-4 = 0.
  EXPECT_NEAR(steel_fire_thermal_strain(s, 20), 0.0, 1e-12);
  EXPECT_NEAR(steel_fire_thermal_strain(ps, 20), 0.0, 1e-12);
  EXPECT_NEAR(steel_fire_thermal_strain(ps, 500), 0.0057984, 1e-15);
  // EN 1993-1-2 §3.4.1.1: 750 °C is on the plateau for structural steel;
  // EN 1992-1-2 §3.4: still on the polynomial for reinforcing steel.
  EXPECT_EQ(steel_fire_thermal_strain(s, 750), 0.011);
  // The polynomial ends slightly above the plateau, so the strain drops by about 8.4e-6 at 750 °C.
  // The two kinds of steel differ only in which side that temperature belongs to.
  EXPECT_NEAR(steel_fire_thermal_strain(s, 749.999), 0.0110084, 1e-7);
  EXPECT_NEAR(steel_fire_thermal_strain(r, 750), 0.0110084, 1e-15);
  EXPECT_EQ(steel_fire_thermal_strain(r, 751), 0.011);
  EXPECT_EQ(steel_fire_thermal_strain(s, 860), 0.011);
  EXPECT_NEAR(steel_fire_thermal_strain(s, 860.001), 0.011, 1e-7);  // continuous at 860 °C
  EXPECT_NEAR(steel_fire_thermal_strain(s, 1000), 0.0138, 1e-15);
  // Beyond the clamp the strain stops growing.
  EXPECT_EQ(steel_fire_thermal_strain(s, 5000), steel_fire_thermal_strain(s, 1200));
}

TEST(Factories, KindWordsAndRefusals) {
  EXPECT_EQ(*parse_rebar_kind("N_hot_rolled"), 0);
  EXPECT_EQ(*parse_rebar_kind("N_cold_worked"), 1);
  EXPECT_EQ(*parse_rebar_kind("X"), 2);
  // Kind words are case-sensitive, and the refusal quotes the word as given.
  EXPECT_EQ(parse_rebar_kind("n_hot").error(), "unknown rebar kind 'n_hot' (use 'N_hot', 'N_cold', or 'X')");
  EXPECT_EQ(*parse_prestress_kind("cold_worked_B"), 1);
  EXPECT_EQ(*parse_prestress_kind("quenched_tempered"), 2);
  EXPECT_EQ(parse_prestress_kind("QT").error(), "unknown prestress kind 'QT' (use 'cw_A', 'cw_B', or 'qt')");
  EXPECT_EQ(to_string(steel_fire_structural(0, 355e6).error()), "e_20 must be > 0");
  EXPECT_EQ(to_string(steel_fire_structural(210e9, kNaN).error()), "f_y must be finite");
  // Both arguments are bad; the modulus is checked first and is the one reported.
  EXPECT_EQ(to_string(steel_fire_reinforcing(-1, kNaN, 0).error()), "e_20 must be > 0");
  EXPECT_EQ(to_string(steel_fire_reinforcing(2e11, -5, 0).error()), "f_yk must be > 0");
  EXPECT_EQ(to_string(steel_fire_prestressing(2e11, 0, 0.5, 0).error()), "f_pk must be > 0");
  EXPECT_EQ(to_string(steel_fire_prestressing(2e11, 1e9, kNaN, 0).error()), "beta must be finite");
  EXPECT_EQ(to_string(steel_fire_prestressing(2e11, 1e9, 1.5, 0).error()), "prestressing beta = 1.5 must lie in (0, 1]");
  EXPECT_EQ(to_string(steel_fire_prestressing(2e11, 1e9, 0.0, 0).error()), "prestressing beta = 0 must lie in (0, 1]");
  // The upper end of the range for beta is included, while 0 above is refused.
  EXPECT_TRUE(steel_fire_prestressing(2e11, 1e9, 1.0, 0).ok());
}
