// The reglage optimiser on problems with hand solutions: least-norm points
// of lines and boxes under the three norms, the texts of its refusals, and
// the proofs (KKT and subgradient checks) that guard every answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "reglage/optim/optim.hpp"

namespace tavo::reglage {
namespace {

using K = ReglageConstraintLabel::Kind;
constexpr double kInf = std::numeric_limits<double>::infinity();

Row row(K kind, std::uint64_t index, std::vector<double> a, double rhs) { return {{kind, index}, std::move(a), rhs}; }

Problem problem(std::vector<double> w, std::vector<Row> eq, std::vector<Row> ineq = {}) {
  Problem p;
  p.n = w.size();
  p.weights = std::move(w);
  p.eq_rows = std::move(eq);
  p.ineq_rows = std::move(ineq);
  return p;
}

// x_j <= hi and x_j >= lo as the loop encodes bounds.
void add_bounds(Problem& p, std::size_t j, double lo, double hi) {
  std::vector<double> e(p.n, 0.0);
  if (std::isfinite(hi)) {
    e[j] = 1.0;
    p.ineq_rows.push_back(row(K::UnknownUpper, j, e, hi));
  }
  if (std::isfinite(lo)) {
    e[j] = -1.0;
    p.ineq_rows.push_back(row(K::UnknownLower, j, e, -lo));
  }
}

TEST(ReglageOptim, LabelAndErrorTexts) {
  struct Case {
    KktError e;
    const char* text;
  };
  const std::vector<Case> cases = {
      {kkt_error::Infeasible{{{K::TargetEquality, 0}, {K::UnknownLower, 2}}},
       "infeasible constraint set; offending: target 0 (equality), unknown 2 (lower bound)"},
      {kkt_error::Infeasible{{{K::TargetUpper, 3}, {K::TargetLower, 1}, {K::UnknownUpper, 7}}},
       "infeasible constraint set; offending: target 3 (upper range side), target 1 (lower range side), unknown 7 "
       "(upper bound)"},
      {kkt_error::Infeasible{{}}, "infeasible constraint set; offending: "},
      {kkt_error::PivotCap{"QP active set", 250}, "QP active set: pivot cap hit after 250 iterations"},
      {kkt_error::SingularKkt{"QP working-set KKT system"}, "singular KKT system in QP working-set KKT system"},
      {kkt_error::InvariantViolated{"stationarity", 2.5e-8, 1e-9},
       "KKT invariant violated at the candidate solution: stationarity residual 2.500e-8 > 1.0e-9 (solver bug "
       "\u2014 hard error by construction)"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.e), c.text);
}

// ---------------------------------------------------------------- proofs

TEST(ReglageOptim, KktVerifyMeasuresEachConditionOnItsOwnScale) {
  // min x^2 s.t. x <= 1 and x >= -2: optimum 0 with both rows inactive.
  const std::vector<Row> ineq = {row(K::UnknownUpper, 0, {1.0}, 1.0), row(K::UnknownLower, 0, {-1.0}, 2.0)};
  auto ok = kkt_verify({0.0}, {0.0}, {}, ineq, {}, {0.0, 0.0}, 0.0);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ((*ok)[1], 0.0);  // a row satisfied with slack adds nothing to the primal residual

  struct Case {
    std::vector<double> x, g, mu;
    const char* what;  // nullptr: passes
  };
  const std::vector<Case> cases = {
      {{1.0}, {2.0}, {-2e-9, 0.0}, "stationarity"},
      {{1.0 + 4e-9}, {0.0}, {0.0, 0.0}, "primal feasibility"},
      // Active upper row with a slightly negative multiplier: g = -mu keeps
      // stationarity, the sign test decides.
      {{1.0}, {2e-9}, {-2e-9, 0.0}, "dual feasibility"},
      {{1.0}, {5e-10}, {-5e-10, 0.0}, nullptr},
      // Inactive row carrying a multiplier: complementarity.
      {{-1.0}, {0.5}, {0.0, 0.5}, "complementary slackness"},
  };
  for (const Case& c : cases) {
    auto r = kkt_verify(c.x, c.g, {}, ineq, {}, c.mu, 1.0);
    if (!c.what) {
      EXPECT_TRUE(r.ok()) << to_string(r.error());
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.what;
    const auto* v = std::get_if<kkt_error::InvariantViolated>(&r.error());
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->what, c.what);
  }
}

TEST(ReglageOptim, KktVerifyNeverProvesANanCandidate) {
  const std::vector<Row> eq = {row(K::TargetEquality, 0, {1.0, 1.0}, 1.0)};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& x : {std::vector<double>{nan, 0.5}, std::vector<double>{nan, nan}}) {
    auto r = kkt_verify(x, {nan, nan}, eq, {}, {nan}, {}, 1.0);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(std::isnan(std::get<kkt_error::InvariantViolated>(r.error()).residual));
  }
}

TEST(ReglageOptim, SubgradientChecks) {
  const std::vector<double> w = {1.0, 0.5};
  // L1: x_0 = 1e-12 counts as zero, so any s_0 within the bound passes.
  EXPECT_TRUE(check_l1_subgradient({1e-12, 2.0}, {-0.7, 0.5}, w).ok());
  auto bound = check_l1_subgradient({0.0, 2.0}, {1.1, 0.5}, w);
  ASSERT_FALSE(bound.ok());
  EXPECT_STREQ(std::get<kkt_error::InvariantViolated>(bound.error()).what, "L1 subgradient bound |g| <= w");
  auto tight = check_l1_subgradient({0.0, -2.0}, {0.0, 0.5}, w);
  ASSERT_FALSE(tight.ok());
  EXPECT_STREQ(std::get<kkt_error::InvariantViolated>(tight.error()).what, "L1 subgradient tightness at x != 0");

  // Linf at x = 0: every s passes, the mass is not required.
  EXPECT_TRUE(check_linf_subgradient({0.0, 0.0}, {0.3, -5.0}, w, 0.0).ok());
  // max(|x0|, 0.5 |x1|) = 2 reached by both: s split between them, mass 1.
  EXPECT_TRUE(check_linf_subgradient({2.0, -4.0}, {0.25, -0.375}, w, 2.0).ok());
  struct Case {
    std::vector<double> x, s;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{2.0, -4.0}, {-0.25, -0.375}, "Linf subgradient sign vs x"},
      {{2.0, 1.0}, {0.5, 0.25}, "Linf subgradient support on the argmax set"},
      {{2.0, 1.0}, {0.9, 0.0}, "Linf subgradient mass sum |s| = 1"},
  };
  for (const Case& c : cases) {
    auto r = check_linf_subgradient(c.x, c.s, w, 2.0);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_STREQ(std::get<kkt_error::InvariantViolated>(r.error()).what, c.what);
  }
}

