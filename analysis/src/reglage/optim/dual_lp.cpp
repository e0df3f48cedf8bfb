// L1 and L-infinity through their dual programs, solved by a bounded-
// variable primal simplex whose basis has one row per unknown (one more for
// L-infinity) however many range rows there are.
//
// With y = (lambda, mu) the multipliers of the rows (g + A^T y = 0 for a
// subgradient g of the norm), the dual of min ||W x|| under A_e x = b_e,
// A_k x <= b_k is min b^T y over mu >= 0 and -A^T y in the unit ball of the
// dual norm: the box |v_i| <= w'_i for L1, the weighted diamond
// sum |v_i| / w'_i <= 1 for L-infinity, with v = A^T y. The simplex prices
// a row's multiplier by the row's slack b_k - a_k x at the point x the
// basis defines (its simplex multipliers), so a row enters only when x
// violates it: the few hundred rows that bind are the only ones that ever
// enter the basis. An unbounded dual is an infeasible row set.
#include <Eigen/Dense>
#include <algorithm>
#include <optional>
#include <cmath>

#include "reglage/optim/kernels.hpp"
#include "reglage/optim/optim.hpp"

namespace tavo::reglage {

namespace {

constexpr double kPivotTol = 1e-11;   // smallest pivot element taken
constexpr double kFeasTol = 1e-12;    // bound violation a basic value may reach (Harris)
constexpr std::size_t kBlocks = 4;  // column blocks of the partial pricing
constexpr std::size_t kRefactor = 200;  // pivots between fresh inversions of the basis

// min c.z, E z = f, lo <= z <= hi (infinite sides open), E dense by column.
struct BoxLp {
  std::size_t nr = 0, nc = 0;
  std::vector<double> e;  // nc columns of nr entries
  std::vector<double> c, lo, hi, f;
  const double* col(std::size_t j) const { return &e[j * nr]; }
};

// How the product of each column with a row vector is formed (the pricing
// of the row multipliers). Most columns of a tuning's dual program need no
// full dot product: the lower side of a range target is its upper side's
// row negated, and the bound rows and the norm's own columns hold one or
// two entries. Only the distinct dense columns are multiplied, packed
// together; a mirror takes its partner's value negated, a sparse column is
// summed from its entries. The values are those of the full dot product to
// the bit: a negated column sums to the negated value, and zero entries add
// nothing to one or two products.
struct ColumnForms {
  enum class Kind : char { Dense, Mirror, Sparse };
  std::size_t nr = 0;
  std::vector<Kind> kind;
  std::vector<std::size_t> at;      // Dense, Mirror: packed column; Sparse: first entry
  std::vector<std::size_t> before;  // per column and one more: packed columns before it
  std::vector<double> packed;       // the dense columns, nr entries each
  std::vector<std::size_t> entry_row;
  std::vector<double> entry_value;
  std::vector<unsigned char> count;  // Sparse: its entries (0 to 2)

  explicit ColumnForms(const BoxLp& lp) : nr(lp.nr) {
    for (std::size_t j = 0; j < lp.nc; ++j) {
      const double* cj = lp.col(j);
      before.push_back(packed.size() / std::max<std::size_t>(nr, 1));
      std::size_t nnz = 0;
      for (std::size_t i = 0; i < nr; ++i) nnz += cj[i] != 0.0;
      if (nnz <= 2) {
        kind.push_back(Kind::Sparse);
        at.push_back(entry_row.size());
        count.push_back(static_cast<unsigned char>(nnz));
        for (std::size_t i = 0; i < nr; ++i)
          if (cj[i] != 0.0) {
            entry_row.push_back(i);
            entry_value.push_back(cj[i]);
          }
        continue;
      }
      if (j > 0 && kind.back() == Kind::Dense) {
        const double* prev = lp.col(j - 1);
        std::size_t i = 0;
        while (i < nr && cj[i] == -prev[i]) ++i;
        if (i == nr) {
          kind.push_back(Kind::Mirror);
          at.push_back(at.back());
          count.push_back(0);
          continue;
        }
      }
      kind.push_back(Kind::Dense);
      at.push_back(before.back());
      count.push_back(0);
      packed.insert(packed.end(), cj, cj + nr);
    }
    before.push_back(packed.size() / std::max<std::size_t>(nr, 1));
  }

