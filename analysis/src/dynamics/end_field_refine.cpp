#include "end_field_refine.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/assembly/end_field_state.hpp"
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

// The condensed term's block over vectors x_0 .. x_{c-1} at s: X^T G(p) X
// = f0 + (p - s) (f1 + (p - s) f2), each c x c.
std::array<Eigen::MatrixXd, 3> condensed_block(const EndFieldInertia& in, double s,
                                               const std::vector<const double*>& x) {
  const auto c = static_cast<Eigen::Index>(x.size());
  std::array<Eigen::MatrixXd, 3> out{Eigen::MatrixXd::Zero(c, c), Eigen::MatrixXd::Zero(c, c),
                                     Eigen::MatrixXd::Zero(c, c)};
  Eigen::MatrixXd a, p;
  for (const EndFieldInertia::Plane& pl : in.planes) {
    if (pl.spun) continue;
    const std::vector<double>& nu = in.pencils[pl.pencil];
    const std::vector<double>& d = in.couplings[pl.pencil];
    const auto r = static_cast<Eigen::Index>(pl.basis.size());
    a = Eigen::MatrixXd::Zero(r, c);
    for (Eigen::Index v = 0; v < c; ++v)
      for (Eigen::Index b = 0; b < r; ++b)
        for (int q = 0; q < 12; ++q)
          if (pl.f[q] && pl.basis[static_cast<std::size_t>(b)][q] != 0.0)
            a(b, v) += pl.basis[static_cast<std::size_t>(b)][q] * x[static_cast<std::size_t>(v)][*pl.f[q]];
    const auto kn = static_cast<Eigen::Index>(nu.size());
    p = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>(d.data(), kn, r) * a;
    for (Eigen::Index kk = 0; kk < kn; ++kk) {
      const double w = 1.0 / (1.0 - s * nu[static_cast<std::size_t>(kk)]), v = nu[static_cast<std::size_t>(kk)] * w;
      const Eigen::MatrixXd q = p.row(kk).transpose() * p.row(kk) * w;
      out[0] += q;
      out[1] += q * v;
      out[2] += q * (v * v);
    }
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
// The share of their own reach past which planes have the pairs refined.
constexpr double kNearReach = 0.55;
// Shifts one factor serves, as a share of their distance to the modes beyond.
constexpr double kSameShift = 2e-2;
// A computed mode nearer s than a hundred times its coupling to the pair
// was solved with it.
constexpr double kNear = 1e-2;
// Sets of coupled pairs solved together, at most.
constexpr std::size_t kLargestSet = 32;

// How near the planes come to their own reach at s: the largest s nu_k
// over the reach of the plane's kind (a bending plane acts on four end
// DOFs, a stretch or a twist on two).
double nearest_reach(const EndFieldInertia& in, double s) {
  std::vector<double> largest(in.pencils.size(), 0.0);
  for (std::size_t p = 0; p < in.pencils.size(); ++p)
    for (const double nu : in.pencils[p]) largest[p] = std::max(largest[p], nu);
  double out = 0.0;
  for (const EndFieldInertia::Plane& pl : in.planes) {
    if (pl.spun) continue;
    const double reach = pl.basis.size() > 2 ? kOwnVibrationReach : kOwnAlongReach;
    out = std::max(out, s * largest[pl.pencil] / reach);
  }
  return out;
}

double dot(const std::vector<double>& u, const std::vector<double>& v) {
  double t = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) t += u[i] * v[i];
  return t;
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
  // Where no plane comes past 0.55 of its own reach at the top of the
  // range the refinement is left out, its cost not taken: the 24k-DOF
  // grillage (half its twist's reach) would move by 4e-10 at most; a field
  // of columns of differing heights at 0.57 moves by 2e-7, the pinned truss
  // bridge (its members' stretching at 0.61) by 6e-8, the same cut in four
  // (their bending at 0.59) by 2.3e-8.
  if (nearest_reach(inertia, top) < kNearReach) return;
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
  // e = -(K - s M)^-1 r: over the modes beyond, solved in groups of modes
  // whose shifts lie close against their distance to those modes (one
  // factor each at the group's mean: the root's error is the shift's times
  // the square of that share, some 1e-4 of it).
  const std::size_t nc = chosen.size();
  Eigen::MatrixXd e = Eigen::MatrixXd::Zero(ei(n), ei(nc));
  for (std::size_t g0 = 0; g0 < nc;) {
    std::size_t g1 = g0 + 1;
    while (g1 < nc && eigenvalues[chosen[g1]] - eigenvalues[chosen[g0]] <= kSameShift * (ceiling - eigenvalues[chosen[g1]]))
      ++g1;
    const std::size_t cnt = g1 - g0;
    double sigma = 0.0;
    for (std::size_t i = g0; i < g1; ++i) sigma += eigenvalues[chosen[i]];
    sigma /= static_cast<double>(cnt);
    auto f = symbolic && symbolic_size(*symbolic) == n ? ldlt_numeric(symbolic, shifted_on_union(k, m, sigma))
                                                       : factor_ldlt(shifted_on_union(k, m, sigma));
    if (f) {
      DenseMatrix y = DenseMatrix::zeros(n, cnt);
      Eigen::Map<Eigen::MatrixXd> ym(y.data.data(), ei(n), ei(cnt));
      ym = beyond.middleCols(ei(g0), ei(cnt));
      solve_ldlt_in_place(*f, y);
      e.middleCols(ei(g0), ei(cnt)) = -ym;
    }
    g0 = g1;
  }
  e -= phi * (mp.transpose() * e);
  // Over the computed modes far from s: r's component over the gap (those
  // near it, which it couples to by more than a hundredth of their gap, a
  // cluster solved with it).
  Eigen::MatrixXd within = Eigen::MatrixXd::Zero(ei(nm), ei(nc));
  for (std::size_t c = 0; c < nc; ++c) {
    const std::size_t j = chosen[c];
    for (std::size_t i = 0; i < nm; ++i) {
      const double ci = cij(ei(i), ei(c)), gap = rho[i] - eigenvalues[j];
      if (i != j && std::abs(ci) <= kNear * std::abs(gap)) within(ei(i), ei(c)) = -ci / gap;
    }
  }
  e += phi * within;
  // Each pair moved to the Rayleigh root of phi + e, the mode replaced by it.
  std::vector<double> moved(eigenvalues.begin(), eigenvalues.begin() + nm);
  std::vector<std::vector<double>> fixed(nm);
  each_mode(nc, [&](std::size_t c) {
    const std::size_t j = chosen[c];
    const double s = eigenvalues[j];
    std::vector<double> x(n), kx(n), mx(n);
    for (std::size_t q = 0; q < n; ++q) x[q] = modes[j][q] + e(ei(q), ei(c));
    mat_vec(k, x.data(), kx.data());
    mat_vec(m, x.data(), mx.data());
    const double a = dot(x, kx), b = dot(x, mx);
    moved[j] = functional_root(a, b, condensed_times(inertia, s, x.data(), nullptr), s);
    const double scale = 1.0 / std::sqrt(b);
    for (double& v : x) v *= scale;
    fixed[j] = std::move(x);
  });
  // Chosen pairs that couple to each other by more than a hundredth of
  // their gap (a repeated frequency, split or not by the move) are solved
  // again together on their corrected shapes: the pencil of the block
  // X^T (K - p M - p^2 G(p)) X, each pair's root its own eigenvalue of it.
  std::vector<std::size_t> of(nm, nm);
  std::vector<std::vector<std::size_t>> sets;
  for (std::size_t c = 0; c < nc; ++c) {
    const std::size_t j = chosen[c];
    if (of[j] == nm) {
      of[j] = sets.size();
      sets.push_back({j});
    }
    for (std::size_t c2 = c + 1; c2 < nc; ++c2) {
      const std::size_t i = chosen[c2];
      if (of[i] != nm) continue;
      const double ci = cij(ei(i), ei(c)), gap = rho[i] - eigenvalues[j];
      if (std::abs(ci) <= kNear * std::abs(gap)) continue;
      of[i] = of[j];
      sets[of[j]].push_back(i);
    }
  }
  std::vector<std::vector<double>> turned(nm);
  std::vector<double> rooted = moved;
  each_mode(sets.size(), [&](std::size_t t) {
    const std::vector<std::size_t>& set = sets[t];
    const std::size_t c = set.size();
    if (c < 2 || c > kLargestSet) return;
    const auto ec = static_cast<Eigen::Index>(c);
    std::vector<const double*> xs;
    double mean = 0.0;
    for (const std::size_t j : set) {
      xs.push_back(fixed[j].data());
      mean += moved[j] / static_cast<double>(c);
    }
    Eigen::MatrixXd a(ec, ec), b(ec, ec);
    std::vector<std::vector<double>> kx(c, std::vector<double>(n)), mx(c, std::vector<double>(n));
    for (std::size_t u = 0; u < c; ++u) {
      mat_vec(k, xs[u], kx[u].data());
      mat_vec(m, xs[u], mx[u].data());
    }
    for (std::size_t u = 0; u < c; ++u)
      for (std::size_t v = 0; v < c; ++v) {
        double ka = 0.0, mb = 0.0;
        for (std::size_t q = 0; q < n; ++q) {
          ka += xs[u][q] * kx[v][q];
          mb += xs[u][q] * mx[v][q];
        }
        a(ei(u), ei(v)) = ka;
        b(ei(u), ei(v)) = mb;
      }
    a = 0.5 * (a + a.transpose()).eval();
    b = 0.5 * (b + b.transpose()).eval();
    const std::array<Eigen::MatrixXd, 3> g = condensed_block(inertia, mean, xs);
    std::vector<double> roots(c);
    Eigen::MatrixXd vectors(ec, ec);
    std::vector<double> start;
    for (const std::size_t j : set) start.push_back(moved[j]);
    std::sort(start.begin(), start.end());
    for (std::size_t i = 0; i < c; ++i) {
      double p = start[i];
      for (int it = 0; it < 50; ++it) {
        const double h = p - mean;
        const Eigen::MatrixXd gp = g[0] + h * (g[1] + h * g[2]);
        Eigen::MatrixXd t = a - p * p * gp;
        t = 0.5 * (t + t.transpose()).eval();
        const Eigen::GeneralizedSelfAdjointEigenSolver<Eigen::MatrixXd> es(t, b, Eigen::ComputeEigenvectors);
        if (es.info() != Eigen::Success) return;
        const double next = es.eigenvalues()(ei(i));
        vectors.col(ei(i)) = es.eigenvectors().col(ei(i));
        const bool done = !(std::abs(next - p) > 1e-15 * std::abs(p));
        p = next;
        if (done) break;
      }
      roots[i] = p;
    }
    for (std::size_t i = 0; i < c; ++i) {
      const std::size_t j = set[i];
      std::vector<double> x(n, 0.0);
      for (std::size_t u = 0; u < c; ++u) {
        const double w = vectors(ei(u), ei(i));
        for (std::size_t q = 0; q < n; ++q) x[q] += w * xs[u][q];
      }
      rooted[j] = roots[i];
      turned[j] = std::move(x);
    }
  });
  for (std::size_t j = 0; j < nm; ++j)
    if (!turned[j].empty()) {
      moved[j] = rooted[j];
      fixed[j] = std::move(turned[j]);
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