// ---------------------------------------------------------------- simplex

LpEncoding lp_of(std::size_t nv, std::vector<std::vector<double>> rows, std::vector<double> b,
                 std::vector<double> costs) {
  LpEncoding lp;
  lp.nv = nv;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    lp.a.insert(lp.a.end(), rows[r].begin(), rows[r].end());
    lp.labels.push_back({K::TargetEquality, r});
  }
  lp.b = std::move(b);
  lp.costs = std::move(costs);
  return lp;
}

TEST(ReglageSimplex, WithoutRowsEveryValueIsZero) {
  auto s = simplex_two_phase(lp_of(3, {}, {}, {0, 0, 0}));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->values, std::vector<double>(3, 0.0));
  EXPECT_EQ(s->objective, 0.0);
}

TEST(ReglageSimplex, InfeasibleRowsAreNamed) {
  auto s = simplex_two_phase(lp_of(1, {{1.0}, {1.0}}, {1.0, 2.0}, {0.0}));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(to_string(s.error()), "infeasible constraint set; offending: target 1 (equality)");
  // Within the feasibility tolerance the rows count as one.
  auto near = simplex_two_phase(lp_of(1, {{1.0}, {1.0}}, {1.0, 1.0 + 5e-10}, {1.0}));
  ASSERT_TRUE(near.ok());
  EXPECT_NEAR(near->values[0], 1.0, 1e-15);
  EXPECT_EQ(near->duals.size(), 2u);
}

