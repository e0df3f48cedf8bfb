// The reglage's shared pieces: the Jacobi SVD and the rank test of the
// equality rows, the linearised rows and the violation measure, the texts of
// every refusal, and the validation order of the entry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "reglage/reglage_internal.hpp"

namespace tavo::reglage {
namespace {

// An infinite side stands for no limit, so targets and bounds that carry it yield no constraint
// row on that side.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();
using K = ReglageConstraintLabel::Kind;

// ---------------------------------------------------------------- Jacobi SVD

TEST(ReglageJacobi, SmallCases) {
  // The matrix is a list of columns, and sigma holds the expected singular values in the order of
  // those columns.
  struct Case {
    std::vector<std::vector<double>> cols;
    std::vector<double> sigma;
  };
  // In each case with two columns their dot product is already zero, as in 1*0 + 2*0, so the
  // factorisation has nothing to rotate and the singular values are plain column norms: (3, 4)
  // gives 5. The empty matrix must succeed with no values.
  const std::vector<Case> cases = {
      {{}, {}},
      {{{3.0, 4.0}}, {5.0}},
      {{{3.0, 0.0}, {0.0, 1.0}}, {3.0, 1.0}},  // orthogonal: column order, unsorted
      {{{1.0, 2.0}, {0.0, 0.0}}, {std::sqrt(5.0), 0.0}},
  };
  for (const Case& c : cases) {
    // jacobi_svd overwrites the columns it is given with the rotated ones, so it works on a copy
    // of the constant case.
    auto cols = c.cols;
    std::vector<std::vector<double>> v;
    auto s = jacobi_svd(cols, v);
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s->size(), c.sigma.size());
    for (std::size_t j = 0; j < c.sigma.size(); ++j) EXPECT_DOUBLE_EQ((*s)[j], c.sigma[j]);
    // The comparison is exact because an identity that was never rotated carries no rounding.
    for (std::size_t i = 0; i < v.size(); ++i)
      for (std::size_t k = 0; k < v.size(); ++k) EXPECT_EQ(v[i][k], i == k ? 1.0 : 0.0);  // no rotation
  }
}

// A V holds orthogonal columns of norms sigma, V is orthogonal, and the
// squared singular values add up to the squared Frobenius norm.
TEST(ReglageJacobi, RandomMatricesFactorExactly) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  // m is the number of rows and n the number of columns; the shapes are tall or square, never
  // wide.
  for (const auto [m, n] : {std::pair{5, 3}, std::pair{3, 3}, std::pair{6, 2}, std::pair{8, 8}}) {
    std::vector<std::vector<double>> a(n, std::vector<double>(m));
    double frob = 0;
    for (auto& col : a)
      for (double& x : col) {
        x = u(gen);
        frob += x * x;
      }
    // The original a must survive the call, since the last check multiplies it by v.
    auto rotated = a;
    std::vector<std::vector<double>> v;
    auto s = jacobi_svd(rotated, v);
    ASSERT_TRUE(s.ok());
    double sum = 0;
    for (double x : *s) sum += x * x;
    // Rotations keep the Frobenius norm, so the tolerance is relative to frob and covers only
    // rounding.
    EXPECT_NEAR(sum, frob, 1e-12 * frob);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // vv is the product of columns i and j of V, which must give the identity. uu is the same
        // product for the rotated columns; its diagonal holds the squared norms, not a fixed
        // value, so only the pairs with i != j are checked against zero.
        double vv = 0, uu = 0;
        for (int k = 0; k < n; ++k) vv += v[i][k] * v[j][k];
        for (int k = 0; k < m; ++k) uu += rotated[i][k] * rotated[j][k];
        EXPECT_NEAR(vv, i == j ? 1.0 : 0.0, 1e-13);
        if (i != j) EXPECT_NEAR(uu, 0.0, 1e-12);
      }
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < m; ++k) {
        // av is entry k of A times column j of V. The first index of v is the column, so v[j][i]
        // weighs column i of A; swapping the indices would test the transpose.
        double av = 0;
        for (int i = 0; i < n; ++i) av += a[i][k] * v[j][i];
        EXPECT_NEAR(av, rotated[j][k], 1e-13);
      }
  }
}

