#pragma once
// Loading an influence line: sign-matched uniform loads, point loads, moving
// axle convoys and block patterns, LM71 and the EN 1991-2 road models. Every
// extreme is a (max, min) pair; a single load or pattern is not clamped at 0.
//
// Moving loads travel towards increasing abscissa, from wholly before the
// first abscissa to wholly past the last, entering and leaving the line as a
// vehicle does (a point load beyond an end carries nothing, and the empty
// line is one of the loadings: the other extreme of a line of one sign is 0).
// A block shorter than the rounding of the line's abscissae is a point load
// of its total (traffic::with_short_blocks_as_axles). Their worst
// position is found exactly: the line is linear between its nodes, so the
// extremes lie where a load point stands on a node (or on a zero of the line
// where loads are counted by sign), just beside such a position, or where a
// uniformly loaded block or interval stops gaining; every such position is
// visited.
#include <string>
#include <string_view>
#include <vector>

#include "tavo/analysis/traffic/influence.hpp"
#include "tavo/analysis/traffic/pattern.hpp"
#include "tavo/analysis/traffic/rail.hpp"
#include "tavo/analysis/traffic/road.hpp"
#include "tavo/model/services/result.hpp"
#include "tavo/model/text/range.hpp"

namespace tavo {

// Signed areas of the positive and of the negative part of the line.
struct SignedAreas {
  double pos = 0.0;  // >= 0
  double neg = 0.0;  // <= 0
};

// Exact areas of the positive and negative parts of the whole line.
SignedAreas sign_matched_areas(const InfluenceLine& il);

// A uniform load q laid, for each extreme, on the zones where it aggravates
// it: q A+ to the maximum and q A- to the minimum for a load q >= 0, the other
// way round for a negative (downward, +Z up) load. A uniform load is placed
// independently of any convoy it accompanies, so this is its share of the
// maximum and of the minimum of the sum.
Extremes uniform_load_extremes(const SignedAreas& a, double q);

// The same over the line outside [lo, hi]. An empty interval (lo > hi, or a
// NaN bound) excludes nothing.
SignedAreas influence_line_udl_outside(const InfluenceLine& il, double lo, double hi);

// Cumulative areas from x[0] to each position, so that the area outside a
// moving interval costs two binary searches. Refers to the line it was built
// from, which must outlive it.
struct AreaPrefixTable {
  const InfluenceLine* line = nullptr;
  std::vector<double> signed_area, positive, negative;
};
AreaPrefixTable build_area_prefix_table(const InfluenceLine& il);

struct CumulativeAreas {
  double signed_area = 0.0, positive = 0.0, negative = 0.0;
};
// Areas from x[0] to x (0 left of the line, the totals right of it).
CumulativeAreas cumulative_areas_at(const AreaPrefixTable& t, double x);
// The same given `below`, the number of the line's positions smaller than x
// (what a cursor moving along the line knows without a search).
CumulativeAreas cumulative_areas_given_below(const AreaPrefixTable& t, std::size_t below, double x);
// Sign-matched areas outside [a, b]; a >= b excludes nothing.
SignedAreas areas_outside(const AreaPrefixTable& t, double a, double b);
// The same given the numbers of the line's positions smaller than a and b.
SignedAreas areas_outside_given_below(const AreaPrefixTable& t, double a, std::size_t below_a, double b,
                                      std::size_t below_b);

// Signed integral of the line over [a, b] (0 when a >= b).
double influence_line_integral(const InfluenceLine& il, double a, double b);

// A single point load p at the largest and at the smallest ordinate (NaN
// ordinates passed over); a negative p swaps the two.
Extremes point_load_extreme(const InfluenceLine& il, double p);

// Finite loads so large (1e308 typed for 1e3) that their effect on the line
// passes the largest number have no finite answer at any position: the
// drivers below refuse the largest in magnitude of the loads that scale the
// effect, named as the caller gave it ("q", "beta_q", "axle 1 load"),
// "small enough that its effect on this line is finite".
struct NamedLoad {
  std::string name;
  double value = 0.0;
};
// The pair when both members are finite, else that refusal.
Result<Extremes, RangeRefusal> finite_effect(const Extremes& e, const std::vector<NamedLoad>& loads);
// A pattern's loads by name: "axle 1 load", then "<block> 0 total".
std::vector<NamedLoad> pattern_loads(const traffic::ConvoyPattern& p, std::string_view block = "segment");

// (q A+, q A-) of a uniform load q on the sign-matched zones of the whole
// line, not swapped for a negative q, q named `name`.
Result<Extremes, RangeRefusal> influence_line_udl_extreme(const InfluenceLine& il, double q, std::string_view name);
// The same outside [lo, hi] (influence_line_udl_outside), q named "q".
Result<Extremes, RangeRefusal> influence_line_udl_outside_extreme(const InfluenceLine& il, double q, double lo,
                                                                  double hi);
// point_load_extreme, p named "p".
Result<Extremes, RangeRefusal> influence_line_point_load_extreme(const InfluenceLine& il, double p);

// A load at no position or of no finite size has no effect to place (the
// search would answer (-inf, inf), +-inf or NaN): the drivers below that take
// a caller's axles and blocks refuse its first value that is not finite,
// named as "axle 1 offset" or "segment 0 total" (non_finite_refusal).

// Axle convoy slid along the line; the whole convoy's signed effect.
Result<Extremes, RangeRefusal> influence_line_moving_load_extreme(const InfluenceLine& il,
                                                                  const std::vector<traffic::ConvoyAxle>& axles);

// Axles and uniformly loaded blocks slid along the line.
Result<Extremes, RangeRefusal> influence_line_pattern_extreme(const InfluenceLine& il, const traffic::ConvoyPattern& p);
// The pattern's effect with its reference at r.
Result<double, RangeRefusal> pattern_effect_at(const InfluenceLine& il, const traffic::ConvoyPattern& p, double r);

// LM71 (EN 1991-2 6.3.2): the four 250 alpha kN axles as a group that loads
// only the axles that aggravate, with 80 alpha kN/m on every sign-matched zone
// outside the axle group (0.8 m beyond the end axles).
Result<Extremes, traffic::RailLoadError> influence_line_lm71_extreme(const InfluenceLine& il, double alpha);

// EN 1991-2 LM1 with the caller's values: UDL q = qk alpha_q on the
// sign-matched zones (for each extreme the zones it aggravates) plus a tandem
// of two axles of P = qk_axle alpha_q_axle.
Result<Extremes, RangeRefusal> influence_line_lm1(const InfluenceLine& il, double qk, double alpha_q, double qk_axle,
                                                  double alpha_q_axle, double axle_spacing);
// EN 1991-2 LM2: one axle beta_Q Qak at the extreme ordinates.
Result<Extremes, RangeRefusal> influence_line_lm2(const InfluenceLine& il, double qak, double beta_q);
// LM2 of a traffic class: beta_Q x 400 kN (one wheel: x 200 kN).
Result<Extremes, traffic::RoadTrafficError> influence_line_lm2_class(const InfluenceLine& il,
                                                                     traffic::TrafficClass c, bool one_wheel);
// LM3 vehicle with the frequent LM1 UDL q on the sign-matched zones outside
// the vehicle footprint widened by half the clearance at each end (for each
// extreme the zones it aggravates).
Result<Extremes, RangeRefusal> influence_line_lm3_with_lm1(const InfluenceLine& il,
                                                           const std::vector<traffic::ConvoyAxle>& axles,
                                                           double clearance, double q);

}  // namespace tavo
