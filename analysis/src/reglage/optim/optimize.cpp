// The linearised problem of one outer pass: least weighted norm of the
// factors under equality and inequality rows. L2 is a strictly convex QP
// (diagonal Hessian), L1 and L-infinity are linear programs. The fast route
// solves them in the space of the unknowns (dual active set, simplex on the
// dual program), so the many range rows that stay slack cost one product
// each per step; the dense route (primal active set from a simplex start,
// simplex on the full encoding) is the reference that settles any failure.
// Rows are scaled to a unit largest coefficient and the weights to a unit
// largest weight before solving; the multipliers are returned in the input
// units.
#include <algorithm>
#include <cmath>

#include "reglage/optim/optim.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo::reglage {

namespace {

constexpr double kZeroRowTol = 1e-11;

struct Scaled {
  std::vector<Row> eq, ineq;
  std::vector<double> eq_scale, ineq_scale;
  std::vector<std::size_t> eq_input, ineq_input;
};

double row_scale(const Row& r) {
  double s = 0;
  for (double a : r.coeffs) s = std::fmax(s, std::fabs(a));
  return s;
}

// Scales every row; an all-zero row is dropped, and is offending when it
// cannot hold (0 = rhs with rhs not ~0, or 0 <= rhs with rhs < 0).
Result<Scaled, KktError> scale_rows(const Problem& p) {
  Scaled out;
  std::vector<ReglageConstraintLabel> offending;
  const auto take = [&](const std::vector<Row>& rows, bool equality, std::vector<Row>& kept,
                        std::vector<double>& scale, std::vector<std::size_t>& input) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      const double s = row_scale(r);
      if (s == 0.0) {
        if (equality ? std::fabs(r.rhs) > kZeroRowTol : r.rhs < -kZeroRowTol) offending.push_back(r.label);
        continue;
      }
      Row k{r.label, r.coeffs, r.rhs / s};
      for (double& a : k.coeffs) a /= s;
      kept.push_back(std::move(k));
      scale.push_back(s);
      input.push_back(i);
    }
  };
  take(p.eq_rows, true, out.eq, out.eq_scale, out.eq_input);
  take(p.ineq_rows, false, out.ineq, out.ineq_scale, out.ineq_input);
  if (!offending.empty()) return fail(KktError(kkt_error::Infeasible{std::move(offending)}));
  return out;
}

double dot(const std::vector<double>& a, const std::vector<double>& x) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * x[i];
  return s;
}

// Dense Gaussian elimination with partial pivoting; false when singular.
// `m` (k x k, row-major) and `b` are overwritten; the solution lands in b.
bool gauss_solve(std::vector<double>& m, std::vector<double>& b, std::size_t k) {
  double amax = 0;
  for (double v : m) amax = std::fmax(amax, std::fabs(v));
  if (amax == 0.0) return false;
  for (std::size_t j = 0; j < k; ++j) {
    std::size_t p = j;
    double best = std::fabs(m[j * k + j]);
    for (std::size_t r = j + 1; r < k; ++r) {
      const double v = std::fabs(m[r * k + j]);
      if (v > best) {
        best = v;
        p = r;
      }
    }
    if (!(best > 1e-14 * amax)) return false;
    if (p != j) {
      for (std::size_t c = 0; c < k; ++c) std::swap(m[p * k + c], m[j * k + c]);
      std::swap(b[p], b[j]);
    }
    const double piv = m[j * k + j];
    for (std::size_t r = j + 1; r < k; ++r) {
      const double f = m[r * k + j] / piv;
      if (f == 0.0) continue;
      for (std::size_t c = 0; c < k; ++c) m[r * k + c] -= f * m[j * k + c];
      b[r] -= f * b[j];
    }
  }
  for (std::size_t j = k; j-- > 0;) {
    double s = b[j];
    for (std::size_t c = j + 1; c < k; ++c) s -= m[j * k + c] * b[c];
    b[j] = s / m[j * k + j];
  }
  return true;
}

struct Multipliers {
  std::vector<double> lambda;  // per kept equality row
  std::vector<double> mu;      // per kept inequality row
};

