#include <gtest/gtest.h>

#include <cmath>

#include "tavo/elements/bar.hpp"

namespace tavo {
namespace {

Props station(double sx, double ix, double iy, double iz, std::optional<double> sy = {},
              std::optional<double> sz = {}) {
  Props p;
  p.sx = sx;
  p.ix = ix;
  p.iy = iy;
  p.iz = iz;
  p.sy = sy;
  p.sz = sz;
  return p;
}

double max_abs(const Mat12& m) {
  double r = 0;
  for (double v : m) r = std::max(r, std::fabs(v));
  return r;
}

// Stations that do not vary reproduce the constant-section matrix: the
// flexibility integrands are then polynomials the 8-point rule integrates
// exactly.
TEST(VaryingSection, EqualStationsGiveTheConstantMatrix) {
  for (bool shear : {false, true}) {
    const Props p = station(2, 3, 5, 7, shear ? std::optional<double>(0.5) : std::nullopt,
                            shear ? std::optional<double>(0.25) : std::nullopt);
    const Mat12 ref = element_local_stiffness(p, 11, 13, 2);
    const SectionKind kinds[3] = {SectionVarLin{p, p, 'y'}, SectionVarLin{p, p, 'Z'}, SectionVarPara{p, p, p}};
    for (const SectionKind& k : kinds) {
      const Mat12 v = varying_section_stiffness(k, 11, 13, 2);
      for (int i = 0; i < 144; ++i) EXPECT_NEAR(v[i], ref[i], 1e-12 * max_abs(ref)) << i;
    }
  }
}

// A parabolic section varies as the reciprocal of a parabola, so every
// flexibility integrand is a polynomial: axial E / (L (1/A0 + 4/Am + 1/A1) / 6)
// and the cantilever tip flexibility L^3 / E * int (1 - xi)^2 / I.
TEST(VaryingSection, ParabolicSectionFlexibilitiesAreExact) {
  const double E = 3e10, G = 1.25e10, L = 7.0;
  const SectionKind k = SectionVarPara{station(0.8, 0.05, 0.09, 0.4), station(0.5, 0.03, 0.05, 0.15),
                                       station(0.9, 0.06, 0.1, 0.5)};
  const Mat12 s = varying_section_stiffness(k, E, G, L);
  EXPECT_NEAR(s[0], E / (L * (1 / 0.8 + 4 / 0.5 + 1 / 0.9) / 6), 1e-9 * s[0]);
  EXPECT_NEAR(s[12 * 3 + 3], G / (L * (1 / 0.05 + 4 / 0.03 + 1 / 0.06) / 6), 1e-9 * s[12 * 3 + 3]);
  // Tip flexibility in plane y from the stiffness of the clamped-free bar:
  // invert the extremity block (dy, rz) of the local matrix.
  const double a = s[12 * 7 + 7], b = s[12 * 7 + 11], d = s[12 * 11 + 11];
  const double tip = d / (a * d - b * b);
  // int_0^1 (1 - xi)^2 q(xi) d xi with q the parabola through 1/Iz at 0, 1/2, 1.
  const double q0 = 1 / 0.4, qm = 1 / 0.15, q1 = 1 / 0.5;
  auto q = [&](double x) { return q0 * (1 - x) * (1 - 2 * x) + qm * 4 * x * (1 - x) + q1 * x * (2 * x - 1); };
  double integral = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const double x = (i + 0.5) / n;
    integral += (1 - x) * (1 - x) * q(x) / n;
  }
  EXPECT_NEAR(tip, L * L * L / E * integral, 1e-6 * tip);
}

TEST(VaryingSection, RigidModesCarryNoForce) {
  const double L = 5.0;
  const SectionKind kinds[2] = {
      SectionVarLin{station(0.8, 0.05, 0.09, 0.4, 0.3, 0.2), station(0.4, 0.01, 0.02, 0.05, 0.1, 0.1), 'z'},
      SectionVarPara{station(0.8, 0.05, 0.09, 0.4), station(0.5, 0.03, 0.05, 0.15), station(0.9, 0.06, 0.1, 0.5)}};
  for (const SectionKind& k : kinds) {
    const Mat12 s = varying_section_stiffness(k, 3e10, 1.2e10, L);
    std::array<Vec12, 6> modes{};
    for (int c = 0; c < 3; ++c) modes[c][c] = modes[c][6 + c] = 1.0;
    modes[3][3] = modes[3][9] = 1.0;                          // twist
    modes[4][4] = modes[4][10] = 1.0, modes[4][8] = -L;        // about ey: dz = -x theta
    modes[5][5] = modes[5][11] = 1.0, modes[5][7] = L;         // about ez: dy = x theta
    for (const Vec12& m : modes) {
      const Vec12 f = mat12_mul_vec(s, m);
      for (double v : f) EXPECT_NEAR(v, 0.0, 1e-12 * max_abs(s) * L);
    }
  }
}

}  // namespace
}  // namespace tavo
