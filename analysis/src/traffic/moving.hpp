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
  // The run of the reference point, both ends included: from the position
  // where the load's foremost point stands on the line's first abscissa to
  // the one where its hindmost stands on the last (run_over). The sweep
  // adds a position just before the first and one just after the last,
  // where the load stands wholly off the line, as a vehicle does before it
  // enters and after it leaves: an empty line is a loading too (the other
  // extreme of a line of one sign is 0).
  double first = 0.0, last = 0.0;
};

// The run of a load spanning `ext` over the line.
MovingLoad run_over(const InfluenceLine& il, const traffic::PatternExtent& ext);

// (max, min) over the run. A block no longer than the tolerance of the line
// stands as a point load of its total (traffic::with_short_blocks_as_axles).
// A non-finite end of the run, or a load whose effect is NaN at every
// position, gives (-inf, +inf): no position is an answer. The line must have
// at least one node.
Extremes moving_load_extremes(const InfluenceLine& il, const MovingLoad& load);

}  // namespace tavo::detail
