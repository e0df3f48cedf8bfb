/*
 * Checks how assemble_load_vector turns a load case into fixed-end forces per bar, a full nodal
 * vector, a reduced right-hand side and a list of prescribed displacements. The tests build a
 * small model, assemble it into a test::Structure and compare the result with closed-form beam
 * values, resultants, the bar stiffness or an expected error text. Model edits must come before
 * that assembly, because the maps, elements, DOF map and transforms passed on all come from the
 * one structure. `full` holds six global components per node, while `rhs` is indexed by equation
 * number and uses support axes. The last group solves a cantilever and compares its tip with
 * integrals of the imposed strain field.
 */
#include <functional>
#include <numbers>

#include "fixture.hpp"

namespace tavo {
namespace {

using test::Builder;
using test::comp;

// A single bar from (0,0,0) to (L,0,0) (or to `to`), Spatiale, fixed origin.
struct OneBar {
  Builder b;
  Id n1, n2;
  // The default `to` of (0,0,0) means that L sets the length along X. With any other `to`, L is
  // ignored, so a test that uses both must keep them consistent itself.
  explicit OneBar(double L = 2.0, Props p = test::props(1, 1, 1, 1), std::optional<double> rho = {},
                  std::optional<double> alpha = {}, Vec3 to = {0, 0, 0}) {
    const Id mat = b.material(11, 0.25, rho, alpha);
    const Id sec = b.section(p);
    n1 = b.node(0, 0, 0);
    n2 = (to.x == 0 && to.y == 0 && to.z == 0) ? b.node(L, 0, 0) : b.node(to.x, to.y, to.z);
    b.bar(n1, n2, sec, mat);
  }
  // Edits through this reference take effect if made before the next loads() call.
  Bar& bar() { return b.m.bars[0]; }
  // Each call assembles the model again, so successive calls are independent and pick up changes
  // made to the bar or material in between. A failed assembly is reported with its error text
  // before the value is taken.
  LoadVector loads(std::vector<Load> loads) {
    LoadCase lc;
    lc.id = 1;
    lc.loads = std::move(loads);
    const test::Structure s = test::assemble(b.m);
    auto lv = assemble_load_vector(lc, s.maps, s.elements, s.map, s.transforms);
    EXPECT_TRUE(lv.ok()) << (lv.ok() ? "" : to_string(lv.error()));
    return std::move(lv).value();
  }
};

void expect_vec12(const Vec12& v, const Vec12& ref, double tol) {
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(v[i], ref[i], tol) << "entry " << i;
}

// Gathers the entries of two nodes, given by position and not by id, into the layout of fixed_end:
// six for the origin end, then six for the extremity.
Vec12 full_of(const LoadVector& lv, std::size_t n1, std::size_t n2) {
  Vec12 v;
  for (std::size_t c = 0; c < 6; ++c) {
    v[c] = lv.full[6 * n1 + c];
    v[6 + c] = lv.full[6 * n2 + c];
  }
  return v;
}

TEST(LoadVector, EmptyCase) {
  OneBar ob;
  const LoadVector lv = ob.loads({});
  for (double v : lv.full) EXPECT_EQ(v, 0.0);
  for (double v : lv.rhs) EXPECT_EQ(v, 0.0);
  // The bar keeps its fixed-end entry even when nothing loads it.
  ASSERT_EQ(lv.fixed_end.size(), 1u);
  EXPECT_EQ(lv.fixed_end[0], Vec12{});
  EXPECT_TRUE(lv.prescribed.empty());
  // The model has no support, so all 2 * 6 DOFs are free and rhs is as long as full.
  EXPECT_EQ(lv.full.size(), 12u);
  EXPECT_EQ(lv.rhs.size(), 12u);
}

// fixed_end lists three forces and three moments at the origin, then the same at the extremity.
// Entries left out of an initialiser are zero.
struct BarLoadCase {
  const char* name;
  Load load;
  Vec12 fixed_end;
};

class BarLoadTable : public ::testing::TestWithParam<BarLoadCase> {};

// Reference nodal loads on a bar along global X (R = identity), L = 2 (4 for
// the concentrated mid-span load), so `full` receives the same values.
TEST_P(BarLoadTable, FixedEndAndFull) {
  const BarLoadCase& c = GetParam();
  const double L = std::holds_alternative<BarConcentrated>(c.load) ? 4.0 : 2.0;
  // Density and expansion coefficient are set for the whole table because the self_weight and
  // thermal rows need them.
  OneBar ob(L, test::props(1, 1, 1, 1), 2500.0, 1e-5);
  const LoadVector lv = ob.loads({c.load});
  expect_vec12(lv.fixed_end[0], c.fixed_end, 1e-9);
  expect_vec12(full_of(lv, 0, 1), c.fixed_end, 1e-9);
}

// End moment q L^2 / 12 for q = 10 and L = 2, that is 10 * 4 / 12.
const double k103 = 10.0 / 3.0;
// The rows follow the clamped-clamped beam formulas. Uniform 6 on L = 2 gives 6 * 2 / 2 = 6 per
// end and 6 * 4 / 12 = 2 as moment. A load along +y gives a positive origin moment about z, one
// along +z a negative one about y. The parabola 3, 4.5, 6 has its middle value on the chord, so it
// must equal the linear load. Mid-span 8 on L = 4 gives 8 * 4 / 8 = 4. Strain 1e-3 gives E A eps =
// 11 * 1e-3, and 10 degrees at 1e-5 a tenth of that.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BarLoadTable,
    ::testing::Values(
        BarLoadCase{"uniform_global", BarUniform{1, {0, 0, -10}, LoadFrame::Global},
                    {0, 0, -10, 0, k103, 0, 0, 0, -10, 0, -k103, 0}},
        BarLoadCase{"uniform_projected_normal", BarUniform{1, {0, 0, -10}, LoadFrame::Projected},
                    {0, 0, -10, 0, k103, 0, 0, 0, -10, 0, -k103, 0}},
        BarLoadCase{"uniform_projected_along_bar", BarUniform{1, {-10, 0, 0}, LoadFrame::Projected}, {}},
        BarLoadCase{"uniform_local_y", BarUniform{1, {0, 6, 0}, LoadFrame::Local},
                    {0, 6, 0, 0, 0, 2, 0, 6, 0, 0, 0, -2}},
        BarLoadCase{"parabolic_constant", BarParabolic{1, {0, 0, -10}, {0, 0, -10}, {0, 0, -10}, LoadFrame::Global},
                    {0, 0, -10, 0, k103, 0, 0, 0, -10, 0, -k103, 0}},
        BarLoadCase{"parabolic_as_linear",
                    BarParabolic{1, {3, 6, 0}, {4.5, 4.5, 0}, {6, 3, 0}, LoadFrame::Local},
                    // BarLinear of (3,6,0) -> (6,3,0) on L = 2
                    {2 * (1.0 + 1.0), 2 * (42 + 9) / 20.0, 0, 0, 0, 4 * (6 / 20.0 + 3 / 30.0), 2 * (0.5 + 2.0),
                     2 * (18 + 21) / 20.0, 0, 0, 0, -4 * (6 / 30.0 + 3 / 20.0)}},
        BarLoadCase{"linear", BarLinear{1, {3, 6, 0}, {6, 3, 0}, LoadFrame::Local},
                    {2 * (1.0 + 1.0), 2 * (42 + 9) / 20.0, 0, 0, 0, 4 * (6 / 20.0 + 3 / 30.0), 2 * (0.5 + 2.0),
                     2 * (18 + 21) / 20.0, 0, 0, 0, -4 * (6 / 30.0 + 3 / 20.0)}},
        BarLoadCase{"concentrated_at_origin", BarConcentrated{1, 0.0, 1, 2, 3, LoadFrame::Local},
                    {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        BarLoadCase{"concentrated_mid_span", BarConcentrated{1, 0.5, 0, 8, 0, LoadFrame::Local},
                    {0, 4, 0, 0, 0, 4, 0, 4, 0, 0, 0, -4}},
        BarLoadCase{"imposed_axial_strain", ImposedStrain{1, 1e-3, 0, 0, 0}, {-11e-3, 0, 0, 0, 0, 0, 11e-3}},
        BarLoadCase{"thermal_equals_strain", Thermal{1, 10, 0, 0}, {-11e-4, 0, 0, 0, 0, 0, 11e-4}},
        BarLoadCase{"self_weight", SelfWeight{0, 0, -9.81},
                    {0, 0, -2500 * 9.81, 0, 2500 * 9.81 * 4 / 12, 0, 0, 0, -2500 * 9.81, 0,
                     -2500 * 9.81 * 4 / 12, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A material without density adds no weight and is not an error. With it the line load is 2500 *
// 0.5 * 9.81 = 12262.5, and each end takes half of it times the length of 3.
TEST(LoadVector, SelfWeightNeedsDensityAndMatchesReference) {
  OneBar none(3.0, test::props(0.5, 1, 1, 1));
  const LoadVector lv0 = none.loads({SelfWeight{0, 0, -9.81}});
  for (double v : lv0.full) EXPECT_EQ(v, 0.0);
  OneBar ob(3.0, test::props(0.5, 1, 1, 1), 2500.0);
  const LoadVector lv = ob.loads({SelfWeight{0, 0, -9.81}});
  EXPECT_NEAR(lv.fixed_end[0][2], -6131.25 * 3.0, 1e-9);
  EXPECT_NEAR(lv.fixed_end[0][8], -6131.25 * 3.0, 1e-9);
}

// The weight of an eccentric member acts on its axis: the nodal loads carry
// its moment about the nodes, as a uniform load of the same intensity does.
TEST(LoadVector, SelfWeightOnOffsetBarBalancesInMoment) {
  // L only serves the expected values here: it must equal the length of (3, 4, 0), which is 5.
  const double L = 5.0, rho = 2500, A = 0.4, g = 9.81;
  OneBar ob(L, test::props(A, 1, 1, 1), rho, {}, {3.0, 4.0, 0.0});
  const Vec3 e{0.2, -0.7, -0.5};
  // Equal offsets at both ends shift the axis parallel to itself, so the member's length stays 5.
  ob.bar().ecc_or = e;
  ob.bar().ecc_ex = e;
  const LoadVector sw = ob.loads({SelfWeight{0, 0, -g}});
  const LoadVector uni = ob.loads({BarUniform{1, {0, 0, -rho * A * g}, LoadFrame::Global}});
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(sw.full[i], uni.full[i], 1e-9 * rho * A * g * L);
  // Independent resultant: W = rho A L g at the member's mid-axis point.
  const double W = rho * A * L * g;
  // The middle of the nodes is (1.5, 2, 0); with the offset the weight acts at (1.7, 1.3, -0.5).
  const Vec3 mid{1.5 + e.x, 2.0 + e.y, 0.0 + e.z};
  const Vec3 p[2] = {{0, 0, 0}, {3, 4, 0}};
  double f[3] = {0, 0, 0}, m[3] = {0, 0, 0};
  // Sums the nodal forces, and their moments about the global origin as nodal moment plus p x F,
  // so that both ends can be compared with one force at `mid`.
  for (int n = 0; n < 2; ++n) {
    const double* v = &sw.full[6 * n];
    for (int c = 0; c < 3; ++c) f[c] += v[c];
    m[0] += v[3] + p[n].y * v[2] - p[n].z * v[1];
    m[1] += v[4] + p[n].z * v[0] - p[n].x * v[2];
    m[2] += v[5] + p[n].x * v[1] - p[n].y * v[0];
  }
  EXPECT_NEAR(f[2], -W, 1e-9 * W);
  // The moment of (0, 0, -W) at mid is (-W * mid.y, W * mid.x, 0). Dropping the offset would give
  // 2.0 and 1.5 as arms instead of 1.3 and 1.7.
  EXPECT_NEAR(m[0], mid.y * -W, 1e-9 * W * L);
  EXPECT_NEAR(m[1], -mid.x * -W, 1e-9 * W * L);
  EXPECT_NEAR(m[2], 0.0, 1e-9 * W * L);
}

// With the extremity moment released, q = 10 on L = 2 gives 5qL/8 = 12.5 and 3qL/8 = 7.5 as forces
// and qL^2/8 = 5 as the origin moment.
TEST(LoadVector, ReleasedBarUniformLoadIsProppedCantilever) {
  // The stiffness cancels out of the released fixed-end forces, so a modulus of 11 and one of 3e10
  // must meet the same absolute tolerance.
  for (double e : {11.0, 3e10}) {
    OneBar ob(2.0, test::props(1, 1, 1, 7));
    ob.b.m.materials[0].e = e;
    ob.bar().releases.rz_ex = true;
    const LoadVector lv = ob.loads({BarUniform{1, {0, 10, 0}, LoadFrame::Local}});
    expect_vec12(lv.fixed_end[0], {0, 12.5, 0, 0, 0, 5, 0, 7.5, 0, 0, 0, 0}, 1e-12);
  }
}

TEST(LoadVector, ShearDislocationDoesNotDependOnPosition) {
  OneBar ob(3.0, test::props(1, 1, 2, 5));
  const LoadVector a = ob.loads({ShearDislocation{1, 0.2, 1e-3, -2e-3}});
  const LoadVector b = ob.loads({ShearDislocation{1, 0.7, 1e-3, -2e-3}});
  EXPECT_EQ(a.fixed_end[0], b.fixed_end[0]);
  EXPECT_NEAR(a.fixed_end[0][1], 12 * 11 * 5 * 1e-3 / 27, 1e-12);
}

// Start and end coincide, so the strained length is zero although the end values differ. The exact
// comparisons also reject a NaN from dividing by that length.
TEST(LoadVector, ImposedStrainLinearOnAPointContributesNothing) {
  OneBar ob;
  const LoadVector lv = ob.loads({ImposedStrainLinear{1, 0.4, 0.4, {1, 1, 1, 1}, {2, 2, 2, 2}}});
  EXPECT_EQ(lv.fixed_end[0], Vec12{});
  for (double v : lv.full) EXPECT_EQ(v, 0.0);
}

// The resultant of the nodal loads equals the resultant of the distributed
// load, whatever the bar's orientation and the load's frame.
TEST(LoadVector, ResultantsOfDistributedLoadsOnAnInclinedBar) {
  const Vec3 to{2.0, -1.0, 2.0};  // L = 3
  // The first argument is not used, since `to` gives the geometry.
  OneBar ob(0, test::props(1, 1, 1, 1), {}, {}, to);
  ob.bar().beta = 0.3;
  const double L = 3.0;
  struct Case {
    Load load;
    Vec3 total;
  };
  // Totals are mean intensity times L = 3: the linear load gives (3 + 9) / 2 * 3 = 18 and the
  // parabola 3 * (1 + 16 + 1) / 6 = 9. A concentrated force enters as it is, without the length.
  const std::vector<Case> cases{
      {BarUniform{1, {1, -2, 4}, LoadFrame::Global}, {3, -6, 12}},
      {BarLinear{1, {0, 0, -3}, {0, 0, -9}, LoadFrame::Global}, {0, 0, -18}},
      {BarParabolic{1, {0, 1, 0}, {0, 4, 0}, {0, 1, 0}, LoadFrame::Global}, {0, L * (1.0 / 6 + 4 * 2.0 / 3 + 1.0 / 6), 0}},
      {BarConcentrated{1, 0.3, 5, 0, -7, LoadFrame::Global}, {5, 0, -7}},
  };
  for (const Case& c : cases) {
    const LoadVector lv = ob.loads({c.load});
    // Entries c and 6 + c are the same force component at the two nodes. Only forces are summed
    // here, not moments.
    EXPECT_NEAR(lv.full[0] + lv.full[6], c.total.x, 1e-12);
    EXPECT_NEAR(lv.full[1] + lv.full[7], c.total.y, 1e-12);
    EXPECT_NEAR(lv.full[2] + lv.full[8], c.total.z, 1e-12);
  }
}

TEST(LoadVector, NodalForceInSupportFrame) {
  OneBar ob;
  ob.b.pin(ob.n1);
  // This support blocks nothing and only turns the node's axes a quarter turn: support x is global
  // +Y and support y is global -X.
  ob.b.support(ob.n2, {false, false, false, false, false, false}).rot_alpha = std::numbers::pi / 2;
  NodalForce nf;
  nf.node = ob.n2;
  nf.fx = 10;
  const test::Structure s = test::assemble(ob.b.m);
  LoadCase lc;
  lc.loads.push_back(nf);
  const LoadVector lv = assemble_load_vector(lc, s.maps, s.elements, s.map, s.transforms).value();
  // full stays in global axes while rhs is in support axes, so the force of 10 along global X
  // appears there as -10 on support y. Equation numbers come from s.map.dofs, because blocked DOFs
  // have none.
  EXPECT_EQ(lv.full[6], 10.0);
  EXPECT_EQ(lv.full[7], 0.0);
  EXPECT_NEAR(lv.rhs[*s.map.dofs[6]], 0.0, 1e-15);
  EXPECT_NEAR(lv.rhs[*s.map.dofs[7]], -10.0, 1e-14);
}

TEST(LoadVector, InactiveDofsUnderPlaneNeverReachTheRightHandSide) {
  Builder b(ModelOption::Plane);
  const Id mat = b.material(1, 0.2), sec = b.section(test::props(1, 0, 0, 1));
  const Id n1 = b.node(0, 0, 0), n2 = b.node(3, 1, 0);
  b.bar(n1, n2, sec, mat);
  const test::Structure s = test::assemble(b.m);
  LoadCase lc;
  lc.loads.push_back(BarUniform{1, {0, 0, -10}, LoadFrame::Global});
  const LoadVector lv = assemble_load_vector(lc, s.maps, s.elements, s.map, s.transforms).value();
  // The load along Z is kept in full, but the plane model has no equation for that direction, nor
  // for the moments about X and Y that go with it.
  EXPECT_NE(lv.full[2], 0.0);
  for (double v : lv.rhs) EXPECT_EQ(v, 0.0);
}

TEST(LoadVector, PrescribedDisplacementFoldsThroughBarStiffness) {
  OneBar ob(2.0, test::props(1, 1, 5, 7));
  // With the extremity fixed, the six free DOFs are those of the origin node.
  ob.b.fix(ob.n2);
  SupportDisp sd;
  sd.node = ob.n2;
  sd.disp[2] = -0.01;
  const test::Structure s = test::assemble(ob.b.m);
  LoadCase lc;
  lc.loads.push_back(sd);
  const LoadVector lv = assemble_load_vector(lc, s.maps, s.elements, s.map, s.transforms).value();
  // Just the component that was set is listed, under its full index 6 * 1 + 2 = 8 and not an
  // equation number, which a blocked DOF lacks.
  ASSERT_EQ(lv.prescribed.size(), 1u);
  EXPECT_EQ(lv.prescribed[0].first, 6u + 2u);
  EXPECT_EQ(lv.prescribed[0].second, -0.01);
  for (double v : lv.full) EXPECT_EQ(v, 0.0);
  // The imposed value moves to the right-hand side as -k(j, 8) * u for each free DOF j. It is no
  // nodal load, so full stays zero.
  const Mat12& k = s.elements[0].k_global;
  for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(lv.rhs[*s.map.dofs[j]], -k[12 * j + 8] * -0.01, 1e-15);
}

// One value per DOF: a DOF prescribed twice in a case takes the last value,
// in the list and in the fold, so every consumer reads the same number.
TEST(LoadVector, DuplicatePrescribedDofTakesTheLastValue) {
  OneBar ob(2.0, test::props(1, 1, 5, 7));
  ob.b.fix(ob.n2);
  const test::Structure s = test::assemble(ob.b.m);
  SupportDisp first, second, other;
  first.node = second.node = other.node = ob.n2;
  first.disp[2] = -0.01;
  second.disp[2] = -0.03;
  other.disp[4] = 0.002;
  LoadCase dup, single;
  // The two values for DOF 8 are separated by another DOF, so the duplicate has to be found
  // without being adjacent.
  dup.loads = {first, other, second};
  single.loads = {other, second};
  const LoadVector a = assemble_load_vector(dup, s.maps, s.elements, s.map, s.transforms).value();
  const LoadVector b = assemble_load_vector(single, s.maps, s.elements, s.map, s.transforms).value();
  ASSERT_EQ(a.prescribed.size(), 2u);
  EXPECT_EQ(a.prescribed[0], (std::pair<std::size_t, double>{8, -0.03}));
  EXPECT_EQ(a.prescribed[1], (std::pair<std::size_t, double>{10, 0.002}));
  // Adding both duplicates into the fold would act like -0.04 instead of -0.03. Exact equality
  // shows that the replaced value leaves no trace, not even rounding.
  EXPECT_EQ(a.rhs, b.rhs);
}

struct TargetCase {
  const char* name;
  Load load;
  const char* text;
};

class UnknownTargets : public ::testing::TestWithParam<TargetCase> {};

// The first load is valid, so the error must come from the second one, and it fails the whole case
// instead of giving a partial vector.
TEST_P(UnknownTargets, BadReferenceNamesTheLoad) {
  OneBar ob;
  const test::Structure s = test::assemble(ob.b.m);
  LoadCase lc;
  lc.loads = {BarUniform{1, {0, 0, 1}, LoadFrame::Global}, GetParam().load};
  const auto r = assemble_load_vector(lc, s.maps, s.elements, s.map, s.transforms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), GetParam().text);
}

// The model has nodes 1 and 2 and bar 1, so none of these ids exists. The wording differs by kind
// of load: imposed strains, dislocations and thermal loads use their own keyword.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnknownTargets,
    ::testing::Values(TargetCase{"nodal", NodalForce{-4}, "bad reference: load node -4"},
                      TargetCase{"support_disp", SupportDisp{9, {}}, "bad reference: load node 9"},
                      TargetCase{"uniform", BarUniform{12}, "bad reference: load bar 12"},
                      TargetCase{"linear", BarLinear{12}, "bad reference: load bar 12"},
                      TargetCase{"parabolic", BarParabolic{12}, "bad reference: load bar 12"},
                      TargetCase{"concentrated", BarConcentrated{12}, "bad reference: load bar 12"},
                      TargetCase{"strain", ImposedStrain{12}, "bad reference: defor bar 12"},
                      TargetCase{"strain_lin", ImposedStrainLinear{12}, "bad reference: defor-lin bar 12"},
                      TargetCase{"strain_para", ImposedStrainParabolic{12}, "bad reference: defor-para bar 12"},
                      TargetCase{"dislocation", Dislocation{12}, "bad reference: dislocation bar 12"},
                      TargetCase{"shear_dislocation", ShearDislocation{12},
                                 "bad reference: shear-dislocation bar 12"},
                      TargetCase{"thermal", Thermal{12}, "bad reference: thermal bar 12"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LoadVector, ImposedDisplacementOnFreeDof) {
  OneBar ob;
  // The id is made to differ from the node's position, so the message must quote the id. The bar's
  // reference has to change with it.
  ob.b.m.nodes[1].id = 7;
  ob.b.m.bars[0].n2 = 7;
  ob.b.support(7, {true, true, false, false, false, false});
  const test::Structure s = test::assemble(ob.b.m);
  SupportDisp sd;
  sd.node = 7;
  // dx is blocked, so imposing zero there is accepted. dz and the next component are both free,
  // and the message names dz, the first of them.
  sd.disp[0] = 0.0;
  sd.disp[2] = 0.01;
  sd.disp[3] = 0.01;
  LoadCase lc;
  lc.loads.push_back(sd);
  const auto r = assemble_load_vector(lc, s.maps, s.elements, s.map, s.transforms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()),
            "unsupported: imposed displacement on a free DOF (node 7, DOF dz); block it with a support");
}

// ------------------------------------------------------------------ imposed deformations

// Simpson's rule of f over [a, b], fine enough to serve as reference.
double simpson(const std::function<double(double)>& f, double a, double b, int n = 2000) {
  const double h = (b - a) / n;
  double s = f(a) + f(b);
  for (int i = 1; i < n; ++i) s += f(a + i * h) * (i % 2 ? 4 : 2);
  return s * h / 3;
}

// A case sets either a distributed field or a concentrated jump or slip; a null field skips the
// integrals.
struct DeformCase {
  const char* name;
  Load load;
  // Strain field (eps_x, kappa_x, kappa_y, kappa_z) along x in [0, L], if distributed.
  std::function<Strain4(double x)> field;
  // Concentrated jumps (gap, twist, theta_y, theta_z) at x, and a transverse slip (vy, vz).
  double at = 0;
  Strain4 jump{};
  std::array<double, 2> slip{};
  // Part of the bar the distributed field covers, relative abscissae.
  double from = 0.0, to = 1.0;
};

class ImposedDeformation : public ::testing::TestWithParam<DeformCase> {};

void check_cantilever_tip(const DeformCase& c, const Props& section);

// On a statically determinate cantilever an imposed deformation produces no
// stress: the tip moves by the integrals of the strain field (kinematics
// alone), which the element reproduces exactly at the nodes, with or without
// shear flexibility (shear areas giving phi of about 8 and 3).
TEST_P(ImposedDeformation, CantileverTipFollowsTheStrainField) {
  for (bool shear : {false, true}) {
    SCOPED_TRACE(shear ? "with shear areas" : "Euler-Bernoulli");
    check_cantilever_tip(GetParam(), shear ? test::props(0.01, 2e-6, 3e-5, 8e-5, 2e-3, 2e-3)
                                           : test::props(0.01, 2e-6, 3e-5, 8e-5));
  }
}

void check_cantilever_tip(const DeformCase& c, const Props& section) {
  // Must stay 4, because the strain fields in the table divide x by 4.0.
  const double L = 4.0;
  Builder b;
  const Id mat = b.material(2e11, 0.3, {}, 1e-5);
  const Id sec = b.section(section);
  const Id n1 = b.node(0, 0, 0), n2 = b.node(L, 0, 0);
  b.bar(n1, n2, sec, mat);
  b.fix(n1);
  LoadCase lc;
  lc.loads.push_back(c.load);
  const test::Structure s = test::assemble(b.m);
  const test::Solution sol = test::solve(s, lc);
  double ex = 0, rx = 0, ry = 0, rz = 0, dy = 0, dz = 0;
  if (c.field) {
    // Integrating just between the segment ends keeps the field's step at those ends out of the
    // sum.
    const double a = c.from * L, e = c.to * L;
    // The index is captured by value because the returned lambda outlives the call that owns it.
    auto comp_of = [&](int i) { return [&, i](double x) { return c.field(x)[i]; }; };
    ex = simpson(comp_of(0), a, e);
    rx = simpson(comp_of(1), a, e);
    // Positive kappa_y turns the tip negatively about y but lifts it towards +z, the strain at x
    // acting over the arm L - x. For a uniform 3e-3 on L = 4, ry = -12e-3 and dz = 3e-3 * 16 / 2 =
    // 24e-3.
    ry = -simpson(comp_of(2), a, e);
    dz = simpson([&](double x) { return c.field(x)[2] * (L - x); }, a, e);
    rz = simpson(comp_of(3), a, e);
    dy = simpson([&](double x) { return c.field(x)[3] * (L - x); }, a, e);
  }
  // A rotation jump tilts everything beyond it. At 0.25 the arm is 3, so theta_z = 3e-3 moves the
  // tip by 9e-3 along y.
  const double arm = L * (1 - c.at);
  ex += c.jump[0];
  rx += c.jump[1];
  ry -= c.jump[2];
  rz += c.jump[3];
  // The slip is that of the origin side over the extremity side: the part
  // beyond the section moves by -slip.
  dz += c.jump[2] * arm - c.slip[1];
  dy += c.jump[3] * arm - c.slip[0];
  const double got[6] = {comp(sol.u_global, s, n2, 0), comp(sol.u_global, s, n2, 1), comp(sol.u_global, s, n2, 2),
                         comp(sol.u_global, s, n2, 3), comp(sol.u_global, s, n2, 4), comp(sol.u_global, s, n2, 5)};
  const double want[6] = {ex, dy, dz, rx, ry, rz};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-11) << "component " << i;
  // Fully restrained, a strain of 1e-3 would give E A eps = 2e6, so 1e-3 is zero to within
  // rounding.
  for (double r : sol.reactions) EXPECT_NEAR(r, 0.0, 1e-3);
}

// The thermal field is alpha times the inputs: 1e-5 * 20 = 2e-4 axially, while the gradients 10
// and -5 give curvatures of opposite sign, -1e-4 about z and 5e-5 about y.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ImposedDeformation,
    ::testing::Values(
        DeformCase{"uniform_strain", ImposedStrain{1, 1e-3, 2e-3, 3e-3, -1e-3},
                   [](double) { return Strain4{1e-3, 2e-3, 3e-3, -1e-3}; }},
        DeformCase{"thermal_gradients", Thermal{1, 20, 10, -5},
                   // hotter +y and colder +z faces: convex towards +y and -z
                   [](double) { return Strain4{2e-4, 0, 5e-5, -1e-4}; }},
        DeformCase{"linear_segment",
                   ImposedStrainLinear{1, 0.25, 0.75, {0, 1e-3, 0, 0}, {2e-3, 0, -1e-3, 2e-3}},
                   [](double x) {
                     const double xi = x / 4.0;
                     if (xi < 0.25 || xi > 0.75) return Strain4{};
                     const double t = (xi - 0.25) / 0.5;
                     return Strain4{2e-3 * t, 1e-3 * (1 - t), -1e-3 * t, 2e-3 * t};
                   },
                   0.0, {}, {}, 0.25, 0.75},
        DeformCase{"parabolic",
                   ImposedStrainParabolic{1, {1e-3, 0, 0, 1e-3}, {0, 2e-3, 1e-3, 3e-3}, {2e-3, 0, -1e-3, 0}},
                   [](double x) {
                     const double xi = x / 4.0;
                     // Quadratic shape functions for the origin, middle and extremity values: each
                     // is 1 at its own point and 0 at the other two.
                     const double a = (1 - xi) * (1 - 2 * xi), m = 4 * xi * (1 - xi), b = xi * (2 * xi - 1);
                     return Strain4{1e-3 * a + 2e-3 * b, 2e-3 * m, 1e-3 * m - 1e-3 * b, 1e-3 * a + 3e-3 * m};
                   }},
        DeformCase{"dislocation", Dislocation{1, 0.25, {1e-3, 2e-3, -1e-3, 3e-3}}, nullptr, 0.25,
                   {1e-3, 2e-3, -1e-3, 3e-3}},
        DeformCase{"shear_dislocation", ShearDislocation{1, 0.3, 1e-3, -2e-3}, nullptr, 0.3, {}, {1e-3, -2e-3}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavo
