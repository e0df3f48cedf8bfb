// L2 by the dual active-set method of Goldfarb and Idnani. The Hessian is
// diagonal (h_i = 2 w'_i^2), so in the variables u_i = sqrt(h_i) x_i the
// objective is |u|^2 / 2 and the method needs only an orthogonal
// factorisation N = Q [R; 0] of the active rows' normals, updated by plane
// rotations when a row joins or leaves (O(n^2) each) instead of a KKT
// matrix rebuilt and eliminated at every step.
//
// It starts at the unconstrained minimum u = 0, takes the equality rows
// first, then repeatedly the most violated inequality row; no feasible start
// point and no linear program are needed, and with many range rows only the
// few that bind are ever factored. In exact arithmetic every step raises the
// dual objective, so no active set repeats; the iteration cap is a guard.
#include <cmath>

#include "reglage/optim/kernels.hpp"
#include "reglage/optim/optim.hpp"

namespace tavo::reglage {

namespace {

// A plane rotation zeroing b in (a, b); returns (c, s) with c a + s b = r.
struct Givens {
  double c = 1, s = 0;
};

Givens givens(double a, double b) {
  if (b == 0.0) return {};
  const double r = std::hypot(a, b);
  return {a / r, b / r};
}

struct Factor {
  std::size_t n = 0, k = 0;   // unknowns, active rows
  std::vector<double> q;      // n x n orthogonal, column-major: column j at q[j * n]
  std::vector<double> r;      // upper triangle, column-major n x n: R(i, j) at r[j * n + i]

  double* col(std::size_t j) { return &q[j * n]; }
  double& R(std::size_t i, std::size_t j) { return r[j * n + i]; }

  // Rotate columns i and j of Q: [qi qj] <- [qi qj] [c -s; s c].
  void rotate_q(std::size_t i, std::size_t j, Givens g) {
    double* a = col(i);
    double* b = col(j);
    for (std::size_t t = 0; t < n; ++t) {
      const double x = a[t], y = b[t];
      a[t] = g.c * x + g.s * y;
      b[t] = -g.s * x + g.c * y;
    }
  }

  // w = Q^T v.
  void qt(const std::vector<double>& v, std::vector<double>& w) const {
    w.resize(n);
    kernels::dots(q.data(), n, n, v.data(), n, w.data());
  }

  // Appends a normal whose image w = Q^T v is given: rotates the trailing
  // columns of Q so that w has one entry below the triangle, which becomes
  // the new diagonal of R.
  void add(std::vector<double> w) {
    for (std::size_t j = n - 1; j > k; --j) {
      const Givens g = givens(w[j - 1], w[j]);
      if (g.s == 0.0) continue;
      w[j - 1] = g.c * w[j - 1] + g.s * w[j];
      w[j] = 0;
      rotate_q(j - 1, j, g);
    }
    for (std::size_t i = 0; i <= k; ++i) R(i, k) = w[i];
    ++k;
  }

  // Removes active column l: the columns after it shift left and the
  // Hessenberg part is brought back to triangle by rotations of the rows of
  // R and the matching columns of Q.
  void drop(std::size_t l) {
    for (std::size_t j = l; j + 1 < k; ++j)
      for (std::size_t i = 0; i <= j + 1; ++i) R(i, j) = R(i, j + 1);
    for (std::size_t j = l; j + 1 < k; ++j) {
      const Givens g = givens(R(j, j), R(j + 1, j));
      if (g.s != 0.0) {
        for (std::size_t c = j; c + 1 < k; ++c) {
          const double x = R(j, c), y = R(j + 1, c);
          R(j, c) = g.c * x + g.s * y;
          R(j + 1, c) = -g.s * x + g.c * y;
        }
        rotate_q(j, j + 1, g);
      }
      R(j + 1, j) = 0;
    }
    --k;
    for (std::size_t i = 0; i < n; ++i) R(i, k) = 0;
  }

