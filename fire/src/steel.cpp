/*
 * Turns a steel's 20 °C modulus and strength into its stress, tangent stiffness and free expansion
 * at a given temperature. A factory validates the inputs and returns a plain SteelFireMaterial;
 * the other functions take it by const reference and keep no state. The temperature is clamped,
 * the reduction table of the kind and class is interpolated, the hot-law parameters are built from
 * those factors, and stress and tangent then walk the same strain branches. Thermal strain needs
 * only the clamped temperature and the kind of steel.
 */
#include "tavo/fire/steel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "tavo/model/materials/steel.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::fire {

namespace {

using Curve = std::array<double, 13>;
// 20 °C, then every 100 °C up to 1200 °C.
constexpr Curve kGrid = {20, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200};

// The three curves share the temperatures of kGrid and hold factors relative to 20 °C, so each
// begins at 1.
struct Table {
  Curve strength, proportional, modulus;
};

// EN 1993-1-2 Table 3.1: k_y, k_p, k_E of carbon steel.
constexpr Table kStructural = {
    {1.0, 1.0, 1.0, 1.0, 1.0, 0.78, 0.47, 0.23, 0.11, 0.06, 0.04, 0.02, 0.0},
    {1.0, 1.0, 0.807, 0.613, 0.42, 0.36, 0.18, 0.075, 0.05, 0.0375, 0.025, 0.0125, 0.0},
    {1.0, 1.0, 0.9, 0.8, 0.7, 0.6, 0.31, 0.13, 0.09, 0.0675, 0.045, 0.0225, 0.0}};

// EN 1992-1-2 Table 3.2a (class N): hot rolled, cold worked; Table 3.2b (class X).
constexpr Table kRebar[3] = {
    {{1.0, 1.0, 1.0, 1.0, 1.0, 0.78, 0.47, 0.23, 0.11, 0.06, 0.04, 0.02, 0.0},
     {1.0, 1.0, 0.81, 0.61, 0.42, 0.36, 0.18, 0.07, 0.05, 0.04, 0.02, 0.01, 0.0},
     {1.0, 1.0, 0.9, 0.8, 0.7, 0.6, 0.31, 0.13, 0.09, 0.07, 0.04, 0.02, 0.0}},
    {{1.0, 1.0, 1.0, 1.0, 0.94, 0.67, 0.4, 0.12, 0.11, 0.08, 0.05, 0.03, 0.0},
     {1.0, 0.96, 0.92, 0.81, 0.63, 0.44, 0.26, 0.08, 0.06, 0.05, 0.03, 0.02, 0.0},
     {1.0, 1.0, 0.87, 0.72, 0.56, 0.4, 0.24, 0.08, 0.06, 0.05, 0.03, 0.02, 0.0}},
    {{1.0, 1.0, 1.0, 0.9, 0.75, 0.6, 0.45, 0.3, 0.15, 0.08, 0.05, 0.03, 0.0},
     {1.0, 1.0, 0.87, 0.74, 0.7, 0.51, 0.18, 0.07, 0.05, 0.04, 0.02, 0.01, 0.0},
     {1.0, 1.0, 0.95, 0.9, 0.75, 0.6, 0.31, 0.13, 0.09, 0.07, 0.04, 0.02, 0.0}}};

// EN 1992-1-2 Table 3.3: cold worked class A, class B (sharing the
// proportional limit and modulus), quenched and tempered.
constexpr Curve kPsProportionalCw = {1.0, 0.68, 0.51, 0.32, 0.13, 0.07, 0.05, 0.03, 0.02, 0.01, 0.0, 0.0, 0.0};
constexpr Curve kPsModulusCw = {1.0, 0.98, 0.95, 0.88, 0.81, 0.54, 0.41, 0.1, 0.07, 0.03, 0.0, 0.0, 0.0};
// Indexed by steel_class in the order of parse_prestress_kind. The moduli reach 0 at 1000 °C
// already, not at 1200 °C as in the other tables, so the branch without stiffness in
// steel_fire_hot_parameters is reached well below the upper clamp.
constexpr Table kPrestress[3] = {
    {{1.0, 1.0, 0.87, 0.7, 0.5, 0.3, 0.14, 0.06, 0.04, 0.02, 0.0, 0.0, 0.0}, kPsProportionalCw, kPsModulusCw},
    {{1.0, 0.99, 0.87, 0.72, 0.46, 0.22, 0.1, 0.08, 0.05, 0.03, 0.0, 0.0, 0.0}, kPsProportionalCw, kPsModulusCw},
    {{1.0, 0.98, 0.92, 0.86, 0.69, 0.26, 0.21, 0.15, 0.09, 0.04, 0.0, 0.0, 0.0},
     {1.0, 0.77, 0.62, 0.58, 0.52, 0.14, 0.11, 0.09, 0.06, 0.03, 0.0, 0.0, 0.0},
     {1.0, 0.76, 0.61, 0.52, 0.41, 0.2, 0.15, 0.1, 0.06, 0.03, 0.0, 0.0, 0.0}}};
// Table 3.3 strain limits of prestressing steel (same for every class).
constexpr Curve kPsEpsSt = {0.05, 0.05, 0.05, 0.055, 0.06, 0.065, 0.07, 0.075, 0.08, 0.085, 0.09, 0.095, 0.1};
// Stays 0.05 above kPsEpsSt in every column, so the descent has the same length at each
// temperature and its divisor cannot vanish.
constexpr Curve kPsEpsSu = {0.1, 0.1, 0.1, 0.105, 0.11, 0.115, 0.12, 0.125, 0.13, 0.135, 0.14, 0.145, 0.15};

// Strain where every relation reaches its full strength level.
constexpr double kEpsY = 0.02;

// steel_class indexes the array directly, so it must be 0, 1 or 2, the values the parse functions
// return. Structural steel has a single table and ignores the class.
const Table& table_of(const SteelFireMaterial& m) {
  switch (m.kind) {
    case SteelFireKind::Reinforcing: return kRebar[m.steel_class];
    case SteelFireKind::Prestressing: return kPrestress[m.steel_class];
    case SteelFireKind::Structural: break;
  }
  return kStructural;
}

// Outside the tables the end values hold; NaN stays NaN so that a bad
// temperature never reads as a cold, full-strength steel.
double clamp_theta(double theta) {
  // Without this test std::max(20.0, NaN) would return 20.0.
  if (std::isnan(theta)) return theta;
  return std::min(1200.0, std::max(20.0, theta));
}

// Piecewise-linear in the 13 tabulated temperatures; theta already clamped.
double interpolate(const Curve& v, double theta) {
  if (std::isnan(theta)) return theta;
  // The bound 11 keeps i + 1 on the last entry. At 550 °C the loop stops at i = 5, and the
  // structural strength factor is (0.47 - 0.78) * 50 / 100 + 0.78 = 0.625.
  std::size_t i = 0;
  while (i < 11 && !(theta <= kGrid[i + 1])) ++i;
  return ((v[i + 1] - v[i]) * (theta - kGrid[i])) / (kGrid[i + 1] - kGrid[i]) + v[i];
}

// The error keeps only a view of the name, so callers must pass text that outlives it; the string
// literals used here do.
std::optional<SteelFireError> check_positive(std::string_view name, double v) {
  if (!std::isfinite(v)) return SteelNotFinite{name};
  if (!(v > 0.0)) return SteelNotPositive{name};
  return std::nullopt;
}

// The modulus and the strength at 20 °C, positive and then within what
// steels have, in Pa.
std::optional<SteelFireError> check_steel(std::string_view modulus, double e, std::string_view strength, double f) {
  // Both values must be finite and positive before either is held against its range, so a NaN
  // strength is reported ahead of a modulus given in the wrong unit.
  if (auto r = check_positive(modulus, e)) return r;
  if (auto r = check_positive(strength, f)) return r;
  if (auto r = steel::modulus_in_pa_refusal(modulus, e)) return SteelOutOfRange{std::move(*r)};
  if (auto r = steel::strength_in_pa_refusal(strength, f)) return SteelOutOfRange{std::move(*r)};
  return std::nullopt;
}

struct Display {
  std::string operator()(const SteelNotFinite& e) const { return std::string(e.name) + " must be finite"; }
  std::string operator()(const SteelNotPositive& e) const { return std::string(e.name) + " must be > 0"; }
  std::string operator()(const BetaOutOfRange& e) const {
    return "prestressing beta = " + fmt::shortest(e.value) + " must lie in (0, 1]";
  }
  std::string operator()(const SteelOutOfRange& e) const { return tavo::to_string(e.refusal); }
};

}  // namespace

