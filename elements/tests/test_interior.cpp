#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "tavo/elements/interior.hpp"

namespace tavo {
namespace {

Props station(double sx, double iy, double iz, std::optional<double> sy = {}, std::optional<double> sz = {}) {
  Props p;
  p.sx = sx;
  p.ix = 0.5 * (iy + iz);
  p.iy = iy;
  p.iz = iz;
  p.sy = sy;
  p.sz = sz;
  return p;
}

InteriorBar both_planes(const SectionKind& kind, double e, double g, double rho, double length) {
  InteriorBar b;
  b.kind = &kind;
  b.length = length;
  b.e = e;
  b.g = g;
  b.rho = rho;
  const Props mid = section_props_at(kind, 0.5);
  b.phi_y = shear_flexibility_ratio(e, g, mid.iz, mid.sy, length);
  b.phi_z = shear_flexibility_ratio(e, g, mid.iy, mid.sz, length);
  b.plane_y = b.plane_z = true;
  return b;
}

double max_abs(const Mat12& m) {
  double r = 0;
  for (double v : m) r = std::max(r, std::fabs(v));
  return r;
}

// A constant slender section's end field is the cubic: its mass is the
// consistent one of the deflection and the rotary inertia of the cubic's
// slope, rho I / (30 L) [36, 3L, -36, 3L; 3L, 4L^2, -3L, -L^2; ...], not the
// end rotations' linear turn.
TEST(InteriorModes, TheMassOfASlenderEndFieldTurnsWithItsSlope) {
  const double rho = 7850, l = 3.0;
  const SectionKind kind = SectionConstant{station(2e-2, 3e-6, 5e-6)};
  const InteriorBar bar = both_planes(kind, 2.1e11, 8e10, rho, l);
  const InteriorPart part = interior_mass(bar);
  ASSERT_TRUE(part.ends);
  Mat12 want{};
  add_consistent_mass_plane(want, kPlaneY, rho * 2e-2, l, 1.0);
  add_consistent_mass_plane(want, kPlaneZ, rho * 2e-2, l, -1.0);
  for (const bool y : {true, false}) {
    const double c = rho * (y ? 5e-6 : 3e-6) / (30.0 * l);
    const Mat4 rotary{36 * c,      3 * l * c,     -36 * c,     3 * l * c,   3 * l * c, 4 * l * l * c,
                      -3 * l * c,  -l * l * c,    -36 * c,     -3 * l * c,  36 * c,    -3 * l * c,
                      3 * l * c,   -l * l * c,    -3 * l * c,  4 * l * l * c};
    add_plane(want, rotary, y);
  }
  const Mat12 got = with_member_planes(Mat12{}, bar, part);
  for (int i = 0; i < 144; ++i) EXPECT_NEAR(got[i], want[i], 1e-13 * max_abs(want)) << i;
}

// A varying section whose stations are equal has the constant section's end
// field, found from its flexibilities integrated along it: the geometric
// stiffness and the mass over it are those of the constant section's (the
// cubic and its shear sway), with and without shear areas, whatever the law.
TEST(InteriorModes, EqualStationsGiveTheConstantSectionsEndField) {
  const double e = 3e10, g = 1.25e10, rho = 2500, l = 9.0;
  AxialForceField n;
  n.varies = true;
  n.moments = {-2.0e6, -0.9e6, -0.55e6, -0.4e6, -0.3e6};  // a compression varying along the bar
  for (const bool shear : {false, true}) {
    const Props p = station(0.8, 0.04, 0.1, shear ? std::optional<double>(0.6) : std::nullopt,
                            shear ? std::optional<double>(0.5) : std::nullopt);
    const SectionKind constant = SectionConstant{p};
    const InteriorBar plain = both_planes(constant, e, g, rho, l);
    Mat12 kg_want = element_geometric_stiffness(n, l, plain.phi_y, plain.phi_z);
    const Mat12 m_want = with_member_planes(Mat12{}, plain, interior_mass(plain));
    const SectionKind kinds[3] = {SectionVarLin{p, p, U'y'}, SectionVarLin{p, p, U'z'}, SectionVarPara{p, p, p}};
    for (const SectionKind& k : kinds) {
      const InteriorBar bar = both_planes(k, e, g, rho, l);
      ASSERT_TRUE(bar.varying());
      const InteriorPart kg = interior_geometric(bar, n);
      ASSERT_TRUE(kg.ends);
      const Mat12 kg_got = with_member_planes(Mat12{}, bar, kg);
      for (int i = 0; i < 144; ++i) EXPECT_NEAR(kg_got[i], kg_want[i], 1e-11 * max_abs(kg_want)) << shear << i;
      const Mat12 m_got = with_member_planes(Mat12{}, bar, interior_mass(bar));
      for (int i = 0; i < 144; ++i) EXPECT_NEAR(m_got[i], m_want[i], 1e-11 * max_abs(m_want)) << shear << i;
    }
  }
}

// The interior modes of each plane, with and without a shear area and along
// a varying section: as many as the plane says, each vanishing at both ends
// and bringing mass and stiffness of its own.
TEST(InteriorModes, ModesVanishAtTheEndsAndCarryMassAndStiffness) {
  const Props a = station(0.8, 0.04, 0.1, 0.6, 0.5), b = station(0.5, 0.02, 0.03, 0.4, 0.3);
  const SectionKind kinds[2] = {SectionConstant{a}, SectionVarPara{a, b, a}};
  for (const SectionKind& k : kinds) {
    InteriorBar bar = both_planes(k, 3e10, 1.25e10, 2500, 9.0);
    bar.phi_z = 0.0;  // plane z slender
    const std::size_t n = bar.count();
    EXPECT_EQ(bar.plane_count(true), bar.varying() ? 2 * kInteriorVaryingModes : 2 * kInteriorShearModes);
    EXPECT_EQ(bar.plane_count(false), bar.varying() ? kInteriorVaryingModes : kInteriorModes);
    EXPECT_EQ(n, bar.plane_count(true) + bar.plane_count(false));
    std::vector<double> w(n), kappa(n);
    for (const double xi : {0.0, 1.0}) {
      interior_values(bar, xi, w, kappa);
      for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(w[j], 0.0, 1e-14) << j;
    }
    const InteriorPart m = interior_mass(bar), kk = interior_stiffness(bar);
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_GT(m.own[j * n + j], 0.0) << j;
      EXPECT_GT(kk.own[j * n + j], 0.0) << j;
    }
  }
}

}  // namespace
}  // namespace tavo