// Dependent columns confined to a coordinate subspace: the residue of the
// combination stays inside that subspace, so no rotation can make it
// orthogonal to the others. It must come out as a zero singular value, not
// as a failure to converge.
TEST(ReglageJacobi, DependentColumnsInASubspaceConverge) {
  // The dependencies are, in turn: third = first + second; third = first + second again, beside an
  // independent fourth column; and third = 2 * first - second, as (0.6, 0, 2, 0, 0) - (0, 0, 2, 0,
  // 1) = (0.6, 0, 0, 0, -1).
  const std::vector<std::vector<std::vector<double>>> cases = {
      {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
      {{1, 2, 3, 0}, {4, 5, 6, 0}, {5, 7, 9, 0}, {1, 0, 0, 0}},
      {{0.3, 0, 1, 0, 0}, {0, 0, 2, 0, 1}, {0.6, 0, 0, 0, -1}},
  };
  for (auto cols : cases) {
    std::vector<std::vector<double>> v;
    auto s = jacobi_svd(cols, v);
    ASSERT_TRUE(s.ok());
    // smin starts above any singular value these small entries can give, so the first one replaces
    // it.
    double smax = 0, smin = 1e300;
    for (double x : *s) {
      smax = std::fmax(smax, x);
      smin = std::fmin(smin, x);
    }
    // The limit is relative to the largest value and only a few rounding units wide, so the
    // dependent direction must come out as zero to working precision. The values are not sorted,
    // hence the search for both extremes.
    EXPECT_LT(smin, 1e-15 * smax);
  }
}

// ---------------------------------------------------------------- rank test

struct RankCase {
  // The name also becomes the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<EqualityRow> rows;
  const char* text;  // nullptr: passes
};

// Each row lists its coefficients, its target number and its wanted value. The messages quote the
// target number, not the position in the list: the second proportional row is target 2. That pair
// is consistent because the second row times -2 gives (2, 4) and -1.5 * -2 = 3. In the sum cases 1
// + 2 = 3 is redundant, while 3.5 contradicts. A lone row passes even when its coefficients are
// all zero.
std::vector<RankCase> rank_cases() {
  return {
      {"single_row", {{{0.0, 0.0}, 4, 1.0}}, nullptr},
      {"independent", {{{1.0, 0.0}, 0, 1.0}, {{1.0, 1e-3}, 1, 2.0}}, nullptr},
      {"same_row_same_value", {{{1.0, 2.0}, 0, 0.5}, {{1.0, 2.0}, 1, 0.5}},
       "equality targets [0, 1] are linearly dependent (redundant): drop one or replace with ranges"},
      {"same_row_other_value", {{{1.0, 2.0}, 0, 0.5}, {{1.0, 2.0}, 1, 0.6}},
       "equality targets [0, 1] contradict each other (dependent rows, inconsistent values)"},
      // Proportional rows: consistency is judged after each row's scaling.
      {"proportional_consistent", {{{2.0, 4.0}, 0, 3.0}, {{-1.0, -2.0}, 2, -1.5}},
       "equality targets [0, 2] are linearly dependent (redundant): drop one or replace with ranges"},
      {"third_is_sum", {{{1.0, 0.0, 0.0}, 0, 1.0}, {{0.0, 1.0, 0.0}, 1, 2.0}, {{1.0, 1.0, 0.0}, 2, 3.0}},
       "equality targets [0, 1, 2] are linearly dependent (redundant): drop one or replace with ranges"},
      {"third_is_sum_off", {{{1.0, 0.0, 0.0}, 0, 1.0}, {{0.0, 1.0, 0.0}, 1, 2.0}, {{1.0, 1.0, 0.0}, 2, 3.5}},
       "equality targets [0, 1, 2] contradict each other (dependent rows, inconsistent values)"},
      // A target no unknown moves, among others: only it is named.
      {"insensitive_met", {{{1.0, 0.0}, 0, 1.0}, {{0.0, 0.0}, 3, 0.0}},
       "equality targets [3] are linearly dependent (redundant): drop one or replace with ranges"},
      {"insensitive_unmet", {{{1.0, 0.0}, 0, 1.0}, {{0.0, 0.0}, 3, 0.2}},
       "equality targets [3] contradict each other (dependent rows, inconsistent values)"},
  };
}

// The fixture has no state; it only carries the RankCase parameter.
class ReglageRankTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(ReglageRankTest, Verdict) {
  const RankCase& c = GetParam();
  // The tolerance lies far below the 1e-3 that separates the two independent rows, so they must
  // pass.
  auto r = rank_test(c.rows, 1e-10);
  if (!c.text) {
    // The streamed text is evaluated only when the check fails, so error() is not read from a
    // successful result.
    EXPECT_TRUE(r.ok()) << to_string(r.error());
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(to_string(r.error()), c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ReglageRankTest, ::testing::ValuesIn(rank_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rows and violation

ResolvedTarget equality(double v) { return {false, v, v, Observable::Displacement, 0, 0, std::fmax(1.0, std::fabs(v))}; }
// The caller gives a range its scale, whereas an equality takes max(1, |v|): 500 for -500, but 1
// for 0.01.
ResolvedTarget range(double lo, double hi, double scale) { return {true, lo, hi, Observable::Reaction, 0, 0, scale}; }

// Because the observables include the effect of f, each right-hand side is limit - observed + row
// * f. For the equality the product is 1*1 + 2*2 = 5, so the right-hand side is 10 - 5 + 5 = 10.
TEST(ReglageLoop, ConstraintRowsInFactorSpace) {
  // Two unknowns at f = (1, 2); the observables already hold the effect of f.
  const Sensitivities rows = {{1.0, 2.0}, {3.0, 0.0}, {0.0, 1.0}};
  const std::vector<ResolvedTarget> targets = {equality(10.0), range(-kInf, 4.0, 4.0), range(-1.0, 2.0, 2.0)};
  const std::vector<double> obs = {5.0, 6.0, 3.0}, f = {1.0, 2.0};
  // Unknown 0 is free and gives no row; unknown 1 gives one row for each side.
  const std::vector<std::pair<double, double>> bounds = {{-kInf, kInf}, {0.0, 3.0}};
  const Problem p = constraint_rows(2, {1.0, 2.0}, bounds, rows, targets, obs, f);
  ASSERT_EQ(p.eq_rows.size(), 1u);
  EXPECT_EQ(p.eq_rows[0].label, (ReglageConstraintLabel{K::TargetEquality, 0}));
  EXPECT_DOUBLE_EQ(p.eq_rows[0].rhs, 10.0 - 5.0 + 5.0);
  struct Want {
    ReglageConstraintLabel label;
    std::vector<double> a;
    double rhs;
  };
  // Target rows come first, in target order with upper before lower, then the bounds of the
  // unknowns. Every row reads coeffs * x <= rhs, so a lower side has both its coefficients and its
  // right-hand side negated: target 2 gives -(-1 - 3 + 2) = 2.
  const std::vector<Want> want = {
      {{K::TargetUpper, 1}, {3.0, 0.0}, 4.0 - 6.0 + 3.0},
      {{K::TargetUpper, 2}, {0.0, 1.0}, 2.0 - 3.0 + 2.0},
      {{K::TargetLower, 2}, {0.0, -1.0}, -(-1.0 - 3.0 + 2.0)},
      {{K::UnknownUpper, 1}, {0.0, 1.0}, 3.0},
      {{K::UnknownLower, 1}, {0.0, -1.0}, -0.0},
  };
  // The loop below indexes both lists, so a difference in size has to stop the test here.
  ASSERT_EQ(p.ineq_rows.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(p.ineq_rows[k].label, want[k].label) << k;
    // Exact comparison holds although negating a zero coefficient gives -0.0, since -0.0 == 0.0.
    EXPECT_EQ(p.ineq_rows[k].coeffs, want[k].a) << k;
    EXPECT_DOUBLE_EQ(p.ineq_rows[k].rhs, want[k].rhs) << k;
  }
  EXPECT_EQ(p.weights, (std::vector<double>{1.0, 2.0}));
}

TEST(ReglageLoop, ScaledViolation) {
  struct Case {
    ResolvedTarget t;
    double x, v;
  };
  // The violation is the distance outside the target divided by its scale: -400 against -500 gives
  // 100 / 500 = 0.2, and 150 against an upper side of 100 gives 50 / 500 = 0.1.
  const std::vector<Case> cases = {
      {equality(0.01), 0.02, 0.01},            // scale 1 for small values
      {equality(-500.0), -400.0, 0.2},         // scale 500
      {range(0.0, kInf, 1.0), -3.0, 3.0},      // lower shortfall
      {range(-500.0, 100.0, 500.0), 150.0, 0.1},
      {range(-500.0, 100.0, 500.0), 0.0, 0.0},  // inside
      {range(-kInf, 4.0, 4.0), kNan, 0.0},      // NaN skipped by the maximum
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(max_scaled_violation({c.t}, {c.x}), c.v);
  // The result is the largest violation, not the sum: 0.5 / 1 and (6 - 2) / 2 = 2 give 2.
  EXPECT_DOUBLE_EQ(max_scaled_violation({equality(1.0), range(0.0, 2.0, 2.0)}, {1.5, 6.0}), 2.0);
}

TEST(ReglageLoop, NetMultipliersFoldSides) {
  Problem p;
  p.n = 2;
  p.eq_rows = {{{K::TargetEquality, 1}, {1, 0}, 0}};
  // The lower rows keep positive coefficients here, so the signs expected below can come only from
  // the labels. Multipliers pair with rows by position.
  p.ineq_rows = {{{K::TargetUpper, 0}, {1, 0}, 0},   {{K::TargetLower, 0}, {1, 0}, 0},
                 {{K::UnknownUpper, 1}, {0, 1}, 0},  {{K::UnknownLower, 0}, {1, 0}, 0}};
  Solution s;
  s.eq_multipliers = {-4.0};
  s.ineq_multipliers = {0.5, 2.0, 3.0, 7.0};
  // The last argument is the number of targets. An upper side counts positive, a lower side
  // negative, and an equality keeps its own sign: target 0 nets 0.5 - 2 = -1.5. Target 2 has no
  // row and stays at zero.
  const auto [targets, bounds] = net_multipliers(p, s, 3);
  EXPECT_EQ(targets, (std::vector<double>{0.5 - 2.0, -4.0, 0.0}));
  EXPECT_EQ(bounds, (std::vector<double>{-7.0, 3.0}));
}

// ---------------------------------------------------------------- texts

TEST(ReglageTexts, ConstraintTextsNameTheObject) {
  // The last two numbers are the lower and upper bounds, which the texts print.
  const std::vector<ReglageUnknown> unknowns = {{ReglageUnknownKind::CaseFactor, 2, 1, 0, 1},
                                                {ReglageUnknownKind::CableL0, -7, 1, -0.5, 1}};
  // A label's index points into this list or the one of unknowns. Degrees of freedom count from
  // zero, so 2 reads dz and 4 reads My; end 1 of a bar reads extremity.
  const std::vector<ReglageTargetGoal> targets = {
      {reglage_target::Displacement{3, 2}, reglage_goal::Equality{0.01}},
      {reglage_target::BarForce{7, 1, 4}, reglage_goal::Range{0, 1}},
      {reglage_target::Reaction{4, 2}, reglage_goal::Range{-2.5, 1}},
      {reglage_target::CableTension{9}, reglage_goal::Range{0, 1e6}}};
  struct Case {
    ReglageConstraintLabel l;
    const char* text;
  };
  // An upper label prints the upper side and a lower label the lower one. The 1e6 limit must
  // appear in plain digits, without an exponent.
  const std::vector<Case> cases = {
      {{K::TargetEquality, 0}, "target 0 (\"disp\", node 3, dz) = 0.01"},
      {{K::TargetUpper, 1}, "target 1 (\"bar_force\", bar 7, extremity, My) <= 1"},
      {{K::TargetLower, 2}, "target 2 (\"reaction\", node 4, dz) >= -2.5"},
      {{K::TargetUpper, 3}, "target 3 (\"cable_tension\", cable element 9) <= 1000000"},
      {{K::UnknownUpper, 0}, "unknown 0 (\"case\", load case 2) <= 1"},
      {{K::UnknownLower, 1}, "unknown 1 (\"cable_l0\", cable element -7) >= -0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(constraint_text(c.l, unknowns, targets), c.text);
}

TEST(ReglageTexts, ErrorDisplays) {
  namespace re = reglage_error;
  struct Case {
    ReglageError e;
    const char* text;
  };
  // Exceeding one cap is enough for a refusal: 257 unknowns fail although 3 targets fit. The
  // convergence message rounds to four significant digits with an unpadded exponent, so zero reads
  // 0.000e0, and it mentions the trace without printing its values.
  const std::vector<Case> cases = {
      {re::BadOptions{"max_outer must be >= 1"}, "bad reglage options: max_outer must be >= 1"},
      {re::DenseCaps{257, 3}, "257 unknowns x 3 targets exceeds the dense caps (256 x 1024)"},
      {re::BadWeight{1, -2.0}, "weight -2 at unknown 1: must be finite and > 0"},
      {re::BadWeight{0, kNan}, "weight NaN at unknown 0: must be finite and > 0"},
      {re::ReactionNotBlocked{4, 2},
       "reaction target on node 4 DOF 2 (dz): no rigid support blocks that DOF (a spring's force there is its "
       "stiffness times the displacement) \u2014 target a DOF a rigid support blocks, or the displacement there "
       "(\"disp\")"},
      {re::TemplateCaseLoadKind{3, "SelfWeight"},
       "cable path: unknown case 3 carries a SelfWeight load \u2014 unknown template cases are restricted to "
       "nodal forces there"},
      {re::OverDetermined{2, 1}, "2 equality targets for 1 unknowns: over-determined \u2014 use ranges or drop targets"},
      {re::Infeasible{{"target 0 (\"disp\", node 3, dz) = 0.01", "unknown 0 (\"case\", load case 2) <= 1"}},
       "infeasible constraint set; offending: target 0 (\"disp\", node 3, dz) = 0.01, unknown 0 (\"case\", load "
       "case 2) <= 1"},
      {re::SvdNoConvergence{60}, "Jacobi SVD did not converge in 60 sweeps"},
      {re::Optimizer{kkt_error::SingularKkt{"QP working-set KKT system"}},
       "optimizer: singular KKT system in QP working-set KKT system"},
      {re::NoConvergence{3, 1.2345e-7, 0.0, {1.0, 2.0, 1.2345e-7}},
       "reglage: no convergence after 3 outer passes (max scaled violation 1.235e-7, factor drift 0.000e0; trace "
       "attached)"},
      {re::UnilateralSupport{5},
       "unilateral support on node 5: a support that may lift off makes the response change its law with the "
       "unknowns, which the tuning does not follow \u2014 make it a rigid support where it stays in contact"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string(c.e), c.text);
}

TEST(ReglageTexts, ArgumentWords) {
  struct Case {
    Result<ReglageUnknown, std::string> r;
    const char* text;
  };
  // Kinds are matched with their case, so "Case" is refused, while the objective "LINF" further
  // down is accepted.
  EXPECT_EQ(parse_reglage_unknown("Case", 1, 1, 0, 1).error(),
            "unknown kind \"Case\": use \"case\" or \"cable_l0\"");
  // Quotes and backslashes inside the rejected word are escaped in the message.
  EXPECT_EQ(parse_reglage_unknown("a\"b\\", 1, 1, 0, 1).error(),
            "unknown kind \"a\\\"b\\\\\": use \"case\" or \"cable_l0\"");
  EXPECT_EQ(parse_reglage_target("Disp", 1, 2, 3, 0, 0).error(),
            "unknown target kind \"Disp\": use \"disp\", \"reaction\", \"bar_force\" or \"cable_tension\"");
  EXPECT_EQ(parse_reglage_objective("L3").error(), "unknown objective \"L3\": use \"l1\", \"l2\" or \"linf\"");
  EXPECT_EQ(*parse_reglage_objective("LINF"), ReglageObjective::Linf);
  EXPECT_EQ(*parse_reglage_objective("L2"), ReglageObjective::L2);

  // Equal sides make an equality. The 99 fills a place a displacement does not use, and it must
  // not show in the words.
  auto t = parse_reglage_target("disp", 3, 2, 99, 0.01, 0.01);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(reglage_words(t->target), "(\"disp\", node 3, dz)");
  EXPECT_DOUBLE_EQ(std::get<reglage_goal::Equality>(t->goal).value, 0.01);
  auto open = parse_reglage_target("disp", 3, 2, 0, -kInf, 0.01);
  EXPECT_TRUE(std::holds_alternative<reglage_goal::Range>(open->goal));
  // A NaN side is a range (refused later), infinite equal sides an equality.
  EXPECT_TRUE(std::holds_alternative<reglage_goal::Range>(reglage_goal_of(kNan, kNan)));
  // Infinity equals itself while NaN does not, which is why these two pairs fall on different
  // sides.
  EXPECT_TRUE(std::holds_alternative<reglage_goal::Equality>(reglage_goal_of(kInf, kInf)));
  // The end is held unsigned, so -1 wraps to 2^64 - 1, the number the words then print.
  auto neg = parse_reglage_target("bar_force", 7, -1, 4, 0, 1);
  // An end or a DOF past its words (refused before any analysis) keeps its number.
  EXPECT_EQ(reglage_words(neg->target), "(\"bar_force\", bar 7, end 18446744073709551615, My)");
  EXPECT_EQ(reglage_words(reglage_target::Reaction{4, 9}), "(\"reaction\", node 4, DOF 9)");
}

}  // namespace
}  // namespace tavo::reglage