// Primal active-set QP: min sum h_i x_i^2 / 2 over the scaled rows, from the
// feasible point x. Each iteration solves the equality-constrained step on
// the working set; a blocking row joins it, a row whose multiplier turns
// negative at a stationary point leaves it.
Result<Multipliers, KktError> active_set(const Scaled& s, const std::vector<double>& h, std::vector<double>& x) {
  const std::size_t n = x.size(), me = s.eq.size(), mi = s.ineq.size();
  const std::uint64_t cap = 50 * (n + me + mi) + 50;
  std::vector<std::size_t> work;  // positions in s.ineq, ascending
  std::vector<double> m, rhs, p(n);
  std::vector<char> in_work(mi, 0);
  double last_full_step = INFINITY;  // largest entry of the last unblocked full step
  for (std::uint64_t it = 0;; ++it) {
    poll_interrupt();
    if (it == cap) return fail(KktError(kkt_error::PivotCap{"QP active set", cap}));
    const std::size_t k = n + me + work.size();
    m.assign(k * k, 0.0);
    rhs.assign(k, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      m[i * k + i] = h[i];
      rhs[i] = -h[i] * x[i];
    }
    const auto put = [&](std::size_t pos, const Row& r) {
      for (std::size_t j = 0; j < n; ++j) {
        m[pos * k + j] = r.coeffs[j];
        m[j * k + pos] = r.coeffs[j];
      }
      rhs[pos] = r.rhs - dot(r.coeffs, x);
    };
    for (std::size_t e = 0; e < me; ++e) put(n + e, s.eq[e]);
    for (std::size_t q = 0; q < work.size(); ++q) put(n + me + q, s.ineq[work[q]]);
    if (!gauss_solve(m, rhs, k)) return fail(KktError(kkt_error::SingularKkt{"QP working-set KKT system"}));
    for (std::size_t i = 0; i < n; ++i) p[i] = rhs[i];

    double pmax = 0, xmax = 0;
    for (std::size_t i = 0; i < n; ++i) {
      pmax = std::fmax(pmax, std::fabs(p[i]));
      xmax = std::fmax(xmax, std::fabs(x[i]));
    }
    // After a full step that no row blocked, x is the minimiser on the
    // current working set up to the rounding of that solve; the new step is
    // a correction of it (an iterative refinement). It is taken while it
    // keeps halving; once it stops shrinking it is the rounding noise of
    // the rows' conditioning, however large, and counts as zero.
    const bool noise = pmax >= 0.5 * last_full_step;
    last_full_step = INFINITY;
    if (pmax <= (xmax + 1) * 1e-12 || noise) {
      std::size_t drop = work.size();
      double most = -1e-11;
      for (std::size_t q = 0; q < work.size(); ++q)
        if (rhs[n + me + q] < most) {
          most = rhs[n + me + q];
          drop = q;
        }
      if (drop == work.size()) {
        Multipliers out;
        out.lambda.assign(rhs.begin() + static_cast<std::ptrdiff_t>(n),
                          rhs.begin() + static_cast<std::ptrdiff_t>(n + me));
        out.mu.assign(mi, 0.0);
        for (std::size_t q = 0; q < work.size(); ++q) out.mu[work[q]] = rhs[n + me + q];
        return out;
      }
      in_work[work[drop]] = 0;
      work.erase(work.begin() + static_cast<std::ptrdiff_t>(drop));
      continue;
    }

    double alpha = 1.0;
    std::size_t blocking = mi;
    for (std::size_t kk = 0; kk < mi; ++kk) {
      if (in_work[kk]) continue;
      const double d = dot(s.ineq[kk].coeffs, p);
      if (!(d > 1e-11)) continue;
      double t = (s.ineq[kk].rhs - dot(s.ineq[kk].coeffs, x)) / d;
      if (t < 0) t = 0;
      if (t < alpha - (alpha + 1) * 1e-15) {
        alpha = t;
        blocking = kk;
      }
    }
    for (std::size_t i = 0; i < n; ++i) x[i] += alpha * p[i];
    if (blocking != mi) {
      work.push_back(blocking);
      in_work[blocking] = 1;
      std::sort(work.begin(), work.end());
    } else {
      last_full_step = pmax;
    }
  }
}

// Multipliers of the kept rows from the simplex duals: the LP rows are the
// kept equality rows, then the kept inequality rows (then auxiliary rows).
Multipliers lp_multipliers(const Scaled& s, const LpSolution& sol) {
  Multipliers out;
  const std::size_t me = s.eq.size();
  for (std::size_t e = 0; e < me; ++e) out.lambda.push_back(s.eq[e].rhs < 0 ? sol.duals[e] : -sol.duals[e]);
  for (std::size_t k = 0; k < s.ineq.size(); ++k)
    out.mu.push_back(s.ineq[k].rhs < 0 ? sol.duals[me + k] : -sol.duals[me + k]);
  return out;
}

}  // namespace

