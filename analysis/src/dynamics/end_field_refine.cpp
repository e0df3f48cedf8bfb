#include "end_field_refine.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <numeric>

#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo::analysis {

namespace {

// F(s) = x^T G(s) x about s to its second derivative's term, as the move
// takes it: F(p) = f0 + (p - s) (f1 + (p - s) f2).
struct Forms {
  double f0 = 0.0, f1 = 0.0, f2 = 0.0;
};

// The condensed term of every plane at s on x: its forms, and G(s) x added
// into `gx` (over the pencil's equations) where given. The planes in their
// order, one mode at a time: the same sums whatever the threads.
Forms condensed_times(const EndFieldInertia& in, double s, const double* x, double* gx) {
  Forms out;
  std::vector<double> a, y;
  for (const EndFieldInertia::Plane& pl : in.planes) {
    if (pl.spun) continue;
    const std::vector<double>& nu = in.pencils[pl.pencil];
    const std::vector<double>& d = in.couplings[pl.pencil];
    const std::size_t r = pl.basis.size();
    a.assign(r, 0.0);
    for (std::size_t b = 0; b < r; ++b)
      for (int q = 0; q < 12; ++q)
        if (pl.f[q] && pl.basis[b][q] != 0.0) a[b] += pl.basis[b][q] * x[*pl.f[q]];
    y.assign(r, 0.0);
    for (std::size_t kk = 0; kk < nu.size(); ++kk) {
      double p = 0.0;
      for (std::size_t b = 0; b < r; ++b) p += d[kk * r + b] * a[b];
      const double w = 1.0 / (1.0 - s * nu[kk]);
      const double q = p * p * w, v = nu[kk] * w;
      out.f0 += q;
      out.f1 += q * v;
      out.f2 += q * v * v;
      if (gx)
        for (std::size_t b = 0; b < r; ++b) y[b] += d[kk * r + b] * p * w;
    }
    if (gx)
      for (std::size_t b = 0; b < r; ++b)
        for (int q = 0; q < 12; ++q)
          if (pl.f[q] && pl.basis[b][q] != 0.0) gx[*pl.f[q]] += pl.basis[b][q] * y[b];
  }
  return out;
}

// The root of a - p b - p^2 F(p) nearest s: Newton from s.
double functional_root(double a, double b, const Forms& f, double s) {
  double p = s;
  for (int it = 0; it < 30; ++it) {
    const double h = p - s;
    const double fp = f.f0 + h * (f.f1 + h * f.f2), dfp = f.f1 + 2.0 * h * f.f2;
    const double g = a - p * b - p * p * fp, dg = -b - 2.0 * p * fp - p * p * dfp;
    const double step = g / dg;
    p -= step;
    if (!(std::abs(step) > 1e-15 * std::abs(p))) break;
  }
  return p;
}

// A shift below this share of s is left: the frequencies hold to 1e-10.
constexpr double kWorth = 1e-10;
constexpr double kNearReach = 0.75;

double dot(const std::vector<double>& u, const std::vector<double>& v) {
  double t = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) t += u[i] * v[i];
  return t;
}

// K - s M on the union of the two patterns, column by column, rows ascending:
// the pattern the eigen solver's analysis was made on.
SparseMatrix shifted(const SparseMatrix& k, const SparseMatrix& m, double s) {
  SparseMatrix d;
  d.rows = k.rows;
  d.cols = k.cols;
  d.col_ptr.assign(k.cols + 1, 0);
  d.row_idx.reserve(std::max(k.nnz(), m.nnz()));
  d.values.reserve(std::max(k.nnz(), m.nnz()));
  for (std::size_t c = 0; c < k.cols; ++c) {
    std::size_t p = k.col_ptr[c], pe = k.col_ptr[c + 1];
    std::size_t q = c < m.cols ? m.col_ptr[c] : 0, qe = c < m.cols ? m.col_ptr[c + 1] : 0;
    while (p < pe || q < qe) {
      const std::size_t rk = p < pe ? k.row_idx[p] : static_cast<std::size_t>(-1);
      const std::size_t rm = q < qe ? m.row_idx[q] : static_cast<std::size_t>(-1);
      const std::size_t r = std::min(rk, rm);
      double v = 0.0;
      if (rk == r) v = k.values[p++];
      if (rm == r) v = rk == r ? v + -s * m.values[q++] : -s * m.values[q++];
      d.row_idx.push_back(r);
      d.values.push_back(v);
    }
    d.col_ptr[c + 1] = d.row_idx.size();
  }
  d.node_ptr = k.node_ptr;
  return d;
}

