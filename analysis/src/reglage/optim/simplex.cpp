// Two-phase dense simplex for the reglage's small linear programs: full
// tableau with one artificial column per row (a row that owns a unit slack
// starts with the slack basic instead), fixed tolerances and a pivot cap per
// phase. The programs handed in are bounded below by construction (costs
// >= 0 on variables >= 0): an unbounded ray means the encoding is broken.
//
// Pivoting is chosen for numerical stability. Influence matrices of real
// structures are graded (a jack moves its neighbouring reactions strongly and
// distant ones by orders of magnitude less), and a first-index entering rule
// walks such programs through bases whose tableau entries grow by the ratio
// of those magnitudes at every pivot, until rounding swamps the answer. So:
// the entering column is the one of most negative reduced cost (smallest
// index on ties) and the leaving row is picked by a two-pass (Harris) ratio
// test that, among the rows blocking within the feasibility tolerance, takes
// the largest pivot element (ties to the smaller basic column). While a run
// of degenerate pivots lasts, both choices fall back to Bland's rule (first
// negative reduced cost, minimum ratio with ties to the smaller basic
// column), which rules out cycling.
#include <cmath>

#include "reglage/optim/optim.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo::reglage {

namespace {

constexpr double kPivotTol = 1e-11;
constexpr const char* kUnbounded = "simplex: unbounded direction (encoding invariant broken)";

struct Tableau {
  std::size_t m = 0, nv = 0, width = 0;  // width = nv + m + 1, the last column the right-hand side
  std::vector<double> t;                 // m x width, row-major
  std::vector<std::size_t> basis;        // basic column of each row
  std::vector<char> in_basis;            // per column (right-hand side excluded)

  double& at(std::size_t r, std::size_t c) { return t[r * width + c]; }
  double at(std::size_t r, std::size_t c) const { return t[r * width + c]; }
  double rhs(std::size_t r) const { return at(r, width - 1); }
};

void pivot(Tableau& T, std::size_t row, std::size_t col) {
  double* pr = &T.t[row * T.width];
  const double p = pr[col];
  for (std::size_t c = 0; c < T.width; ++c) pr[c] /= p;
  for (std::size_t r = 0; r < T.m; ++r) {
    if (r == row) continue;
    double* tr = &T.t[r * T.width];
    const double f = tr[col];
    if (f == 0.0) continue;
    for (std::size_t c = 0; c < T.width; ++c) tr[c] -= f * pr[c];
  }
  T.in_basis[T.basis[row]] = 0;
  T.basis[row] = col;
  T.in_basis[col] = 1;
}

// Minimum ratio, a later row replacing the candidate only when clearly
// smaller, or within the band when its basic column is smaller: with the
// first-index entering rule this is Bland's rule, which cannot cycle. T.m
// when no row blocks.
std::size_t bland_row(const Tableau& T, std::size_t enter) {
  std::size_t leave = T.m;
  double best = 0;
  for (std::size_t r = 0; r < T.m; ++r) {
    const double a = T.at(r, enter);
    if (!(a > kPivotTol)) continue;
    const double ratio = T.rhs(r) / a;
    if (leave == T.m) {
      leave = r;
      best = ratio;
      continue;
    }
    const double band = (std::fabs(best) + 1) * kPivotTol;
    if (ratio < best - band || (ratio <= best + band && T.basis[r] < T.basis[leave])) {
      leave = r;
      best = ratio;
    }
  }
  return leave;
}

// Two-pass (Harris) ratio test: the longest step that keeps every basic
// value above -tol, then, among the rows that block within it, the largest
// pivot element (ties: smaller basic column). T.m when no row blocks.
std::size_t harris_row(const Tableau& T, std::size_t enter, double tol) {
  double theta = INFINITY;
  for (std::size_t r = 0; r < T.m; ++r) {
    const double a = T.at(r, enter);
    if (a > kPivotTol) theta = std::fmin(theta, (std::fmax(T.rhs(r), 0.0) + tol) / a);
  }
  std::size_t leave = T.m;
  double best = 0;
  for (std::size_t r = 0; r < T.m; ++r) {
    const double a = T.at(r, enter);
    if (!(a > kPivotTol) || std::fmax(T.rhs(r), 0.0) / a > theta) continue;
    if (leave == T.m || a > best || (a == best && T.basis[r] < T.basis[leave])) {
      best = a;
      leave = r;
    }
  }
  return leave;
}

// One phase: columns below `admit` may enter. Reduced costs are recomputed
// from the basis at every step (no objective row to drift). `tol` is the
// feasibility tolerance of the program's right-hand sides.
Status<KktError> iterate(Tableau& T, const std::vector<double>& costs, std::size_t admit, const char* stage,
                         double tol) {
  const std::uint64_t cap = 100 * (T.m + T.nv + T.m) + 200;
  // Degenerate pivots in a row before both choices turn to Bland's rule.
  constexpr std::uint64_t kDegenerateRun = 50;
  std::uint64_t pivots = 0, degenerate = 0;
  std::vector<std::size_t> costed;  // rows whose basic column has a non-zero cost
  costed.reserve(T.m);
  for (;;) {
    poll_interrupt();
    costed.clear();
    for (std::size_t r = 0; r < T.m; ++r)
      if (costs[T.basis[r]] != 0.0) costed.push_back(r);
    const bool bland = degenerate >= kDegenerateRun;
    std::size_t enter = admit;
    double most = -kPivotTol;
    for (std::size_t j = 0; j < admit; ++j) {
      if (T.in_basis[j]) continue;
      double d = costs[j];
      for (std::size_t r : costed) d -= costs[T.basis[r]] * T.at(r, j);
      if (d < most) {
        most = d;
        enter = j;
        if (bland) break;
      }
    }
    if (enter == admit) return Unit{};

    const std::size_t leave = bland ? bland_row(T, enter) : harris_row(T, enter, tol);
    if (leave == T.m) return fail(KktError(kkt_error::PivotCap{kUnbounded, pivots}));
    degenerate = T.rhs(leave) > 0.0 ? 0 : degenerate + 1;
    pivot(T, leave, enter);
    if (++pivots == cap) return fail(KktError(kkt_error::PivotCap{stage, cap}));
  }
}

}  // namespace