LpEncoding encode_lp(const std::vector<Row>& eq, const std::vector<Row>& ineq, std::size_t n,
                     LpObjectiveKind kind, const std::vector<double>& w_norm) {
  const bool linf = kind == LpObjectiveKind::WeightedLinf;
  const std::size_t t_col = 2 * n;
  const std::size_t slack0 = 2 * n + (linf ? 1 : 0);
  const std::size_t n_slack = ineq.size() + (linf ? 2 * n : 0);
  LpEncoding lp;
  lp.nv = slack0 + n_slack;
  std::size_t slack = slack0;
  std::vector<double> row(lp.nv);
  const auto push = [&](std::vector<double>& r, double rhs, ReglageConstraintLabel label) {
    if (rhs < 0) {
      for (double& v : r) v = -v;
      rhs = -rhs;
    }
    lp.a.insert(lp.a.end(), r.begin(), r.end());
    lp.b.push_back(rhs);
    lp.labels.push_back(label);
  };
  const auto split = [&](const Row& r) {
    std::fill(row.begin(), row.end(), 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      row[i] = r.coeffs[i];
      row[n + i] = -r.coeffs[i];
    }
  };
  for (const Row& r : eq) {
    split(r);
    push(row, r.rhs, r.label);
  }
  for (const Row& r : ineq) {
    split(r);
    row[slack++] = 1.0;
    push(row, r.rhs, r.label);
  }
  if (linf) {
    using K = ReglageConstraintLabel::Kind;
    for (std::size_t i = 0; i < n; ++i) {
      for (const double sign : {1.0, -1.0}) {
        std::fill(row.begin(), row.end(), 0.0);
        row[i] = sign * w_norm[i];
        row[n + i] = -sign * w_norm[i];
        row[t_col] = -1.0;
        row[slack++] = 1.0;
        push(row, 0.0, {sign > 0 ? K::UnknownUpper : K::UnknownLower, i});
      }
    }
  }
  lp.costs.assign(lp.nv, 0.0);
  if (kind == LpObjectiveKind::WeightedL1)
    for (std::size_t i = 0; i < n; ++i) lp.costs[i] = lp.costs[n + i] = w_norm[i];
  if (linf) lp.costs[t_col] = 1.0;
  return lp;
}

std::vector<double> decode_split_factors(const LpSolution& s, std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = s.values[i] - s.values[n + i];
  return x;
}

