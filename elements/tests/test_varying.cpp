#include <gtest/gtest.h>

#include <cmath>
#include <utility>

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

// A rigidity varying linearly, P0 (1 + a xi), or as the cube of a linear
// height, P0 (1 + b xi)^3: the integrals over the bar of xi^k / (1 + a xi)
// and xi^k / (1 + b xi)^3, k = 0, 1, 2, in their log forms (u = 1 + a xi),
// evaluated in extended precision against their cancellation.
std::array<double, 3> linear_moments(long double a) {
  const long double l = std::log1p(a);
  return {static_cast<double>(l / a), static_cast<double>((a - l) / (a * a)),
          static_cast<double>((a * a / 2 - a + l) / (a * a * a))};
}
std::array<double, 3> cubic_moments(long double b) {
  const long double c = 1 + b, h = (1 - 1 / (c * c)) / 2, r = 1 - 1 / c;
  return {static_cast<double>(h / b), static_cast<double>((r - h) / (b * b)),
          static_cast<double>((std::log(c) - 2 * r + h) / (b * b * b))};
}

// Tapers from mild to a hundred-fold, growing and shrinking along the bar:
// the flexibilities (the end rotations of the simply supported bar, the
// axial and torsional ones, and the shear terms) against the log forms, to
// rounding. One 8-point rule over the bar missed the twenty-fold linear
// taper's f11 by 2e-3.
TEST(VaryingSection, TaperedFlexibilitiesMatchTheirLogForms) {
  const double E = 3e10, G = 1.25e10, L = 7.0;
  for (const double ratio : {1.5, 5.0, 20.0, 100.0, 1 / 1.5, 1 / 20.0, 1 / 100.0}) {
    // iy linear (height along y: iz the cube), sx, ix and the shear areas linear.
    const Props o = station(0.8, 0.05, 0.09, 0.4, 0.5, 0.3);
    const Props e = station(0.8 * ratio, 0.05 * ratio, 0.09 * ratio, 0.4 * ratio, 0.5 * ratio, 0.3 * ratio);
    const VaryingFlexibility f = varying_section_flexibility(SectionVarLin{o, e, 'y'}, E, G, L);
    const auto lin = linear_moments(ratio - 1.0L), cub = cubic_moments(std::cbrt(static_cast<long double>(ratio)) - 1);
    const auto bending = [&](const std::array<double, 3>& k, double ei, double gas) {
      const double sh = lin[0] / (gas * L);  // int 1 / (G As L) over the bar
      return PlaneFlexibility{L / ei * (k[0] - 2 * k[1] + k[2]) + sh, -L / ei * (k[1] - k[2]) + sh,
                              L / ei * k[2] + sh};
    };
    const PlaneFlexibility y = bending(cub, E * 0.4, G * 0.5), z = bending(lin, E * 0.09, G * 0.3);
    const std::pair<double, double> pairs[] = {
        {f.axial, L / (E * 0.8) * lin[0]}, {f.torsion, L / (G * 0.05) * lin[0]},
        {f.y.f11, y.f11}, {f.y.f12, y.f12}, {f.y.f22, y.f22},
        {f.z.f11, z.f11}, {f.z.f12, z.f12}, {f.z.f22, z.f22}};
    for (const auto& [got, want] : pairs) EXPECT_NEAR(got, want, 1e-14 * std::fabs(want)) << ratio;
    EXPECT_LT(f.y.f12, 0.0);  // moments at the two ends turn the ends against each other
  }
}

// Where a rigidity vanishes at an end of the bar or changes sign inside it
// (validation lets an inactive DOF's rigidity do so), the rule still ends,
// with its points inside the stretch and weights summing to its length; read
// backwards, the weights are negated.
TEST(VaryingSection, IntegrationEndsWhateverTheRigidities) {
  const SectionKind kinds[] = {
      SectionVarLin{station(0.8, 0.0, 0.09, 0.4), station(0.4, 0.05, 0.02, 0.05), 'y'},   // ix zero at the origin
      SectionVarLin{station(0.8, -0.05, 0.09, 0.4), station(0.4, 0.05, 0.0, 0.05), 'z'},  // ix through zero, iy zero at the end
      SectionVarLin{station(0.8, 0.05, 0.09, 0.4), station(0.8, 0.05, 0.09, 0.4), 'y'},   // no taper: one panel
      SectionVarPara{station(0.8, 0.05, 0.09, 0.4), station(0.1, 0.01, 0.01, 0.05), station(0.9, 0.06, 0.1, 0.5)}};
  const std::size_t most[] = {2000, 2000, 8, 8};
  for (std::size_t k = 0; k < 4; ++k) {
    for (const auto& [a, b] : {std::pair{0.0, 1.0}, std::pair{0.2, 0.7}, std::pair{0.7, 0.2}}) {
      std::size_t n = 0;
      double sum = 0.0, last = std::min(a, b);
      integrate_along(kinds[k], a, b, [&](double xi, double w) {
        EXPECT_GE(xi, last);
        EXPECT_LE(xi, std::max(a, b));
        EXPECT_EQ(w > 0.0, b > a);
        last = xi;
        sum += w;
        ++n;
      });
      EXPECT_NEAR(sum, b - a, 1e-14) << k;
      EXPECT_LE(n, most[k]) << k;
    }
  }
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