template <class F>
void each_mode(std::size_t count, F&& f) {
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t j = r.begin(); j < r.end(); ++j) f(j);
    });
  });
}

}  // namespace

void refine_end_field_modes(const SparseMatrix& k, const SparseMatrix& m, const SparseMatrix* spin,
                            const EndFieldInertia& inertia, std::vector<double>& eigenvalues,
                            std::vector<std::vector<double>>& modes,
                            const std::shared_ptr<const LdltSymbolic>& symbolic) {
  const std::size_t nm = std::min(eigenvalues.size(), modes.size()), n = k.rows;
  if (spin || inertia.empty() || nm == 0) return;
  const double top = *std::max_element(eigenvalues.begin(), eigenvalues.begin() + nm);
  if (!inertia.below(top) || inertia.spun_below(top)) return;
  // Planes well inside their reach leave shifts of parts in 1e10 (the
  // 24k-DOF grillage at half its stretching reach: 4e-10 at most).
  if (top * inertia.largest_nu < kNearReach * kOwnAlongReach) return;
  // Each mode's Rayleigh quotient on the pencil, rho = phi^T K phi: the
  // pair's move from it to s is first order in the members' inertia.
  std::vector<std::vector<double>> mphi(nm, std::vector<double>(n));
  std::vector<double> rho(nm);
  each_mode(nm, [&](std::size_t j) {
    std::vector<double> kphi(n);
    mat_vec(k, modes[j].data(), kphi.data());
    rho[j] = dot(modes[j], kphi);
  });
  const double ceiling = *std::max_element(rho.begin(), rho.end());
  // What the load beyond the computed modes shifts a pair, about: the
  // first-order move eps s scaled by the mode's own s nu, weighted as its
  // members' inertia moved it (s F'(s) / F(s)). On fields of columns near
  // their reach the shift measured up to three times that, in the 24k-DOF
  // grillage a hundredth of it.
  std::vector<double> weighted(nm, 0.0);
  each_mode(nm, [&](std::size_t j) {
    const double s = eigenvalues[j];
    if (!(s > 0.0)) return;
    const Forms f = condensed_times(inertia, s, modes[j].data(), nullptr);
    weighted[j] = f.f0 > 0.0 ? s * f.f1 / f.f0 : 0.0;
  });
  std::vector<std::size_t> chosen;
  for (std::size_t j = 0; j < nm; ++j) {
    const double s = eigenvalues[j];
    if (!(s > 0.0)) continue;
    const double bound = std::abs(rho[j] - s) / s * weighted[j];
    if (bound > kWorth) chosen.push_back(j);
  }
  if (chosen.empty()) return;
  // K phi, M phi and each chosen mode's residual r = K phi - s M phi - s^2 G(s) phi.
  std::vector<std::vector<double>> res(chosen.size(), std::vector<double>(n));
  each_mode(nm, [&](std::size_t j) { mat_vec(m, modes[j].data(), mphi[j].data()); });
  each_mode(chosen.size(), [&](std::size_t c) {
    const std::size_t j = chosen[c];
    const double s = eigenvalues[j];
    std::vector<double> g(n, 0.0), kphi(n);
    mat_vec(k, modes[j].data(), kphi.data());
    condensed_times(inertia, s, modes[j].data(), g.data());
    for (std::size_t i = 0; i < n; ++i) res[c][i] = kphi[i] - s * mphi[j][i] - s * s * g[i];
  });
  const auto ei = [](std::size_t i) { return static_cast<Eigen::Index>(i); };
  Eigen::MatrixXd phi(ei(n), ei(nm)), mp(ei(n), ei(nm)), rr(ei(n), ei(chosen.size()));
  for (std::size_t j = 0; j < nm; ++j) {
    phi.col(ei(j)) = Eigen::Map<const Eigen::VectorXd>(modes[j].data(), ei(n));
    mp.col(ei(j)) = Eigen::Map<const Eigen::VectorXd>(mphi[j].data(), ei(n));
  }
  for (std::size_t c = 0; c < chosen.size(); ++c) rr.col(ei(c)) = Eigen::Map<const Eigen::VectorXd>(res[c].data(), ei(n));
  // The residuals' components on the computed modes, and the rest: the load
  // beyond them.
  const Eigen::MatrixXd cij = phi.transpose() * rr;
  const Eigen::MatrixXd beyond = rr - mp * cij;
  // Groups of modes whose shifts lie close against their distance to the
  // modes beyond: one factor each, its error second order in the moves.
  constexpr double kSameShift = 1e-2;
  std::vector<double> moved(eigenvalues.begin(), eigenvalues.begin() + nm);
  std::vector<std::vector<double>> fixed(nm);
  for (std::size_t g0 = 0; g0 < chosen.size();) {
    std::size_t g1 = g0 + 1;
    while (g1 < chosen.size() && eigenvalues[chosen[g1]] - eigenvalues[chosen[g0]] <=
                                     kSameShift * (ceiling - eigenvalues[chosen[g1]]))
      ++g1;
    const std::size_t cnt = g1 - g0;
    double sigma = 0.0;
    for (std::size_t i = g0; i < g1; ++i) sigma += eigenvalues[chosen[i]];
    sigma /= static_cast<double>(cnt);
    const SparseMatrix d = shifted(k, m, sigma);
    auto f = symbolic && symbolic_size(*symbolic) == n ? ldlt_numeric(symbolic, d) : factor_ldlt(d);
    if (!f) {
      g0 = g1;
      continue;
    }
    DenseMatrix y = DenseMatrix::zeros(n, cnt);
    for (std::size_t c = 0; c < cnt; ++c)
      Eigen::Map<Eigen::VectorXd>(y.column(c), ei(n)) = beyond.col(ei(g0 + c));
    solve_ldlt_in_place(*f, y);
    Eigen::Map<Eigen::MatrixXd> ym(y.data.data(), ei(n), ei(cnt));
    ym -= phi * (mp.transpose() * ym);
    each_mode(cnt, [&](std::size_t c) {
      const std::size_t j = chosen[g0 + c];
      const double s = eigenvalues[j];
      // phi + e, e = -(K - s M)^-1 r over the modes beyond, and over the
      // computed modes far from s (those near it a cluster solved).
      Eigen::VectorXd x = phi.col(ei(j)) - ym.col(ei(c));
      for (std::size_t i = 0; i < nm; ++i) {
        const double ci = cij(ei(i), ei(g0 + c)), gap = rho[i] - s;
        if (i == j || !(std::abs(ci) <= 1e-2 * std::abs(gap))) continue;
        x -= phi.col(ei(i)) * (ci / gap);
      }
      std::vector<double> xv(x.data(), x.data() + n), kx(n), mx(n);
      mat_vec(k, xv.data(), kx.data());
      mat_vec(m, xv.data(), mx.data());
      const double a = dot(xv, kx), b = dot(xv, mx);
      const Forms fx = condensed_times(inertia, s, xv.data(), nullptr);
      moved[j] = functional_root(a, b, fx, s);
      const double scale = 1.0 / std::sqrt(b);
      for (double& v : xv) v *= scale;
      fixed[j] = std::move(xv);
    });
    g0 = g1;
  }
  for (std::size_t j = 0; j < nm; ++j) {
    eigenvalues[j] = moved[j];
    if (!fixed[j].empty()) modes[j] = std::move(fixed[j]);
  }
  // Ascending again.
  std::vector<std::size_t> order(nm);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return eigenvalues[a] < eigenvalues[b]; });
  std::vector<double> e2(nm);
  std::vector<std::vector<double>> m2(nm);
  for (std::size_t i = 0; i < nm; ++i) {
    e2[i] = eigenvalues[order[i]];
    m2[i] = std::move(modes[order[i]]);
  }
  std::copy(e2.begin(), e2.end(), eigenvalues.begin());
  for (std::size_t i = 0; i < nm; ++i) modes[i] = std::move(m2[i]);
}

}  // namespace tavo::analysis