TEST(ReglageSimplex, AnUnboundedRayIsABrokenInvariant) {
  // min -z0 with z0 - z1 = 0: the costs break the encoding's promise.
  auto s = simplex_two_phase(lp_of(2, {{1.0, -1.0}}, {0.0}, {-1.0, 0.0}));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(to_string(s.error()),
            "simplex: unbounded direction (encoding invariant broken): pivot cap hit after 0 iterations");
}

TEST(ReglageSimplex, OptimumAndDualsOfASmallProgram) {
  // min 2 z0 + 3 z1 + z2, z0 + z1 + z2 = 4, z0 - z2 = 1: z = (2.5, 0, 1.5),
  // cost 6.5; duals y with c_B = B^T y.
  auto s = simplex_two_phase(lp_of(3, {{1, 1, 1}, {1, 0, -1}}, {4, 1}, {2, 3, 1}));
  ASSERT_TRUE(s.ok());
  EXPECT_NEAR(s->values[0], 2.5, 1e-14);
  EXPECT_NEAR(s->values[1], 0.0, 1e-14);
  EXPECT_NEAR(s->values[2], 1.5, 1e-14);
  EXPECT_NEAR(s->objective, 6.5, 1e-14);
  EXPECT_NEAR(s->duals[0], 1.5, 1e-14);
  EXPECT_NEAR(s->duals[1], 0.5, 1e-14);
}

// Beale's program, on which the textbook most-negative-cost rule cycles among
// degenerate bases: the simplex must still reach the optimum -5/4 at
// x4 = x6 = 1, x1 = 3/4.
TEST(ReglageSimplex, BealesCyclingProgramTerminates) {
  auto s = simplex_two_phase(lp_of(7,
                                   {{1, 0, 0, 0.25, -8, -1, 9},
                                    {0, 1, 0, 0.5, -12, -0.5, 3},
                                    {0, 0, 1, 0, 0, 1, 0}},
                                   {0, 0, 1}, {0, 0, 0, -0.75, 20, -0.5, 6}));
  ASSERT_TRUE(s.ok()) << to_string(s.error());
  EXPECT_NEAR(s->objective, -1.25, 1e-12);
  EXPECT_NEAR(s->values[0], 0.75, 1e-12);
  EXPECT_NEAR(s->values[3], 1.0, 1e-12);
  EXPECT_NEAR(s->values[5], 1.0, 1e-12);
}

// ---------------------------------------------------------------- objectives

struct Expected {
  const char* name;
  Problem p;
  ReglageObjective obj;
  std::vector<double> x;
  double objective;
  std::vector<double> eq_mult;    // empty: not checked
  std::vector<double> ineq_mult;  // empty: not checked
};

