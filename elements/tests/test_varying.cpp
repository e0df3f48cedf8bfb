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


// Stations that do not vary give the constant section's consistent mass:
// the integrands are then polynomials the 8-point rule integrates exactly.
TEST(VaryingSection, EqualStationsGiveTheConstantMass) {
  const Props p = station(2, 3, 5, 7);
  const Mat12 ref = element_mass_matrix(2500, p.sx, 0.0, p.iy, p.iz, 3);
  const SectionKind kinds[3] = {SectionVarLin{p, p, 'y'}, SectionVarLin{p, p, 'Z'}, SectionVarPara{p, p, p}};
  for (const SectionKind& k : kinds) {
    const Mat12 v = varying_section_mass(k, 2500, 3);
    for (int i = 0; i < 144; ++i) EXPECT_NEAR(v[i], ref[i], 1e-14 * max_abs(ref)) << i;
  }
}

// int_0^1 xi^k / q(xi), k = 0, 1, 2, for q = c2 xi^2 + c1 xi + c0 without a
// root on [0, 1]: the arctangent form when its roots are complex, the log
// form when they are real, then ln q and the division by q for the higher
// moments.
std::array<long double, 3> reciprocal_moments(long double c0, long double c1, long double c2) {
  const long double d = c1 * c1 - 4 * c2 * c0;
  long double m0;
  if (d < 0) {
    const long double s = std::sqrt(-d);
    m0 = 2 / s * (std::atan((2 * c2 + c1) / s) - std::atan(c1 / s));
  } else {
    const long double s = std::sqrt(d);
    m0 = std::log(std::fabs((2 * c2 + c1 - s) * (c1 + s) / ((2 * c2 + c1 + s) * (c1 - s)))) / s;
  }
  const long double m1 = (std::log((c2 + c1 + c0) / c0) - c1 * m0) / (2 * c2);
  return {m0, m1, (1 - c1 * m1 - c0 * m0) / c2};
}
// The same for the reciprocal parabola through the stations a, m, e.
std::array<long double, 3> parabolic_moments(long double a, long double m, long double e) {
  const long double ra = 1 / a, rm = 1 / m, re = 1 / e;
  return reciprocal_moments(ra, 4 * rm - 3 * ra - re, 2 * (ra + re) - 4 * rm);
}
// int_0^1 xi^k p(xi) for p linear from a to e (k = 0, 1, 2), and int_0^1 of
// the cube of a linear height.
std::array<long double, 3> linear_moments_of(long double a, long double e) {
  return {a + (e - a) / 2, a / 2 + (e - a) / 3, a / 3 + (e - a) / 4};
}
long double cubic_mean(long double a, long double e) {
  const long double h0 = std::cbrt(a), h1 = std::cbrt(e);
  return (h1 * h1 * h1 * h1 - h0 * h0 * h0 * h0) / (4 * (h1 - h0));
}

// The mass of a varying section moving as a rigid body is that of its own
// area and inertias along the bar, to rounding: rho L int A in translation,
// rho L int (A x^2 + I) turning about the origin, rho L int (Iy + Iz) in
// twist, and the product of a translation with that turn, rho L^2 int A xi,
// says on which side the mass lies (the mid-span section's put it in the
// middle, and a sixth short on the haunch). The haunches have the poles of
// their area and inertias beyond their ends (real; 3.5 % of the bar beyond
// them for the eight-fold one, where one 8-point rule misses the mass by
// 3e-3), the bulge beside the bar (complex).
TEST(VaryingSection, RigidBodyMassIsTheSectionsOwn) {
  const double rho = 2500, L = 10;
  struct Case {
    const char* name;
    SectionKind kind;
    std::array<long double, 3> area;  // int A xi^k
    long double iy, iz;               // int Iy, int Iz
  };
  const Props h0 = station(8, 10, 20, 12), hm = station(4, 5, 10, 3), h1 = station(6, 7, 14, 9);
  const Props d0 = station(8, 10, 20, 12), dm = station(1, 1, 2, 1), d1 = station(8, 10, 20, 12);
  const Props b0 = station(1, 1, 1, 2), bm = station(2, 2, 3, 5), b1 = station(1.5, 1, 2, 3);
  const Props t0 = station(0.8, 0.05, 0.09, 0.4), t1 = station(0.3, 0.01, 0.02, 0.05);
  const Case cases[] = {
      {"haunch", SectionVarPara{h0, hm, h1}, parabolic_moments(8, 4, 6), parabolic_moments(20, 10, 14)[0],
       parabolic_moments(12, 3, 9)[0]},
      {"eight-fold haunch", SectionVarPara{d0, dm, d1}, parabolic_moments(8, 1, 8), parabolic_moments(20, 2, 20)[0],
       parabolic_moments(12, 1, 12)[0]},
      {"bulge", SectionVarPara{b0, bm, b1}, parabolic_moments(1, 2, 1.5), parabolic_moments(1, 3, 2)[0],
       parabolic_moments(2, 5, 3)[0]},
      {"taper, height along y", SectionVarLin{t0, t1, 'y'}, linear_moments_of(0.8, 0.3),
       linear_moments_of(0.09, 0.02)[0], cubic_mean(0.4, 0.05)},
      {"taper, height along z", SectionVarLin{t0, t1, 'z'}, linear_moments_of(0.8, 0.3), cubic_mean(0.09, 0.02),
       linear_moments_of(0.4, 0.05)[0]},
  };
  for (const Case& c : cases) {
    const Mat12 m = varying_section_mass(c.kind, rho, L);
    Vec12 along_x{}, along_y{}, along_z{}, about_z{}, about_y{}, twist{};
    along_x[0] = along_x[6] = 1;
    along_y[1] = along_y[7] = 1;
    along_z[2] = along_z[8] = 1;
    about_z[5] = about_z[11] = 1, about_z[7] = L;   // dy = x theta
    about_y[4] = about_y[10] = 1, about_y[8] = -L;  // dz = -x theta
    twist[3] = twist[9] = 1;
    const auto product = [&](const Vec12& u, const Vec12& v) {
      const Vec12 mv = mat12_mul_vec(m, v);
      double s = 0;
      for (int i = 0; i < 12; ++i) s += u[i] * mv[i];
      return s;
    };
    const long double a0 = c.area[0], a1 = c.area[1], a2 = c.area[2];
    const std::pair<double, long double> pairs[] = {
        {product(along_x, along_x), rho * L * a0},
        {product(along_y, along_y), rho * L * a0},
        {product(along_z, along_z), rho * L * a0},
        {product(along_y, about_z), rho * L * L * a1},
        {product(along_z, about_y), -rho * L * L * a1},
        {product(about_z, about_z), rho * L * (L * L * a2 + c.iz)},
        {product(about_y, about_y), rho * L * (L * L * a2 + c.iy)},
        {product(twist, twist), rho * L * (c.iy + c.iz)},
    };
    for (const auto& [got, want] : pairs)
      EXPECT_NEAR(got, static_cast<double>(want), 1e-13 * std::fabs(static_cast<double>(want))) << c.name;
  }
}

}  // namespace
}  // namespace tavo