std::string to_string(const SteelFireError& e) { return std::visit(Display{}, e); }

Result<std::uint8_t, std::string> parse_rebar_kind(std::string_view w) {
  if (w == "N_hot" || w == "N_hot_rolled") return std::uint8_t{0};
  if (w == "N_cold" || w == "N_cold_worked") return std::uint8_t{1};
  if (w == "X") return std::uint8_t{2};
  return fail("unknown rebar kind '" + std::string(w) + "' (use 'N_hot', 'N_cold', or 'X')");
}

Result<std::uint8_t, std::string> parse_prestress_kind(std::string_view w) {
  if (w == "cw_A" || w == "cold_worked_A") return std::uint8_t{0};
  if (w == "cw_B" || w == "cold_worked_B") return std::uint8_t{1};
  if (w == "qt" || w == "quenched_tempered") return std::uint8_t{2};
  return fail("unknown prestress kind '" + std::string(w) + "' (use 'cw_A', 'cw_B', or 'qt')");
}

Result<SteelFireMaterial, SteelFireError> steel_fire_structural(double e_20, double f_y) {
  if (auto e = check_steel("e_20", e_20, "f_y", f_y)) return fail(*e);
  return SteelFireMaterial{e_20, f_y, 0.15, 0.2, SteelFireKind::Structural, 0, false, false};
}