  // d[j] = column j . y for j in [j0, j1).
  void products(const double* y, std::size_t j0, std::size_t j1, double* d, std::vector<double>& buf) const {
    const std::size_t p0 = kind[j0] == Kind::Mirror ? at[j0] : before[j0], p1 = before[j1];
    buf.resize(p1 - p0);
    kernels::dots(packed.data() + p0 * nr, nr, p1 - p0, y, nr, buf.data());
    for (std::size_t j = j0; j < j1; ++j) {
      switch (kind[j]) {
        case Kind::Dense: d[j] = buf[at[j] - p0]; break;
        case Kind::Mirror: d[j] = -buf[at[j] - p0]; break;
        case Kind::Sparse: {
          double v = 0;
          for (std::size_t e = at[j]; e < at[j] + count[j]; ++e) v += entry_value[e] * y[entry_row[e]];
          d[j] = v;
          break;
        }
      }
    }
  }
};

enum class At : char { Basic, Lower, Upper, Zero };  // Zero: a free column out of the basis

struct Simplex {
  const BoxLp& lp;
  std::vector<std::size_t> basis;
  std::vector<At> at;
  std::vector<double> z;     // every column's value
  std::vector<double> binv;  // nr x nr, row-major
  std::vector<double> pi;    // simplex multipliers: B^T pi = c_B
  std::vector<double> scratch{};

  // Inverts the basis afresh and recomputes the basic values and the
  // multipliers from it, so that rounding does not build up over pivots.
  bool refactor() {
    const std::size_t nr = lp.nr;
    const auto ix = [](std::size_t i) { return static_cast<Eigen::Index>(i); };
    Eigen::MatrixXd b(nr, nr);
    for (std::size_t r = 0; r < nr; ++r)
      for (std::size_t i = 0; i < nr; ++i) b(ix(i), ix(r)) = lp.col(basis[r])[i];
    Eigen::PartialPivLU<Eigen::MatrixXd> lu(b);
    const Eigen::VectorXd diag = lu.matrixLU().diagonal().cwiseAbs();
    if (nr > 0 && !(diag.minCoeff() > 1e-14 * diag.maxCoeff())) return false;
    Eigen::VectorXd rhs(nr), cb(nr);
    for (std::size_t i = 0; i < nr; ++i) rhs(ix(i)) = lp.f[i];
    for (std::size_t j = 0; j < lp.nc; ++j) {
      if (at[j] == At::Basic || z[j] == 0.0) continue;
      const double* cj = lp.col(j);
      for (std::size_t i = 0; i < nr; ++i) rhs(ix(i)) -= cj[i] * z[j];
    }
    for (std::size_t r = 0; r < nr; ++r) cb(ix(r)) = lp.c[basis[r]];
    // One step of iterative refinement on each solve.
    const Eigen::MatrixXd inv = lu.inverse();
    Eigen::VectorXd zb = inv * rhs;
    zb += inv * (rhs - b * zb);
    Eigen::VectorXd p = inv.transpose() * cb;
    p += inv.transpose() * (cb - b.transpose() * p);
    for (std::size_t r = 0; r < nr; ++r) {
      z[basis[r]] = zb(ix(r));
      pi[r] = p(ix(r));
      for (std::size_t i = 0; i < nr; ++i) binv[r * nr + i] = inv(ix(r), ix(i));
    }
    return true;
  }