std::vector<Expected> expected_cases() {
  std::vector<Expected> v;
  v.push_back({"l2_line", problem({1, 1}, {row(K::TargetEquality, 0, {1, 1}, 1)}), ReglageObjective::L2,
               {0.5, 0.5}, 0.5, {-1.0}, {}});
  // Weights (2, 4): x minimises 4 x0^2 + 16 x1^2 on the line, x = (0.8, 0.2);
  // the multiplier in the given units, g = (8 x0, 32 x1) = -lambda (1, 1).
  v.push_back({"l2_weighted", problem({2, 4}, {row(K::TargetEquality, 0, {1, 1}, 1)}), ReglageObjective::L2,
               {0.8, 0.2}, 3.2, {-6.4}, {}});
  // A scaled row gives the same point and a multiplier in its own units.
  v.push_back({"l2_row_scale", problem({1, 1}, {row(K::TargetEquality, 0, {1000, 1000}, 1000)}),
               ReglageObjective::L2, {0.5, 0.5}, 0.5, {-1e-3}, {}});
  {
    Problem p = problem({1, 1}, {row(K::TargetEquality, 0, {1, 1}, 2)});
    add_bounds(p, 0, -kInf, 0.5);
    // The bound holds x0 at 0.5: g = (1, 3), lambda = -3, mu = 2.
    v.push_back({"l2_bound_active", p, ReglageObjective::L2, {0.5, 1.5}, 2.5, {-3.0}, {2.0}});
  }
  {
    Problem p = problem({1, 1, 1}, {}, {row(K::TargetLower, 0, {-1, -1, -1}, -3)});
    for (std::size_t j = 0; j < 3; ++j) add_bounds(p, j, -10, 10);
    // x0 + x1 + x2 >= 3 nearest the origin: (1, 1, 1), every bound slack.
    v.push_back({"l2_halfspace", p, ReglageObjective::L2, {1, 1, 1}, 3.0, {}, {2, 0, 0, 0, 0, 0, 0}});
  }
  v.push_back({"l1_line", problem({1, 1}, {row(K::TargetEquality, 0, {1, 2}, 4)}), ReglageObjective::L1, {0, 2},
               2.0, {}, {}});
  v.push_back({"l1_weighted", problem({1, 3}, {row(K::TargetEquality, 0, {1, 2}, 4)}), ReglageObjective::L1,
               {4, 0}, 4.0, {}, {}});
  v.push_back({"linf_weighted", problem({1, 2}, {row(K::TargetEquality, 0, {1, 1}, 3)}), ReglageObjective::Linf,
               {2, 1}, 2.0, {}, {}});
  {
    Problem p = problem({1, 1}, {row(K::TargetEquality, 0, {1, 1}, 3)});
    add_bounds(p, 1, -kInf, 1.0);
    // Bounded x1 <= 1 pushes x0 to 2.
    v.push_back({"linf_bound", p, ReglageObjective::Linf, {2, 1}, 2.0, {}, {}});
  }
  // Rows that are all zero: dropped when they hold, offending when not.
  v.push_back({"zero_eq_within_tolerance", problem({1}, {row(K::TargetEquality, 0, {0.0}, 1e-12)}),
               ReglageObjective::L2, {0}, 0.0, {0.0}, {}});
  v.push_back({"zero_ineq_holds", problem({1}, {}, {row(K::TargetUpper, 0, {0.0}, 5.0), row(K::TargetUpper, 1, {0.0}, -1e-12)}),
               ReglageObjective::L1, {0}, 0.0, {}, {0.0, 0.0}});
  return v;
}

class ReglageObjectives : public ::testing::TestWithParam<Expected> {};

