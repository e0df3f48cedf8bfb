#pragma once
// EN 1991-2 railway load models: LM71, SW/0, SW/2, the unloaded train, the
// dynamic factors Phi2/Phi3 and the HSLM-A / HSLM-B high-speed trains.
// Units: kN, kN/m, m.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "tavo/analysis/traffic/pattern.hpp"
#include "tavo/model/services/result.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo::traffic {

// The classification factors of LM71 and SW/0 (EN 1991-2 6.3.2(3)P). Alpha is
// design data: accepted only when exactly equal to one of these values.
inline constexpr std::array<double, 8> kLm71AlphaClasses{0.75, 0.83, 0.91, 1.00,
                                                         1.10, 1.21, 1.33, 1.46};

namespace rail_error {
struct AlphaNotClassified {
  double alpha;
};
// Any length that is not finite and strictly positive.
struct LengthNotPositive {
  double value;
};
struct HslmBSpanOutOfRange {
  double span;
};
struct ModelFreeSweepRejected {
  std::string entry;
};
struct HslmATrainIndex {
  std::uint64_t k;
};
struct MaintenanceWord {
  std::string word;  // as the caller spelt it
};
// A number outside what its field can be in the models' units (a length
// in mm given for m).
struct OutOfRange {
  RangeRefusal refusal;
};
}  // namespace rail_error

using RailLoadError =
    std::variant<rail_error::AlphaNotClassified, rail_error::LengthNotPositive,
                 rail_error::HslmBSpanOutOfRange, rail_error::ModelFreeSweepRejected,
                 rail_error::HslmATrainIndex, rail_error::MaintenanceWord, rail_error::OutOfRange>;

namespace rail_error {
// Display text (found by argument-dependent lookup on the error value).
std::string to_string(const RailLoadError& e);
}  // namespace rail_error

// Track maintenance: careful track uses Phi2, standard track Phi3.
enum class TrackMaintenance { Careful, Standard };
Result<TrackMaintenance, RailLoadError> parse_maintenance(std::string_view word);

Status<RailLoadError> check_lm71_alpha(double alpha);

// LM71: four 250·alpha kN axles 1.6 m apart, 80·alpha kN/m tails of length
// `tail_length` starting 0.8 m outside the end axles.
Result<ConvoyPattern, RailLoadError> lm71_pattern(double alpha, double tail_length);
// SW/0: two 15 m patches of 133·alpha kN/m, 5.3 m apart.
Result<ConvoyPattern, RailLoadError> sw0(double alpha);
// SW/2: two 25 m patches of 150 kN/m, 7.0 m apart.
ConvoyPattern sw2();
// Unloaded train: 10 kN/m over `length`.
Result<ConvoyPattern, RailLoadError> unloaded_train(double length);

// Dynamic factors of EN 1991-2 6.4.5.2 for a determinant length l_phi (m),
// above 0 and at most kMaxDeterminantLength.
inline constexpr double kMaxDeterminantLength = 2000.0;
Result<double, RailLoadError> phi2(double l_phi);
Result<double, RailLoadError> phi3(double l_phi);
Result<double, RailLoadError> dynamic_factor(double l_phi, TrackMaintenance m);

// One HSLM-A universal train (EN 1991-2 Annex E, Table E.1). n_coaches counts
// every coach between the two power cars (the two end coaches included).
struct HslmATrain {
  double point_force_kn;
  double axle_spacing_d;
  double coach_length_d;
  std::uint32_t n_coaches;
};
extern const std::array<HslmATrain, 10> kHslmATrains;

Result<HslmATrain, RailLoadError> hslm_a_params(std::uint64_t k);
Result<ConvoyPattern, RailLoadError> hslm_a(std::uint64_t k);

// HSLM-B for spans 1 m <= L < 7 m: N point forces of 170 kN at spacing d.
struct HslmB {
  std::uint32_t n;
  double d;
};
Result<HslmB, RailLoadError> hslm_b_nd(double span_l);
Result<ConvoyPattern, RailLoadError> hslm_b(double span_l);

// The refusal of a resonance sweep without a model (no M, C, K to integrate).
RailLoadError model_free_sweep_rejected(std::string entry);

}  // namespace tavo::traffic
