// The co-rotational bar element against independent checks: the linear
// element at the undeformed state, rigid-body invariance, the finite-difference
// derivative of its force, energy conservation along a closed path, and its
// guards with their texts.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <random>

#include "tavo/analysis/corot/corot.hpp"
#include "tavo/elements/bar.hpp"

namespace tavo {
namespace {

constexpr double kPi = 3.141592653589793;

struct BarCase {
  const char* name;
  Vec3 x1, x2;
  double beta;
  bool shear;
};

CorotBar make_bar(const BarCase& c) {
  Props p;
  p.sx = 5.38e-3;
  p.ix = 2.0e-7;
  p.iy = 6.04e-6;
  p.iz = 8.36e-5;
  if (c.shear) {
    p.sy = 2.0e-3;
    p.sz = 3.0e-3;
  }
  const double e = 210e9, g = e / 2.6;
  auto frame = bar_local_frame(c.x1, c.x2, c.beta);
  CorotBar b;
  b.k_local = element_local_stiffness(p, e, g, frame->length);
  b.n1 = 0;
  b.n2 = 1;
  b.bar = 7;
  b.x1 = c.x1;
  b.x2 = c.x2;
  b.l0 = frame->length;
  b.r0 = frame_rotation(*frame);
  const int nat[7] = {6, 3, 4, 5, 9, 10, 11};
  for (int r = 0; r < 7; ++r)
    for (int s = 0; s < 7; ++s) b.k7[7 * r + s] = b.k_local[12 * nat[r] + nat[s]];
  return b;
}

const BarCase kBars[] = {
    {"along_x", {0, 0, 0}, {3, 0, 0}, 0.0, false},
    {"skew", {1, -2, 0.5}, {3.5, 0.2, 2.0}, 0.3, true},
    {"vertical", {0, 0, 0}, {0, 0, 4}, 0.0, false},
    {"vertical_rolled", {2, 1, 0}, {2, 1, -2.5}, 1.1, true},
};

class CorotElement : public ::testing::TestWithParam<BarCase> {};

// Checks the tangent k at state d against central differences of the force
// (steps and tolerance scaled by length for the translation entries) and
// returns its largest entry.
double expect_tangent_is_force_derivative(const CorotBar& b, const Vec12& d, const EndBases& bases, const Mat12& k,
                                          int trial) {
  double kmax = 0;
  for (double x : k) kmax = std::max(kmax, std::abs(x));
  for (int j = 0; j < 12; ++j) {
    const double h = (j % 6) < 3 ? 1e-6 * b.l0 : 1e-6;
    Vec12 dp = d, dm = d;
    dp[j] += h;
    dm[j] -= h;
    auto fp = corot_forces(b, dp, bases), fm = corot_forces(b, dm, bases);
    EXPECT_TRUE(fp.ok() && fm.ok());
    if (!fp.ok() || !fm.ok()) return kmax;
    for (int i = 0; i < 12; ++i) {
      const double fd = (fp->f[i] - fm->f[i]) / (2 * h);
      const double scale = kmax * ((i % 6) < 3 ? 1.0 : b.l0) * ((j % 6) < 3 ? 1.0 : 1.0 / b.l0);
      EXPECT_NEAR(k[12 * i + j], fd, 2e-6 * scale) << "trial " << trial << " K[" << i << "][" << j << "]";
    }
  }
  return kmax;
}

// Rotation matrix of a rotation vector (independent Rodrigues).
Mat3 rot(const std::array<double, 3>& th) {
  const double t = std::sqrt(th[0] * th[0] + th[1] * th[1] + th[2] * th[2]);
  Mat3 r{1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (t == 0) return r;
  const double k[3] = {th[0] / t, th[1] / t, th[2] / t};
  const double c = std::cos(t), s = std::sin(t);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = c * (i == j) + (1 - c) * k[i] * k[j];
  r[1] -= s * k[2];
  r[2] += s * k[1];
  r[3] += s * k[2];
  r[5] -= s * k[0];
  r[6] -= s * k[1];
  r[7] += s * k[0];
  return r;
}

Vec12 random_state(std::mt19937& gen, double trans, double rotn) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec12 d;
  for (int i = 0; i < 12; ++i) d[i] = u(gen) * ((i % 6) < 3 ? trans : rotn);
  return d;
}

Mat3 mul3(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return r;
}

// Rotation vector of a rotation matrix (angle below pi).
std::array<double, 3> log_map(const Mat3& r) {
  const double c = std::clamp((r[0] + r[4] + r[8] - 1.0) / 2.0, -1.0, 1.0);
  const double t = std::acos(c);
  const std::array<double, 3> w{r[7] - r[5], r[2] - r[6], r[3] - r[1]};
  if (t < 1e-12) return {w[0] / 2, w[1] / 2, w[2] / 2};
  const double k = t / (2 * std::sin(t));
  return {k * w[0], k * w[1], k * w[2]};
}

// End displacements of the rigid motion (rotation th about the origin, no
// translation) followed by a small deformation: rotations compose, the
// deformation's translations add.
Vec12 rigid_plus(const CorotBar& b, const std::array<double, 3>& th, const Vec12& small) {
  const Mat3 q = rot(th);
  Vec12 d{};
  const Vec3 xs[2] = {b.x1, b.x2};
  for (int e = 0; e < 2; ++e) {
    const double x[3] = {xs[e].x, xs[e].y, xs[e].z};
    for (int i = 0; i < 3; ++i) {
      double qx = 0;
      for (int j = 0; j < 3; ++j) qx += q[3 * i + j] * x[j];
      d[6 * e + i] = qx - x[i] + small[6 * e + i];
    }
    const auto w = log_map(mul3(q, rot({small[6 * e + 3], small[6 * e + 4], small[6 * e + 5]})));
    for (int i = 0; i < 3; ++i) d[6 * e + 3 + i] = w[i];
  }
  return d;
}

TEST_P(CorotElement, UndeformedStateIsTheLinearElement) {
  const CorotBar b = make_bar(GetParam());
  auto s = corot_beam(b, Vec12{});
  ASSERT_TRUE(s.ok());
  BarFrame f;
  f.length = b.l0;
  f.x_axis = {b.r0[0], b.r0[1], b.r0[2]};
  f.y_axis = {b.r0[3], b.r0[4], b.r0[5]};
  f.z_axis = {b.r0[6], b.r0[7], b.r0[8]};
  const Mat12 kg = element_to_global(b.k_local, f);
  double kmax = 0;
  for (double x : kg) kmax = std::max(kmax, std::abs(x));
  for (int i = 0; i < 144; ++i) EXPECT_NEAR(s->k[i], kg[i], 1e-12 * kmax) << i;
  // Exactly zero, whatever the bar's orientation: a structure at rest has
  // no residual to iterate on.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(s->forces.f[i], 0.0);
    EXPECT_EQ(s->forces.f_local[i], 0.0);
  }
  for (double p : s->forces.natural) EXPECT_EQ(p, 0.0);
}

TEST_P(CorotElement, RigidBodyMotionStrainsNothing) {
  const CorotBar b = make_bar(GetParam());
  const std::array<double, 3> rigid[] = {{0, 0, 0}, {0.3, -1.2, 0.8}, {2.5, 0.4, -1.0}, {0, 0, 2.9}};
  for (const auto& th : rigid) {
    const Mat3 r = rot(th);
    const Vec3 c{0.7, -0.4, 1.9};  // translation of the whole bar
    Vec12 d{};
    const Vec3 xs[2] = {b.x1, b.x2};
    for (int e = 0; e < 2; ++e) {
      const double x[3] = {xs[e].x, xs[e].y, xs[e].z};
      for (int i = 0; i < 3; ++i) {
        double rx = 0;
        for (int j = 0; j < 3; ++j) rx += r[3 * i + j] * x[j];
        d[6 * e + i] = rx - x[i] + (i == 0 ? c.x : i == 1 ? c.y : c.z);
        d[6 * e + 3 + i] = th[i];
      }
    }
    auto f = corot_forces(b, d);
    ASSERT_TRUE(f.ok()) << to_string(f.error());
    for (double p : f->natural) EXPECT_NEAR(p, 0.0, 1e-13);
    for (double x : f->f) EXPECT_NEAR(x, 0.0, 1e-13 * 210e9);
  }
}

// The tangent is the derivative of the force (central differences, away from
// equilibrium, with large rigid rotations superposed) and is symmetric.
TEST_P(CorotElement, TangentIsTheDerivativeOfTheForce) {
  const CorotBar b = make_bar(GetParam());
  std::mt19937 gen(12345);
  for (int trial = 0; trial < 6; ++trial) {
    // Large rigid motion with a moderate deformation superposed.
    std::uniform_real_distribution<double> big(-1.2, 1.2);
    const std::array<double, 3> th{big(gen), big(gen), big(gen)};
    const Vec12 small = random_state(gen, 0.02 * b.l0, trial == 0 ? 0.01 : 0.2);
    Vec12 d = rigid_plus(b, trial == 0 ? std::array<double, 3>{0.0, 0.0, 0.0} : th, small);
    auto s = corot_beam(b, d);
    ASSERT_TRUE(s.ok()) << to_string(s.error());
    const double kmax = expect_tangent_is_force_derivative(b, d, {}, s->k, trial);
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < i; ++j) EXPECT_NEAR(s->k[12 * i + j], s->k[12 * j + i], 1e-9 * kmax);
    // The force of the Dual evaluation is the force of the plain one, bit for bit.
    auto f = corot_forces(b, d);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(f->f[i], s->forces.f[i]);
  }
}

