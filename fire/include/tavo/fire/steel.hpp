#pragma once
// Steel heated by a fire: strength and stiffness reductions, the
// stress-strain relation at temperature (elastic, elliptic transition, yield
// plateau, linear descent) and the free thermal strain. EN 1993-1-2 for
// structural (carbon) steel, EN 1992-1-2 for reinforcing and prestressing
// steel. Stresses in Pa, temperatures in °C.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tavo/model/services/result.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo::fire {

enum class SteelFireKind : std::uint8_t { Reinforcing, Prestressing, Structural };

struct SteelFireMaterial {
  double e_20;    // modulus at 20 °C
  double f_ref;   // what the strength reductions multiply: f_y, f_yk or beta*f_pk
  double eps_st;  // end of the yield plateau
  double eps_su;  // ultimate strain, zero stress beyond
  SteelFireKind kind;
  std::uint8_t steel_class;        // see parse_rebar_kind / parse_prestress_kind
  bool strain_limits_from_table;   // prestressing: eps_st, eps_su vary with temperature
  bool prestressing_expansion;     // prestressing: its own thermal-strain formula
};

struct ReductionFactors {
  double k_strength;      // maximum stress level
  double k_proportional;  // proportional limit
  double k_e;             // elastic modulus
};

struct HotLawParameters {
  double e_theta, f_y_theta, f_p_theta;
  double eps_p, eps_y, eps_st, eps_su;
  double a, b, c;  // ellipse of the transition between eps_p and eps_y
};

struct SteelNotFinite {
  std::string_view name;
};
struct SteelNotPositive {
  std::string_view name;
};
struct BetaOutOfRange {
  double value;
};
// A modulus or strength at 20 °C outside what steels have, in Pa: one in
// MPa or GPa given for Pa (steel::modulus_in_pa_refusal,
// strength_in_pa_refusal).
struct SteelOutOfRange {
  RangeRefusal refusal;
};
using SteelFireError = std::variant<SteelNotFinite, SteelNotPositive, BetaOutOfRange, SteelOutOfRange>;
std::string to_string(const SteelFireError& e);

// Kind words (case-sensitive): the class index, or the refusal text.
Result<std::uint8_t, std::string> parse_rebar_kind(std::string_view word);
Result<std::uint8_t, std::string> parse_prestress_kind(std::string_view word);

Result<SteelFireMaterial, SteelFireError> steel_fire_structural(double e_20, double f_y);
Result<SteelFireMaterial, SteelFireError> steel_fire_reinforcing(double e_20, double f_yk, std::uint8_t steel_class);
Result<SteelFireMaterial, SteelFireError> steel_fire_prestressing(double e_20, double f_pk, double beta,
                                                                  std::uint8_t steel_class);

// Temperatures are clamped to [20, 1200] °C.
ReductionFactors steel_fire_reduction(const SteelFireMaterial& m, double theta_c);
HotLawParameters steel_fire_hot_parameters(const SteelFireMaterial& m, double theta_c);
double steel_fire_stress(const SteelFireMaterial& m, double theta_c, double eps);   // odd in eps
double steel_fire_tangent(const SteelFireMaterial& m, double theta_c, double eps);  // even in eps
double steel_fire_thermal_strain(const SteelFireMaterial& m, double theta_c);

}  // namespace tavo::fire
