// The cable increment about an accumulated state against the one-shot
// coupled statics of the same structure: an elastic cable-stayed cantilever
// is path-independent, so cables joining unloaded and a load applied later
// must sum to the state of one solve with the load; a length change must take
// one equilibrium to the other. Refusals of a blocked or unrestrained
// structure.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tavo/analysis/cables/cable_increment.hpp"
#include "tavo/analysis/cables/cable_static.hpp"

namespace tavo {
namespace {

constexpr CatenaryOptions kCat{100, 1e-12, 200, 1e-13};
constexpr std::array<bool, 6> kAll{true, true, true, true, true, true};
constexpr Id kAllBits = static_cast<Id>(~std::uint64_t{0});  // all bits set

// Tower top T (fixed) at (0, 0, 12); deck nodes 1 (clamped) to 3 along x,
// two bars; stays T-2 and T-3 with self-weight, taut under their own pull.
struct Stayed {
  Model m;
  double l0_2 = 0, l0_3 = 0;
  std::vector<Load> load{NodalForce{3, 0, 0, -2e5, 0, 0, 0}};

  Stayed() {
    m.nodes = {{1, {0, 0, 0}}, {2, {10, 0, 0}}, {3, {20, 0, 0}}, {4, {0, 0, 12}}};
    m.materials.push_back({1, std::nullopt, 2.1e11, 0.3, std::nullopt, 9.81, std::nullopt});
    Props p;
    p.sx = 0.05;
    p.ix = 1e-3;
    p.iy = 2e-3;
    p.iz = 2e-3;
    m.sections.push_back({1, std::nullopt, SectionConstant{p}});
    for (Id b = 1; b <= 2; ++b) {
      Bar bar;
      bar.id = b;
      bar.n1 = b;
      bar.n2 = b + 1;
      bar.section = 1;
      bar.material = 1;
      m.bars.push_back(bar);
    }
    m.supports.push_back({1, kAll, SupportRigid{}, std::nullopt});
    m.supports.push_back({4, kAll, SupportRigid{}, std::nullopt});
    l0_2 = std::hypot(10.0, 12.0) * 0.999;
    l0_3 = std::hypot(20.0, 12.0) * 0.999;
    m.cables.push_back({1, 4, 2, l0_2, 4e8, 300.0});
    m.cables.push_back({2, 4, 3, l0_3, 4e8, 300.0});
  }

  // The whole model with its one load case (or none).
  Model with_case(bool loaded) const {
    Model x = m;
    x.load_cases.push_back({1, std::nullopt, loaded ? load : std::vector<Load>{}});
    return x;
  }
  // The working model of an increment: no load cases.
  Model working() const { return m; }

  std::vector<CableIncrementItem> items(std::optional<double> prior2, std::optional<double> prior3, double new2,
                                        double new3) const {
    return {{prior2, 1, 3, 1, 4e8, 300.0, new2}, {prior3, 2, 3, 2, 4e8, 300.0, new3}};
  }
};

CableStaticOptions static_options() {
  CableStaticOptions o;
  o.catenary = kCat;
  return o;
}

CaseResults reference(const Model& m) {
  auto r = solve_cable_static(m, static_options());
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : to_string(r.error()));
  return r->results.cases.front();
}

void expect_close(const std::vector<double>& a, const std::vector<double>& b, double tol, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  double scale = 0;
  for (double x : b) scale = std::fmax(scale, std::fabs(x));
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol * scale) << what << " entry " << i;
}

std::vector<double> plus(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out(a);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] += b[i];
  return out;
}

TEST(CableIncrement, JoiningCablesWithTheLoadEqualsOneCoupledSolve) {
  const Stayed s;
  const CaseResults ref = reference(s.with_case(true));
  const std::vector<double> zero(24, 0.0);
  auto inc = cable_increment(s.working(), s.load, zero, s.items({}, {}, s.l0_2, s.l0_3), kCat);
  ASSERT_TRUE(inc.ok()) << to_string(inc.error());
  EXPECT_EQ(inc->case_id, kAllBits);
  EXPECT_TRUE(inc->non_superposable);
  expect_close(inc->u_full, ref.u_full, 1e-7, "u");
  expect_close(inc->reactions, ref.reactions, 1e-7, "reactions");
  ASSERT_EQ(inc->bar_forces.size(), 2u);
  for (std::size_t b = 0; b < 2; ++b)
    for (std::size_t k = 0; k < 12; ++k)
      EXPECT_NEAR(inc->bar_forces[b].f_local[k], ref.bar_forces[b].f_local[k], 1e-6 * 2e5);
}

TEST(CableIncrement, CablesFirstThenLoadSumToTheOneShotState) {
  const Stayed s;
  const CaseResults ref = reference(s.with_case(true));
  const CaseResults hang = reference(s.with_case(false));
  const std::vector<double> zero(24, 0.0);
  auto first = cable_increment(s.working(), {}, zero, s.items({}, {}, s.l0_2, s.l0_3), kCat);
  ASSERT_TRUE(first.ok()) << to_string(first.error());
  expect_close(first->u_full, hang.u_full, 1e-7, "u after the cables join");
  auto second = cable_increment(s.working(), s.load, first->u_full, s.items(s.l0_2, s.l0_3, s.l0_2, s.l0_3), kCat);
  ASSERT_TRUE(second.ok()) << to_string(second.error());
  expect_close(plus(first->u_full, second->u_full), ref.u_full, 1e-7, "u");
  expect_close(plus(first->reactions, second->reactions), ref.reactions, 1e-7, "reactions");
  // The load increment is not the linear response: the cables stiffen the deck.
  const double dz_tip = second->u_full[6 * 2 + 2];
  EXPECT_LT(dz_tip, 0.0);
  EXPECT_NEAR(dz_tip, ref.u_full[14] - hang.u_full[14], 1e-8 * std::fabs(ref.u_full[14]));
}