// The force is a gradient: its work around a closed loop in DOF space
// vanishes (a path integral by Simpson's rule over a smooth loop).
TEST_P(CorotElement, ForceIsConservative) {
  const CorotBar b = make_bar(GetParam());
  std::mt19937 gen(99);
  const Vec12 c = random_state(gen, 0.01 * b.l0, 0.3);
  const Vec12 a1 = random_state(gen, 0.01 * b.l0, 0.1), a2 = random_state(gen, 0.01 * b.l0, 0.1);
  const int n = 400;
  double work = 0, scale = 0;
  for (int k = 0; k < n; ++k) {
    const double t = 2 * kPi * k / n;
    Vec12 d, dd;
    for (int i = 0; i < 12; ++i) {
      d[i] = c[i] + a1[i] * std::cos(t) + a2[i] * std::sin(t);
      dd[i] = -a1[i] * std::sin(t) + a2[i] * std::cos(t);
    }
    auto f = corot_forces(b, d);
    ASSERT_TRUE(f.ok());
    double p = 0;
    for (int i = 0; i < 12; ++i) {
      p += f->f[i] * dd[i];
      scale += std::abs(f->f[i] * dd[i]);
    }
    work += p;
  }
  EXPECT_LT(std::abs(work), 1e-9 * scale);
}

