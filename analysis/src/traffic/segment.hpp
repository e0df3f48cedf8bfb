#pragma once
// Reading an influence line between its positions: linear, except over a
// stretch narrower than rounding, which reads its left ordinate (two nodes at
// one abscissa make a step, not a slope).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "tavo/analysis/traffic/influence.hpp"

namespace tavo::detail {

inline constexpr double kTinyWidth = 2.220446049250313e-16;

// Number of positions smaller than x (the line's positions read as ascending).
inline std::size_t count_below(const std::vector<double>& p, double x) {
  return static_cast<std::size_t>(std::lower_bound(p.begin(), p.end(), x) - p.begin());
}

// Ordinate at x on the stretch between positions k-1 and k.
inline double on_segment(const InfluenceLine& il, std::size_t k, double x) {
  const double xa = il.x[k - 1], xb = il.x[k];
  if (std::fabs(xb - xa) < kTinyWidth) return il.values[k - 1];
  const double t = (x - xa) / (xb - xa);
  return t * il.values[k] + (1.0 - t) * il.values[k - 1];
}

// Ordinate at x, given `below`, the number of positions smaller than x: 0
// outside the line, the one ordinate of a line of one position.
inline double ordinate_given_below(const InfluenceLine& il, std::size_t below, double x) {
  const std::size_t n = il.x.size();
  if (n == 0 || x < il.x[0] || x > il.x[n - 1]) return 0.0;
  if (n == 1) return il.values[0];
  return on_segment(il, std::max<std::size_t>(below, 1), x);
}

}  // namespace tavo::detail
