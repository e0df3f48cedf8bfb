#pragma once
// Whether every value is finite (no inf, no NaN), the check every driver
// makes on the loads it assembles and the displacements it returns.
#include <cstddef>
#include <span>

namespace tavo {

// x - x is +0 for a finite x and NaN otherwise; four independent sums of
// them run in vector registers, with no branch per value (the displacements
// of thousands of cases are checked this way).
inline bool all_finite(std::span<const double> v) {
  double s[4] = {};
  std::size_t i = 0;
  for (; i + 4 <= v.size(); i += 4)
    for (std::size_t k = 0; k < 4; ++k) s[k] += v[i + k] - v[i + k];
  for (; i < v.size(); ++i) s[0] += v[i] - v[i];
  return s[0] + s[1] + s[2] + s[3] == 0.0;
}

}  // namespace tavo
