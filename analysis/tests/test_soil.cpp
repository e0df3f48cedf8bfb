#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tavo/analysis/nonlinear/second_order.hpp"
#include "tavo/analysis/statics/soil.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/validate.hpp"

using namespace tavo;

namespace {

constexpr double kE = 210e9, kA = 0.01, kI = 1e-4;

// Nodes along x (ids 1, 2, ...) joined by bars of one steel section; plane
// structure unless told otherwise.
Model line(const std::vector<double>& xs, ModelOption option = ModelOption::Plane) {
  Model m;
  m.option = option;
  Props p;
  p.sx = kA;
  p.ix = kI;
  p.iy = kI;
  p.iz = kI;
  m.sections.push_back(Section{1, std::nullopt, SectionConstant{p}});
  Material mat;
  mat.id = 1;
  mat.e = kE;
  mat.nu = 0.3;
  m.materials.push_back(mat);
  for (std::size_t i = 0; i < xs.size(); ++i) m.nodes.push_back(Node{static_cast<Id>(i + 1), {xs[i], 0, 0}});
  for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
    Bar b;
    b.id = static_cast<Id>(i + 1);
    b.n1 = static_cast<Id>(i + 1);
    b.n2 = static_cast<Id>(i + 2);
    b.section = 1;
    b.material = 1;
    m.bars.push_back(b);
  }
  return m;
}

Support rigid(Id node, std::array<bool, 6> blocked, std::optional<double> alpha = std::nullopt) {
  return Support{node, blocked, SupportRigid{}, alpha};
}

Support spring(Id node, std::size_t dof, double k) {
  SupportElasticDiag d;
  d.k[dof] = k;
  return Support{node, {}, d, std::nullopt};
}

Support one_way(Id node, std::size_t dof, double sign = 1.0) {
  SupportUnilateral u;
  u.sign[dof] = sign;
  std::array<bool, 6> b{};
  b[dof] = true;
  return Support{node, b, u, std::nullopt};
}

LoadCase case_with(Id id, std::vector<Load> loads) { return LoadCase{id, std::nullopt, std::move(loads)}; }

NodalForce force(Id node, std::size_t dof, double value) {
  NodalForce f;
  f.node = node;
  double* c[6] = {&f.fx, &f.fy, &f.fz, &f.mx, &f.my, &f.mz};
  *c[dof] = value;
  return f;
}

std::string error_text(const AnalysisError& e) { return to_string(e); }

// A bar A-B-C along x: A clamped with a yield cap on its dx, C on an axial
// spring, P along x at B. Once A's reaction reaches the cap, A slips and
// carries the cap; the spring takes the rest.
// `twin_bearings` adds two one-way bearings on one DOF of B (idle: nothing
// loads B across the bar), which the condensed form of the contact iteration
// does not take, so that the states are solved on rebuilt structures.
struct SlipFixture {
  double la = 2, lb = 3, p = 100e3, cap = 60e3, kc = 1e7;
  Model m;
  explicit SlipFixture(bool twin_bearings = false) {
    m = line({0, la, la + lb});
    m.supports.push_back(rigid(1, {true, true, false, false, false, true}));
    m.supports.push_back(spring(3, 0, kc));
    if (twin_bearings) {
      m.supports.push_back(one_way(2, 1));
      m.supports.push_back(one_way(2, 1));
    }
    m.load_cases.push_back(case_with(1, {force(2, 0, p)}));
    m.load_cases.push_back(case_with(2, {}));
  }
};

}  // namespace

class YieldCapSlip : public ::testing::TestWithParam<bool> {};

TEST_P(YieldCapSlip, AndTheOffsetCarriesOver) {
  SlipFixture f(GetParam());
  auto out = uplift_solve(f.m, {SupportYieldCap{1, 0, f.cap}});
  ASSERT_TRUE(out.ok()) << error_text(out.error());
  const Results& r = out->results;
  const double ea = kE * kA;
  // Case 1: A carries -cap, the spring the rest; A has moved by the spring's
  // shortening plus the two segments' elongations.
  EXPECT_NEAR(*r.reaction(0, 1, 0), -f.cap, 1e-9 * f.p);
  EXPECT_NEAR(*r.reaction(0, 3, 0), -(f.p - f.cap), 1e-6 * f.p);
  const double u_a = (f.p - f.cap) / f.kc + (f.p - f.cap) * f.lb / ea - f.cap * f.la / ea;
  EXPECT_NEAR(*r.node_disp(0, 1, 0), u_a, 1e-9 * u_a);
  ASSERT_EQ(out->cap_offsets.size(), 1u);
  EXPECT_NEAR(out->cap_offsets[0], u_a, 1e-9 * u_a);
  // Case 2 (no load): A is held where it came to rest, so the bar and the
  // spring stay compressed in series.
  const double kb = ea / (f.la + f.lb);
  const double u_c = u_a * kb / (kb + f.kc);
  EXPECT_NEAR(*r.node_disp(1, 1, 0), u_a, 1e-12);
  EXPECT_NEAR(*r.node_disp(1, 3, 0), u_c, 1e-9 * u_c);
  EXPECT_NEAR(*r.reaction(1, 3, 0), -f.kc * u_c, 1e-6 * f.kc * u_c);
  EXPECT_NEAR(*r.reaction(1, 1, 0), f.kc * u_c, 1e-6 * f.kc * u_c);
  for (const CaseResults& c : r.cases) EXPECT_TRUE(c.non_superposable);
}

