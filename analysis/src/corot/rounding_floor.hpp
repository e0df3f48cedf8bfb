#pragma once
// The smallest residual the co-rotational equations can be driven to in
// double precision, so that a residual tolerance never asks for less. Each
// bar measures its deformation from end positions of magnitude |X| (the
// coordinates plus the displacements), known to eps |X|: its stretch to that,
// its chord rotation to eps |X| / l0, and its nodal rotations to eps pi.
// Through the local stiffness these become end forces wrong by eps times
// sum_j |k_ij| m_j, m_j the magnitude of the measure behind column j; a node
// gathers them from every bar it joins. On a member cut into short bars the
// bending terms (12 EI / l^3) make this floor far larger than eps times the
// loads: Newton then stalls above a tolerance taken relative to the loads
// alone, and the stall is read as a failure of the structure.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "tavo/analysis/corot.hpp"

namespace tavo::corot_detail {

// Allowance over the first-order estimate: the global transformation and the
// assembly add a few roundings of the same order.
inline constexpr double kRoundingFloorFactor = 4.0;

inline double residual_rounding_floor(const CorotSystem& sys) {
  constexpr double eps = std::numeric_limits<double>::epsilon();
  constexpr double pi = 3.141592653589793;
  // Largest coordinate, plus the span as room for large displacements.
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, xmax = 0;
  bool first = true;
  for (const CorotBar& b : sys.bars)
    for (const Vec3& p : {b.x1, b.x2}) {
      const double c[3] = {p.x, p.y, p.z};
      for (int k = 0; k < 3; ++k) {
        lo[k] = first ? c[k] : std::min(lo[k], c[k]);
        hi[k] = first ? c[k] : std::max(hi[k], c[k]);
        xmax = std::max(xmax, std::abs(c[k]));
      }
      first = false;
    }
  const double span = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                (hi[2] - lo[2]) * (hi[2] - lo[2]));
  const double position = xmax + span;
  std::vector<double> at_node(sys.n_full / 6, 0.0);
  for (const CorotBar& b : sys.bars) {
    double m[12];
    for (int e = 0; e < 2; ++e)
      for (int k = 0; k < 6; ++k) m[6 * e + k] = k < 3 ? position : position / b.l0 + pi;
    double worst = 0;
    for (int i = 0; i < 12; ++i) {
      double row = 0;
      for (int j = 0; j < 12; ++j) row += std::abs(b.k_local[12 * i + j]) * m[j];
      worst = std::max(worst, row);
    }
    at_node[b.n1] += worst;
    at_node[b.n2] += worst;
  }
  double floor = 0;
  for (double f : at_node) floor = std::max(floor, f);
  return kRoundingFloorFactor * eps * floor;
}

// max(tol_rel s, tol_abs, floor), NaN when tol_rel s is NaN.
inline double tolerance_with_floor(double tol_rel, double scale, double tol_abs, double floor) {
  const double t = tol_rel * scale;
  return std::isnan(t) ? t : std::max({t, tol_abs, floor});
}

}  // namespace tavo::corot_detail