Result<LpSolution, KktError> simplex_two_phase(const LpEncoding& lp) {
  Tableau T;
  T.m = lp.rows();
  T.nv = lp.nv;
  T.width = T.nv + T.m + 1;
  T.t.assign(T.m * T.width, 0.0);
  T.basis.resize(T.m);
  T.in_basis.assign(T.nv + T.m, 0);
  double bmax = 0;
  for (std::size_t r = 0; r < T.m; ++r) {
    for (std::size_t j = 0; j < T.nv; ++j) T.at(r, j) = lp.a[r * T.nv + j];
    T.at(r, T.nv + r) = 1.0;
    T.at(r, T.width - 1) = lp.b[r];
    T.basis[r] = T.nv + r;
    T.in_basis[T.nv + r] = 1;
    bmax = std::fmax(bmax, lp.b[r]);
  }
  const double q = 1e-9 * std::fmax(1.0, bmax);

  // A row that owns a unit column of its own (the slack of an inequality
  // kept with its sign) starts with that column basic in place of its
  // artificial: the starting basis is still the identity, so the tableau is
  // the same, and phase 1 has no pivot to spend on the row.
  std::vector<std::size_t> unit_row(T.nv, T.m);  // the row of a unit column, T.m when none
  for (std::size_t j = 0; j < T.nv; ++j) {
    std::size_t row = T.m;
    bool unit = true;
    for (std::size_t r = 0; r < T.m && unit; ++r) {
      const double a = T.at(r, j);
      if (a == 0.0) continue;
      if (a == 1.0 && row == T.m) {
        row = r;
      } else {
        unit = false;
      }
    }
    if (unit) unit_row[j] = row;
  }
  for (std::size_t j = 0; j < T.nv; ++j) {
    const std::size_t r = unit_row[j];
    if (r == T.m || T.basis[r] != T.nv + r) continue;
    T.in_basis[T.basis[r]] = 0;
    T.basis[r] = j;
    T.in_basis[j] = 1;
  }

  if (T.m > 0) {
    std::vector<double> c1(T.nv + T.m, 0.0);
    for (std::size_t r = 0; r < T.m; ++r) c1[T.nv + r] = 1.0;
    TAVO_TRY(auto ok, iterate(T, c1, T.nv + T.m, "simplex phase 1", q));
    (void)ok;
  }

  // Rows whose artificial stays basic with a value above the tolerance are
  // the violated ones.
  double infeasibility = 0;
  for (std::size_t r = 0; r < T.m; ++r)
    if (T.basis[r] >= T.nv) infeasibility += T.rhs(r);
  if (infeasibility > q) {
    std::vector<ReglageConstraintLabel> labels;
    for (std::size_t r = 0; r < T.m; ++r) {
      if (T.basis[r] < T.nv || !(T.rhs(r) > q)) continue;
      const ReglageConstraintLabel& l = lp.labels[T.basis[r] - T.nv];
      bool seen = false;
      for (const auto& k : labels) seen = seen || k == l;
      if (!seen) labels.push_back(l);
    }
    if (labels.empty()) labels = lp.labels;
    return fail(KktError(kkt_error::Infeasible{std::move(labels)}));
  }

  // Drive the artificials out of the basis where a structural column can
  // take their place; a row without one is redundant and keeps its
  // artificial (at zero, and no structural pivot can move it). The
  // artificial's value is within the feasibility tolerance: it is set to
  // zero first, so the pivot moves no other basic value, and the largest
  // coefficient of the row is the pivot, so no entry is blown up by a tiny
  // one.
  for (std::size_t r = 0; r < T.m; ++r) {
    if (T.basis[r] < T.nv) continue;
    std::size_t col = T.nv;
    double big = kPivotTol;
    for (std::size_t j = 0; j < T.nv; ++j)
      if (std::fabs(T.at(r, j)) > big) {
        big = std::fabs(T.at(r, j));
        col = j;
      }
    if (col == T.nv) continue;
    T.at(r, T.width - 1) = 0.0;
    pivot(T, r, col);
  }

  std::vector<double> c2(T.nv + T.m, 0.0);
  for (std::size_t j = 0; j < T.nv; ++j) c2[j] = lp.costs[j];
  TAVO_TRY(auto ok2, iterate(T, c2, T.nv, "simplex phase 2", q));
  (void)ok2;

  LpSolution s;
  s.values.assign(T.nv, 0.0);
  for (std::size_t r = 0; r < T.m; ++r)
    if (T.basis[r] < T.nv) s.values[T.basis[r]] = T.rhs(r);
  s.duals.assign(T.m, 0.0);
  for (std::size_t l = 0; l < T.m; ++l) {
    double y = 0;
    for (std::size_t r = 0; r < T.m; ++r) y += c2[T.basis[r]] * T.at(r, T.nv + l);
    s.duals[l] = y;
  }
  for (std::size_t j = 0; j < T.nv; ++j) s.objective += lp.costs[j] * s.values[j];
  return s;
}

}  // namespace tavo::reglage