INSTANTIATE_TEST_SUITE_P(Uplift, YieldCapSlip, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Rebuilt") : std::string("Condensed"); });

TEST(Uplift, YieldCapBelowTheReactionIsNotTouched) {
  SlipFixture f;
  auto out = uplift_solve(f.m, {SupportYieldCap{1, 0, 2 * f.p}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->cap_offsets, std::vector<double>{0.0});
  EXPECT_EQ(out->iterations, (std::vector<std::uint64_t>{1, 1}));
}

struct CapRefusal {
  const char* name;
  std::function<void(Model&)> edit;
  std::vector<SupportYieldCap> caps;
  const char* text;
};

class YieldCapRefusals : public ::testing::TestWithParam<CapRefusal> {};

TEST_P(YieldCapRefusals, Text) {
  SlipFixture f;
  const CapRefusal& c = GetParam();
  if (c.edit) c.edit(f.m);
  auto out = uplift_solve(f.m, c.caps);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(error_text(out.error()), std::string("model error: unsupported feature: ") + c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Uplift, YieldCapRefusals,
    ::testing::Values(
        CapRefusal{"zero", nullptr, {{1, 0, 0.0}}, "support yield cap 0 (node 1, dof 0): f_y = 0 must be finite and > 0"},
        CapRefusal{"nan", nullptr, {{1, 0, NAN}}, "support yield cap 0 (node 1, dof 0): f_y = NaN must be finite and > 0"},
        CapRefusal{"dof", nullptr, {{1, 7, 1e3}}, "support yield cap 0 (node 1): dof 7 must be a DOF index 0..5 (dx, dy, dz, rx, ry, rz)"},
        CapRefusal{"inactive", nullptr, {{1, 2, 1e3}}, "support yield cap 0 (node 1): dof 2 is inactive under Plane"},
        CapRefusal{"duplicate",
                   nullptr,
                   {{1, 0, 1e3}, {1, 0, 2e3}},
                   "support yield cap 1: duplicate cap on node 1 dof 0 (no silent overwrite)"},
        CapRefusal{"unsupported node", nullptr, {{2, 0, 1e3}}, "support yield cap 0: node 2 carries no support"},
        CapRefusal{"elastic",
                   nullptr,
                   {{3, 0, 1e3}},
                   "support yield cap 0 (node 3): caps apply to rigid or unilateral supports only (an elastic "
                   "support is capped as a soil spring: soil_spring f_lo/f_hi)"},
        CapRefusal{"not blocked",
                   [](Model& m) { m.supports[0].blocked[5] = false, m.supports.push_back(rigid(2, {false, false, false, false, false, true})); },
                   {{1, 5, 1e3}},
                   "support yield cap 0 (node 1): dof 5 is not blocked on that support"},
        CapRefusal{"rotated",
                   [](Model& m) { m.supports[0].rot_alpha = 0.3; },
                   {{1, 0, 1e3}},
                   "support yield cap 0 (node 1): caps on a turned support (rot_alpha) are not available; draw "
                   "the support square to the global axes"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Uplift, IterationCapsNameTheirCount) {
  // The end bearing of a two-span beam lifts: two solves are needed.
  Model m = line({0, 3, 6, 9, 12});
  m.supports.push_back(rigid(1, {true, true, false, false, false, false}));
  m.supports.push_back(one_way(3, 1));
  m.supports.push_back(one_way(5, 1));
  m.load_cases.push_back(case_with(1, {force(2, 1, -10e3)}));
  auto zero = uplift_solve(m, {}, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(error_text(zero.error()), "uplift active-set did not converge within 0 iterations");
  auto one = uplift_solve(m, {}, 1);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(error_text(one.error()), "uplift active-set did not converge within 1 iterations");
  auto two = uplift_solve(m, {}, 2);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->iterations, std::vector<std::uint64_t>{2});
}

namespace {

// The same beam with stiff no-tension springs instead of one-way bearings.
Model stiff_spring_beam(double k) {
  Model m = line({0, 3, 6, 9, 12});
  m.supports.push_back(rigid(1, {true, true, false, false, false, false}));
  m.supports.push_back(spring(3, 1, k));
  m.supports.push_back(spring(5, 1, k));
  m.load_cases.push_back(case_with(1, {force(2, 1, -10e3)}));
  m.load_cases.push_back(case_with(2, {force(4, 1, -10e3)}));
  return m;
}

}  // namespace

TEST(PlasticSoil, StiffSpringsNeedAFewSolvesNotThousands) {
  // A spring a million times stiffer than the beam: substitution would shed
  // about 1e-6 of the error per solve.
  Model m = stiff_spring_beam(1e13);
  std::vector<SoilSpring> springs{{3, 1, 0.0, INFINITY}, {5, 1, 0.0, INFINITY}};
  std::vector<std::uint64_t> its;
  auto r = plastic_soil_solve(m, springs, std::nullopt, &its);
  ASSERT_TRUE(r.ok()) << error_text(r.error());
  ASSERT_EQ(its.size(), 2u);
  EXPECT_LE(its[0], 6u);
  EXPECT_EQ(its[1], 1u);  // nothing lifts under the second case
  EXPECT_NEAR(*r->reaction(0, 5, 1), 0.0, 1e-8 * 10e3);
  EXPECT_NEAR(*r->reaction(0, 3, 1), 5e3, 1e-4 * 10e3);
}

TEST(PlasticSoil, IterationCapsNameTheirCount) {
  Model m = stiff_spring_beam(1e13);
  std::vector<SoilSpring> springs{{5, 1, 0.0, INFINITY}};
  auto zero = plastic_soil_solve(m, springs, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(error_text(zero.error()), "nonlinear Winkler soil did not converge within 0 iterations");
  auto one = plastic_soil_solve(m, springs, 1);
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(error_text(one.error()), "nonlinear Winkler soil did not converge within 1 iterations");
  // A spring never clamped needs the single linear solve.
  std::vector<SoilSpring> loose{{5, 1, -INFINITY, INFINITY}};
  std::vector<std::uint64_t> its;
  ASSERT_TRUE(plastic_soil_solve(m, loose, 1, &its).ok());
  EXPECT_EQ(its, (std::vector<std::uint64_t>{1, 1}));
}

TEST(PlasticSoilBars, IterationCapsNameTheirCount) {
  Model m = line({0, 2, 4});
  for (Bar& b : m.bars) b.soil = SoilProps{1e7, 1e7, 0, 0};
  m.load_cases.push_back(case_with(1, {force(1, 1, -100e3), force(3, 1, 100e3)}));
  std::vector<BarSoilCap> caps{{1, SoilAxis::Fy, 1e9, true, false}, {2, SoilAxis::Fy, 1e9, true, false}};
  auto zero = plastic_soil_bars_solve(m, caps, 0);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(error_text(zero.error()), "distributed plastic soil did not converge within 0 iterations");
  std::vector<std::uint64_t> its;
  auto r = plastic_soil_bars_solve(m, caps, std::nullopt, &its);
  ASSERT_TRUE(r.ok()) << error_text(r.error());
  EXPECT_LE(its[0], 5u);
}

// ---------------------------------------------------------------- beds and geometric stiffness

// The axial force that the geometric stiffness of a bedded bar sees is one
// measure whether it is read from a recovered state (buckling and tangents
// about a case) or from the displacements during a second-order iteration:
// the force along the bar, which an axial bed makes vary.
TEST(WinklerBed, StateAndIterationSeeOneAxialForce) {
  Model m = line({0, 2, 5, 6});
  m.supports.push_back(rigid(1, {true, true, false, false, false, true}));
  for (Bar& b : m.bars) b.soil = SoilProps{3e7, 1e6, 0, 0};
  m.bars[1].soil.reset();
  m.bars[1].soil_zones = {{SoilProps{1e7, 0, 0, 0}, 1.0}, {SoilProps{5e7, 2e6, 0, 0}, 3.0}};
  m.load_cases.push_back(case_with(1, {force(4, 0, -2e5), force(3, 1, 1e4),
                                       BarUniform{2, {-1e4, -3e3, 0}, LoadFrame::Local}}));
  auto maps = validate_model(m);
  ASSERT_TRUE(maps.ok());
  auto sys = build_static_system(m, *maps);
  ASSERT_TRUE(sys.ok());
  auto cases = solve_cases(*sys, m, m.load_cases);
  ASSERT_TRUE(cases.ok());
  const CaseResults& c = cases->front();
  const std::vector<BarGeometricForces> zero(sys->elements.size());
  const std::vector<BarGeometricForces> iterate = bar_axial_forces(*sys, m.load_cases[0], zero, c.u_full);
  const std::vector<BarGeometricForces> state = case_axial_forces(sys->elements, c);
  ASSERT_EQ(iterate.size(), state.size());
  for (std::size_t i = 0; i < state.size(); ++i) {
    ASSERT_TRUE(state[i].axial.varies && iterate[i].axial.varies) << "bar " << i;
    for (std::size_t k = 0; k < 5; ++k)
      EXPECT_NEAR(state[i].axial.moments[k], iterate[i].axial.moments[k], 1e-9 * 2e5) << "bar " << i;
    // The end force itself holds the bed's share: the bar's two ends differ.
    EXPECT_GT(std::fabs(c.bar_forces[i].f_local[0] + c.bar_forces[i].f_local[6]), 1e2) << "bar " << i;
  }
}