Result<SteelFireMaterial, SteelFireError> steel_fire_reinforcing(double e_20, double f_yk, std::uint8_t steel_class) {
  if (auto e = check_steel("e_20", e_20, "f_yk", f_yk)) return fail(*e);
  return SteelFireMaterial{e_20, f_yk, 0.15, 0.2, SteelFireKind::Reinforcing, steel_class, false, false};
}

Result<SteelFireMaterial, SteelFireError> steel_fire_prestressing(double e_20, double f_pk, double beta,
                                                                  std::uint8_t steel_class) {
  if (auto e = check_steel("e_20", e_20, "f_pk", f_pk)) return fail(*e);
  if (!std::isfinite(beta)) return fail(SteelNotFinite{"beta"});
  // The range check above applies to the full f_pk; beta scales it only afterwards, so 1860 MPa
  // with beta = 0.9 is stored as f_ref = 1674 MPa.
  if (!(beta > 0.0 && beta <= 1.0)) return fail(BetaOutOfRange{beta});
  // eps_st and eps_su come from the strain table at temperature; the fields
  // hold its 20 °C row.
  return SteelFireMaterial{e_20,        f_pk * beta, kPsEpsSt[0], kPsEpsSu[0], SteelFireKind::Prestressing,
                           steel_class, true,        true};
}

ReductionFactors steel_fire_reduction(const SteelFireMaterial& m, double theta_c) {
  const double th = clamp_theta(theta_c);
  const Table& t = table_of(m);
  return {interpolate(t.strength, th), interpolate(t.proportional, th), interpolate(t.modulus, th)};
}

HotLawParameters steel_fire_hot_parameters(const SteelFireMaterial& m, double theta_c) {
  const ReductionFactors k = steel_fire_reduction(m, theta_c);
  HotLawParameters p{};
  p.e_theta = m.e_20 * k.k_e;
  p.f_y_theta = m.f_ref * k.k_strength;
  p.f_p_theta = k.k_proportional * m.f_ref;
  p.eps_y = kEpsY;
  if (m.strain_limits_from_table) {
    // At 350 °C this gives 0.0575 and 0.1075, halfway between the columns for 300 and 400 °C.
    const double th = clamp_theta(theta_c);
    p.eps_st = interpolate(kPsEpsSt, th);
    p.eps_su = interpolate(kPsEpsSu, th);
  } else {
    p.eps_st = m.eps_st;
    p.eps_su = m.eps_su;
  }
  if (p.e_theta > 0.0) {
    // EN 1993-1-2 Table 3.1 ellipse through (eps_p, f_p) with slope E and
    // horizontal at (eps_y, f_y); zero where its expressions are not positive.
    p.eps_p = p.f_p_theta / p.e_theta;
    // Structural steel with E = 210 GPa and f_y = 355 MPa at 500 °C has E = 126 GPa, f_y = 276.9
    // MPa and f_p = 127.8 MPa, hence eps_p = 0.001014, h = 0.018986 and d = 149.1 MPa. That gives
    // c = 10.6 MPa and b = 159.7 MPa, and the top of the ellipse, b + f_p - c, is f_y again.
    const double h = kEpsY - p.eps_p;
    const double d = p.f_y_theta - p.f_p_theta;
    const double l = p.e_theta * h - 2.0 * d;
    // When f_p equals f_y, as at 20 °C, d is 0, so c and b become 0 and the transition turns into
    // a flat line at f_y.
    p.c = (d > 0.0 && l > 0.0) ? d * d / l : 0.0;
    p.a = std::sqrt(std::max(0.0, (p.c / p.e_theta + h) * h));
    p.b = std::sqrt(std::max(0.0, p.c * p.c + h * p.c * p.e_theta));
  } else {
    // No stiffness left (or a NaN temperature): keep NaN visible.
    p.eps_p = std::isnan(p.e_theta) ? p.e_theta : kEpsY;
    p.a = p.b = p.c = 0.0;
  }
  return p;
}

