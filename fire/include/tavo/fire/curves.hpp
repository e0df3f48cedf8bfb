#pragma once
// Fire exposure curves: gas temperature (°C) against time since ignition
// (min) and the convection coefficient (W/(m2 K)) of the exposed boundary.
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/model/services/result.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo::fire {

struct Standard {};             // EN 1991-1-2 §3.2.1, ISO 834 (CN)
struct External {};             // EN 1991-1-2 §3.2.2
struct Hydrocarbon {};          // EN 1991-1-2 §3.2.3 (HC)
struct ModifiedHydrocarbon {};  // French tunnel curve (HCM)
struct ConstantTemperature {    // TEMP
  double t_const_c;
};
struct UserTable {  // LOI_GAZ / LOI_PAROI
  std::vector<std::pair<double, double>> knots;  // (time_minutes, temperature_c), times increasing
  double alpha_c;
};
using ExposureCurve =
    std::variant<Standard, External, Hydrocarbon, ModifiedHydrocarbon, ConstantTemperature, UserTable>;

struct EmptyTable {};
struct BadKnot {
  std::size_t index;
};
struct TimeNotIncreasing {
  std::size_t index;
};
struct BadConvection {
  double value;
};
struct BadConstantTemperature {
  double value;
};
struct KnotBelowAbsoluteZero {
  std::size_t index;
  double temperature_c;
};
// A thickness or conductivity of a protection layer outside its range.
struct ProtectionOutOfRange {
  RangeRefusal refusal;
};
using ExposureError = std::variant<EmptyTable, BadKnot, TimeNotIncreasing, BadConvection, BadConstantTemperature,
                                   KnotBelowAbsoluteZero, ProtectionOutOfRange>;
std::string to_string(const ExposureError& e);

Result<ExposureCurve, ExposureError> constant_curve(double t_const_c);
Result<ExposureCurve, ExposureError> table_curve(std::vector<std::pair<double, double>> knots, double alpha_c);

// Gas temperature at t_min; times before ignition (and NaN) read as 0.
double gas_temperature_c(const ExposureCurve& c, double t_min);
double alpha_conv(const ExposureCurve& c);

// Boards, sprays and screeds that protect a member from fire are some 5 to
// 100 mm thick: 0.2 m is beyond them, and a thickness in mm (20 for 0.02)
// far above.
inline constexpr double kMaxProtectionThickness = 0.2;
// What protects a member conducts heat at some 0.02 W/(m K) (aerogel and
// mineral wool blankets, cold) to 2 W/(m K) (a concrete or mortar screed, the
// upper limit EN 1992-1-2 gives concrete): 0.01 lies below every solid that
// stands a fire, and the same layers in mW/(m K) read 20 and above, ten
// times past 2.
inline constexpr double kMinProtectionConductivity = 0.01;
inline constexpr double kMaxProtectionConductivity = 2.0;
// Surface resistance (m2 K/W) of a protection layer of thickness (m, 0 to
// kMaxProtectionThickness) and conductivity (W/(m K), kMinProtectionConductivity
// to kMaxProtectionConductivity).
Result<double, ExposureError> protection_layer_resistance(double thickness, double conductivity);

}  // namespace tavo::fire
