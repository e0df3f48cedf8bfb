// Section properties along variable bars, CONTRG weights along a bar and
// load-free copies.
#include <gtest/gtest.h>

#include <cmath>

#include "tavo/model/queries.hpp"
#include "tavo/model/validate.hpp"

namespace tavo {
namespace {

Props props(double sx, double ix, double iy, double iz) {
  Props p;
  p.sx = sx, p.ix = ix, p.iy = iy, p.iz = iz;
  return p;
}

TEST(PropsAt, ConstantSectionIsReturnedWhole) {
  Props p = props(1, 2, 3, 4);
  p.sy = 0.5, p.ipol = 6, p.exty = -0.1, p.extz = 0.2, p.vy = 0.7;
  Props q = props_at(SectionConstant{p}, 0.37);
  EXPECT_EQ(q.sx, 1);
  EXPECT_EQ(q.sy, 0.5);
  EXPECT_EQ(q.ipol, 6.0);
  EXPECT_EQ(q.exty, -0.1);
  EXPECT_EQ(q.extz, 0.2);
  EXPECT_EQ(q.vy, 0.7);
}

TEST(PropsAt, LinearHaunchCubesTheHeightInertia) {
  // Rectangle b x h with h going from 2 to 4 (axis z: height along local z,
  // so iy ~ h^3): at mid-span h = 3, so iy = b h^3 / 12 with b = 1.2.
  const double b = 1.2;
  auto rect = [&](double h) {
    Props p = props(b * h, 1, b * h * h * h / 12, h * b * b * b / 12);
    p.ipol = 1;
    p.sy = b * h * 5 / 6;
    return p;
  };
  for (char32_t axis : {U'z', U'Z'}) {
    Props mid = props_at(SectionVarLin{rect(2), rect(4), axis}, 0.5);
    EXPECT_NEAR(mid.iy, b * 27 / 12, 1e-12);
    EXPECT_NEAR(mid.iz, (rect(2).iz + rect(4).iz) / 2, 1e-12);  // the width does not change: linear
    EXPECT_NEAR(mid.sx, b * 3, 1e-12);
    ASSERT_TRUE(mid.sy.has_value());
    EXPECT_NEAR(*mid.sy, b * 3 * 5 / 6, 1e-12);
    // The polar inertia of the mass varies linearly, as the given values
    // say (1 at both ends): no cube of the height.
    ASSERT_TRUE(mid.ipol.has_value());
    EXPECT_DOUBLE_EQ(*mid.ipol, 1.0);
  }
  // The lead's example: iy 8 -> 64 gives 27 at mid-span.
  Props y = props_at(SectionVarLin{props(1, 1, 8, 8), props(1, 1, 64, 64), U'z'}, 0.5);
  EXPECT_NEAR(y.iy, 27, 1e-12);
  EXPECT_DOUBLE_EQ(y.iz, 36);
  // Axis y (and any other character): iz follows the cube, iy is linear.
  for (char32_t axis : {U'y', U'x'}) {
    Props p = props_at(SectionVarLin{props(1, 1, 8, 8), props(1, 1, 64, 64), axis}, 0.5);
    EXPECT_DOUBLE_EQ(p.iy, 36);
    EXPECT_NEAR(p.iz, 27, 1e-12);
  }
}

TEST(PropsAt, LinearShearAreaNeedsBothEnds) {
  Props o = props(1, 1, 1, 1), e = props(2, 2, 2, 2);
  o.sy = 0.8;
  o.sz = 0.7, e.sz = 1.7;
  Props p = props_at(SectionVarLin{o, e, U'y'}, 0.25);
  EXPECT_FALSE(p.sy.has_value());
  ASSERT_TRUE(p.sz.has_value());
  EXPECT_DOUBLE_EQ(*p.sz, 0.95);
}

TEST(PropsAt, ParabolicFlexibilityThroughTheThreeStations) {
  Props o = props(2, 3, 5, 7), mi = props(1, 1.5, 2.5, 3.5), e = props(4, 6, 10, 14);
  o.sy = 1, mi.sy = 2, e.sy = 4;
  mi.sz = 1;  // absent at the ends: absent everywhere
  o.ipol = 2, mi.ipol = 1, e.ipol = 4;
  const SectionVarPara v{o, mi, e};
  const Props* st[3] = {&o, &mi, &e};
  const double xs[3] = {0, 0.5, 1};
  for (int k = 0; k < 3; ++k) {
    Props p = props_at(v, xs[k]);
    EXPECT_NEAR(p.sx, st[k]->sx, 1e-12);
    EXPECT_NEAR(p.iz, st[k]->iz, 1e-12);
    EXPECT_NEAR(*p.sy, *st[k]->sy, 1e-12);
    EXPECT_FALSE(p.sz.has_value());
    ASSERT_TRUE(p.ipol.has_value());
    EXPECT_NEAR(*p.ipol, *st[k]->ipol, 1e-12);
  }
  // Between stations: the reciprocal is the Lagrange parabola of the
  // reciprocals, e.g. 1/iy(0.25) = 0.375/5 + 0.75/2.5 - 0.125/10.
  const double x = 0.25;
  const double l0 = (1 - x) * (1 - 2 * x), lm = 4 * x * (1 - x), l1 = x * (2 * x - 1);
  EXPECT_NEAR(1 / props_at(v, x).iy, l0 / 5 + lm / 2.5 + l1 / 10, 1e-14);
  EXPECT_NEAR(1 / *props_at(v, x).ipol, l0 / 2 + lm / 1 + l1 / 4, 1e-14);
  // Equal stations stay constant.
  Props c = props_at(SectionVarPara{o, o, o}, 0.61803);
  EXPECT_NEAR(c.ix, 3, 1e-13);
}

TEST(ContrgCoeffsAt, ClampsToTheBar) {
  ContrgStation a{1, 2, 3, 4, 5, 6, 7}, m{2, 2, 2, 2, 2, 2, 2}, b{3, 2, 1, 0, -1, -2, 10};
  EXPECT_EQ(contrg_coeffs_at(ContrgCte{a}, 5.0), a);
  EXPECT_EQ(contrg_coeffs_at(ContrgLin{a, b}, 1.5), b);
  EXPECT_EQ(contrg_coeffs_at(ContrgLin{a, b}, -3), a);
  EXPECT_DOUBLE_EQ(contrg_coeffs_at(ContrgLin{a, b}, 0.5)[6], 8.5);
  EXPECT_EQ(contrg_coeffs_at(ContrgPara{a, m, b}, -1), a);
  EXPECT_EQ(contrg_coeffs_at(ContrgPara{a, m, b}, 0.5), m);
  EXPECT_EQ(contrg_coeffs_at(ContrgPara{a, m, b}, 1), b);
  // 7th weight: parabola through 7, 2, 10 at x = 0.25: 7*0.375 + 2*0.75 - 10*0.125.
  EXPECT_DOUBLE_EQ(contrg_coeffs_at(ContrgPara{a, m, b}, 0.25)[6], 2.875);
  EXPECT_TRUE(std::isnan(contrg_coeffs_at(ContrgLin{a, b}, std::nan(""))[0]));
}

TEST(CloneWithoutLoads, KeepsEveryStructuralRecord) {
  Model m;
  m.option = ModelOption::Grill;
  m.nodes = {{10, {0, 0, 0}}, {20, {4, 0, 0}}};
  m.sections = {{5, "pile", SectionConstant{props(1, 1, 1, 1)}}};
  m.materials = {{3, "C30", 3e10, 0.2, 2500.0, 9.81, 1e-5}};
  Bar b;
  b.id = 8, b.n1 = 10, b.n2 = 20, b.section = 5, b.material = 3;
  b.soil_zones = {{{0, 0, 1e6, 0}, 4}};
  m.bars = {b};
  m.supports = {{10, {false, false, true, true, true, false}, SupportRigid{}, 0.25}};
  m.load_cases = {{1, "a", {SelfWeight{0, 0, -9.81}}}, {2, {}, {}}, {3, {}, {}}};
  Model c = clone_without_loads(m);
  EXPECT_TRUE(c.load_cases.empty());
  EXPECT_EQ(c.option, ModelOption::Grill);
  ASSERT_EQ(c.bars.size(), 1u);
  EXPECT_EQ(c.bars[0].soil_zones.size(), 1u);
  EXPECT_EQ(c.sections[0].name, "pile");
  EXPECT_EQ(c.materials[0].name, "C30");
  EXPECT_EQ(c.supports[0].rot_alpha, 0.25);
  auto a = validate_model(m), z = validate_model(c);
  ASSERT_TRUE(a.ok() && z.ok());
  EXPECT_EQ(*a->nodes.find(20), *z->nodes.find(20));
  EXPECT_EQ(*a->bars.find(8), *z->bars.find(8));
}

}  // namespace
}  // namespace tavo
