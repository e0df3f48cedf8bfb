#pragma once
// Fascicule 61 Titre II coefficients of the road load systems (t/m2, m), the
// Courbon transverse distribution and the EN 1991-2 frequent factors.
#include <cstdint>
#include <optional>
#include <span>

#include "tavo/analysis/traffic/road.hpp"

namespace tavo::traffic {

// Third-class decks: cap on the dynamic amplification; published for the
// caller, no function applies it.
inline constexpr double kDeltaCapThirdClassDeck = 1.4;

// System A lane load A(l) = 0.23 + 36 / (12 + l), l the loaded length (m),
// finite and >= 0.
Result<double, RoadTrafficError> al_magnitude(double loaded_length);

// A2 = max(a1 A(l), 0.4 - 0.0002 l) x v0 / v (Art. 4.21, 4.22); v the lane
// width, finite and > 0.
Result<double, RoadTrafficError> system_a_intensity(BridgeClass c, std::uint64_t loaded_lanes,
                                                    double loaded_length, double lane_width);

// bc (Art. 5.22) and bt (Art. 5.42); excluded cells give nothing.
std::optional<double> coef_bc(BridgeClass c, std::uint64_t files);
std::optional<double> coef_bt(BridgeClass c);

// delta = 1 + 0.4 / (1 + 0.2 L) + 0.6 / (1 + 4 G / S) (Art. 5.5; Art. 9.6 with
// S the military weight); the last term is 0 without live load.
Result<double, RoadTrafficError> coef_majoration_dynamique(double span_l, double dead_g,
                                                           double live_s);

// Courbon: share of beam i under a load at eccentricity e,
// 1/n + e (x_i - mean) / sum (x_k - mean)^2.
Result<double, RoadTrafficError> courbon_coefficient(std::span<const double> beam_x, double load_e,
                                                     std::uint64_t beam_index);

// EN 1991-2 frequent factors of the road models (UDL, TS, LM2).
struct PsiFrequent {
  double udl = 0.4;
  double ts = 0.75;
  double lm2 = 0.75;
};
inline constexpr PsiFrequent psi_frequent() { return {}; }

}  // namespace tavo::traffic
