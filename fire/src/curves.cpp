/*
 * Computes the gas temperature of a fire exposure over time, its convection coefficient, and the
 * thermal resistance of a protection layer. An exposure is a variant, and std::visit hands it to
 * small function objects that pick the formula by overload. The factories check their input once,
 * so the lookup can walk a table's knots without checking them again. Refusals come back as
 * ExposureError values, which to_string turns into text.
 */
#include "tavo/fire/curves.hpp"

#include <cmath>

#include "tavo/model/text/format.hpp"

namespace tavo::fire {

namespace {

// The bound of the factories is -273 °C, not -273.15.
constexpr double kAbsoluteZeroC = -273.0;

struct Display {
  std::string operator()(const EmptyTable&) const { return "a user exposure table needs at least one knot"; }
  std::string operator()(const BadKnot& e) const {
    return "exposure table knot " + std::to_string(e.index) + " is non-finite";
  }
  std::string operator()(const TimeNotIncreasing& e) const {
    return "exposure table time at knot " + std::to_string(e.index) + " is not strictly increasing";
  }
  std::string operator()(const BadConvection& e) const {
    return "convection coefficient " + fmt::shortest(e.value) + " must be finite and >= 0";
  }
  std::string operator()(const BadConstantTemperature& e) const {
    return "constant temperature " + fmt::shortest(e.value) + " must be finite and above absolute zero";
  }
  std::string operator()(const KnotBelowAbsoluteZero& e) const {
    return "exposure table temperature " + fmt::shortest(e.temperature_c) + " at knot " + std::to_string(e.index) +
           " must be above absolute zero (" + fmt::shortest(kAbsoluteZeroC) + ")";
  }
  std::string operator()(const ProtectionOutOfRange& e) const { return tavo::to_string(e.refusal); }
};

struct Gas {
  double t;
  double operator()(const Standard&) const { return std::log10(t * 8.0 + 1.0) * 345.0 + 20.0; }
  double operator()(const External&) const {
    // The weights 0.687 and 0.313 add up to 1, so at t = 0 the bracket vanishes and the curve
    // starts at 20 °C; for long times it tends to 660 + 20 = 680 °C.
    return ((1.0 + std::exp(-0.32 * t) * (-0.687)) + std::exp(t * (-3.8)) * (-0.313)) * 660.0 + 20.0;
  }
  static double hydrocarbon(double t, double b) {
    return ((1.0 + std::exp(-0.167 * t) * (-0.325)) + std::exp(t * (-2.5)) * (-0.675)) * b + 20.0;
  }
  double operator()(const Hydrocarbon&) const { return hydrocarbon(t, 1080.0); }
  double operator()(const ModifiedHydrocarbon&) const { return hydrocarbon(t, 1280.0); }
  double operator()(const ConstantTemperature& c) const { return c.t_const_c; }
  double operator()(const UserTable& u) const {
    const auto& k = u.knots;
    if (t <= k.front().first) return k.front().second;
    if (t >= k.back().first) return k.back().second;
    // Only times strictly between the end knots get here, so the loop stops at the last knot at
    // the latest. With knots (0, 20), (10, 520), (30, 920) and t = 20 it stops at i = 2 and gives
    // 10 * 400 / 20 + 520 = 720 °C.
    std::size_t i = 1;
    while (t > k[i].first) ++i;
    return (t - k[i - 1].first) * (k[i].second - k[i - 1].second) / (k[i].first - k[i - 1].first) +
           k[i - 1].second;
  }
};

struct Alpha {
  double operator()(const Hydrocarbon&) const { return 50.0; }
  double operator()(const ModifiedHydrocarbon&) const { return 50.0; }
  double operator()(const UserTable& u) const { return u.alpha_c; }
  // Catch-all for the remaining alternatives. A new alternative of the variant would land here
  // silently, whereas Gas and Display would not compile without an overload for it.
  double operator()(const auto&) const { return 25.0; }
};

}  // namespace

std::string to_string(const ExposureError& e) { return std::visit(Display{}, e); }

Result<ExposureCurve, ExposureError> constant_curve(double t_const_c) {
  if (!(std::isfinite(t_const_c) && t_const_c > kAbsoluteZeroC)) return fail(BadConstantTemperature{t_const_c});
  return ExposureCurve{ConstantTemperature{t_const_c}};
}

Result<ExposureCurve, ExposureError> table_curve(std::vector<std::pair<double, double>> knots, double alpha_c) {
  if (knots.empty()) return fail(EmptyTable{});
  // Checked before the knots, so a bad coefficient is reported even when a knot is bad too.
  if (!(std::isfinite(alpha_c) && alpha_c >= 0.0)) return fail(BadConvection{alpha_c});
  for (std::size_t i = 0; i < knots.size(); ++i) {
    const auto [t, temp] = knots[i];
    if (!std::isfinite(t) || !std::isfinite(temp)) return fail(BadKnot{i});
    if (temp <= kAbsoluteZeroC) return fail(KnotBelowAbsoluteZero{i, temp});
    // Strict increase keeps the divisor of the interpolation in Gas above zero.
    if (i > 0 && t <= knots[i - 1].first) return fail(TimeNotIncreasing{i});
  }
  return ExposureCurve{UserTable{std::move(knots), alpha_c}};
}

double gas_temperature_c(const ExposureCurve& c, double t_min) {
  const double t = t_min > 0.0 ? t_min : 0.0;  // NaN reads as ignition
  return std::visit(Gas{t}, c);
}

double alpha_conv(const ExposureCurve& c) { return std::visit(Alpha{}, c); }

Result<double, ExposureError> protection_layer_resistance(double thickness, double conductivity) {
  if (auto r = explained(refuse_unless_within("thickness", thickness, 0.0, kMaxProtectionThickness, "m"),
                         "a fire protection layer is some 5 to 100 mm thick"))
    return fail(ProtectionOutOfRange{std::move(*r)});
  if (auto r = explained(refuse_unless_within("conductivity", conductivity, kMinProtectionConductivity,
                                              kMaxProtectionConductivity, "W/(m K)"),
                         "a fire protection layer conducts some 0.02 (mineral wool) to 2 (a concrete screed) W/(m K)"))
    return fail(ProtectionOutOfRange{std::move(*r)});
  // The lower bound on conductivity keeps the divisor away from zero, while a thickness of 0 is
  // accepted and gives no resistance. 0.02 m at 0.1 W/(m K) gives 0.2 m² K/W.
  return thickness / conductivity;
}

}  // namespace tavo::fire
