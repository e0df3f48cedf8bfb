#include <cmath>
#include <limits>

#include "tavo/fiber/engine.hpp"

namespace tavo::fiber {

std::optional<Lu3> lu3_factor(const Matrix3& a) {
  double amax = 0.0;
  for (double v : a) amax = std::fmax(amax, std::fabs(v));
  // Relative to the matrix size so that a section in mm or in m is judged alike.
  const double tol = 1e-14 * std::fmax(amax, std::numeric_limits<double>::min());
  Lu3 f;
  f.lu = a;
  f.perm = {0, 1, 2};
  auto at = [&](int r, int c) -> double& { return f.lu[3 * r + c]; };
  for (int col = 0; col < 3; ++col) {
    int piv = col;
    for (int r = col + 1; r < 3; ++r)
      if (std::fabs(at(r, col)) > std::fabs(at(piv, col))) piv = r;
    if (!(std::fabs(at(piv, col)) > tol)) return std::nullopt;
    if (piv != col) {
      for (int c = 0; c < 3; ++c) std::swap(at(piv, c), at(col, c));
      std::swap(f.perm[piv], f.perm[col]);
    }
    for (int r = col + 1; r < 3; ++r) {
      const double m = at(r, col) / at(col, col);
      at(r, col) = m;
      for (int c = col + 1; c < 3; ++c) at(r, c) -= m * at(col, c);
    }
  }
  return f;
}

std::array<double, 3> lu3_solve(const Lu3& f, const std::array<double, 3>& b) {
  auto at = [&](int r, int c) { return f.lu[3 * r + c]; };
  std::array<double, 3> x;
  for (int r = 0; r < 3; ++r) {
    double v = b[f.perm[r]];
    for (int c = 0; c < r; ++c) v -= at(r, c) * x[c];
    x[r] = v;
  }
  for (int r = 2; r >= 0; --r) {
    double v = x[r];
    for (int c = r + 1; c < 3; ++c) v -= at(r, c) * x[c];
    x[r] = v / at(r, r);
  }
  return x;
}

}  // namespace tavo::fiber
