// One-sided Jacobi SVD: plane rotations of column pairs until every pair is
// numerically orthogonal; the column norms are then the singular values.
// The system's own dense routine, shared by the rank tests of form finding
// and reglage.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tavo/analysis/cables/form_finding.hpp"

namespace tavo {

Result<std::vector<double>, std::uint64_t> jacobi_svd(std::vector<std::vector<double>>& columns,
                                                      std::vector<std::vector<double>>& v) {
  constexpr double kEps2 = std::numeric_limits<double>::epsilon() * std::numeric_limits<double>::epsilon();
  const std::size_t n = columns.size();
  v.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) v[i][i] = 1.0;
  for (std::uint64_t sweep = 0;; ++sweep) {
    bool rotated = false;
    if (sweep == kJacobiMaxSweeps) return fail(kJacobiMaxSweeps);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) {
        std::vector<double>& ci = columns[i];
        std::vector<double>& cj = columns[j];
        const std::size_t len = ci.size() < cj.size() ? ci.size() : cj.size();
        double alpha = 0, beta = 0, gamma = 0;
        for (std::size_t k = 0; k < ci.size(); ++k) alpha += ci[k] * ci[k];
        for (std::size_t k = 0; k < cj.size(); ++k) beta += cj[k] * cj[k];
        for (std::size_t k = 0; k < len; ++k) gamma += ci[k] * cj[k];
        if (beta == 0.0 || alpha == 0.0 || 1e-13 * std::sqrt(alpha * beta) >= std::fabs(gamma)) continue;
        // A column already below the rounding level of its partner is zero
        // for every purpose of the rank test. Dependent rows that span a
        // subspace exactly (an unknown none of them depends on) leave such
        // a residue inside that subspace, where no rotation can make it
        // orthogonal: without this test the sweeps would shrink it forever
        // instead of reporting the dependence.
        if (alpha <= kEps2 * beta || beta <= kEps2 * alpha) continue;
        const double zeta = (beta - alpha) / (2 * gamma);
        const double t = (std::signbit(zeta) ? -1.0 : 1.0) / (std::fabs(zeta) + std::sqrt(zeta * zeta + 1));
        const double c = 1 / std::sqrt(t * t + 1);
        const double s = c * t;
        for (std::size_t k = 0; k < len; ++k) {
          const double x = ci[k], y = cj[k];
          ci[k] = c * x - s * y;
          cj[k] = s * x + c * y;
        }
        std::vector<double>& vi = v[i];
        std::vector<double>& vj = v[j];
        for (std::size_t k = 0; k < n; ++k) {
          const double x = vi[k], y = vj[k];
          vi[k] = c * x - s * y;
          vj[k] = s * x + c * y;
        }
        rotated = true;
      }
    if (!rotated) break;
  }
  std::vector<double> sigma(n);
  for (std::size_t j = 0; j < n; ++j) {
    double s = 0;
    for (double x : columns[j]) s += x * x;
    sigma[j] = std::sqrt(s);
  }
  return sigma;
}

Result<MinNormSolution, std::uint64_t> min_norm_solve(const std::vector<std::vector<double>>& columns,
                                                      const std::vector<double>& r) {
  std::vector<std::vector<double>> u = columns, v;
  auto sigma = jacobi_svd(u, v);
  if (!sigma) return fail(sigma.error());
  const std::size_t n = columns.size();
  double smax = 0, smin = std::numeric_limits<double>::infinity();
  for (double s : *sigma) {
    smax = std::fmax(smax, s);
    smin = std::fmin(smin, s);
  }
  MinNormSolution out;
  out.sigma_ratio = smax > 0 ? smin / smax : 0.0;
  out.x.assign(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    if (!((*sigma)[j] > 0)) continue;  // a null direction takes no share
    double dot = 0;
    const std::size_t len = std::min(u[j].size(), r.size());
    for (std::size_t k = 0; k < len; ++k) dot += u[j][k] * r[k];
    const double coef = dot / ((*sigma)[j] * (*sigma)[j]);
    for (std::size_t i = 0; i < n; ++i) out.x[i] += coef * v[j][i];
  }
  return out;
}

}  // namespace tavo
