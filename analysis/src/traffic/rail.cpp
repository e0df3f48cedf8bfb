/*
 * Builds the EN 1991-2 railway loads as convoy patterns in kN and m, and computes the dynamic
 * factor that goes with a determinant length. The builders that take an argument check it first
 * and return an error value instead of a pattern; blocks are stored by their total, so intensities
 * are multiplied by length here. HSLM-A trains are looked up by number and HSLM-B trains by the
 * nearest chart span, then both are expanded into axle lists. Both dynamic factors share one
 * clamped formula and differ only in their constants.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "tavo/analysis/traffic/rail.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::traffic {

namespace {

using fmt::shortest;

// Infinity is refused as well as NaN, because the length is multiplied into a block total.
bool positive_length(double v) { return std::isfinite(v) && v > 0.0; }

// EN 1991-2 Figure 6.14 / Table 6.4, digitised: (span, N, d) in ascending span.
struct HslmBRow {
  double span;
  std::uint32_t n;
  double d;
};
constexpr std::array<HslmBRow, 26> kHslmBChart{{
    {1.0, 10, 3.5},   {1.3, 10, 3.5},   {1.6, 10, 3.0},   {2.05, 10, 3.0}, {2.5, 10, 3.0},
    {2.65, 10, 3.0},  {2.8, 15, 3.0},   {3.0, 15, 3.0},   {3.2, 15, 3.0},  {3.35, 20, 3.0},
    {3.5, 20, 3.0},   {3.65, 15, 3.25}, {3.8, 20, 3.25},  {4.0, 20, 3.25}, {4.2, 20, 3.25},
    {4.35, 15, 3.5},  {4.5, 15, 3.5},   {4.65, 20, 2.5},  {4.8, 20, 2.5},  {5.15, 10, 2.5},
    {5.5, 10, 2.5},   {5.65, 15, 2.5},  {5.8, 15, 3.5},   {6.15, 10, 3.5}, {6.5, 10, 3.5},
    {6.75, 10, 3.5},
}};

// Phi = c / (sqrt(L) - 0.2) + b, clamped to [1, cap]. The formula decreases
// with L and reaches the cap near L = 3.6 m; below L = 0.04 m its denominator
// turns negative, where the factor keeps its cap rather than falling to 1.
// The determinant length is a span, or up to 1.5 times the mean span of a
// continuous girder (EN 1991-2 Table 6.2): 2000 m is beyond any railway
// bridge, and one in mm (a 20 m span as 20,000) read Phi = 1 for 1.16 to 2.
Result<double, RailLoadError> phi_formula(double l_phi, double c, double b, double cap) {
  // From here l_phi is above 0 and bounded, so the square root is defined.
  if (auto r = explained(refuse_unless_above_and_at_most("l_phi", l_phi, 0.0, kMaxDeterminantLength, "m"),
                         "the determinant length of EN 1991-2 Table 6.2"))
    return fail(rail_error::OutOfRange{std::move(*r)});
  const double s = std::sqrt(l_phi) - 0.2;
  if (!(s > 0.0)) return cap;
  // For L = 20 m the divisor is 4.272, giving 1.44 / 4.272 + 0.82 = 1.157 with the phi2 constants
  // and 1.236 with those of phi3. Both reach the floor of 1 at L = 67.24 m, where the divisor is
  // 8.
  return std::min(std::max(c / s + b, 1.0), cap);
}

}  // namespace

const std::array<HslmATrain, 10> kHslmATrains{{
    {170.0, 2.0, 18.0, 20},
    {200.0, 3.5, 19.0, 19},
    {180.0, 2.0, 20.0, 18},
    {190.0, 3.0, 21.0, 17},
    {170.0, 2.0, 22.0, 16},
    {180.0, 2.0, 23.0, 15},
    {190.0, 2.0, 24.0, 15},
    {190.0, 2.5, 25.0, 14},
    {210.0, 2.0, 26.0, 13},
    {210.0, 2.0, 27.0, 13},
}};

std::string rail_error::to_string(const RailLoadError& e) {
  // std::visit needs an overload for each alternative, so a new error kind does not compile until
  // it has a message here.
  struct V {
    std::string operator()(const rail_error::AlphaNotClassified& x) const {
      return "LM71/SW0 classification factor alpha = " + shortest(x.alpha) +
             " is not one of the EN 1991-2 §6.3.2(3)P values "
             "0.75/0.83/0.91/1.00/1.10/1.21/1.33/1.46 (alpha is required, with no default)";
    }
    std::string operator()(const rail_error::LengthNotPositive& x) const {
      return "length must be > 0 (got " + shortest(x.value) + ")";
    }
    std::string operator()(const rail_error::HslmBSpanOutOfRange& x) const {
      return "HSLM-B is defined for spans 1 m <= L < 7 m (EN 1991-2 Figure 6.14, Table 6.4); "
             "got L = " +
             shortest(x.span) + " m - for L >= 7 m use HSLM-A (hslm_a)";
    }
    std::string operator()(const rail_error::ModelFreeSweepRejected& x) const {
      return x.entry +
             ": a model-free HSLM resonance/dynamic sweep cannot define the dynamic system "
             "(M, C, K); use the time-history sweep on the model, Model.hslm_resonance_sweep, "
             "or static HSLM placement (hslm_a / hslm_b + pattern_extreme)";
    }
    std::string operator()(const rail_error::HslmATrainIndex& x) const {
      return "HSLM-A universal train index must be 1..10 (got " + std::to_string(x.k) + ")";
    }
    std::string operator()(const rail_error::MaintenanceWord& x) const {
      return "maintenance must be 'standard' or 'careful', got '" + x.word + "'";
    }
    std::string operator()(const rail_error::OutOfRange& x) const { return tavo::to_string(x.refusal); }
  };
  return std::visit(V{}, e);
}

// Case is ignored in the comparison, but the error carries the word as the caller wrote it.
Result<TrackMaintenance, RailLoadError> parse_maintenance(std::string_view word) {
  std::string w = fmt::ascii_lower(std::string(word));
  if (w == "careful") return TrackMaintenance::Careful;
  if (w == "standard") return TrackMaintenance::Standard;
  return fail(rail_error::MaintenanceWord{std::string(word)});
}

// The match is exact, with no tolerance: a factor computed as 1.1 * 1.1 is 1.2100000000000002 in
// double and is refused where 1.21 is meant. NaN equals nothing and is refused too.
Status<RailLoadError> check_lm71_alpha(double alpha) {
  for (double a : kLm71AlphaClasses)
    if (alpha == a) return Unit{};
  return fail(rail_error::AlphaNotClassified{alpha});
}

Result<ConvoyPattern, RailLoadError> lm71_pattern(double alpha, double tail_length) {
  TAVO_TRY([[maybe_unused]] Unit ok, check_lm71_alpha(alpha));
  if (!positive_length(tail_length)) return fail(rail_error::LengthNotPositive{tail_length});
  // Intensity in kN/m; with alpha = 1.21 it is 96.8, so a 100 m tail totals 9680 kN and each axle
  // weighs 302.5 kN.
  const double q = 80.0 * alpha;
  const double load = 250.0 * alpha;
  ConvoyPattern p;
  p.axles = {{0.0, load}, {1.6, load}, {3.2, load}, {4.8, load}};
  // The reference point is the first axle, so the left tail has negative offsets. Each tail stops
  // 0.8 m short of its outer axle: the left one ends at -0.8 and the right one starts at 4.8 + 0.8
  // = 5.6.
  p.segments = {{-0.8 - tail_length, tail_length, q * tail_length},
                {5.6, tail_length, q * tail_length}};
  return p;
}

Result<ConvoyPattern, RailLoadError> sw0(double alpha) {
  TAVO_TRY([[maybe_unused]] Unit ok, check_lm71_alpha(alpha));
  // With alpha = 1 each block totals 1995 kN. The second starts at 20.3, leaving 5.3 m unloaded
  // between them.
  const double total = 133.0 * alpha * 15.0;
  ConvoyPattern p;
  p.segments = {{0.0, 15.0, total}, {20.3, 15.0, total}};
  return p;
}

ConvoyPattern sw2() {
  ConvoyPattern p;
  // Two blocks of 3750 kN with a gap of 32 - 25 = 7 m. No classification factor enters, so nothing
  // can be refused.
  p.segments = {{0.0, 25.0, 150.0 * 25.0}, {32.0, 25.0, 150.0 * 25.0}};
  return p;
}

Result<ConvoyPattern, RailLoadError> unloaded_train(double length) {
  if (!positive_length(length)) return fail(rail_error::LengthNotPositive{length});
  ConvoyPattern p;
  // A single block of 10 kN/m starting at the reference point.
  p.segments = {{0.0, length, 10.0 * length}};
  return p;
}

// The last argument is the cap, which short lengths take: 1.67 here, 2.0 for phi3.
Result<double, RailLoadError> phi2(double l_phi) { return phi_formula(l_phi, 1.44, 0.82, 1.67); }
Result<double, RailLoadError> phi3(double l_phi) { return phi_formula(l_phi, 2.16, 0.73, 2.0); }

// Careful maintenance takes the lower curve; any other enum value falls to phi3.
Result<double, RailLoadError> dynamic_factor(double l_phi, TrackMaintenance m) {
  return m == TrackMaintenance::Careful ? phi2(l_phi) : phi3(l_phi);
}

Result<HslmATrain, RailLoadError> hslm_a_params(std::uint64_t k) {
  // Zero must be refused before the subtraction below, since k is unsigned and k - 1 would wrap to
  // a huge index.
  if (k < 1 || k > kHslmATrains.size()) return fail(rail_error::HslmATrainIndex{k});
  return kHslmATrains[k - 1];
}

Result<ConvoyPattern, RailLoadError> hslm_a(std::uint64_t k) {
  TAVO_TRY(const HslmATrain t, hslm_a_params(k));
  const double p = t.point_force_kn;
  ConvoyPattern pat;
  // Four axles for each power car and two for each of the n + 1 bogies make 2n + 10.
  pat.axles.reserve(2 * t.n_coaches + 10);
  // Leading power car.
  for (double x : {0.0, 3.0, 14.0, 17.0}) pat.axles.push_back({x, p});
  // n + 1 bogies of the articulated coaches, every D.
  for (std::uint32_t j = 0; j <= t.n_coaches; ++j) {
    // The first bogie axle stands 3.525 m behind the power car's last axle at 17. Later bogies are
    // measured from the start rather than from the previous one, so rounding does not build up.
    const double x = 20.525 + j * t.coach_length_d;
    pat.axles.push_back({x, p});
    pat.axles.push_back({x + t.axle_spacing_d, p});
  }
  // Trailing power car.
  const double tail = 20.525 + t.n_coaches * t.coach_length_d + t.axle_spacing_d + 3.525;
  // The tail offset is the last bogie's second axle plus the same 3.525 m, so the gaps at both
  // ends of the coaches match. The trailing car repeats the leading car's spacings without
  // mirroring them.
  for (double x : {0.0, 3.0, 14.0, 17.0}) pat.axles.push_back({tail + x, p});
  return pat;
}

Result<HslmB, RailLoadError> hslm_b_nd(double span_l) {
  // Written as a negated range so that NaN is refused. A span of exactly 1 is accepted and exactly
  // 7 is not.
  if (!(span_l >= 1.0 && span_l < 7.0)) return fail(rail_error::HslmBSpanOutOfRange{span_l});
  std::size_t best = 0;
  double best_diff = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < kHslmBChart.size(); ++i) {
    // The nearest chart span wins, with no interpolation: 3.3 m is 0.05 from 3.35 and 0.1 from
    // 3.2, so it takes 20 axles at 3.0 m. Spans between 6.75 and 7 take the last row.
    const double diff = std::abs(kHslmBChart[i].span - span_l);
    // This tie rule relies on the chart being in ascending order.
    if (diff < best_diff) {  // a tie keeps the smaller chart span
      best_diff = diff;
      best = i;
    }
  }
  return HslmB{kHslmBChart[best].n, kHslmBChart[best].d};
}

Result<ConvoyPattern, RailLoadError> hslm_b(double span_l) {
  TAVO_TRY(const HslmB b, hslm_b_nd(span_l));
  ConvoyPattern p;
  p.axles.reserve(b.n);
  // Offsets run from 0 to (n - 1)d: 20 axles at 3.0 m reach 57 m, each of 170 kN.
  for (std::uint32_t i = 0; i < b.n; ++i) p.axles.push_back({i * b.d, 170.0});
  return p;
}

RailLoadError model_free_sweep_rejected(std::string entry) {
  return rail_error::ModelFreeSweepRejected{std::move(entry)};
}

}  // namespace tavo::traffic