// An end orientation split into a base and a rotation vector on top of it
// is the same orientation: the end forces are those of the whole rotation
// vector, and the tangent is the derivative of the force in the new chart.
TEST_P(CorotElement, BaseOrientationChangesOnlyTheChart) {
  const CorotBar b = make_bar(GetParam());
  std::mt19937 gen(2024);
  std::uniform_real_distribution<double> big(-1.2, 1.2);
  for (int trial = 0; trial < 4; ++trial) {
    // A large rigid rotation q with a moderate deformation on top: the whole
    // rotation vector of an end is log(q R(s)), and the same orientation is
    // R(q s) q, i.e. the vector q s on the base q.
    const std::array<double, 3> th{big(gen), big(gen), big(gen)};
    const Vec12 small = random_state(gen, 0.02 * b.l0, 0.2);
    const Vec12 whole = rigid_plus(b, th, small);
    const Mat3 q = rot(th);
    Vec12 split = whole;
    for (int e = 0; e < 2; ++e)
      for (int k = 0; k < 3; ++k)
        split[6 * e + 3 + k] = q[3 * k] * small[6 * e + 3] + q[3 * k + 1] * small[6 * e + 4] + q[3 * k + 2] * small[6 * e + 5];
    const EndBases bases{q, q};
    auto fs = corot_forces(b, split, bases), fw = corot_forces(b, whole);
    ASSERT_TRUE(fs.ok() && fw.ok());
    double fmax = 0;
    for (double x : fw->f) fmax = std::max(fmax, std::abs(x));
    // The end forces agree in the co-rotated frame and, for the
    // translations, in global axes; the rotation entries of f are conjugate to
    // each chart's own parameters and differ.
    for (int i = 0; i < 12; ++i) {
      EXPECT_NEAR(fs->f_local[i], fw->f_local[i], 1e-9 * fmax) << "trial " << trial << " f_local[" << i << "]";
      if (i % 6 < 3) EXPECT_NEAR(fs->f[i], fw->f[i], 1e-9 * fmax) << "trial " << trial << " f[" << i << "]";
    }
    auto s = corot_beam(b, split, bases);
    ASSERT_TRUE(s.ok());
    expect_tangent_is_force_derivative(b, split, bases, s->k, trial);
  }
}

