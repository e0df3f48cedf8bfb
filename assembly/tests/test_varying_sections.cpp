// Varying sections through the whole chain: stiffness, imposed deformations
// and self weight integrated along the bar.
#include <cmath>
#include <functional>

#include "fixture.hpp"

namespace tavo {
namespace {

using test::Builder;
using test::comp;

double simpson(const std::function<double(double)>& f, double a, double b, int n = 4000) {
  const double h = (b - a) / n;
  double s = f(a) + f(b);
  for (int i = 1; i < n; ++i) s += f(a + i * h) * (i % 2 ? 4 : 2);
  return s * h / 3;
}

// A tapered cantilever (height varying linearly, so the inertia as a cube)
// under a tip load deflects by P int (L - x)^2 / (E I(x)) dx.
TEST(TaperedCantilever, TipDeflectionMatchesVirtualWork) {
  const double E = 3.2e10, L = 9.0, P = 5e4;
  const Props root = test::props(0.9, 0.02, 0.05, 0.6), tip = test::props(0.4, 0.01, 0.02, 0.06);
  Builder b(ModelOption::Plane);
  const Id mat = b.material(E, 0.2);
  const Id sec = b.section(SectionVarLin{root, tip, 'y'});
  const Id n1 = b.node(0, 0, 0), n2 = b.node(L, 0, 0);
  b.bar(n1, n2, sec, mat);
  b.fix(n1);
  NodalForce nf;
  nf.node = n2;
  nf.fy = -P;
  LoadCase lc;
  lc.loads.push_back(nf);
  const test::Structure s = test::assemble(b.m);
  const test::Solution sol = test::solve(s, lc);
  const double c0 = std::cbrt(0.6), c1 = std::cbrt(0.06);
  auto iz = [&](double x) {
    const double c = c0 + (c1 - c0) * x / L;
    return c * c * c;
  };
  const double expect = -P * simpson([&](double x) { return (L - x) * (L - x) / (E * iz(x)); }, 0, L);
  EXPECT_NEAR(comp(sol.u_global, s, n2, 1), expect, 1e-6 * std::fabs(expect));
  const double rot = -P * simpson([&](double x) { return (L - x) / (E * iz(x)); }, 0, L);
  EXPECT_NEAR(comp(sol.u_global, s, n2, 5), rot, 1e-6 * std::fabs(rot));
}

// On a varying section of constant stiffness the 8-point integration of an
// imposed deformation is exact at the cantilever tip, as the closed forms are.
TEST(VaryingSection, ImposedDeformationMatchesConstantSection) {
  const double L = 4.0;
  const Props p = test::props(0.01, 2e-6, 3e-5, 8e-5);
  const std::vector<Load> loads{ImposedStrain{1, 1e-3, 2e-3, 3e-3, -1e-3}, Thermal{1, 20, 10, -5},
                                ImposedStrainLinear{1, 0.2, 0.7, {0, 1e-3, 0, 0}, {2e-3, 0, -1e-3, 2e-3}},
                                ImposedStrainParabolic{1, {1e-3, 0, 0, 1e-3}, {0, 2e-3, 1e-3, 3e-3}, {2e-3, 0, -1e-3, 0}},
                                Dislocation{1, 0.3, {1e-3, 2e-3, -1e-3, 3e-3}}, ShearDislocation{1, 0.6, 1e-3, -2e-3}};
  for (const Load& load : loads) {
    std::vector<double> tips[2];
    for (int variant = 0; variant < 2; ++variant) {
      Builder b;
      const Id mat = b.material(2e11, 0.3, {}, 1e-5);
      const Id sec = variant == 0 ? b.section(p) : b.section(SectionVarPara{p, p, p});
      const Id n1 = b.node(0, 0, 0), n2 = b.node(L, 0, 0);
      b.bar(n1, n2, sec, mat);
      b.fix(n1);
      LoadCase lc;
      lc.loads.push_back(load);
      const test::Structure s = test::assemble(b.m);
      const test::Solution sol = test::solve(s, lc);
      for (int c = 0; c < 6; ++c) tips[variant].push_back(comp(sol.u_global, s, n2, c));
    }
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(tips[1][c], tips[0][c], 1e-12) << load.index() << " " << c;
  }
}

// The weight of a varying bar follows its area: linear for a linear section;
// for a parabolic one the reciprocal of the parabola through the stations'
// reciprocals, here 1 / (1 + 4 xi (1 - xi)) of the ends' area, whose
// integral is ln(1 + sqrt 2) / sqrt 2 (the parabola through the stations'
// areas would give 2/3).
TEST(VaryingSection, SelfWeightTotals) {
  const double L = 6.0, rho = 2500, g = 9.81;
  const Props a0 = test::props(0.8, 1, 1, 1), a1 = test::props(0.6, 1, 1, 1);
  const Props end = test::props(1.0, 1, 1, 1), mid = test::props(0.5, 1, 1, 1);
  const SectionKind kinds[2] = {SectionVarLin{a0, a1, 'y'}, SectionVarPara{end, mid, end}};
  const double totals[2] = {rho * g * L * (0.8 + 0.6) / 2,
                            rho * g * L * std::log(1.0 + std::sqrt(2.0)) / std::sqrt(2.0)};
  for (int k = 0; k < 2; ++k) {
    Builder b;
    const Id mat = b.material(3e10, 0.2, rho);
    const Id sec = b.section(kinds[k]);
    b.bar(b.node(0, 0, 0), b.node(0.6 * L, 0, 0.8 * L), sec, mat);
    const test::Structure s = test::assemble(b.m);
    LoadCase lc;
    lc.loads.push_back(SelfWeight{0, 0, -g});
    const LoadVector lv = assemble_load_vector(lc, s.maps, s.elements, s.map, s.transforms).value();
    EXPECT_NEAR(lv.full[2] + lv.full[8], -totals[k], 1e-9 * totals[k]);
    EXPECT_NEAR(lv.full[0] + lv.full[6], 0.0, 1e-9 * totals[k]);
  }
}

}  // namespace
}  // namespace tavo