namespace {

// A candidate answer on the scaled rows, before its proof.
struct Candidate {
  std::vector<double> x;
  Multipliers mult;
  double lp_objective = 0;  // c.z of the linear program (L1, L-inf)
};

// The L2 start point by the simplex, then the primal active set; L1 and
// L-inf by the simplex on every row.
Result<Candidate, KktError> solve_dense(const Scaled& s, ReglageObjective objective, const std::vector<double>& wn) {
  const std::size_t n = wn.size();
  Candidate c;
  if (objective == ReglageObjective::L2) {
    const LpEncoding lp = encode_lp(s.eq, s.ineq, n, LpObjectiveKind::Feasibility, wn);
    TAVO_TRY(LpSolution start, simplex_two_phase(lp));
    c.x = decode_split_factors(start, n);
    std::vector<double> h(n);
    for (std::size_t i = 0; i < n; ++i) h[i] = 2 * wn[i] * wn[i];
    TAVO_TRY(c.mult, active_set(s, h, c.x));
    return c;
  }
  const LpEncoding lp = encode_lp(
      s.eq, s.ineq, n, objective == ReglageObjective::L1 ? LpObjectiveKind::WeightedL1 : LpObjectiveKind::WeightedLinf,
      wn);
  TAVO_TRY(LpSolution sol, simplex_two_phase(lp));
  c.x = decode_split_factors(sol, n);
  c.mult = lp_multipliers(s, sol);
  c.lp_objective = sol.objective;
  return c;
}

Result<Candidate, KktError> solve_fast(const Scaled& s, ReglageObjective objective, const std::vector<double>& wn,
                                      WarmStart* warm) {
  if (objective != ReglageObjective::L2) {
    TAVO_TRY(LpAnswer a, dual_norm_lp(s.eq, s.ineq, wn, objective == ReglageObjective::Linf, warm));
    Candidate c;
    c.x = std::move(a.x);
    c.mult.lambda = std::move(a.lambda);
    c.mult.mu = std::move(a.mu);
    c.lp_objective = a.objective;
    return c;
  }
  std::vector<double> h(wn.size());
  for (std::size_t i = 0; i < wn.size(); ++i) h[i] = 2 * wn[i] * wn[i];
  TAVO_TRY(QpAnswer a, dual_active_set(s.eq, s.ineq, h, warm));
  Candidate c;
  c.x = std::move(a.x);
  c.mult.lambda = std::move(a.lambda);
  c.mult.mu = std::move(a.mu);
  return c;
}

// The proof of a candidate on every scaled row, then the answer in the
// input units.
Result<Solution, KktError> prove(const Problem& p, const Scaled& s, ReglageObjective objective,
                                 const std::vector<double>& wn, double wmax, Candidate c) {
  const std::size_t n = p.n;
  std::vector<double>& x = c.x;
  const Multipliers& mult = c.mult;
  std::array<double, 4> kkt{};
  double value = 0;
  if (objective == ReglageObjective::L2) {
    std::vector<double> g(n);
    double gmax = 0;
    for (std::size_t i = 0; i < n; ++i) {
      g[i] = 2 * wn[i] * wn[i] * x[i];
      gmax = std::fmax(gmax, std::fabs(g[i]));
    }
    TAVO_TRY(kkt, kkt_verify(x, g, s.eq, s.ineq, mult.lambda, mult.mu, gmax));
    for (std::size_t i = 0; i < n; ++i) value += (wn[i] * x[i]) * (wn[i] * x[i]);
  } else {
    const bool l1 = objective == ReglageObjective::L1;
    double nu = 0;
    for (std::size_t i = 0; i < n; ++i)
      nu = l1 ? nu + wn[i] * std::fabs(x[i]) : std::fmax(nu, wn[i] * std::fabs(x[i]));
    const double gap = std::fabs(c.lp_objective - nu);
    if (gap > (std::fabs(nu) + 1) * 1e-7)
      return fail(KktError(
          kkt_error::InvariantViolated{"LP objective vs decoded norm (encoding invariant)", gap, 1e-7}));
    std::vector<double> sub(n, 0.0);
    for (std::size_t e = 0; e < s.eq.size(); ++e)
      for (std::size_t j = 0; j < n; ++j) sub[j] -= mult.lambda[e] * s.eq[e].coeffs[j];
    for (std::size_t k = 0; k < s.ineq.size(); ++k) {
      if (mult.mu[k] == 0.0) continue;  // adds nothing: most range rows are slack
      for (std::size_t j = 0; j < n; ++j) sub[j] -= mult.mu[k] * s.ineq[k].coeffs[j];
    }
    if (l1) {
      TAVO_TRY(auto ok, check_l1_subgradient(x, sub, wn));
      (void)ok;
    } else {
      TAVO_TRY(auto ok, check_linf_subgradient(x, sub, wn, nu));
      (void)ok;
    }
    double wn_max = 0;
    for (double w : wn) wn_max = std::fmax(wn_max, w);
    TAVO_TRY(kkt, kkt_verify(x, sub, s.eq, s.ineq, mult.lambda, mult.mu, wn_max));
    value = nu;
  }

  // Back to the input units: undo the row scales, then the weight scale
  // (the objective is homogeneous of degree 2 in the weights for L2, 1
  // otherwise).
  const double unit = objective == ReglageObjective::L2 ? wmax * wmax : wmax;
  Solution out;
  out.factors = std::move(x);
  out.eq_multipliers.assign(p.eq_rows.size(), 0.0);
  out.ineq_multipliers.assign(p.ineq_rows.size(), 0.0);
  for (std::size_t e = 0; e < s.eq.size(); ++e)
    out.eq_multipliers[s.eq_input[e]] = mult.lambda[e] / s.eq_scale[e] * unit;
  for (std::size_t k = 0; k < s.ineq.size(); ++k)
    out.ineq_multipliers[s.ineq_input[k]] = mult.mu[k] / s.ineq_scale[k] * unit;
  out.objective = value * unit;
  out.kkt = kkt;
  return out;
}

}  // namespace

Result<Solution, KktError> optimize(const Problem& p, ReglageObjective objective, OptimRoute route,
                                    WarmStart* warm) {
  const std::size_t n = p.n;
  double wmax = 0;
  for (double w : p.weights) wmax = std::fmax(wmax, w);
  std::vector<double> wn(n);
  for (std::size_t i = 0; i < n; ++i) wn[i] = p.weights[i] / wmax;

  TAVO_TRY(Scaled s, scale_rows(p));
  if (route != OptimRoute::Dense) {
    // Any failure of the fast route, an error or a candidate that does
    // not pass its proof, is settled by the dense route: it names the
    // offending rows of an infeasible set and is never less able to
    // solve.
    auto c = solve_fast(s, objective, wn, warm);
    if (c) {
      auto sol = prove(p, s, objective, wn, wmax, std::move(c).value());
      if (sol || route == OptimRoute::Fast) return sol;
    } else if (route == OptimRoute::Fast) {
      return fail(std::move(c).error());
    }
  }
  TAVO_TRY(Candidate c, solve_dense(s, objective, wn));
  return prove(p, s, objective, wn, wmax, std::move(c));
}

}  // namespace tavo::reglage
