// Small dense systems of the fibre section (3 x 3) and of the force-based
// element (6 x 6): Gaussian elimination with partial pivoting.
#include <cmath>
#include <limits>

#include "tavo/fiber/engine.hpp"
#include "tavo/fiber/frame.hpp"

namespace tavo::fiber {

namespace {

// Singular when a pivot is at most 1e-14 times the largest entry (NaN entries
// are passed over in that maximum): relative to the matrix size, so that a
// section in mm or in m is judged alike. A NaN pivot is singular too.
template <int N>
bool lu_factor_in_place(std::array<double, N * N>& a, std::array<int, N>& perm) {
  double amax = 0.0;
  for (double v : a) amax = std::fmax(amax, std::fabs(v));
  const double tol = 1e-14 * std::fmax(amax, std::numeric_limits<double>::min());
  for (int r = 0; r < N; ++r) perm[r] = r;
  auto at = [&](int r, int c) -> double& { return a[N * r + c]; };
  for (int col = 0; col < N; ++col) {
    int piv = col;  // ties keep the earlier row
    for (int r = col + 1; r < N; ++r)
      if (std::fabs(at(r, col)) > std::fabs(at(piv, col))) piv = r;
    if (!(std::fabs(at(piv, col)) > tol)) return false;
    if (piv != col) {
      for (int c = 0; c < N; ++c) std::swap(at(piv, c), at(col, c));
      std::swap(perm[piv], perm[col]);
    }
    for (int r = col + 1; r < N; ++r) {
      const double m = at(r, col) / at(col, col);
      at(r, col) = m;
      for (int c = col + 1; c < N; ++c) at(r, c) -= m * at(col, c);
    }
  }
  return true;
}

template <int N>
std::array<double, N> lu_solve(const std::array<double, N * N>& lu, const std::array<int, N>& perm,
                               const std::array<double, N>& b) {
  auto at = [&](int r, int c) { return lu[N * r + c]; };
  std::array<double, N> x;
  for (int r = 0; r < N; ++r) {
    double v = b[perm[r]];
    for (int c = 0; c < r; ++c) v -= at(r, c) * x[c];
    x[r] = v;
  }
  for (int r = N - 1; r >= 0; --r) {
    double v = x[r];
    for (int c = r + 1; c < N; ++c) v -= at(r, c) * x[c];
    x[r] = v / at(r, r);
  }
  return x;
}

// Columns of the inverse are the solutions for the unit vectors.
template <int N>
std::array<double, N * N> lu_inverse(const std::array<double, N * N>& lu, const std::array<int, N>& perm) {
  std::array<double, N * N> inv{};
  for (int j = 0; j < N; ++j) {
    std::array<double, N> e{};
    e[j] = 1.0;
    const auto x = lu_solve<N>(lu, perm, e);
    for (int i = 0; i < N; ++i) inv[N * i + j] = x[i];
  }
  return inv;
}

}  // namespace

std::optional<Lu3> lu3_factor(const Matrix3& a) {
  Lu3 f;
  f.lu = a;
  if (!lu_factor_in_place<3>(f.lu, f.perm)) return std::nullopt;
  return f;
}

std::array<double, 3> lu3_solve(const Lu3& f, const std::array<double, 3>& b) { return lu_solve<3>(f.lu, f.perm, b); }

std::optional<Matrix3> inverse3(const Matrix3& a) {
  const auto f = lu3_factor(a);
  if (!f) return std::nullopt;
  return lu_inverse<3>(f->lu, f->perm);
}

std::optional<Lu6> lu6_factor(const Matrix6& a) {
  Lu6 f;
  f.lu = a;
  if (!lu_factor_in_place<6>(f.lu, f.perm)) return std::nullopt;
  return f;
}

Vector6 lu6_solve(const Lu6& f, const Vector6& b) { return lu_solve<6>(f.lu, f.perm, b); }

std::optional<Matrix6> inverse6(const Matrix6& a) {
  const auto f = lu6_factor(a);
  if (!f) return std::nullopt;
  return lu_inverse<6>(f->lu, f->perm);
}

}  // namespace tavo::fiber