double steel_fire_stress(const SteelFireMaterial& m, double theta_c, double eps) {
  // A NaN strain fails every comparison below and would end in the last branch, as zero stress.
  if (std::isnan(eps) || std::isnan(theta_c)) return std::numeric_limits<double>::quiet_NaN();
  const HotLawParameters p = steel_fire_hot_parameters(m, theta_c);
  const double x = std::fabs(eps);
  double s;
  if (x <= p.eps_p) {
    s = x * p.e_theta;
  } else if (x < kEpsY) {
    if (p.a > 0.0) {
      const double r = kEpsY - x;
      // The ellipse is centred at strain 0.02 and stress f_p - c, with half axes a and b. At eps_p
      // the root term equals c, which leaves f_p and joins the elastic line without a step.
      s = std::sqrt(std::max(0.0, p.a * p.a - r * r)) * (p.b / p.a) + (p.f_p_theta - p.c);
    } else {
      s = p.f_y_theta;
    }
  } else if (x <= p.eps_st) {
    s = p.f_y_theta;
  } else if (x < p.eps_su) {
    // Falls linearly from f_y at eps_st to 0 at eps_su: with limits 0.15 and 0.2, a strain of 0.16
    // keeps 0.8 of f_y.
    s = (1.0 - (x - p.eps_st) / (p.eps_su - p.eps_st)) * p.f_y_theta;
  } else {
    s = 0.0;
  }
  // Comparing instead of copying the sign gives +0.0 for a strain of -0.0.
  return eps < 0.0 ? -s : s;
}

// Derivative of steel_fire_stress, taken branch by branch; a changed limit or formula there must
// be changed here too. At a joint the branch on the low-strain side decides, except at 0.02, where
// both sides give 0. It needs no sign handling, since the derivative of an odd function is even.
double steel_fire_tangent(const SteelFireMaterial& m, double theta_c, double eps) {
  if (std::isnan(eps) || std::isnan(theta_c)) return std::numeric_limits<double>::quiet_NaN();
  const HotLawParameters p = steel_fire_hot_parameters(m, theta_c);
  const double x = std::fabs(eps);
  if (x <= p.eps_p) return p.e_theta;
  if (x < kEpsY) {
    const double r = kEpsY - x;
    const double q = p.a * p.a - r * r;
    // Requiring q > 0 avoids a root of a negative number and a division by zero where rounding or
    // a vanishing transition brings r up to a.
    if (p.a > 0.0 && q > 0.0) return r * (p.b / p.a) / std::sqrt(q);
    return 0.0;
  }
  if (x <= p.eps_st) return 0.0;
  // Negative on purpose of the law: stress falls as strain grows, so a solver using this tangent
  // must cope with softening.
  if (x < p.eps_su) return -p.f_y_theta / (p.eps_su - p.eps_st);
  return 0.0;
}

double steel_fire_thermal_strain(const SteelFireMaterial& m, double theta_c) {
  const double th = clamp_theta(theta_c);
  // Tested first because this formula runs over the whole temperature range, with neither plateau
  // nor second slope.
  if (m.prestressing_expansion) return 4e-9 * th * th + (1e-5 * th - 2.016e-4);  // EN 1992-1-2 §3.4
  // EN 1993-1-2 §3.4.1.1 puts 750 °C on the constant plateau (the phase change
  // of carbon steel); EN 1992-1-2 §3.4 keeps it on the polynomial for rebars.
  const bool on_polynomial = m.kind == SteelFireKind::Structural ? th < 750.0 : th <= 750.0;
  if (on_polynomial) return 4e-9 * th * th + (1.2e-5 * th - 2.416e-4);
  if (th <= 860.0) return 0.011;
  // Meets the plateau without a step: 2e-5 * 860 - 0.0062 = 0.011. A NaN temperature fails the
  // comparisons above and comes out here as NaN.
  return 2e-5 * th - 0.0062;
}

}  // namespace tavo::fire