  // pi = B^-T c_B.
  void update_pi() {
    std::vector<double>& cb = scratch;
    cb.resize(lp.nr);
    for (std::size_t r = 0; r < lp.nr; ++r) cb[r] = lp.c[basis[r]];
    kernels::combine(binv.data(), lp.nr, lp.nr, cb.data(), lp.nr, pi.data());
  }
};

// Runs the simplex from a feasible basis (already inverted when `factored`).
// Success: the optimal basis in s.
// Infeasible (no labels) when the program is unbounded below, PivotCap at
// the cap, SingularKkt when the basis cannot be inverted.
Status<KktError> box_simplex(Simplex& s, bool factored) {
  const BoxLp& lp = s.lp;
  const std::size_t nr = lp.nr, nc = lp.nc;
  const std::uint64_t cap = 100 * (nr + nc) + 200;
  constexpr std::uint64_t kDegenerateRun = 50;
  std::vector<double> alpha(nr), d(nc), norm(nc), buf;
  const ColumnForms forms(lp);
  // Reduced costs are compared per unit length of their column, so that a
  // row with many comparable coefficients is not favoured for its length.
  for (std::size_t j = 0; j < nc; ++j) {
    double s2 = 0;
    for (std::size_t i = 0; i < nr; ++i) s2 += lp.col(j)[i] * lp.col(j)[i];
    norm[j] = s2 > 0 ? 1.0 / std::sqrt(s2) : 1.0;
  }
  std::uint64_t pivots = 0, degenerate = 0, since = 0;
  if (!factored && !s.refactor()) return fail(KktError(kkt_error::SingularKkt{"simplex basis"}));
  bool fresh = true;  // values and multipliers straight from a factorisation
  std::size_t block = 0;
  for (;;) {
    const bool bland = degenerate >= kDegenerateRun;
    // The reduced costs of the row multipliers are the rows' slacks at
    // x = pi on unit-scaled rows: priced well inside the proof's primal
    // tolerance (1e-9 of max |x| + 1).
    double xmax = 0;
    for (double v : s.pi) xmax = std::fmax(xmax, std::fabs(v));
    const double price_tol = 1e-12 * (xmax + 1);
    // Pricing by blocks of columns, in turn from the block that gave the
    // last entering column: the most attractive reduced cost per unit
    // column length in the first block that has one (Bland: the first
    // over all columns). Optimal only when a whole round finds none.
    std::size_t q = nc;
    double best = 0, dir = 0;
    const std::size_t nblocks = bland ? 1 : kBlocks, width = (nc + nblocks - 1) / nblocks;
    for (std::size_t t = 0; t < nblocks && q == nc; ++t) {
      const std::size_t blk = bland ? 0 : (block + t) % nblocks;
      const std::size_t j0 = blk * width, j1 = std::min(nc, j0 + width);
      if (j0 >= j1) continue;
      forms.products(s.pi.data(), j0, j1, d.data(), buf);
      for (std::size_t j = j0; j < j1; ++j) {
        if (s.at[j] == At::Basic) continue;
        const double dj = lp.c[j] - d[j];
        double gain = 0, sgn = 0;
        if (dj < -price_tol && s.at[j] != At::Upper) {
          gain = -dj * norm[j];
          sgn = 1;
        } else if (dj > price_tol && s.at[j] != At::Lower) {
          gain = dj * norm[j];
          sgn = -1;
        }
        if (sgn == 0 || !(gain > best)) continue;
        best = gain;
        q = j;
        dir = sgn;
        if (bland) break;
      }
      if (q != nc && !bland) block = blk;
    }
    if (q == nc) {
      // Optimal: confirmed once more on a fresh factorisation, so the
      // answer carries no rounding of the updates.
      if (fresh) {
        // A basic value may stand outside its bounds by more than the
        // ratio test's tolerance when a row too weakly coupled to block was
        // passed over. A dual simplex step takes it out at its bound and
        // keeps every reduced cost of the right sign; the primal loop then
        // confirms the optimum again.
        std::size_t r_out = nr;
        double worst = 0;
        for (std::size_t r = 0; r < nr; ++r) {
          const std::size_t b = s.basis[r];
          const double v = std::fmax(lp.lo[b] - s.z[b], s.z[b] - lp.hi[b]);
          if (v > kFeasTol * (1 + std::fabs(s.z[b])) && v > worst) {
            worst = v;
            r_out = r;
          }
        }
        if (r_out == nr) return Unit{};
        const std::size_t b = s.basis[r_out];
        const bool below = s.z[b] < lp.lo[b];
        forms.products(&s.binv[r_out * nr], 0, nc, d.data(), buf);
        double rmax = 0;
        for (std::size_t j = 0; j < nc; ++j)
          if (s.at[j] != At::Basic) rmax = std::fmax(rmax, std::fabs(d[j]));
        std::size_t enter = nc;
        double ratio_best = INFINITY;
        for (std::size_t j = 0; j < nc; ++j) {
          if (s.at[j] == At::Basic) continue;
          // z_b moves by -rho_j per unit increase of z_j.
          const double rho = below ? -d[j] : d[j];  // > 0: increasing z_j mends z_b
          if (!(std::fabs(rho) > 1e-9 * rmax)) continue;
          if ((rho > 0 && s.at[j] == At::Upper) || (rho < 0 && s.at[j] == At::Lower)) continue;
          double dj = lp.c[j];
          for (std::size_t i = 0; i < nr; ++i) dj -= s.pi[i] * lp.col(j)[i];
          const double ratio = std::fabs(dj) / std::fabs(rho);
          if (ratio < ratio_best) {
            ratio_best = ratio;
            enter = j;
          }
        }
        if (enter == nc) return fail(KktError(kkt_error::Infeasible{{}}));
        s.at[b] = below ? At::Lower : At::Upper;
        s.z[b] = below ? lp.lo[b] : lp.hi[b];
        s.basis[r_out] = enter;
        s.at[enter] = At::Basic;
        if (!s.refactor()) return fail(KktError(kkt_error::SingularKkt{"simplex basis"}));
        since = 0;
        if (++pivots == cap) return fail(KktError(kkt_error::PivotCap{"simplex phase 2", cap}));
        continue;
      }
      if (!s.refactor()) return fail(KktError(kkt_error::SingularKkt{"simplex basis"}));
      since = 0;
      fresh = true;
      continue;
    }
    fresh = false;

    // alpha = B^-1 E_q; basic values move by -dir * delta * alpha.
    kernels::dots(s.binv.data(), nr, nr, lp.col(q), nr, alpha.data());
    // Two-pass ratio test: the longest step keeping every basic value
    // within kFeasTol of its bounds, then among the rows blocking inside
    // it the largest pivot (ties: smaller basic column); Bland: the first
    // smallest ratio.
    double theta = lp.hi[q] - lp.lo[q];  // a bound flip of the entering column
    // A pivot element small against the column would leave a basis near
    // singular: such rows do not block.
    double amax = 0;
    for (double a : alpha) amax = std::fmax(amax, std::fabs(a));
    const double piv_tol = std::fmax(kPivotTol, 1e-7 * amax);
    const auto limit = [&](std::size_t r, double slack_tol, double& rate) {
      const std::size_t b = s.basis[r];
      rate = -dir * alpha[r];
      if (rate < -piv_tol && std::isfinite(lp.lo[b])) return (s.z[b] - lp.lo[b] + slack_tol) / -rate;
      if (rate > piv_tol && std::isfinite(lp.hi[b])) return (lp.hi[b] - s.z[b] + slack_tol) / rate;
      return static_cast<double>(INFINITY);
    };
    double rate = 0;
    double theta_max = INFINITY;
    for (std::size_t r = 0; r < nr; ++r)
      theta_max = std::fmin(theta_max, limit(r, bland ? 0.0 : kFeasTol, rate));
    std::size_t leave = nr;
    double leave_ratio = INFINITY, big = 0;
    for (std::size_t r = 0; r < nr; ++r) {
      const double t = limit(r, 0.0, rate);
      if (!std::isfinite(t) || t > theta_max) continue;
      const double a = std::fabs(rate);
      const bool better =
          leave == nr || (bland ? (t < leave_ratio || (t == leave_ratio && s.basis[r] < s.basis[leave]))
                                : (a > big || (a == big && s.basis[r] < s.basis[leave])));
      if (better) {
        leave = r;
        leave_ratio = t;
        big = a;
      }
    }
    double delta = leave == nr ? theta : std::fmax(leave_ratio, 0.0);
    if (leave != nr && theta <= delta) {
      leave = nr;
      delta = theta;
    }
    if (!std::isfinite(delta)) return fail(KktError(kkt_error::Infeasible{{}}));
    degenerate = delta > 0.0 ? 0 : degenerate + 1;

    s.z[q] += dir * delta;
    for (std::size_t r = 0; r < nr; ++r) s.z[s.basis[r]] -= dir * delta * alpha[r];
    if (leave == nr) {
      s.at[q] = dir > 0 ? At::Upper : At::Lower;
      s.z[q] = dir > 0 ? lp.hi[q] : lp.lo[q];
    } else {
      const std::size_t b = s.basis[leave];
      const double rl = -dir * alpha[leave];
      s.at[b] = rl < 0 ? At::Lower : At::Upper;
      s.z[b] = rl < 0 ? lp.lo[b] : lp.hi[b];
      s.basis[leave] = q;
      s.at[q] = At::Basic;
      // Product-form update of the inverse.
      double* pr = &s.binv[leave * nr];
      const double p = alpha[leave];
      for (std::size_t i = 0; i < nr; ++i) pr[i] /= p;
      kernels::rank_one_update(s.binv.data(), nr, nr, alpha.data(), pr, nr, leave);
      if (++since == kRefactor) {
        since = 0;
        if (!s.refactor()) return fail(KktError(kkt_error::SingularKkt{"simplex basis"}));
      } else {
        s.update_pi();
      }
    }
    if (++pivots == cap) return fail(KktError(kkt_error::PivotCap{"simplex phase 2", cap}));
  }
}

// The first basis: the multipliers of the rows at zero (an equality's free,
// out of the basis), the norm's own columns basic.
Simplex cold_start(const BoxLp& lp, std::size_t me, std::size_t m, std::size_t n, bool linf) {
  Simplex s{lp, std::vector<std::size_t>(lp.nr), std::vector<At>(lp.nc, At::Lower), std::vector<double>(lp.nc, 0.0),
            std::vector<double>(lp.nr * lp.nr, 0.0), std::vector<double>(lp.nr, 0.0)};
  for (std::size_t k = 0; k < me; ++k) s.at[k] = At::Zero;
  for (std::size_t i = 0; i < n; ++i) s.basis[i] = m + i;  // v_i, or v+_i for L-infinity
  if (linf) s.basis[n] = m + 2 * n;                          // sigma
  for (std::size_t r = 0; r < lp.nr; ++r) s.at[s.basis[r]] = At::Basic;
  return s;
}

// The basis a previous pass ended on, when it fits this program: every
// column out of the basis rests on a bound it has, the basis inverts, and
// its basic values lie within their bounds. On the linear path the next
// pass is the same program, and the simplex then only confirms it.
std::optional<Simplex> warm_start(const BoxLp& lp, const WarmStart& w) {
  if (w.basis.size() != lp.nr || w.at.size() != lp.nc) return std::nullopt;
  Simplex s{lp, w.basis, std::vector<At>(lp.nc), std::vector<double>(lp.nc, 0.0),
            std::vector<double>(lp.nr * lp.nr, 0.0), std::vector<double>(lp.nr, 0.0)};
  std::size_t basic = 0;
  for (std::size_t j = 0; j < lp.nc; ++j) {
    const At at = static_cast<At>(w.at[j]);
    s.at[j] = at;
    switch (at) {
      case At::Basic: ++basic; break;
      case At::Lower:
        if (!std::isfinite(lp.lo[j])) return std::nullopt;
        s.z[j] = lp.lo[j];
        break;
      case At::Upper:
        if (!std::isfinite(lp.hi[j])) return std::nullopt;
        s.z[j] = lp.hi[j];
        break;
      case At::Zero:
        if (std::isfinite(lp.lo[j]) || std::isfinite(lp.hi[j])) return std::nullopt;
        break;
      default: return std::nullopt;
    }
  }
  // As many basic columns as rows, each named once by the basis.
  if (basic != lp.nr) return std::nullopt;
  std::vector<char> named(lp.nc, 0);
  for (std::size_t b : s.basis)
    if (b >= lp.nc || s.at[b] != At::Basic || named[b]++) return std::nullopt;
  if (!s.refactor()) return std::nullopt;
  for (std::size_t b : s.basis)
    if (std::fmax(lp.lo[b] - s.z[b], s.z[b] - lp.hi[b]) > kFeasTol * (1 + std::fabs(s.z[b]))) return std::nullopt;
  return s;
}

}  // namespace

Result<LpAnswer, KktError> dual_norm_lp(const std::vector<Row>& eq, const std::vector<Row>& ineq,
                                        const std::vector<double>& w, bool linf, WarmStart* warm) {
  const std::size_t n = w.size(), me = eq.size(), mi = ineq.size(), m = me + mi;
  BoxLp lp;
  lp.nr = n + (linf ? 1 : 0);
  lp.nc = m + (linf ? 2 * n + 1 : n);
  lp.e.assign(lp.nr * lp.nc, 0.0);
  lp.c.assign(lp.nc, 0.0);
  lp.lo.assign(lp.nc, 0.0);
  lp.hi.assign(lp.nc, INFINITY);
  lp.f.assign(lp.nr, 0.0);
  for (std::size_t k = 0; k < m; ++k) {
    const Row& r = k < me ? eq[k] : ineq[k - me];
    double* col = &lp.e[k * lp.nr];
    for (std::size_t i = 0; i < n; ++i) col[i] = r.coeffs[i];
    lp.c[k] = r.rhs;
    if (k < me) lp.lo[k] = -INFINITY;
  }
  if (!linf) {
    // v_i = a_i . y in [-w_i, w_i].
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = m + i;
      lp.e[j * lp.nr + i] = -1.0;
      lp.lo[j] = -w[i];
      lp.hi[j] = w[i];
    }
  } else {
    // v = v+ - v-, sum (v+_i + v-_i) / w_i + sigma = 1.
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t jp = m + i, jm = m + n + i;
      lp.e[jp * lp.nr + i] = -1.0;
      lp.e[jp * lp.nr + n] = 1.0 / w[i];
      lp.e[jm * lp.nr + i] = 1.0;
      lp.e[jm * lp.nr + n] = 1.0 / w[i];
    }
    const std::size_t js = m + 2 * n;
    lp.e[js * lp.nr + n] = 1.0;
    lp.f[n] = 1.0;
  }
  std::optional<Simplex> s = warm != nullptr ? warm_start(lp, *warm) : std::nullopt;
  const bool warmed = s.has_value();
  if (!warmed) s.emplace(cold_start(lp, me, m, n, linf));
  auto run = box_simplex(*s, warmed);  // a warm start is factored already
  // A warm start that fails is retried from the first basis: the error, if
  // any, is the program's own.
  bool used = warmed;
  if (!run && warmed) {
    s.emplace(cold_start(lp, me, m, n, linf));
    run = box_simplex(*s, false);
    used = false;
  }
  if (!run) {
    if (warm != nullptr) *warm = {};
    return fail(std::move(run).error());
  }
  if (warm != nullptr) {
    warm->basis = s->basis;
    warm->at.resize(lp.nc);
    for (std::size_t j = 0; j < lp.nc; ++j) warm->at[j] = static_cast<char>(s->at[j]);
    warm->used = used;
  }

  LpAnswer out;
  out.x.assign(s->pi.begin(), s->pi.begin() + static_cast<std::ptrdiff_t>(n));
  out.lambda.assign(s->z.begin(), s->z.begin() + static_cast<std::ptrdiff_t>(me));
  out.mu.assign(s->z.begin() + static_cast<std::ptrdiff_t>(me), s->z.begin() + static_cast<std::ptrdiff_t>(m));
  // Strong duality: the norm at x equals -b.y at the optimum.
  for (std::size_t k = 0; k < m; ++k) out.objective -= lp.c[k] * s->z[k];
  return out;
}

}  // namespace tavo::reglage