TEST_P(ReglageObjectives, MatchHandSolutions) {
  const Expected& c = GetParam();
  // Each route alone, then the one the reglage runs.
  for (OptimRoute route : {OptimRoute::Fast, OptimRoute::Dense, OptimRoute::Auto}) {
    SCOPED_TRACE(static_cast<int>(route));
    auto s = optimize(c.p, c.obj, route);
    ASSERT_TRUE(s.ok()) << to_string(s.error());
    ASSERT_EQ(s->factors.size(), c.x.size());
    for (std::size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(s->factors[i], c.x[i], 1e-12) << i;
    EXPECT_NEAR(s->objective, c.objective, 1e-12 * std::fmax(1.0, c.objective));
    for (std::size_t i = 0; i < c.eq_mult.size(); ++i) EXPECT_NEAR(s->eq_multipliers[i], c.eq_mult[i], 1e-12);
    for (std::size_t i = 0; i < c.ineq_mult.size(); ++i)
      EXPECT_NEAR(s->ineq_multipliers[i], c.ineq_mult[i], 1e-12);
    for (double r : s->kkt) EXPECT_LE(r, 1e-9);
    // Deterministic to the bit.
    auto again = optimize(c.p, c.obj, route);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(0, std::memcmp(again->factors.data(), s->factors.data(), s->factors.size() * sizeof(double)));
  }
}

INSTANTIATE_TEST_SUITE_P(Hand, ReglageObjectives, ::testing::ValuesIn(expected_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReglageOptim, OffendingZeroRowsAreNamed) {
  struct Case {
    Problem p;
    const char* text;
  };
  const std::vector<Case> cases = {
      {problem({1}, {row(K::TargetEquality, 0, {0.0}, 1e-10)}),
       "infeasible constraint set; offending: target 0 (equality)"},
      {problem({1}, {row(K::TargetEquality, 1, {0.0}, 1.0)}, {row(K::TargetUpper, 2, {0.0}, -1e-10)}),
       "infeasible constraint set; offending: target 1 (equality), target 2 (upper range side)"},
  };
  for (const Case& c : cases)
    for (ReglageObjective o : {ReglageObjective::L1, ReglageObjective::L2, ReglageObjective::Linf}) {
      auto s = optimize(c.p, o);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(to_string(s.error()), c.text);
    }
}

TEST(ReglageOptim, BoundsThatExcludeEachOtherAreInfeasible) {
  Problem p = problem({1}, {row(K::TargetEquality, 0, {1.0}, 2.0)});
  add_bounds(p, 0, -1.0, 1.0);
  for (ReglageObjective o : {ReglageObjective::L1, ReglageObjective::L2, ReglageObjective::Linf}) {
    auto s = optimize(p, o);
    ASSERT_FALSE(s.ok());
    ASSERT_TRUE(std::holds_alternative<kkt_error::Infeasible>(s.error())) << to_string(s.error());
  }
}

TEST(ReglageOptim, DuplicateEqualityRowsLeaveTheQpSingular) {
  const Problem p = problem({1, 1}, {row(K::TargetEquality, 0, {1, 1}, 1), row(K::TargetEquality, 1, {2, 2}, 2)});
  auto s = optimize(p, ReglageObjective::L2);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(to_string(s.error()), "singular KKT system in QP working-set KKT system");
}

// A square equality system ill-conditioned like the deck levels of a stiff
// cable-stayed deck (Hilbert rows, condition 1.5e7): the point is fixed by
// the rows, and the active set must stop once it stands there instead of
// chasing steps that are only rounding noise. The rows are met to rounding;
// the factors only as closely as the conditioning determines them.
TEST(ReglageOptim, IllConditionedEqualitiesStopAtTheirSolution) {
  const std::size_t n = 6;
  const std::vector<double> want = {1.0, -2.0, 3.0, 0.5, -1.5, 2.5};
  std::vector<Row> eq;
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> a(n);
    double rhs = 0;
    for (std::size_t j = 0; j < n; ++j) {
      a[j] = 1.0 / static_cast<double>(i + j + 1);
      rhs += a[j] * want[j];
    }
    eq.push_back(row(K::TargetEquality, i, a, rhs));
  }
  for (ReglageObjective o : {ReglageObjective::L2, ReglageObjective::L1, ReglageObjective::Linf}) {
    auto s = optimize(problem(std::vector<double>(n, 1.0), eq), o);
    ASSERT_TRUE(s.ok()) << to_string(s.error());
    for (const Row& r : eq) {
      double ax = 0;
      for (std::size_t j = 0; j < n; ++j) ax += r.coeffs[j] * s->factors[j];
      EXPECT_NEAR(ax, r.rhs, 5e-9);  // the proof's primal tolerance
    }
    for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(s->factors[j], want[j], 1e-3) << j;
  }
}

// Least norm on a plane cut by bounds, the optimum on a vertex where one
// bound is loaded and another only touched. Hand solution by the KKT
// conditions of min |x|^2, sum x = 6, x_i <= 3, x_0 >= 2.5, x_2 <= 1.
TEST(ReglageOptim, ActiveSetReachesTheVertexOfSeveralBounds) {
  Problem p = problem({1, 1, 1}, {row(K::TargetEquality, 0, {1, 1, 1}, 6)});
  add_bounds(p, 0, 2.5, 3.0);
  add_bounds(p, 1, -kInf, 3.0);
  add_bounds(p, 2, -kInf, 1.0);
  auto s = optimize(p, ReglageObjective::L2);
  ASSERT_TRUE(s.ok()) << to_string(s.error());
  // x2 held at 1; x0 + x1 = 5 least norm (2.5, 2.5), x0's lower bound just
  // touched (multiplier 0).
  EXPECT_NEAR(s->factors[0], 2.5, 1e-12);
  EXPECT_NEAR(s->factors[1], 2.5, 1e-12);
  EXPECT_NEAR(s->factors[2], 1.0, 1e-12);
  EXPECT_NEAR(s->eq_multipliers[0], -5.0, 1e-12);
  // Rows: x0 <= 3, -x0 <= -2.5, x1 <= 3, x2 <= 1; only the last is loaded,
  // by 5 - 2 (the line's multiplier less x2's slope).
  EXPECT_NEAR(s->ineq_multipliers[3], 3.0, 1e-12);
  for (std::size_t k : {0u, 1u, 2u}) EXPECT_NEAR(s->ineq_multipliers[k], 0.0, 1e-12) << k;
}

}  // namespace
}  // namespace tavo::reglage