TEST(CableIncrement, ShorteningAStayMovesOneEquilibriumToTheOther) {
  const Stayed s;
  const CaseResults before = reference(s.with_case(true));
  Stayed shorter = s;
  shorter.m.cables[1].l0 -= 0.02;
  const CaseResults after = reference(shorter.with_case(true));
  auto inc = cable_increment(s.working(), {}, before.u_full, s.items(s.l0_2, s.l0_3, s.l0_2, s.l0_3 - 0.02), kCat);
  ASSERT_TRUE(inc.ok()) << to_string(inc.error());
  expect_close(plus(before.u_full, inc->u_full), after.u_full, 1e-7, "u");
  expect_close(plus(before.reactions, inc->reactions), after.reactions, 1e-7, "reactions");
  EXPECT_GT(inc->u_full[6 * 2 + 2], 0.0);  // the tip rises
}

TEST(CableIncrement, UnchangedCablesWithoutLoadMakeNoIterationAndNoMovement) {
  const Stayed s;
  const CaseResults hang = reference(s.with_case(false));
  auto inc = cable_increment(s.working(), {}, hang.u_full, s.items(s.l0_2, s.l0_3, s.l0_2, s.l0_3), kCat);
  ASSERT_TRUE(inc.ok()) << to_string(inc.error());
  for (double x : inc->u_full) EXPECT_EQ(x, 0.0);
  for (double x : inc->reactions) EXPECT_EQ(x, 0.0);
}

TEST(CableIncrement, FullyBlockedStructure) {
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {10, 0, 0}}};
  m.supports.push_back({1, kAll, SupportRigid{}, std::nullopt});
  m.supports.push_back({2, kAll, SupportRigid{}, std::nullopt});
  const std::vector<double> zero(12, 0.0);
  const std::vector<CableIncrementItem> items{{10.0, 7, 0, 1, 1e8, 100.0, 9.99}};
  auto before = catenary_state_3d({0, 0, 0}, {10, 0, 0}, 10.0, 1e8, 100.0, kCat);
  auto after = catenary_state_3d({0, 0, 0}, {10, 0, 0}, 9.99, 1e8, 100.0, kCat);
  ASSERT_TRUE(before.ok() && after.ok());
  // Nothing moves: the supports take minus the change of the anchor forces,
  // and a load on a held node goes straight into its support.
  for (const double fz : {0.0, -1.0}) {
    SCOPED_TRACE(fz);
    std::vector<Load> loads;
    if (fz != 0.0) loads.push_back(NodalForce{2, 0, 0, fz, 0, 0, 0});
    auto inc = cable_increment(m, loads, zero, items, kCat);
    ASSERT_TRUE(inc.ok()) << to_string(inc.error());
    EXPECT_TRUE(inc->bar_forces.empty());
    for (double x : inc->u_full) EXPECT_EQ(x, 0.0);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_DOUBLE_EQ(inc->reactions[k], -(after->f1[k] - before->f1[k]));
      EXPECT_DOUBLE_EQ(inc->reactions[6 + k], -(after->f2[k] - before->f2[k]) - (k == 2 ? fz : 0.0));
    }
    // The shorter cable pulls anchor 1 harder towards anchor 2; its support holds it back.
    EXPECT_LT(inc->reactions[0], -1e4);
  }
}

TEST(CableIncrement, Refusals) {
  // A cable anchor held in translation only, reached by no bar: its rotations
  // carry no stiffness.
  Model m;
  m.nodes = {{1, {0, 0, 10}}, {2, {10, 0, 0}}};
  m.supports.push_back({1, kAll, SupportRigid{}, std::nullopt});
  m.supports.push_back({2, {true, true, true, false, false, false}, SupportRigid{}, std::nullopt});
  const std::vector<double> zero(12, 0.0);
  const std::vector<CableIncrementItem> items{{std::nullopt, 1, 0, 1, 1e8, 50.0, 14.0}};
  auto r = cable_increment(m, {}, zero, items, kCat);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()),
            "phasage cable event rejected: node 2 DOF rx is free but carries no stiffness source (no bar, no "
            "spring; cables carry no moment and no rotational stiffness) \u2014 block it with a support");

  // A load on a node the model does not have is a model error.
  const Stayed s;
  auto bad = cable_increment(s.working(), {NodalForce{99, 0, 0, -1, 0, 0, 0}}, std::vector<double>(24, 0.0),
                             s.items({}, {}, s.l0_2, s.l0_3), kCat);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(to_string(bad.error()).rfind("model error: ", 0), 0u) << to_string(bad.error());

  // A prior length the kernel refuses names the cable.
  auto refused = cable_increment(s.working(), {}, std::vector<double>(24, 0.0),
                                 s.items(-1.0, s.l0_3, s.l0_2, s.l0_3), kCat);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(to_string(refused.error()), "phasage coupled increment: cable element 1: cable L0 must be > 0 (got -1)");
}

}  // namespace
}  // namespace tavo