  // x = R^-1 y on the leading k x k triangle.
  void back(std::vector<double>& y) {
    for (std::size_t i = k; i-- > 0;) {
      double s = y[i];
      for (std::size_t j = i + 1; j < k; ++j) s -= R(i, j) * y[j];
      y[i] = s / R(i, i);
    }
  }
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

Result<QpAnswer, KktError> dual_active_set(const std::vector<Row>& eq, const std::vector<Row>& ineq,
                                           const std::vector<double>& h, WarmStart* warm) {
  const std::size_t n = h.size(), me = eq.size(), mi = ineq.size();
  const std::uint64_t cap = 50 * (n + me + mi) + 50;
  std::vector<double> d(n);  // x = d u
  for (std::size_t i = 0; i < n; ++i) d[i] = 1.0 / std::sqrt(h[i]);

  Factor f;
  f.n = n;
  f.q.assign(n * n, 0.0);
  f.r.assign(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) f.q[i * n + i] = 1.0;

  // Active rows: id (equality e, or me + inequality k), orientation sigma
  // (the row held as sigma (a~ . u) >= sigma rhs) and multiplier >= 0 for
  // inequality rows.
  std::vector<std::size_t> act;
  std::vector<double> sig, mult;
  std::vector<char> active(mi, 0);
  std::vector<double> u(n, 0.0), x(n, 0.0), np(n), w, z(n), rr;

  const auto row_of = [&](std::size_t id) -> const Row& { return id < me ? eq[id] : ineq[id - me]; };
  const auto normal = [&](std::size_t id, double sigma) {
    const Row& row = row_of(id);
    for (std::size_t i = 0; i < n; ++i) np[i] = sigma * d[i] * row.coeffs[i];
  };

  std::uint64_t it = 0;
  // Brings row `id` into the active set; false when it cannot be held with
  // the rows already there (dependent and violated, or an infeasible set).
  const auto enforce = [&](std::size_t id, double sigma) -> Result<bool, KktError> {
    normal(id, sigma);
    const double c = sigma * row_of(id).rhs;
    double mp = 0;  // the entering row's multiplier
    double nn = 0;
    for (double v : np) nn += v * v;
    const double zero_z = 1e-24 * nn;  // squared: |Q2^T n| <= 1e-12 |n| is a dependent row
    for (;;) {
      if (it++ == cap) return fail(KktError(kkt_error::PivotCap{"QP active set", cap}));
      f.qt(np, w);
      double zz = 0;
      for (std::size_t j = f.k; j < n; ++j) zz += w[j] * w[j];
      rr.assign(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(f.k));
      f.back(rr);
      // Partial step: the first active inequality whose multiplier the
      // step would drive to zero.
      double t1 = INFINITY;
      std::size_t l = f.k;
      for (std::size_t j = 0; j < f.k; ++j) {
        if (act[j] < me || !(rr[j] > 0)) continue;
        const double t = mult[j] / rr[j];
        if (t < t1) {
          t1 = t;
          l = j;
        }
      }
      const double s = dot(np, u) - c;  // < 0 while violated
      if (zz <= zero_z) {
        if (l == f.k) return false;
        for (std::size_t j = 0; j < f.k; ++j) mult[j] -= t1 * rr[j];
        mp += t1;
      } else {
        const double t2 = std::fmax(-s / zz, 0.0);
        const double t = std::fmin(t1, t2);
        kernels::combine(f.q.data() + f.k * n, n, n - f.k, w.data() + f.k, n, z.data());
        for (std::size_t i = 0; i < n; ++i) u[i] += t * z[i];
        for (std::size_t j = 0; j < f.k; ++j) mult[j] -= t * rr[j];
        mp += t;
        if (t2 <= t1) {
          f.add(w);
          act.push_back(id);
          sig.push_back(sigma);
          mult.push_back(mp);
          if (id >= me) active[id - me] = 1;
          return true;
        }
      }
      // Partial step: row l leaves.
      if (act[l] >= me) active[act[l] - me] = 0;
      f.drop(l);
      act.erase(act.begin() + static_cast<std::ptrdiff_t>(l));
      sig.erase(sig.begin() + static_cast<std::ptrdiff_t>(l));
      mult.erase(mult.begin() + static_cast<std::ptrdiff_t>(l));
    }
  };

  const auto infeasible = [] { return fail(KktError(kkt_error::Infeasible{{}})); };
  for (std::size_t e = 0; e < me; ++e) {
    for (std::size_t i = 0; i < n; ++i) x[i] = d[i] * u[i];
    const double sigma = dot(eq[e].coeffs, x) > eq[e].rhs ? -1.0 : 1.0;
    TAVO_TRY(bool held, enforce(e, sigma));
    if (!held) return infeasible();
  }
  // Violations are measured on the unit-scaled rows, well inside the
  // proof's primal tolerance (1e-9 of max |x| + 1).
  const auto violation = [&](std::size_t k) {
    double ax = 0;
    kernels::dots(ineq[k].coeffs.data(), n, 1, x.data(), n, &ax);
    return ax - ineq[k].rhs;
  };
  const auto floor = [&] {
    for (std::size_t i = 0; i < n; ++i) x[i] = d[i] * u[i];
    double xmax = 0;
    for (double v : x) xmax = std::fmax(xmax, std::fabs(v));
    return 1e-12 * (xmax + 1);
  };
  // The rows that bound the last pass's answer are taken first, each while
  // it is still violated (the method may add any violated row, not only the
  // most violated): on the linear path the next pass is the same program,
  // and the search over every row then only confirms the active set.
  bool used = false;
  if (warm != nullptr)
    for (std::size_t id : warm->active) {
      if (id < me || id - me >= mi || active[id - me]) continue;
      const double tol = floor();  // also brings x up to date
      if (!(violation(id - me) > tol)) continue;
      TAVO_TRY(bool held, enforce(id, -1.0));
      if (!held) return infeasible();
      used = true;
    }
  for (;;) {
    double worst = floor();
    std::size_t pick = mi;
    for (std::size_t k = 0; k < mi; ++k) {
      if (active[k]) continue;
      const double v = violation(k);
      if (v > worst) {
        worst = v;
        pick = k;
      }
    }
    if (pick == mi) break;
    TAVO_TRY(bool held, enforce(me + pick, -1.0));
    if (!held) return infeasible();
  }

  // The active set is optimal: recompute the point and its multipliers
  // from the factorisation in one solve (u = Q1 R^-T c, mult = R^-1 R^-T c)
  // rather than keep the sum of the steps' rounding.
  const std::size_t k = f.k;
  std::vector<double> y(k);
  for (std::size_t i = 0; i < k; ++i) {
    double s = sig[i] * row_of(act[i]).rhs;
    for (std::size_t j = 0; j < i; ++j) s -= f.R(j, i) * y[j];
    y[i] = s / f.R(i, i);
  }
  std::fill(u.begin(), u.end(), 0.0);
  for (std::size_t j = 0; j < k; ++j) {
    const double* qc = f.col(j);
    for (std::size_t i = 0; i < n; ++i) u[i] += y[j] * qc[i];
  }
  f.back(y);
  if (warm != nullptr) {
    warm->active = act;
    warm->used = used;
  }
  QpAnswer out;
  out.x.resize(n);
  for (std::size_t i = 0; i < n; ++i) out.x[i] = d[i] * u[i];
  out.lambda.assign(me, 0.0);
  out.mu.assign(mi, 0.0);
  // With g = h x = u / d, stationarity g + sum m a = 0 reads
  // u = sum (-m) a~: an oriented row's multiplier is -sigma times its own.
  for (std::size_t j = 0; j < k; ++j) {
    if (act[j] < me) {
      out.lambda[act[j]] = -sig[j] * y[j];
    } else {
      out.mu[act[j] - me] = y[j];
    }
  }
  return out;
}

}  // namespace tavo::reglage
