#pragma once
// The one description of a moving load: the axle and block patterns shared by
// the influence-line engines, the rail and road load models and the
// moving-convoy excitation of the dynamics.
//
// Orientation. Offsets and block starts are measured from the pattern's
// reference point towards increasing abscissa, and every engine moves a
// pattern towards increasing abscissa. The point with the largest offset is
// therefore the foremost one. The vehicle library keeps to this: its
// reference point is the rear end of the vehicle (offset 0) and the front
// axle stands at the largest offset, so a vehicle always drives front first.
// Symmetric vehicles read the same either way; the Bc truck and the C1/C2
// convoys are listed rear first for that reason.
#include <optional>
#include <string_view>
#include <vector>

#include "tavo/model/text/range.hpp"

namespace tavo::traffic {

// One point load; `offset` may be negative.
struct ConvoyAxle {
  double offset = 0.0;  // m
  double load = 0.0;    // force in the pattern's unit (t or kN)
};

// One uniformly loaded block over [start, start + length]. `total` is the
// whole load of the block, not a density; a block whose length is not
// strictly positive carries nothing.
struct ConvoySegment {
  double start = 0.0;   // m
  double length = 0.0;  // m
  double total = 0.0;   // force in the pattern's unit
};

// A pattern carries no unit tag: the Fascicule 61 vehicles, the convoy types
// and the special-vehicle library are in tonnes, the EN 1991-2 models in kN.
struct ConvoyPattern {
  std::vector<ConvoyAxle> axles;
  std::vector<ConvoySegment> segments;
};

// Tonnes-force to kN where a tonne pattern meets kN loads.
inline constexpr double kKnPerTonne = 9.81;

// The same pattern with every axle load and block total times 9.81; offsets,
// starts and lengths unchanged.
ConvoyPattern to_kn(ConvoyPattern p);

// Interval spanned by the pattern: from the smallest to the largest of 0,
// every axle offset, every block start and every block end (blocks count
// whatever their length). The reference point always belongs to it.
struct PatternExtent {
  double lo = 0.0;
  double hi = 0.0;
};
PatternExtent pattern_extent(const ConvoyPattern& p);

// Two points of a load closer than this share of the size of the deck and
// of the load are one: the rounding of r + offset must not take a load
// placed on an end node off the line.
inline constexpr double kOnLineRelTol = 1e-9;

// That tolerance for a pattern on a deck from abscissa a to b: kOnLineRelTol
// times the largest of 1 m, |a|, |b| and the magnitudes of the pattern's
// offsets, block starts and block ends.
double on_line_tolerance(const ConvoyPattern& p, double a, double b);

// The pattern with every block of positive length no longer than `tol` a
// point load of its total at the block's middle, after the axles. Neither
// its intensity total / length nor a difference of areas over so short a
// stretch keeps its digits (the intensity of a block 5e-324 long is
// infinite, and one 1e-12 m long on a 20 m line loses a tenth of a percent
// to the rounding of the areas), while a point load stands for it to
// within tol / (the deck's size) of its effect.
ConvoyPattern with_short_blocks_as_axles(ConvoyPattern p, double tol);

// The first value of a pattern that is not finite, axles first, named as
// "axle 1 offset" or "segment 0 total" (the blocks called `block`): a load
// at no position, or of no finite size, has no effect to place.
std::optional<RangeRefusal> non_finite_refusal(const ConvoyPattern& p, std::string_view block = "segment");

// Loads so large (1e308 typed for 1e3) that their magnitudes, or a block's
// intensity total / length, pass the largest number once summed: the largest
// load in magnitude, named as non_finite_refusal names it, "small enough
// that the pattern's loads sum to a finite number". Blocks no longer than
// `tol` are point loads (with_short_blocks_as_axles).
std::optional<RangeRefusal> load_sum_refusal(const ConvoyPattern& p, double tol, std::string_view block = "segment");

// One wheel of a plan (influence-surface) pattern: dx along the deck, dy
// across it, both from the pattern reference point.
struct WheelLoad {
  double dx = 0.0;
  double dy = 0.0;
  double load = 0.0;
};

}  // namespace tavo::traffic
