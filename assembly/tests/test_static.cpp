// Closed-form beam results through a plain static solve: the whole chain of
// element, numbering, assembly, load vector and factorisation.
#include <numbers>

#include "fixture.hpp"

namespace tavo {
namespace {

using test::Builder;
using test::comp;

// Total wrench (about the origin) of the support forces and the applied
// nodal loads: zero for a structure in equilibrium (bars without soil).
std::array<double, 6> residual_wrench(const Model& m, const test::Solution& s) {
  std::array<double, 6> w{};
  for (std::size_t i = 0; i < m.nodes.size(); ++i) {
    const Vec3& x = m.nodes[i].pos;
    double f[6];
    for (int c = 0; c < 6; ++c) f[c] = s.reactions[6 * i + c] + s.loads.full[6 * i + c];
    w[0] += f[0];
    w[1] += f[1];
    w[2] += f[2];
    w[3] += f[3] + x.y * f[2] - x.z * f[1];
    w[4] += f[4] + x.z * f[0] - x.x * f[2];
    w[5] += f[5] + x.x * f[1] - x.y * f[0];
  }
  return w;
}

struct CantileverCase {
  const char* name;
  int dir;      // 0 axial, 1 along local ey, 2 along local ez, 3 torque
  bool shear;  // shear areas present
};

class Cantilever : public ::testing::TestWithParam<CantileverCase> {};

// A skew cantilever of four elements under a tip load: tip displacement
// P L^3 / (3 E I) (+ P L / (G As) with shear), P L / (E A), T L / (G J).
TEST_P(Cantilever, TipDisplacementMatchesBeamTheory) {
  const CantileverCase& c = GetParam();
  const double E = 2.1e11, nu = 0.3, G = E / (2 * (1 + nu)), L = 6.0, P = 1e4;
  const double A = 0.01, J = 2e-6, Iy = 3e-5, Iz = 8e-5, Sy = 0.004, Sz = 0.006;
  Builder b;
  const Id mat = b.material(E, nu);
  const Id sec = b.section(test::props(A, J, Iy, Iz, c.shear ? std::optional<double>(Sy) : std::nullopt,
                                       c.shear ? std::optional<double>(Sz) : std::nullopt));
  const Vec3 d{2.0 / 3, -1.0 / 3, 2.0 / 3};  // unit direction
  std::vector<Id> nodes;
  for (int i = 0; i <= 4; ++i) nodes.push_back(b.node(d.x * L * i / 4, d.y * L * i / 4, d.z * L * i / 4));
  for (int i = 0; i < 4; ++i) b.bar(nodes[i], nodes[i + 1], sec, mat, 0.4);
  b.fix(nodes[0]);
  const BarFrame f = bar_local_frame({0, 0, 0}, d, 0.4).value();
  const Vec3 axis[3] = {f.x_axis, f.y_axis, f.z_axis};
  const Vec3 a = axis[c.dir == 3 ? 0 : c.dir];
  NodalForce nf;
  nf.node = nodes[4];
  if (c.dir == 3) {
    nf.mx = P * a.x;
    nf.my = P * a.y;
    nf.mz = P * a.z;
  } else {
    nf.fx = P * a.x;
    nf.fy = P * a.y;
    nf.fz = P * a.z;
  }
  LoadCase lc;
  lc.loads.push_back(nf);
  const test::Structure s = test::assemble(b.m);
  const test::Solution sol = test::solve(s, lc);
  const std::size_t tip = 6 * 4;
  const std::size_t off = c.dir == 3 ? 3 : 0;
  const double along_load =
      sol.u_global[tip + off] * a.x + sol.u_global[tip + off + 1] * a.y + sol.u_global[tip + off + 2] * a.z;
  double expect = 0;
  switch (c.dir) {
    case 0: expect = P * L / (E * A); break;
    case 1: expect = P * L * L * L / (3 * E * Iz) + (c.shear ? P * L / (G * Sy) : 0.0); break;
    case 2: expect = P * L * L * L / (3 * E * Iy) + (c.shear ? P * L / (G * Sz) : 0.0); break;
    case 3: expect = P * L / (G * J); break;
  }
  EXPECT_NEAR(along_load, expect, 1e-9 * std::fabs(expect));
  for (double w : residual_wrench(b.m, sol)) EXPECT_NEAR(w, 0.0, 1e-6 * P * L);
}

INSTANTIATE_TEST_SUITE_P(Loads, Cantilever,
                         ::testing::Values(CantileverCase{"axial", 0, false}, CantileverCase{"bend_y", 1, false},
                                           CantileverCase{"bend_z", 2, false},
                                           CantileverCase{"bend_y_timoshenko", 1, true},
                                           CantileverCase{"bend_z_timoshenko", 2, true},
                                           CantileverCase{"torsion", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clamped-clamped beam whose end support settles by delta, given in a
// support frame turned 90 degrees: deflection 3 x^2 / L^2 - 2 x^3 / L^3 times
// delta, end shears 12 E I delta / L^3, end moments 6 E I delta / L^2.
TEST(Settlement, ClampedBeamThroughRotatedSupportFrame) {
  const double E = 3e10, L = 8.0, Iz = 0.02, delta = -0.01;
  Builder b;
  const Id mat = b.material(E, 0.2);
  const Id sec = b.section(test::props(0.3, 0.01, 0.015, Iz));
  std::vector<Id> n;
  for (int i = 0; i <= 4; ++i) n.push_back(b.node(L * i / 4, 0, 0));
  for (int i = 0; i < 4; ++i) b.bar(n[i], n[i + 1], sec, mat);
  b.fix(n[0]);
  b.fix(n[4]).rot_alpha = std::numbers::pi / 2;  // support x = global y
  SupportDisp sd;
  sd.node = n[4];
  sd.disp[0] = delta;
  LoadCase lc;
  lc.loads.push_back(sd);
  const test::Structure s = test::assemble(b.m);
  const test::Solution sol = test::solve(s, lc);
  ASSERT_EQ(sol.loads.prescribed.size(), 1u);
  EXPECT_NEAR(comp(sol.u_global, s, n[4], 1), delta, 1e-15);
  for (int i = 1; i < 4; ++i) {
    const double xi = i / 4.0;
    EXPECT_NEAR(comp(sol.u_global, s, n[i], 1), delta * (3 * xi * xi - 2 * xi * xi * xi), 1e-12);
  }
  const double shear = 12 * E * Iz * delta / (L * L * L), moment = 6 * E * Iz * delta / (L * L);
  EXPECT_NEAR(comp(sol.reactions, s, n[4], 1), shear, 1e-6 * std::fabs(shear));
  EXPECT_NEAR(comp(sol.reactions, s, n[0], 1), -shear, 1e-6 * std::fabs(shear));
  EXPECT_NEAR(comp(sol.reactions, s, n[0], 5), -moment, 1e-6 * std::fabs(moment));
  EXPECT_NEAR(comp(sol.reactions, s, n[4], 5), -moment, 1e-6 * std::fabs(moment));
  for (double w : residual_wrench(b.m, sol)) EXPECT_NEAR(w, 0.0, 1e-6 * std::fabs(moment));
}

// Temperature on restrained and free bars: a uniform rise in a bar held at
// both ends gives the axial force E A alpha dT and no displacement; a
// gradient on a free cantilever curls it with its hotter face convex: the
// tip turns by -alpha g L and moves by -alpha g L^2 / 2 away from that face,
// with no reaction.
TEST(Thermal, RestrainedBarAndFreeCantilever) {
  const double E = 2e11, A = 0.02, alpha = 1.2e-5, dT = 35.0, L = 5.0, g = 10.0;
  Builder b;
  const Id mat = b.material(E, 0.3, std::nullopt, alpha);
  const Id sec = b.section(test::props(A, 1e-5, 2e-5, 3e-5));
  const Vec3 d{0.6, 0.0, 0.8};
  const Id n0 = b.node(0, 0, 0), n1 = b.node(d.x * L / 2, 0, d.z * L / 2), n2 = b.node(d.x * L, 0, d.z * L);
  b.bar(n0, n1, sec, mat);
  b.bar(n1, n2, sec, mat);
  b.fix(n0);
  b.fix(n2);
  Thermal t1{1, dT, 0, 0}, t2{2, dT, 0, 0};
  LoadCase lc;
  lc.loads = {t1, t2};
  const test::Structure s = test::assemble(b.m);
  const test::Solution sol = test::solve(s, lc);
  for (double v : sol.u) EXPECT_NEAR(v, 0.0, 1e-15);
  const double n = E * A * alpha * dT;
  // The restraint pushes the ends inward: along -d at the extremity.
  EXPECT_NEAR(comp(sol.reactions, s, n2, 0), -n * d.x, 1e-9 * n);
  EXPECT_NEAR(comp(sol.reactions, s, n2, 2), -n * d.z, 1e-9 * n);
  EXPECT_NEAR(comp(sol.reactions, s, n0, 0), n * d.x, 1e-9 * n);

  Builder c;
  const Id mc = c.material(E, 0.3, std::nullopt, alpha);
  const Id sc = c.section(test::props(A, 1e-5, 2e-5, 3e-5));
  const Id a0 = c.node(0, 0, 0), a1 = c.node(L, 0, 0);
  c.bar(a0, a1, sc, mc);
  c.fix(a0);
  LoadCase lg;
  lg.loads.push_back(Thermal{1, 0, g, 0});  // +y (global Y) hotter: curvature v'' = -alpha gy
  const test::Structure sg = test::assemble(c.m);
  const test::Solution sgs = test::solve(sg, lg);
  EXPECT_NEAR(comp(sgs.u_global, sg, a1, 5), -alpha * g * L, 1e-12);
  EXPECT_NEAR(comp(sgs.u_global, sg, a1, 1), -alpha * g * L * L / 2, 1e-12);
  for (double r : sgs.reactions) EXPECT_NEAR(r, 0.0, 1e-6);
}

struct HingeCase {
  const char* name;
  bool release_on_second;  // rz released at the origin of BC, else at the extremity of AB
};

class GerberHinge : public ::testing::TestWithParam<HingeCase> {};

// Cantilever AB with a suspended span BC hinged at B and propped at C; a load
// P at mid BC: R_C = P / 2, the clamp takes P / 2 and the moment P a / 2, and
// B deflects as a cantilever tip under P / 2.
TEST_P(GerberHinge, StaticallyDeterminateReactions) {
  const double E = 3.5e10, I = 0.05, a = 4.0, bl = 6.0, P = 2e5;
  Builder b(ModelOption::Plane);
  const Id mat = b.material(E, 0.2);
  const Id sec = b.section(test::props(0.5, 0, 0, I));
  const Id nA = b.node(0, 0, 0), nB = b.node(a, 0, 0), nC = b.node(a + bl, 0, 0);
  Bar& ab = b.bar(nA, nB, sec, mat);
  if (!GetParam().release_on_second) ab.releases.rz_ex = true;
  Bar& bc = b.bar(nB, nC, sec, mat);
  if (GetParam().release_on_second) bc.releases.rz_or = true;
  b.fix(nA);
  b.support(nC, {false, true, false, false, false, false});
  BarConcentrated pc;
  pc.bar = 2;
  pc.at = 0.5;
  pc.fy = -P;
  LoadCase lc;
  lc.loads.push_back(pc);
  const test::Structure s = test::assemble(b.m);
  const test::Solution sol = test::solve(s, lc);
  EXPECT_NEAR(comp(sol.reactions, s, nC, 1), P / 2, 1e-6 * P);
  EXPECT_NEAR(comp(sol.reactions, s, nA, 1), P / 2, 1e-6 * P);
  EXPECT_NEAR(comp(sol.reactions, s, nA, 5), P / 2 * a, 1e-6 * P * a);
  EXPECT_NEAR(comp(sol.u_global, s, nB, 1), -(P / 2) * a * a * a / (3 * E * I), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Releases, GerberHinge,
                         ::testing::Values(HingeCase{"release_at_span_origin", true},
                                           HingeCase{"release_at_cantilever_tip", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A free beam resting on Winkler soil under a uniform load settles rigidly by
// q / k, uniform soil or soil given by zones alike.
TEST(Winkler, FreeBeamSettlesUniformly) {
  const double k = 5e6, q = 2e4, L = 12.0;
  for (bool zones : {false, true}) {
    Builder b(ModelOption::Grill);
    const Id mat = b.material(3e10, 0.2);
    const Id sec = b.section(test::props(0.4, 0.01, 0.02, 0.03));
    std::vector<Id> n;
    for (int i = 0; i <= 3; ++i) n.push_back(b.node(L * i / 3, 0, 0));
    for (int i = 0; i < 3; ++i) {
      Bar& bar = b.bar(n[i], n[i + 1], sec, mat);
      const SoilProps sp{0, 0, k, 1e5};
      if (zones) bar.soil_zones = {{sp, 1.5}, {sp, L / 3}};
      else bar.soil = sp;
    }
    LoadCase lc;
    for (Id bar = 1; bar <= 3; ++bar) lc.loads.push_back(BarUniform{bar, {0, 0, -q}, LoadFrame::Global});
    const test::Structure s = test::assemble(b.m);
    const test::Solution sol = test::solve(s, lc);
    for (Id node : n) {
      EXPECT_NEAR(comp(sol.u_global, s, node, 2), -q / k, 1e-12) << zones;
      EXPECT_NEAR(comp(sol.u_global, s, node, 3), 0.0, 1e-14);
      EXPECT_NEAR(comp(sol.u_global, s, node, 4), 0.0, 1e-14);
    }
  }
}

}  // namespace
}  // namespace tavo