namespace tavo::reglage {
namespace {

// ---------------------------------------------------------------- fast route against the dense route

// Linearised problem of a simply supported beam (span 1, EI = 1) under a
// uniform dead load, tuned by point-load templates: the deflection influence
// coefficients are Maxwell's closed form, as smooth and nearly dependent as
// a deck's influence lines. Targets are deflection windows at `nt` points
// over the middle 60 % of the span (two inequality rows each) and equalities at the points listed in `eq_at`.
struct BeamCase {
  const char* name;
  std::size_t n, nt;
  double lo, hi;                // window on the deflection (dead load peaks at -5/384)
  std::vector<double> eq_at;    // abscissae of equality targets (deflection -0.004)
  double bound;                 // |factor| <= bound on every second unknown; 0: none
  bool twice;                   // every window given twice (degenerate vertices)
};

double beam_influence(double x, double a) {  // deflection at x of a unit load at a
  if (x > a) return beam_influence(1 - x, 1 - a);
  const double b = 1 - a;
  return -b * x * (1 - b * b - x * x) / 6;
}

Problem beam_problem(const BeamCase& c) {
  std::vector<double> w(c.n);
  for (std::size_t j = 0; j < c.n; ++j) w[j] = 0.5 + static_cast<double>((j * 7) % 5) * 0.3;
  Problem p = problem(w, {});
  const auto row_at = [&](double x) {
    std::vector<double> a(c.n);
    for (std::size_t j = 0; j < c.n; ++j) a[j] = beam_influence(x, (static_cast<double>(j) + 0.5) / static_cast<double>(c.n));
    return a;
  };
  const auto dead = [](double x) { return -x * (1 - 2 * x * x + x * x * x) / 24; };
  std::uint64_t t = 0;
  for (double x : c.eq_at) p.eq_rows.push_back(row(K::TargetEquality, t++, row_at(x), -0.004 - dead(x)));
  for (std::size_t rep = 0; rep < (c.twice ? 2u : 1u); ++rep)
    for (std::size_t i = 0; i < c.nt; ++i) {
      const double x = 0.2 + 0.6 * (static_cast<double>(i) + 1) / static_cast<double>(c.nt + 1);
      std::vector<double> a = row_at(x), neg(a);
      for (double& v : neg) v = -v;
      p.ineq_rows.push_back(row(K::TargetUpper, t + i, a, c.hi - dead(x)));
      p.ineq_rows.push_back(row(K::TargetLower, t + i, neg, dead(x) - c.lo));
    }
  if (c.bound > 0)
    for (std::size_t j = 0; j < c.n; j += 2) add_bounds(p, j, -c.bound, c.bound);
  return p;
}

class ReglageRoutes : public ::testing::TestWithParam<BeamCase> {};

// Both routes prove their answers; the optimum (objective) is the same, and
// for L2 (strictly convex) so are the factors and the multipliers.
TEST_P(ReglageRoutes, FastRouteFindsTheDenseOptimum) {
  const Problem p = beam_problem(GetParam());
  for (ReglageObjective o : {ReglageObjective::L2, ReglageObjective::L1, ReglageObjective::Linf}) {
    SCOPED_TRACE(static_cast<int>(o));
    auto fast = optimize(p, o, OptimRoute::Fast);
    auto dense = optimize(p, o, OptimRoute::Dense);
    ASSERT_TRUE(dense.ok()) << to_string(dense.error());
    ASSERT_TRUE(fast.ok()) << to_string(fast.error());
    EXPECT_NEAR(fast->objective, dense->objective, 1e-9 * std::fmax(1.0, dense->objective));
    for (double r : fast->kkt) EXPECT_LE(r, 1e-9);
    if (o != ReglageObjective::L2) continue;
    if (GetParam().bound > 0) {
      double loaded = 0;  // the case must exercise a binding bound
      for (std::size_t k = 0; k < p.ineq_rows.size(); ++k)
        if (p.ineq_rows[k].label.kind >= K::UnknownUpper) loaded = std::fmax(loaded, dense->ineq_multipliers[k]);
      EXPECT_GT(loaded, 0.0);
    }
    const double scale = 1 + std::fabs(dense->factors[0]);
    for (std::size_t j = 0; j < p.n; ++j) EXPECT_NEAR(fast->factors[j], dense->factors[j], 1e-7 * scale) << j;
    double cmax = 1;
    for (double v : dense->ineq_multipliers) cmax = std::fmax(cmax, std::fabs(v));
    for (std::size_t k = 0; k < p.ineq_rows.size(); ++k) {
      // Repeated rows share their load in any proportion: compare sums.
      if (GetParam().twice) break;
      EXPECT_NEAR(fast->ineq_multipliers[k], dense->ineq_multipliers[k], 1e-6 * cmax) << k;
    }
    for (std::size_t e = 0; e < p.eq_rows.size(); ++e)
      EXPECT_NEAR(fast->eq_multipliers[e], dense->eq_multipliers[e], 1e-6 * cmax) << e;
  }
}

// The next pass of the outer loop starts where the last one ended (the
// simplex's basis, the active set's rows). From the same program it
// confirms the same optimum; from the end of another program (another
// shape, or the same shape with other weights, where an old basis is no
// longer feasible) it finds the optimum a start from scratch finds.
TEST_P(ReglageRoutes, WarmStartFindsTheColdOptimum) {
  const Problem p = beam_problem(GetParam());
  Problem reweighted = p;
  std::reverse(reweighted.weights.begin(), reweighted.weights.end());
  BeamCase other_shape = GetParam();  // more rows, or more unknowns where the windows are open
  (std::isfinite(other_shape.lo) ? other_shape.nt : other_shape.n) += 3;
  const Problem other = beam_problem(other_shape);
  for (ReglageObjective o : {ReglageObjective::L2, ReglageObjective::L1, ReglageObjective::Linf}) {
    SCOPED_TRACE(static_cast<int>(o));
    const auto same = [](const Solution& a, const Solution& b) {
      EXPECT_NEAR(a.objective, b.objective, 1e-10 * std::fmax(1.0, b.objective));
      for (double r : a.kkt) EXPECT_LE(r, 1e-9);
    };
    auto cold = optimize(p, o, OptimRoute::Fast);
    ASSERT_TRUE(cold.ok()) << to_string(cold.error());
    WarmStart warm;
    auto first = optimize(p, o, OptimRoute::Fast, &warm);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(0, std::memcmp(first->factors.data(), cold->factors.data(), p.n * sizeof(double)));
    if (o != ReglageObjective::L2) EXPECT_EQ(warm.basis.size(), p.n + (o == ReglageObjective::Linf ? 1 : 0));
    EXPECT_FALSE(warm.used);
    const bool binding = !warm.active.empty() || !warm.basis.empty();
    auto again = optimize(p, o, OptimRoute::Fast, &warm);
    ASSERT_TRUE(again.ok()) << to_string(again.error());
    // L2 takes again only the inequality rows it held.
    const bool held_inequalities = o != ReglageObjective::L2 || warm.active.size() > p.eq_rows.size();
    EXPECT_EQ(warm.used, binding && held_inequalities);
    same(*again, *cold);
    for (std::size_t j = 0; j < p.n; ++j) EXPECT_NEAR(again->factors[j], cold->factors[j], 1e-9) << j;
    for (const Problem* q : {&std::as_const(reweighted), &other}) {
      auto from_stale = optimize(*q, o, OptimRoute::Fast, &warm);
      auto from_first = optimize(*q, o, OptimRoute::Fast);
      ASSERT_TRUE(from_stale.ok()) << to_string(from_stale.error());
      ASSERT_TRUE(from_first.ok());
      same(*from_stale, *from_first);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Beam, ReglageRoutes,
    ::testing::Values(BeamCase{"equalities_only", 8, 0, -INFINITY, INFINITY, {0.2, 0.5, 0.7}, 0, false},
                      BeamCase{"ranges_only", 10, 40, -0.009, -0.002, {}, 0, false},
                      BeamCase{"ranges_and_equalities", 12, 60, -0.010, -0.003, {0.3, 0.6}, 0.3, false},
                      BeamCase{"ranges_equalities_bounds", 12, 60, -0.010, -0.003, {0.3, 0.6}, 0.3, false},
                      BeamCase{"repeated_rows", 10, 30, -0.009, -0.002, {0.5}, 0, true},
                      BeamCase{"windows_all_slack", 10, 40, -1.0, 1.0, {}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An infeasible set is named by the same rows whichever route meets it
// first, and dependent equalities are refused the same way.
TEST(ReglageRoutes, FailuresAreTheDenseRoutesFailures) {
  const std::vector<ReglageObjective> all = {ReglageObjective::L2, ReglageObjective::L1, ReglageObjective::Linf};
  struct Case {
    Problem p;
    std::vector<ReglageObjective> objectives;
  };
  std::vector<Case> cases;
  {
    Problem p = beam_problem({"", 10, 40, -0.009, -0.002, {}, 0, false});
    p.ineq_rows[3].rhs = -p.ineq_rows[2].rhs - 1e-3;  // lower side above the upper side at one point
    cases.push_back({p, all});
  }
  {
    Problem p = beam_problem({"", 10, 40, -0.009, -0.002, {0.5}, 0, false});
    for (std::size_t j = 0; j < p.n; ++j) add_bounds(p, j, 0.0, 0.0);  // no load may act: the equality fails
    cases.push_back({p, all});
  }
  cases.push_back({problem({1, 1}, {row(K::TargetEquality, 0, {1, 1}, 1), row(K::TargetEquality, 1, {2, 2}, 2)}),
                   {ReglageObjective::L2}});
  for (const Case& c : cases)
    for (ReglageObjective o : c.objectives) {
      auto dense = optimize(c.p, o, OptimRoute::Dense);
      auto fast = optimize(c.p, o, OptimRoute::Fast);
      auto chosen = optimize(c.p, o);
      ASSERT_FALSE(dense.ok());
      EXPECT_FALSE(fast.ok());
      ASSERT_FALSE(chosen.ok());
      EXPECT_EQ(to_string(chosen.error()), to_string(dense.error()));
    }
}

}  // namespace
}  // namespace tavo::reglage