INSTANTIATE_TEST_SUITE_P(Bars, CorotElement, ::testing::ValuesIn(kBars),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CorotElementForces, PureStretchGivesTheAxialForce) {
  const CorotBar b = make_bar(kBars[1]);
  const Vec3 ex{b.r0[0], b.r0[1], b.r0[2]};
  const double du = 1e-3;
  Vec12 d{};
  d[6] = ex.x * du;
  d[7] = ex.y * du;
  d[8] = ex.z * du;
  auto f = corot_forces(b, d);
  ASSERT_TRUE(f.ok());
  const double ea_l = b.k_local[12 * 6 + 6];
  EXPECT_NEAR(f->natural[0], du, 1e-18);
  EXPECT_NEAR(f->f_local[6], ea_l * du, 1e-9 * ea_l * du);  // N, tension-positive
  EXPECT_NEAR(f->f_local[0], -ea_l * du, 1e-9 * ea_l * du);
}

TEST(RotationCoefficients, SeriesMeetsClosedFormsAtTheSwitch) {
  const double t = 0.25;
  const auto series = rotation_coefficients(std::nextafter(t, 0.0));
  const auto closed = rotation_coefficients(t);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(series[k], closed[k], 1e-11 * std::abs(closed[k])) << k;
  const auto zero = rotation_coefficients(0.0);
  EXPECT_EQ(zero[0], 1.0);
  EXPECT_EQ(zero[1], 0.5);
  EXPECT_EQ(zero[2], 1.0 / 6.0);
  EXPECT_EQ(zero[3], -1.0 / 12.0);
  EXPECT_EQ(zero[4], -1.0 / 60.0);
}

struct GuardCase {
  const char* name;
  Vec12 d;
  const char* text;
  bool prefix = false;  // the value is rounding noise: compare the text before it
};

Vec12 with(std::initializer_list<std::pair<int, double>> entries) {
  Vec12 d{};
  for (auto [i, v] : entries) d[i] = v;
  return d;
}

class CorotGuards : public ::testing::TestWithParam<GuardCase> {};

TEST_P(CorotGuards, RefusesWithItsText) {
  const CorotBar b = make_bar(kBars[0]);  // along x, length 3, local y = global Y
  auto f = corot_forces(b, GetParam().d);
  auto s = corot_beam(b, GetParam().d);
  ASSERT_FALSE(f.ok());
  ASSERT_FALSE(s.ok());
  const std::string want = GetParam().text;
  for (const std::string got : {to_string(f.error()), to_string(s.error())}) {
    if (GetParam().prefix)
      EXPECT_EQ(got.substr(0, want.size()), want);
    else
      EXPECT_EQ(got, want);
  }
}

const GuardCase kGuards[] = {
    {"chart_exact_limit", with({{3, 3.101592653589793}}),
     "nodal rotation |theta| = 3.102 rad reaches pi, as far as a node free to turn about "
     "several axes can turn in this analysis: hold the rotations the node does not need, or "
     "stop the load before it"},
    {"chart_end1_reported_first", with({{3, 3.2}, {11, 3.14159}}),
     "nodal rotation |theta| = 3.200 rad reaches pi, as far as a node free to turn about "
     "several axes can turn in this analysis: hold the rotations the node does not need, or "
     "stop the load before it"},
    {"chart_before_chord", with({{9, 3.14159265358979}, {6, -3.0}}),
     "nodal rotation |theta| = 3.142 rad reaches pi, as far as a node free to turn about "
     "several axes can turn in this analysis: hold the rotations the node does not need, or "
     "stop the load before it"},
    {"chord_collapsed", with({{6, -3.0 + 0.8e-6 * 3.0}}), "deformed chord collapsed (ln/l0 = 8.000e-7)"},
    {"auxiliary_parallel", with({{5, kPi / 2}, {11, kPi / 2}}), "auxiliary vector parallel to the chord (|e1 x p| = ",
     true},
    {"local_bending", with({{5, 0.8}}),
     "local deformational rotation |s| = 0.717 exceeds the EICR small-local-rotation guard 0.7 (refine the mesh or "
     "add substeps)"},
    {"local_twist", with({{3, 2.0}}),
     "local deformational rotation |s| = 0.841 exceeds the EICR small-local-rotation guard 0.7 (refine the mesh or "
     "add substeps)"},
};

INSTANTIATE_TEST_SUITE_P(Texts, CorotGuards, ::testing::ValuesIn(kGuards),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CorotGuardsLimits, BoundariesPass) {
  const CorotBar b = make_bar(kBars[0]);
  EXPECT_TRUE(corot_forces(b, with({{3, std::nextafter(3.101592653589793, 0.0)}, {9, 3.1}})).ok());
  EXPECT_TRUE(corot_forces(b, with({{6, -3.0 + 1.001e-6 * 3.0}})).ok());
  EXPECT_TRUE(corot_forces(b, with({{5, std::asin(0.7) - 1e-9}})).ok());
}

}  // namespace
}  // namespace tavo
