#pragma once
// The worst position of a load travelling along an influence line, found
// exactly rather than on a grid of positions.
//
// With its reference point at r the load puts point loads at r + offset,
// uniform blocks over [r + start, r + start + length], and may keep a uniform
// load off [r + lo, r + hi] while laying it elsewhere on the zones that
// aggravate each extreme. The line is linear between its nodes; where a load
// is counted by its sign (an LM71 axle, a uniform load on sign-matched zones)
// the zeros between nodes of opposite sign break it too. Call nodes and those
// zeros knots. While no point load, block end or interval end crosses a knot,
// the point loads sum to a linear function of r and the integrals to a
// quadratic one. The extremes over the run therefore lie where one of those
// points stands on a knot, in the limit on either side of such a position (a
// point load leaving over an end of the line, or crossing a step drawn as two
// nodes at one abscissa, changes its ordinate at once), or where the slope of
// the quadratic vanishes between two such positions. A fine grid of positions
// only approaches them.
#include <optional>
#include <vector>

#include "tavo/analysis/traffic/influence.hpp"
#include "tavo/analysis/traffic/pattern.hpp"

namespace tavo::detail {

// The sweep of axles, and of axles and blocks, whose values are all finite
// (the patterns the load models build, or ones checked by
// traffic::non_finite_refusal).
Extremes axles_extremes(const InfluenceLine& il, const std::vector<traffic::ConvoyAxle>& axles);
Extremes pattern_extremes(const InfluenceLine& il, const traffic::ConvoyPattern& p);

// A point of a load this close to a node (or a grid line of a surface),
// relative to the size of the deck and of the load, stands on it: the
// rounding of r + offset must not take a load placed on an end node off the
// line.
inline constexpr double kOnLineRelTol = 1e-9;

struct MovingLoad {
  std::vector<traffic::ConvoyAxle> axles;
  // Each axle adds to the maximum only where it increases it and to the
  // minimum only where it decreases it (the LM71 axle group); otherwise the
  // axles' signed sum enters both.
  bool axles_by_sign = false;
  // Signed blocks; one of no positive length carries nothing.
  std::vector<traffic::ConvoySegment> blocks;
  // Uniform load q on the sign-matched zones outside [r + lo, r + hi], for
  // each extreme the zones that aggravate it; an empty interval (lo >= hi or
  // a NaN bound) excludes nothing.
  struct Outside {
    double lo, hi, q;
  };
  std::optional<Outside> outside;
  // The run of the reference point, both ends included.
  double first = 0.0, last = 0.0;
};

// (max, min) over the run. A non-finite end of the run, or a load whose
// effect is NaN at every position, gives (-inf, +inf): no position is an
// answer. The line must have at least one node.
Extremes moving_load_extremes(const InfluenceLine& il, const MovingLoad& load);

}  // namespace tavo::detail
