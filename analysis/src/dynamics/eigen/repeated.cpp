// The basis of a repeated eigenvalue's modes: fixed by the shares the modes
// carry of given probes, so that it is the same on every route, at every
// shift and in every run.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "dynamics/eigen/pencil.hpp"

namespace tavo::analysis {

namespace {

// A share below this part of the largest a unit mode can have is rounding.
constexpr double kShareFloor = 1e-8;
// A probe adds a direction where what it leaves of the run's directions
// taken so far is more than this part of its share.
constexpr double kNewDirection = 1e-6;

double norm(const std::vector<double>& c) { return std::sqrt(std::inner_product(c.begin(), c.end(), c.begin(), 0.0)); }

// Adds to `basis` (orthonormal k-vectors) what `c` leaves of it, when that
// is a direction of its own.
void take_direction(std::vector<std::vector<double>>& basis, std::vector<double> c, double floor) {
  const double size = norm(c);
  if (!(size > floor)) return;
  for (int pass = 0; pass < 2; ++pass)
    for (const std::vector<double>& q : basis) {
      const double h = std::inner_product(q.begin(), q.end(), c.begin(), 0.0);
      for (std::size_t i = 0; i < c.size(); ++i) c[i] -= h * q[i];
    }
  const double left = norm(c);
  if (!(left > kNewDirection * size)) return;
  for (double& x : c) x /= left;
  basis.push_back(std::move(c));
}

// The modes [first, first + k) turned onto the basis the probes fix.
void settle_run(std::vector<std::vector<double>>& modes, std::size_t first, std::size_t k,
                std::span<const std::vector<double>> probes, std::span<const std::vector<double>> b_probes) {
  const std::size_t n = modes[first].size();
  std::vector<std::vector<double>> basis;
  for (std::size_t d = 0; d < b_probes.size() && basis.size() < k; ++d) {
    const double total = std::inner_product(probes[d].begin(), probes[d].end(), b_probes[d].begin(), 0.0);
    std::vector<double> c(k);
    for (std::size_t i = 0; i < k; ++i)
      c[i] = std::inner_product(modes[first + i].begin(), modes[first + i].end(), b_probes[d].begin(), 0.0);
    take_direction(basis, std::move(c), kShareFloor * std::sqrt(std::max(total, 0.0)));
  }
  double top = 0.0;
  for (std::size_t i = 0; i < k; ++i)
    for (const double x : modes[first + i]) top = std::max(top, std::fabs(x));
  for (std::size_t j = 0; j < n && basis.size() < k; ++j) {
    std::vector<double> c(k);
    for (std::size_t i = 0; i < k; ++i) c[i] = modes[first + i][j];
    take_direction(basis, std::move(c), kShareFloor * top);
  }
  if (basis.size() < k) return;  // no component tells the modes apart: left as they are
  std::vector<std::vector<double>> turned(k, std::vector<double>(n, 0.0));
  for (std::size_t a = 0; a < k; ++a) {
    for (std::size_t i = 0; i < k; ++i) {
      const double q = basis[a][i];
      const std::vector<double>& phi = modes[first + i];
      for (std::size_t e = 0; e < n; ++e) turned[a][e] += q * phi[e];
    }
    eigen_detail::orient(turned[a].data(), n);
  }
  for (std::size_t a = 0; a < k; ++a) modes[first + a] = std::move(turned[a]);
}

}  // namespace

void settle_repeated_modes(std::span<const double> eigenvalues, std::vector<std::vector<double>>& modes,
                           std::span<const std::vector<double>> probes,
                           std::span<const std::vector<double>> b_probes) {
  const std::size_t m = std::min(eigenvalues.size(), modes.size());
  for (std::size_t first = 0; first < m;) {
    std::size_t end = first + 1;
    while (end < m && eigenvalues[end] - eigenvalues[first] <= kRepeatedEigenvalue * std::fabs(eigenvalues[first]))
      ++end;
    if (end - first > 1) settle_run(modes, first, end - first, probes, b_probes);
    first = end;
  }
}

}  // namespace tavo::analysis
