// Coupled cable-and-frame statics against hand statics: a guyed point under
// a vertical load (one unknown, solved here by bisection), a guyed mast whose
// pinned foot leaves the whole lateral load to the stays, and equilibrium at
// every anchor.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "tavo/analysis/cables/cable_static.hpp"

namespace tavo {
namespace {

CableStaticOptions options() {
  CableStaticOptions o;
  o.catenary = {100, 1e-12, 200, 1e-13};
  return o;
}

struct Builder {
  Model m;
  Id node(double x, double y, double z) {
    const Id id = static_cast<Id>(m.nodes.size()) + 1;
    m.nodes.push_back({id, {x, y, z}});
    return id;
  }
  void fix(Id n, std::array<bool, 6> blocked, std::optional<double> rot = {}) {
    m.supports.push_back({n, blocked, SupportRigid{}, rot});
  }
  Id cable(Id a, Id b, double l0, double ea, double w) {
    const Id id = static_cast<Id>(m.cables.size()) + 1;
    m.cables.push_back({id, a, b, l0, ea, w});
    return id;
  }
  Id bar(Id a, Id b) {
    if (m.materials.empty()) {
      m.materials.push_back({1, std::nullopt, 2.1e11, 0.3, std::nullopt, 9.81, std::nullopt});
      Props p;
      p.sx = 0.01;
      p.ix = 2e-4;
      p.iy = 1e-4;
      p.iz = 1e-4;
      m.sections.push_back({1, std::nullopt, SectionConstant{p}});
    }
    const Id id = static_cast<Id>(m.bars.size()) + 1;
    Bar b_;
    b_.id = id;
    b_.n1 = a;
    b_.n2 = b;
    b_.section = 1;
    b_.material = 1;
    m.bars.push_back(b_);
    return id;
  }
  LoadCase& load_case() {
    if (m.load_cases.empty()) m.load_cases.push_back({1, std::nullopt, {}});
    return m.load_cases.back();
  }
};

constexpr std::array<bool, 6> kAll{true, true, true, true, true, true};
constexpr std::array<bool, 6> kRotations{false, false, false, true, true, true};

// A point at the origin hanging from three weightless stays to anchors at
// radius a and height h, 120 degrees apart; its rotations blocked.
Builder guyed_point(double a, double h, double l0, double ea) {
  Builder b;
  const Id apex = b.node(0, 0, 0);
  b.fix(apex, kRotations);
  for (int k = 0; k < 3; ++k) {
    const double t = 2 * std::numbers::pi * k / 3 + 0.3;
    const Id g = b.node(a * std::cos(t), a * std::sin(t), h);
    b.fix(g, kAll);
    b.cable(g, apex, l0, ea, 0.0);
  }
  return b;
}

TEST(CableStatic, GuyedPointUnderVerticalLoadMatchesHandStatics) {
  const double a = 30, h = 40, l0 = 49.9, ea = 2e7, p = -3e5;
  Builder b = guyed_point(a, h, l0, ea);
  b.load_case().loads.push_back(NodalForce{1, 0, 0, p, 0, 0, 0});
  auto r = solve_cable_static(b.m, options());
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  // By symmetry the point moves vertically by d: 3 EA (c/l0 - 1) (h - d)/c = -p.
  auto excess = [&](double d) {
    const double c = std::hypot(a, h - d);
    return 3 * ea * (c / l0 - 1) * (h - d) / c + p;
  };
  double lo = -5, hi = 0;
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    (excess(mid) > 0 ? lo : hi) = mid;
  }
  const auto& u = r->results.cases[0].u_full;
  EXPECT_NEAR(u[2], 0.5 * (lo + hi), 1e-9 * h);
  EXPECT_NEAR(u[0], 0.0, 1e-9 * h);
  EXPECT_NEAR(u[1], 0.0, 1e-9 * h);
  EXPECT_GT(r->iterations, 0u);
  // Every ground anchor holds exactly its stay's pull; the apex is in
  // equilibrium (its translations carry no reaction).
  const auto& reac = r->results.cases[0].reactions;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(reac[k], 0.0, 1e-9 * std::fabs(p));
  ASSERT_EQ(r->cable_forces.size(), 3u);
  double fz = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    const CableChannel& ch = r->cable_forces[c];
    EXPECT_EQ(ch.cable_id, static_cast<Id>(c) + 1);
    const std::size_t g = 6 * (c + 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(reac[g + k], -ch.f1[k], 1e-9 * std::fabs(p));
    fz += ch.f2[2];
    EXPECT_EQ(ch.regime, CableRegime::Exact);
    EXPECT_DOUBLE_EQ(ch.t1, ch.t2);  // weightless
  }
  EXPECT_NEAR(fz, -p, 1e-9 * std::fabs(p));
  EXPECT_TRUE(r->results.cases[0].non_superposable);
}

// A mast pinned at its foot cannot carry a lateral load by itself: the stays
// take all of it, and the mast stays free of bending.
TEST(CableStatic, GuyedMastLeavesTheLateralLoadToTheStays) {
  Builder b;
  const double h = 20, a = 15;
  const Id foot = b.node(0, 0, 0), top = b.node(0, 0, h);
  b.fix(foot, {true, true, true, false, false, true});
  const Id mast = b.bar(foot, top);
  const std::array<Vec3, 4> anchors{Vec3{a, 0, 0}, Vec3{-a, 0, 0}, Vec3{0, a, 0}, Vec3{0, -a, 0}};
  for (const Vec3& p : anchors) {
    const Id g = b.node(p.x, p.y, p.z);
    b.fix(g, kAll);
    b.cable(g, top, 24.9, 1.5e8, 80.0);
  }
  const double px = 4e4;
  b.load_case().loads.push_back(NodalForce{top, px, 0, 0, 0, 0, 0});
  auto r = solve_cable_static(b.m, options());
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  double fx = 0, fy = 0, fz = 0;
  for (const CableChannel& c : r->cable_forces) {
    fx += c.f2[0];
    fy += c.f2[1];
    fz += c.f2[2];
  }
  EXPECT_NEAR(fx, -px, 1e-7 * px);
  EXPECT_NEAR(fy, 0.0, 1e-7 * px);
  const CaseResults& cr = r->results.cases[0];
  const BarForces& bf = cr.bar_forces[mast - 1];
  // Axial force of the mast = the stays' downward pull on the top.
  EXPECT_NEAR(bf.force_at(0, 0.5), fz, 1e-6 * std::fabs(fz));
  for (std::size_t k : {4u, 5u}) {
    EXPECT_NEAR(bf.force_at(k, 0.0), 0.0, 1e-6 * px * h);
    EXPECT_NEAR(bf.force_at(k, 1.0), 0.0, 1e-6 * px * h);
  }
  // Global equilibrium: reactions balance the load and the stays' weight.
  double rx = 0, rz = 0, weight = 0;
  for (std::size_t n = 0; n < b.m.nodes.size(); ++n) {
    rx += cr.reactions[6 * n];
    rz += cr.reactions[6 * n + 2];
  }
  for (const CableElement& c : b.m.cables) weight += c.w * c.l0;
  EXPECT_NEAR(rx, -px, 1e-7 * px);
  EXPECT_NEAR(rz, weight, 1e-7 * px);
}

TEST(CableStatic, Refusals) {
  Builder b = guyed_point(30, 40, 49.9, 2e7);
  b.load_case();
  CableStaticOptions o = options();
  o.max_backtracks = 0;
  EXPECT_EQ(to_string(solve_cable_static(b.m, o).error()),
            "bad cable-static options: max_backtracks must be >= 1");
  o = options();
  o.tol_rel = NAN;
  EXPECT_EQ(to_string(solve_cable_static(b.m, o).error()), "bad cable-static options: tol_rel must be finite and > 0");

  Builder two = b;
  two.m.load_cases.push_back({2, std::nullopt, {}});
  EXPECT_EQ(to_string(solve_cable_static(two.m, options()).error()),
            "cable statics is nonlinear: exactly one combined load case is required (got 2; no superposition)");

  Builder none = b;
  none.m.cables.clear();
  EXPECT_EQ(to_string(solve_cable_static(none.m, options()).error()),
            "model has no cable elements: use solve (the linear path) \xE2\x80\x94 the geometric-NL "
            "driver is not a silent linear fallback");

  Builder free_rot = b;
  free_rot.m.supports.erase(free_rot.m.supports.begin());
  EXPECT_EQ(to_string(solve_cable_static(free_rot.m, options()).error()),
            "node 1 DOF rx is free but carries no stiffness source (no bar, no spring; cables carry no moment "
            "and no rotational stiffness) \u2014 block it with a support");

  std::vector<double> short_u(5, 0.0);
  EXPECT_EQ(to_string(solve_cable_static(b.m, options(), std::span<const double>(short_u)).error()),
            "warm-start displacement vector has length 5 but the model has 24 full DOFs (6 per node) \u2014 the "
            "state does not belong to this model");
  std::vector<double> nan_u(24, 0.0);
  nan_u[7] = NAN;
  EXPECT_EQ(to_string(solve_cable_static(b.m, options(), std::span<const double>(nan_u)).error()),
            "bad cable-static options: warm-start displacement vector must be finite");
  // A start that brings a weightless stay's anchors closer than its length.
  std::vector<double> slack(24, 0.0);
  slack[2] = 1.0;
  const std::string text = to_string(solve_cable_static(b.m, options(), std::span<const double>(slack)).error());
  EXPECT_EQ(text.rfind("cable element 1: weightless cable with chord ", 0), 0u) << text;

  o = options();
  o.max_iterations = 1;
  b.load_case().loads.push_back(NodalForce{1, 0, 0, -3e5, 0, 0, 0});
  const std::string nc = to_string(solve_cable_static(b.m, o).error());
  EXPECT_EQ(nc.rfind("cable-static Newton: no convergence in substep 1/1 after 1 iterations (residual ", 0), 0u) << nc;
}

TEST(CableStatic, WarmStartFromTheConvergedStateNeedsNoIteration) {
  Builder b = guyed_point(30, 40, 49.9, 2e7);
  b.load_case().loads.push_back(NodalForce{1, 1e4, -2e4, -3e5, 0, 0, 0});
  auto cold = solve_cable_static(b.m, options());
  ASSERT_TRUE(cold.ok());
  const auto& u = cold->results.cases[0].u_full;
  auto warm = solve_cable_static(b.m, options(), std::span<const double>(u));
  ASSERT_TRUE(warm.ok());
  EXPECT_EQ(warm->iterations, 0u);
  EXPECT_EQ(warm->results.cases[0].u_full, u);

  CableStaticOptions o = options();
  o.substeps = 3;
  auto stepped = solve_cable_static(b.m, o);
  ASSERT_TRUE(stepped.ok());
  EXPECT_GE(stepped->iterations, 3u);
  for (std::size_t i = 0; i < u.size(); ++i) EXPECT_NEAR(stepped->results.cases[0].u_full[i], u[i], 1e-8);
}

// Moving a ground anchor by a prescribed support displacement is the same as
// building the anchor there.
TEST(CableStatic, PrescribedAnchorMoveEqualsAMovedAnchor) {
  const double d = 0.02;
  Builder moved = guyed_point(30, 40, 49.9, 2e7);
  moved.m.nodes[1].pos.x += d;
  moved.load_case().loads.push_back(NodalForce{1, 0, 0, -1e5, 0, 0, 0});
  Builder pushed = guyed_point(30, 40, 49.9, 2e7);
  pushed.load_case().loads.push_back(NodalForce{1, 0, 0, -1e5, 0, 0, 0});
  pushed.load_case().loads.push_back(SupportDisp{2, {d, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}});
  CableStaticOptions o = options();
  o.substeps = 2;
  auto a = solve_cable_static(moved.m, o);
  auto b = solve_cable_static(pushed.m, o);
  ASSERT_TRUE(a.ok() && b.ok());
  for (std::size_t c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a->cable_forces[c].f1[k], b->cable_forces[c].f1[k], 1e-6 * 1e5);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a->results.cases[0].u_full[k], b->results.cases[0].u_full[k], 1e-9);
  EXPECT_NEAR(b->results.cases[0].u_full[6], d, 1e-15);
}

// Reactions are global at every node: a support frame on an anchor changes
// how its DOFs are numbered, not the reaction it reports.
TEST(CableStatic, ReactionAtARotatedAnchorIsGlobal) {
  Builder plain = guyed_point(30, 40, 49.9, 2e7);
  plain.load_case().loads.push_back(NodalForce{1, 2e4, 0, -1e5, 0, 0, 0});
  Builder rotated = plain;
  rotated.m.supports[1].rot_alpha = 0.7;
  auto a = solve_cable_static(plain.m, options());
  auto b = solve_cable_static(rotated.m, options());
  ASSERT_TRUE(a.ok() && b.ok());
  const auto& ra = a->results.cases[0].reactions;
  const auto& rb = b->results.cases[0].reactions;
  for (std::size_t k = 0; k < ra.size(); ++k) EXPECT_NEAR(ra[k], rb[k], 1e-6) << k;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rb[6 + k], -b->cable_forces[0].f1[k], 1e-6);
}

}  // namespace
}  // namespace tavo
