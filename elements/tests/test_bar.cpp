#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "tavo/elements/bar.hpp"

namespace tavo {
namespace {

constexpr double kPi = std::numbers::pi;

double at(const Mat12& k, int i, int j) { return k[12 * i + j]; }

void expect_vec(const Vec3& v, double x, double y, double z, double tol = 1e-6) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

double max_abs(const Mat12& m) {
  double r = 0;
  for (double v : m) r = std::max(r, std::fabs(v));
  return r;
}

void expect_symmetric(const Mat12& k, double rel = 1e-12) {
  const double scale = max_abs(k);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < i; ++j) EXPECT_NEAR(at(k, i, j), at(k, j, i), rel * scale) << i << "," << j;
}

// The six rigid-body motions of a bar whose nodes sit at p1 and p2 (global
// axes): three translations and three rotations about the origin.
std::array<Vec12, 6> rigid_modes(const Vec3& p1, const Vec3& p2) {
  std::array<Vec12, 6> modes{};
  const Vec3 p[2] = {p1, p2};
  for (int m = 0; m < 3; ++m)
    for (int n = 0; n < 2; ++n) modes[m][6 * n + m] = 1.0;
  for (int m = 0; m < 3; ++m) {
    double th[3] = {0, 0, 0};
    th[m] = 1.0;
    for (int n = 0; n < 2; ++n) {
      const Vec3& x = p[n];
      // u = theta x x
      modes[3 + m][6 * n + 0] = th[1] * x.z - th[2] * x.y;
      modes[3 + m][6 * n + 1] = th[2] * x.x - th[0] * x.z;
      modes[3 + m][6 * n + 2] = th[0] * x.y - th[1] * x.x;
      for (int c = 0; c < 3; ++c) modes[3 + m][6 * n + 3 + c] = th[c];
    }
  }
  return modes;
}

void expect_null_space(const Mat12& k, const Vec3& p1, const Vec3& p2, double rel = 1e-10) {
  const double scale = max_abs(k);
  for (const Vec12& mode : rigid_modes(p1, p2)) {
    const Vec12 f = mat12_mul_vec(k, mode);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(f[i], 0.0, rel * scale * 10) << "row " << i;
  }
}

Props props_11_13(std::optional<double> sy = {}, std::optional<double> sz = {}) {
  Props p;
  p.sx = 2;
  p.ix = 3;
  p.iy = 5;
  p.iz = 7;
  p.sy = sy;
  p.sz = sz;
  return p;
}

// ------------------------------------------------------------------ frame

struct FrameCase {
  const char* name;
  Vec3 p1, p2;
  double beta;
  Vec3 ex, ey, ez;
};

class BarFrameTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BarFrameTable, AxesMatchReferenceAndAreRightHanded) {
  const FrameCase& c = GetParam();
  auto f = bar_local_frame(c.p1, c.p2, c.beta);
  ASSERT_TRUE(f.ok());
  expect_vec(f->x_axis, c.ex.x, c.ex.y, c.ex.z);
  expect_vec(f->y_axis, c.ey.x, c.ey.y, c.ey.z);
  expect_vec(f->z_axis, c.ez.x, c.ez.y, c.ez.z);
  // ex x ey = ez
  const Vec3& a = f->x_axis;
  const Vec3& b = f->y_axis;
  expect_vec({a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}, f->z_axis.x, f->z_axis.y,
             f->z_axis.z, 1e-12);
}

const double s3 = std::sqrt(3.0) / 2.0;
INSTANTIATE_TEST_SUITE_P(
    Frames, BarFrameTable,
    ::testing::Values(
        FrameCase{"along_x", {0, 0, 0}, {2, 0, 0}, 0.0, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        FrameCase{"along_x_beta30", {0, 0, 0}, {2, 0, 0}, kPi / 6, {1, 0, 0}, {0, s3, 0.5}, {0, -0.5, s3}},
        FrameCase{"along_y", {0, 0, 0}, {0, 2, 0}, 0.0, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        FrameCase{"vertical_up", {0, 0, 0}, {0, 0, 3}, 0.0, {0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
        FrameCase{"vertical_down", {0, 0, 3}, {0, 0, 0}, 0.0, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
        FrameCase{"nearly_vertical", {0, 0, 0}, {1e-10, 0, 1}, 0.0, {1e-10, 0, 1}, {0, 1, 0}, {-1, 0, 1e-10}},
        FrameCase{"diagonal", {0, 0, 0}, {1, 1, 1}, 0.0, {0.577350, 0.577350, 0.577350}, {-0.707107, 0.707107, 0},
                  {-0.408248, -0.408248, 0.816497}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BarFrame, LengthAndZeroLength) {
  auto f = bar_local_frame({1, 2, 3}, {4, 6, 3}, 0.3);
  ASSERT_TRUE(f.ok());
  EXPECT_DOUBLE_EQ(f->length, 5.0);

  auto z = bar_local_frame({1, 2, 3}, {1, 2, 3}, 0.0);
  ASSERT_FALSE(z.ok());
  EXPECT_EQ(to_string(z.error()), "bar has zero length");
  // The threshold is the machine epsilon, equality included.
  EXPECT_FALSE(bar_local_frame({0, 0, 0}, {2.220446049250313e-16, 0, 0}, 0).ok());
  EXPECT_TRUE(bar_local_frame({0, 0, 0}, {4.5e-16, 0, 0}, 0).ok());
}

TEST(BarFrame, RandomBarsGiveOrthonormalFrames) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int n = 0; n < 200; ++n) {
    auto f = bar_local_frame({u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}, u(rng));
    ASSERT_TRUE(f.ok());
    const Vec3 ax[3] = {f->x_axis, f->y_axis, f->z_axis};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double d = ax[i].x * ax[j].x + ax[i].y * ax[j].y + ax[i].z * ax[j].z;
        EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12);
      }
  }
}

TEST(ResolveLoadDirection, Frames) {
  auto f = bar_local_frame({0, 0, 0}, {3, 4, 0}, 0.0).value();
  // Local passes through.
  expect_vec(resolve_load_direction({1, 2, 3}, LoadFrame::Local, f), 1, 2, 3, 0);
  // Global: components along ex, ey, ez; a vertical load is along ez here.
  expect_vec(resolve_load_direction({0, 0, -10}, LoadFrame::Global, f), 0, 0, -10, 1e-12);
  expect_vec(resolve_load_direction({3, 4, 0}, LoadFrame::Global, f), 5, 0, 0, 1e-12);
  // Projected: a load along the bar vanishes, a load normal to it is unchanged.
  expect_vec(resolve_load_direction({3, 4, 0}, LoadFrame::Projected, f), 0, 0, 0, 1e-12);
  expect_vec(resolve_load_direction({0, 0, -10}, LoadFrame::Projected, f), 0, 0, -10, 1e-12);
  expect_vec(resolve_load_direction({0, 0, 0}, LoadFrame::Projected, f), 0, 0, 0, 0);
  // On an inclined bar (45 degrees in X-Z), a vertical load per unit length is
  // scaled by the sine of the inclination.
  auto g = bar_local_frame({0, 0, 0}, {1, 0, 1}, 0.0).value();
  const Vec3 w = resolve_load_direction({0, 0, -10}, LoadFrame::Projected, g);
  const double s = std::sqrt(0.5);
  expect_vec(w, -10 * s * s, 0, -10 * s * s, 1e-12);
}

// ------------------------------------------------------------------ stiffness

struct StiffCase {
  const char* name;
  std::optional<double> sy, sz;
  std::vector<std::tuple<int, int, double>> entries;
};

class ConstantStiffnessTable : public ::testing::TestWithParam<StiffCase> {};

TEST_P(ConstantStiffnessTable, ReferenceEntries) {
  const StiffCase& c = GetParam();
  const Mat12 k = element_local_stiffness(props_11_13(c.sy, c.sz), 11, 13, 2);
  for (auto [i, j, v] : c.entries) {
    EXPECT_NEAR(at(k, i, j), v, 1e-6) << i << "," << j;
    EXPECT_NEAR(at(k, j, i), v, 1e-6) << j << "," << i;
  }
  expect_symmetric(k);
}

INSTANTIATE_TEST_SUITE_P(
    Bar11_13, ConstantStiffnessTable,
    ::testing::Values(
        StiffCase{"euler_bernoulli",
                  {},
                  {},
                  {{0, 0, 11}, {0, 6, -11}, {3, 3, 19.5}, {3, 9, -19.5}, {1, 1, 115.5}, {1, 5, 115.5},
                   {5, 5, 154}, {5, 11, 77}, {2, 2, 82.5}, {2, 4, -82.5}, {4, 4, 110}, {4, 10, 55}}},
        StiffCase{"timoshenko",
                  0.5,
                  0.25,
                  {{0, 0, 11}, {3, 3, 19.5}, {1, 1, 3.161053}, {5, 5, 41.661053}, {5, 11, -35.338947},
                   {2, 2, 1.593611}, {4, 4, 29.093611}, {4, 10, -25.906389}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Independent closed form of the Timoshenko beam with phi = 12 E I / (G As L^2).
TEST(ConstantStiffness, MatchesTimoshenkoClosedForm) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.2, 3.0);
  for (int n = 0; n < 50; ++n) {
    Props p;
    p.sx = u(rng);
    p.ix = u(rng);
    p.iy = u(rng);
    p.iz = u(rng);
    p.sy = u(rng);
    p.sz = u(rng);
    const double e = 10 * u(rng), g = 4 * u(rng), l = u(rng);
    const Mat12 k = element_local_stiffness(p, e, g, l);
    struct {
      PlaneDofs d;
      double i, as, s;
    } planes[2] = {{kPlaneY, p.iz, *p.sy, 1}, {kPlaneZ, p.iy, *p.sz, -1}};
    for (auto& pl : planes) {
      const double phi = 12 * e * pl.i / (g * pl.as * l * l);
      const double ei = e * pl.i;
      const double kt = 12 * ei / (l * l * l * (1 + phi));
      const double kc = 6 * ei / (l * l * (1 + phi));
      const double kr1 = (4 + phi) * ei / (l * (1 + phi));
      const double kr2 = (2 - phi) * ei / (l * (1 + phi));
      const auto [t1, r1, t2, r2] = pl.d;
      const double tol = 1e-10 * (kt + kc + kr1);
      EXPECT_NEAR(at(k, t1, t1), kt, tol);
      EXPECT_NEAR(at(k, t1, t2), -kt, tol);
      EXPECT_NEAR(at(k, t1, r1), pl.s * kc, tol);
      EXPECT_NEAR(at(k, t1, r2), pl.s * kc, tol);
      EXPECT_NEAR(at(k, t2, r2), -pl.s * kc, tol);
      EXPECT_NEAR(at(k, r1, r1), kr1, tol);
      EXPECT_NEAR(at(k, r1, r2), kr2, tol);
    }
  }
}

// A bending plane without inertia (allowed where the structure option drops
// it) must carry nothing instead of 0/0; after rotation to global axes no
// entry may be non-finite, and the active plane is untouched.
TEST(ConstantStiffness, ZeroInertiaPlaneCarriesNothing) {
  for (bool shear : {false, true}) {
    Props p = props_11_13(shear ? std::optional<double>(0.5) : std::nullopt,
                          shear ? std::optional<double>(0.25) : std::nullopt);
    p.iy = 0;
    const Mat12 k = element_local_stiffness(p, 11, 13, 2);
    for (int i : kPlaneZ)
      for (int j = 0; j < 12; ++j) {
        EXPECT_EQ(at(k, i, j), 0.0);
        EXPECT_EQ(at(k, j, i), 0.0);
      }
    const Mat12 ref = element_local_stiffness(props_11_13(p.sy, p.sz), 11, 13, 2);
    for (int i : kPlaneY)
      for (int j : kPlaneY) EXPECT_EQ(at(k, i, j), at(ref, i, j));
    const auto f = bar_local_frame({0, 0, 0}, {1.2, 1.6, 0}, 0.0).value();
    for (double v : element_to_global(k, f)) EXPECT_TRUE(std::isfinite(v));
  }
}

struct NullCase {
  const char* name;
  Vec3 p1, p2;
  double beta;
  std::vector<int> releases;
  std::optional<Vec3> ecc_or, ecc_ex;
  bool shear;
};

class RigidBodyNullSpace : public ::testing::TestWithParam<NullCase> {};

// Any rigid motion of the two nodes strains nothing: the global stiffness of
// every bar variant (rotated, released, with offsets) annihilates it. The
// element keeps the node chord as its length, so offsets are taken parallel
// (an eccentric member axis), the geometry in which that holds.
TEST_P(RigidBodyNullSpace, GlobalStiffnessAnnihilatesRigidModes) {
  const NullCase& c = GetParam();
  const auto f = bar_local_frame(c.p1, c.p2, c.beta).value();
  Props p = props_11_13(c.shear ? std::optional<double>(0.5) : std::nullopt,
                        c.shear ? std::optional<double>(0.25) : std::nullopt);
  Mat12 k = element_local_stiffness(p, 11, 13, f.length);
  if (!c.releases.empty()) k = condense_releases(k, std::span<const int>(c.releases)).k;
  k = element_to_global(k, f);
  if (c.ecc_or || c.ecc_ex) k = congruence_12x12(k, rigid_offset_transform(c.ecc_or, c.ecc_ex));
  expect_symmetric(k);
  expect_null_space(k, c.p1, c.p2);
  // Geometric stiffness of the plain bar as well.
  const Mat12 kg = element_to_global(element_geometric_stiffness(-3.0, f.length), f);
  expect_symmetric(kg);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, RigidBodyNullSpace,
    ::testing::Values(NullCase{"plain", {0, 0, 0}, {2, 0, 0}, 0, {}, {}, {}, false},
                      NullCase{"skew_timoshenko", {1, -2, 0.5}, {2.5, 1, 3}, 0.7, {}, {}, {}, true},
                      NullCase{"released_one_end", {0, 1, 0}, {3, 1, 2}, 0.2, {11}, {}, {}, false},
                      NullCase{"released_all", {0, 1, 0}, {3, 1, 2}, 0.2, {4, 5, 10, 11}, {}, {}, true},
                      NullCase{"offsets", {0, 0, 0}, {4, 1, -1}, 0.0, {}, Vec3{0.3, 0.2, -0.5}, Vec3{0.3, 0.2, -0.5},
                               false},
                      NullCase{"offsets_released", {0, 0, 0}, {0, 0, 3}, 0.4, {5, 10}, Vec3{0.2, 0, 0}, Vec3{0.2, 0, 0},
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ releases

TEST(Releases, PinnedExtremityGivesProppedCantilever) {
  Props p = props_11_13();
  const auto r = condense_releases(element_local_stiffness(p, 11, 13, 2), {11});
  EXPECT_NEAR(at(r.k, 1, 1), 28.875, 1e-12);
  EXPECT_NEAR(at(r.k, 1, 5), 57.75, 1e-12);
  EXPECT_NEAR(at(r.k, 5, 5), 115.5, 1e-12);
  for (int j = 0; j < 12; ++j) {
    EXPECT_EQ(at(r.k, 11, j), 0.0);
    EXPECT_EQ(at(r.k, j, 11), 0.0);
  }
  ASSERT_EQ(r.condensed.size(), 1u);
  EXPECT_EQ(r.condensed[0].dof, 11);
  EXPECT_DOUBLE_EQ(r.condensed[0].pivot, 154);
  const Vec12 col{0, 115.5, 0, 0, 0, 77, 0, -115.5, 0, 0, 0, 154};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(r.condensed[0].column[i], col[i], 1e-12);

  // Fixed-end forces condense onto the remaining DOFs.
  const Vec12 fc = condense_release_forces(r.condensed, {0, 10, 0, 0, 0, 5, 0, 10, 0, 0, 0, -5});
  const Vec12 expect{0, 13.75, 0, 0, 0, 7.5, 0, 6.25, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(fc[i], expect[i], 1e-12) << i;
}

TEST(Releases, BothEndsAndZeroDiagonal) {
  const Mat12 k0 = element_local_stiffness(props_11_13(), 11, 13, 2);
  const auto both = condense_releases(k0, {5, 11});
  ASSERT_EQ(both.condensed.size(), 2u);
  EXPECT_NEAR(both.condensed[1].pivot, 115.5, 1e-12);
  for (int i : kPlaneY)
    for (int j : kPlaneY) EXPECT_NEAR(at(both.k, i, j), 0.0, 1e-12);
  // Releasing a DOF that carries nothing makes no record.
  const auto again = condense_releases(both.k, {11});
  EXPECT_TRUE(again.condensed.empty());
  EXPECT_EQ(again.k, both.k);
}

// The kinematic form of the condensation reproduces the static condensation
// of the elastic stiffness it came from, whatever the release pattern.
TEST(Releases, KinematicCondensationMatchesStatic) {
  const Mat12 k0 = element_local_stiffness(props_11_13(0.5, 0.25), 11, 13, 2);
  for (const std::vector<int>& rel : std::vector<std::vector<int>>{{4}, {11}, {4, 5}, {5, 11}, {4, 5, 10, 11}}) {
    const auto c = condense_releases(k0, std::span<const int>(rel));
    const Mat12 kk = condense_matrix_kinematic(k0, c.condensed);
    for (int i = 0; i < 144; ++i) EXPECT_NEAR(kk[i], c.k[i], 1e-10 * max_abs(k0));
  }
}

// A bar pinned at both ends in a plane follows its chord: its geometric
// stiffness in that plane is the string term N/L on the translations.
TEST(Releases, PinnedPinnedGeometricStiffnessIsStringTerm) {
  const double L = 2.0, N = 10.0;
  const Mat12 k0 = element_local_stiffness(props_11_13(), 11, 13, L);
  const auto c = condense_releases(k0, {5, 11});
  const Mat12 kg = condense_matrix_kinematic(element_geometric_stiffness(N, L), c.condensed);
  EXPECT_NEAR(at(kg, 1, 1), N / L, 1e-12);
  EXPECT_NEAR(at(kg, 1, 7), -N / L, 1e-12);
  EXPECT_NEAR(at(kg, 7, 7), N / L, 1e-12);
  for (int j = 0; j < 12; ++j) {
    EXPECT_NEAR(at(kg, 5, j), 0.0, 1e-12);
    EXPECT_NEAR(at(kg, 11, j), 0.0, 1e-12);
  }
  // The other plane keeps its consistent terms.
  const Mat12 plain = element_geometric_stiffness(N, L);
  for (int i : kPlaneZ)
    for (int j : kPlaneZ) EXPECT_EQ(at(kg, i, j), at(plain, i, j));
}

// The mass of a released bar is that of its own displacement shape: in a
// plane released at one end the propped-cantilever cubic (no curvature at the
// released end), released at both the chord, and the sections at a released
// end turn with that shape's slope, not with the node. Integrated here from
// those closed forms (8 Gauss points: exact for the degree-6 products).
TEST(Releases, MassFollowsTheReleasedBarsOwnShape) {
  const double L = 2.0, rho = 3.0;
  const Props p = props_11_13();
  const Mat12 k0 = element_local_stiffness(p, 11, 13, L);
  const Mat12 plain = element_mass_matrix(rho, p.sx, 0.0, p.iy, p.iz, L);
  // Deflection shapes of one plane (t1, r1, t2, r2) and their slopes d/dxi,
  // with the plane's sign s.
  using Shape = std::array<double, 4>;
  enum class Ends { None, Origin, Extremity, Both };
  const auto shape = [L](Ends e, double s, double x) -> std::pair<Shape, Shape> {
    const double y = 1.0 - x;
    switch (e) {
      case Ends::None:
        return {{1 - 3 * x * x + 2 * x * x * x, s * L * (x - 2 * x * x + x * x * x), 3 * x * x - 2 * x * x * x,
                 s * L * (x * x * x - x * x)},
                {-6 * x + 6 * x * x, s * L * (1 - 4 * x + 3 * x * x), 6 * x - 6 * x * x, s * L * (3 * x * x - 2 * x)}};
      case Ends::Extremity:
        return {{1 - 1.5 * x * x + 0.5 * x * x * x, s * L * (x - 1.5 * x * x + 0.5 * x * x * x),
                 1.5 * x * x - 0.5 * x * x * x, 0},
                {-3 * x + 1.5 * x * x, s * L * (1 - 3 * x + 1.5 * x * x), 3 * x - 1.5 * x * x, 0}};
      case Ends::Origin:  // the mirror image, y = 1 - xi from the extremity
        return {{1.5 * y * y - 0.5 * y * y * y, 0, 1 - 1.5 * y * y + 0.5 * y * y * y,
                 -s * L * (y - 1.5 * y * y + 0.5 * y * y * y)},
                {-(3 * y - 1.5 * y * y), 0, 3 * y - 1.5 * y * y, s * L * (1 - 3 * y + 1.5 * y * y)}};
      case Ends::Both:
        return {{y, 0, x, 0}, {-1, 0, 1, 0}};
    }
    return {};
  };
  struct Plane {
    PlaneDofs dofs;
    double s, inertia;
  };
  const Plane planes[2] = {{kPlaneY, 1.0, p.iz}, {kPlaneZ, -1.0, p.iy}};
  struct Case {
    std::vector<int> released;
    Ends y, z;
  };
  const Case cases[] = {{{11}, Ends::Extremity, Ends::None},     {{5}, Ends::Origin, Ends::None},
                        {{10}, Ends::None, Ends::Extremity},     {{4}, Ends::None, Ends::Origin},
                        {{5, 11}, Ends::Both, Ends::None},       {{4, 10}, Ends::None, Ends::Both},
                        {{4, 11}, Ends::Extremity, Ends::Origin}, {{4, 5, 10, 11}, Ends::Both, Ends::Both}};
  for (const Case& c : cases) {
    const auto cond = condense_releases(k0, std::span<const int>(c.released));
    const Mat12 m = condense_matrix_kinematic(plain, cond.condensed);
    const double scale = max_abs(plain);
    Mat12 expect = plain;  // axial and torsion as the plain bar's, planes replaced below
    for (int pl = 0; pl < 2; ++pl) {
      const Plane& q = planes[pl];
      const Ends e = pl == 0 ? c.y : c.z;
      // Section rotations at the ends: the plane's rotation is s times the slope.
      const Shape th0 = shape(e, q.s, 0.0).second, th1 = shape(e, q.s, 1.0).second;
      double blk[4][4] = {};
      for (std::size_t g = 0; g < 8; ++g) {
        const double x = kGauss8Xi[g], w = kGauss8W[g] * L;
        const Shape n = shape(e, q.s, x).first;
        for (int a = 0; a < 4; ++a)
          for (int b = 0; b < 4; ++b) {
            const double ra = q.s * ((1 - x) * th0[a] + x * th1[a]) / L;
            const double rb = q.s * ((1 - x) * th0[b] + x * th1[b]) / L;
            blk[a][b] += w * rho * (p.sx * n[a] * n[b] + q.inertia * ra * rb);
          }
      }
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) expect[12 * q.dofs[a] + q.dofs[b]] = blk[a][b];
    }
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j) {
        const bool in_plane = (std::find(kPlaneY.begin(), kPlaneY.end(), i) != kPlaneY.end() &&
                               std::find(kPlaneY.begin(), kPlaneY.end(), j) != kPlaneY.end()) ||
                              (std::find(kPlaneZ.begin(), kPlaneZ.end(), i) != kPlaneZ.end() &&
                               std::find(kPlaneZ.begin(), kPlaneZ.end(), j) != kPlaneZ.end());
        // What no release can touch (axial, torsion, the planes' coupling)
        // stays the plain bar's to the bit.
        if (in_plane)
          EXPECT_NEAR(at(m, i, j), at(expect, i, j), 1e-13 * scale) << c.released.size() << ": " << i << "," << j;
        else
          EXPECT_EQ(at(m, i, j), at(plain, i, j)) << i << "," << j;
      }
  }
}

// Whatever the releases and the shear flexibility, a rigid motion of the bar
// carries the plain bar's mass and inertia: the released sections turn with
// the body.
TEST(Releases, RigidMotionsKeepTheirMass) {
  const double L = 2.0;
  const Props p = props_11_13(0.5, 0.25);
  const Mat12 k0 = element_local_stiffness(p, 11, 13, L);
  const Mat12 plain = element_mass_matrix(3.0, p.sx, 0.0, p.iy, p.iz, L);
  const auto quad = [](const Mat12& m, const Vec12& u) {
    const Vec12 mu = mat12_mul_vec(m, u);
    double e = 0;
    for (int i = 0; i < 12; ++i) e += u[i] * mu[i];
    return e;
  };
  for (const std::vector<int>& rel : std::vector<std::vector<int>>{{4}, {11}, {5, 11}, {4, 5, 10, 11}}) {
    const Mat12 m = condense_matrix_kinematic(plain, condense_releases(k0, std::span<const int>(rel)).condensed);
    for (const Vec12& u : rigid_modes({0, 0, 0}, {L, 0, 0}))
      EXPECT_NEAR(quad(m, u), quad(plain, u), 1e-12 * max_abs(plain) * L * L) << rel.size();
  }
}

// ------------------------------------------------------------------ transforms

TEST(Transforms, OffsetTransformAndFastPaths) {
  const Mat12 t = rigid_offset_transform(Vec3{0, 0, 1}, std::nullopt);
  EXPECT_EQ(t[12 * 0 + 4], 1.0);
  EXPECT_EQ(t[12 * 1 + 3], -1.0);
  for (int i = 6; i < 12; ++i)
    for (int j = 0; j < 12; ++j) EXPECT_EQ(t[12 * i + j], i == j ? 1.0 : 0.0);

  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1, 1);
  Mat12 k;
  for (double& v : k) v = u(rng);
  const RigidOffset off{{u(rng), u(rng), u(rng)}, {u(rng), u(rng), u(rng)}};
  const Mat12 d = offset_matrix(off);
  const Mat12 dense = congruence_12x12(k, d);
  const Mat12 fast = offset_congruence(k, off);
  for (int i = 0; i < 144; ++i) EXPECT_NEAR(fast[i], dense[i], 1e-13);
  Vec12 v;
  for (double& x : v) x = u(rng);
  const Vec12 a = offset_to_ends(off, v), b = mat12_mul_vec(d, v);
  const Vec12 c = offset_to_nodes(off, v), e = mat12_tmul_vec(d, v);
  for (int i = 0; i < 12; ++i) {
    EXPECT_NEAR(a[i], b[i], 1e-14);
    EXPECT_NEAR(c[i], e[i], 1e-14);
  }

  // Bar frame congruence equals the dense product with diag(R, R, R, R).
  const auto f = bar_local_frame({0, 0, 0}, {1, 2, 3}, 0.4).value();
  const Mat3 r = frame_rotation(f);
  Mat12 tr{};
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) tr[12 * (3 * b + i) + 3 * b + j] = r[3 * i + j];
  const Mat12 g1 = element_to_global(k, f), g2 = congruence_12x12(k, tr);
  for (int i = 0; i < 144; ++i) EXPECT_NEAR(g1[i], g2[i], 1e-14);
  // A bar along X with beta = 0 is unchanged, bit for bit.
  const auto fx = bar_local_frame({0, 0, 0}, {2, 0, 0}, 0.0).value();
  EXPECT_EQ(element_to_global(k, fx), k);
}

// ------------------------------------------------------------------ geometric, mass, soil

TEST(GeometricStiffness, ReferenceEntriesAndSign) {
  const Mat12 kg = element_geometric_stiffness(10, 2);
  const std::vector<std::tuple<int, int, double>> ref{{1, 1, 6},         {1, 7, -6},   {1, 5, 1},
                                                      {5, 5, 2.666667},  {5, 11, -0.666667},
                                                      {2, 4, -1},        {8, 10, 1}};
  for (auto [i, j, v] : ref) EXPECT_NEAR(at(kg, i, j), v, 1e-6);
  for (int i : {0, 3, 6, 9})
    for (int j = 0; j < 12; ++j) {
      EXPECT_EQ(at(kg, i, j), 0.0);
      EXPECT_EQ(at(kg, j, i), 0.0);
    }
  const Mat12 kc = element_geometric_stiffness(-10, 2);
  for (int i = 0; i < 144; ++i) EXPECT_EQ(kc[i], -kg[i]);
  expect_symmetric(kg);
}

// dN_k / dx at xi = x of the four deflection shape functions of one plane
// (t1, r1, t2, r2): the Timoshenko element's, bending cubic plus the linear
// sway of the constant shear strain, phi = 12 E I / (G As L^2), the
// rotations entering with the plane's sign.
double shape_slope(int k, double x, double p, double sign, double len) {
  const double d = 1 + p;
  switch (k) {
    case 0: return (-6 * x + 6 * x * x - p) / (d * len);
    case 1: return sign * (1 - 4 * x + 3 * x * x + p / 2 * (1 - 2 * x)) / d;
    case 2: return (6 * x - 6 * x * x + p) / (d * len);
    default: return sign * (-2 * x + 3 * x * x - p / 2 * (1 - 2 * x)) / d;
  }
}

// Expects kg (phi in plane y, 2 phi in plane z) to be N w'^2 integrated
// directly over the bar in both planes, by 3 Gauss points (exact for the
// quartic w'^2 times a linear N) on each side of `step`, where N may step.
void expect_integrated(const Mat12& kg, const std::function<double(double)>& n, double step, double phi, double len,
                       double tol) {
  const GaussRule01 g = gauss01(3);
  for (auto [dofs, sign, p] : {std::tuple{kPlaneY, 1.0, phi}, std::tuple{kPlaneZ, -1.0, 2 * phi}})
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b) {
        double want = 0;
        for (const auto& [lo, hi] : {std::pair{0.0, step}, std::pair{step, 1.0}})
          for (int q = 0; q < g.n && hi > lo; ++q) {
            const double x = lo + (hi - lo) * g.xi[q];
            want += (hi - lo) * g.w[q] * len * n(x) * shape_slope(a, x, p, sign, len) *
                    shape_slope(b, x, p, sign, len);
          }
        EXPECT_NEAR(at(kg, dofs[a], dofs[b]), want, tol) << "phi " << phi << " entry " << a << b;
      }
}

TEST(GeometricStiffness, ShearFlexibleBarTakesTheSlopeOfItsOwnDeflection) {
  // N times the integral of w'^2, w the field of the Timoshenko element under
  // its end displacements (bending cubic plus the linear sway of the constant
  // shear strain, phi = 12 E I / (G As L^2)), integrated by Gauss (exact for
  // the quartic w'^2), in both planes with their rotation signs.
  const double n = -7.0, len = 1.7;
  for (double phi : {1e-3, 0.4, 3.0}) {
    const Mat12 kg = element_geometric_stiffness(n, len, phi, 2 * phi);
    expect_integrated(kg, [n](double) { return n; }, 1.0, phi, len, 1e-12 * std::abs(n));
  }
  // phi -> 0 is the slender bar; a bar all shear takes the chord term N / L.
  const Mat12 slender = element_geometric_stiffness(n, len), tiny = element_geometric_stiffness(n, len, 1e-12, 1e-12);
  for (int i = 0; i < 144; ++i) EXPECT_NEAR(tiny[i], slender[i], 1e-11 * std::abs(n));
  EXPECT_EQ(element_geometric_stiffness(n, len, 0.0, 0.0), slender);
  const Mat12 sway = element_geometric_stiffness(n, len, 1e9, 1e9);
  EXPECT_NEAR(at(sway, 1, 1), n / len, 1e-8);
  EXPECT_NEAR(at(sway, 5, 5), n * len / 12, 1e-8);
  EXPECT_NEAR(at(sway, 5, 11), -n * len / 12, 1e-8);
  // phi of a plane: 0 without a shear area or without inertia.
  EXPECT_DOUBLE_EQ(shear_flexibility_ratio(210e9, 80e9, 2e-4, 0.01, 3.0), 12 * 210e9 * 2e-4 / (80e9 * 0.01 * 9.0));
  EXPECT_EQ(shear_flexibility_ratio(210e9, 80e9, 2e-4, std::nullopt, 3.0), 0.0);
  EXPECT_EQ(shear_flexibility_ratio(210e9, 80e9, 0.0, 0.01, 3.0), 0.0);
}

TEST(GeometricStiffness, AxialForceVaryingAlongTheBar) {
  // N(x) w'^2 integrated with the bar's own deflection field (Timoshenko's
  // when phi > 0) by Gauss points on each piece where N is smooth, against
  // the matrix the moments of N give: N linear (a pier's weight), N
  // stepping at a concentrated force inside the bar, N constant (today's
  // closed form), in both planes with their rotation signs.
  const double len = 1.7;
  struct Field {
    const char* name;
    std::function<double(double)> n;
    double step;  // where N steps, 1 when it does not
  };
  const Field fields[] = {
      {"linear", [](double x) { return -3.0 - 8.0 * x; }, 1.0},
      {"step", [](double x) { return x <= 0.3 ? 5.0 : -2.0; }, 0.3},
      {"constant", [](double) { return -7.0; }, 1.0},
  };
  for (const Field& f : fields)
    for (double phi : {0.0, 0.4, 3.0}) {
      AxialForceField field;
      field.varies = true;
      for (const auto& [a, b] : {std::pair{0.0, f.step}, std::pair{f.step, 1.0}}) {
        const GaussRule01 g = gauss01(8);
        for (int q = 0; q < g.n && b > a; ++q) {
          const double x = a + (b - a) * g.xi[q];
          for (int k = 0; k < 5; ++k) field.moments[k] += (b - a) * g.w[q] * f.n(x) * std::pow(x, k);
        }
      }
      const Mat12 kg = element_geometric_stiffness(field, len, phi, 2 * phi);
      SCOPED_TRACE(f.name);
      expect_integrated(kg, f.n, f.step, phi, len, 1e-12 * 8.0);
      // The same force as a constant gives the closed form to rounding.
      if (std::string(f.name) == "constant") {
        const Mat12 closed = element_geometric_stiffness(-7.0, len, phi, 2 * phi);
        for (int i = 0; i < 144; ++i) EXPECT_NEAR(kg[i], closed[i], 1e-14 * 7.0) << phi << " " << i;
        AxialForceField uniform;
        uniform.n = -7.0;
        EXPECT_EQ(element_geometric_stiffness(uniform, len, phi, 2 * phi), closed);
      }
    }
}

TEST(GeometricStiffness, ABarDrawnTheOtherWayTakesTheMirroredForce) {
  // Swapping the ends reverses x: the translations trade places and the end
  // slopes change sign. The force read from the new origin is the old one
  // mirrored, N'(xi) = N(1 - xi): the matrix is the old one permuted.
  const double len = 2.3, phi = 0.25, n0 = -4.0, n1 = 9.0;
  const auto linear = [](double a, double b) {
    AxialForceField f;
    f.varies = true;
    for (int k = 0; k < 5; ++k) f.moments[k] = a / (k + 1) + (b - a) / (k + 2);
    return f;
  };
  const Mat12 ab = element_geometric_stiffness(linear(n0, n1), len, phi, phi);
  const Mat12 ba = element_geometric_stiffness(linear(n1, n0), len, phi, phi);
  for (const PlaneDofs& d : {kPlaneY, kPlaneZ}) {
    const int swapped[4] = {d[2], d[3], d[0], d[1]};
    const double s[4] = {1, -1, 1, -1};
    for (int a = 0; a < 4; ++a)
      for (int b = 0; b < 4; ++b)
        EXPECT_NEAR(at(ba, d[a], d[b]), s[a] * s[b] * at(ab, swapped[a], swapped[b]), 1e-13 * n1) << a << b;
  }
  // The end in tension stiffens its own rotation, the compressed one softens.
  EXPECT_GT(at(ab, 11, 11), at(ab, 5, 5));
}

TEST(Mass, ReferenceEntries) {
  const Mat12 m = element_mass_matrix(1, 1, 0, 0, 0, 1);
  EXPECT_NEAR(at(m, 1, 1), 156.0 / 420, 1e-15);
  EXPECT_NEAR(at(m, 1, 5), 22.0 / 420, 1e-15);
  EXPECT_NEAR(at(m, 2, 4), -22.0 / 420, 1e-15);
  EXPECT_NEAR(at(m, 1, 7), 54.0 / 420, 1e-15);
  EXPECT_NEAR(at(m, 5, 5), 4.0 / 420, 1e-15);
  EXPECT_NEAR(at(m, 5, 11), -3.0 / 420, 1e-15);
  EXPECT_NEAR(at(m, 0, 0), 1.0 / 3, 1e-15);
  EXPECT_NEAR(at(m, 0, 6), 1.0 / 6, 1e-15);
  EXPECT_EQ(at(m, 3, 3), 0.0);
  expect_symmetric(m);
  // Torsional inertia from iy + iz when ipol is absent; rotary terms from iy, iz.
  const Mat12 mt = element_mass_matrix(2, 0, 0, 3, 4, 1.5);
  EXPECT_NEAR(at(mt, 3, 3), 2 * 2 * 7 * 1.5 / 6, 1e-14);
  EXPECT_NEAR(at(mt, 3, 9), 2 * 7 * 1.5 / 6, 1e-14);
  EXPECT_NEAR(at(mt, 5, 5), 2 * 2 * 4 * 1.5 / 6, 1e-14);
  EXPECT_NEAR(at(mt, 4, 10), 2 * 3 * 1.5 / 6, 1e-14);
  const Mat12 mp = element_mass_matrix(2, 0, 10, 3, 4, 1.5);
  EXPECT_NEAR(at(mp, 3, 3), 2 * 2 * 10 * 1.5 / 6, 1e-14);
}

// A rigid translation of the bar in any direction carries its whole mass:
// u^T M u = rho A L, after rotation to global axes as well.
TEST(Mass, RigidTranslationCarriesTotalMass) {
  const auto f = bar_local_frame({0, 0, 0}, {1, -2, 2}, 0.3).value();
  const double rho = 7850, a = 0.02;
  const Mat12 m = element_to_global(element_mass_matrix(rho, a, 1e-4, 2e-4, 3e-4, f.length), f);
  for (int d = 0; d < 3; ++d) {
    Vec12 u{};
    u[d] = u[6 + d] = 1.0;
    const Vec12 mu = mat12_mul_vec(m, u);
    double e = 0;
    for (int i = 0; i < 12; ++i) e += u[i] * mu[i];
    EXPECT_NEAR(e, rho * a * f.length, 1e-9 * rho * a * f.length);
  }
}

TEST(Soil, UniformAndZones) {
  const SoilProps s{2.0, 3.0, 5.0, 7.0};
  const double L = 3.0;
  const Mat12 uni = uniform_soil_stiffness(s, L);
  const Mat12 one = bar_soil_stiffness({{s, L}}, L);
  const Mat12 two = bar_soil_stiffness({{s, 1.0}, {s, L}}, L);
  const Mat12 beyond = bar_soil_stiffness({{s, 1.0}, {s, 2 * L}}, L);
  for (int i = 0; i < 144; ++i) {
    EXPECT_NEAR(one[i], uni[i], 1e-12);
    EXPECT_NEAR(two[i], uni[i], 1e-12);
    EXPECT_NEAR(beyond[i], uni[i], 1e-12);
  }
  expect_symmetric(uni);
  // One zone up to 1.0 of kfx = 2 alone.
  const Mat12 z = bar_soil_stiffness({{{2.0, 0, 0, 0}, 1.0}}, L);
  EXPECT_NEAR(at(z, 0, 0), 2 * (L / 3) * (1 - std::pow(1 - 1 / L, 3)), 1e-12);
  EXPECT_NEAR(at(z, 0, 0), 1.407407, 1e-6);
  // A zone after the bar end or reversed contributes nothing.
  EXPECT_EQ(soil_zone_stiffness(s, L, 4.0, 5.0), Mat12{});
  EXPECT_EQ(soil_zone_stiffness(s, L, 2.0, 1.0), Mat12{});
  // A rigid lateral translation w of the whole bar mobilises k L w.
  Vec12 w{};
  w[1] = w[7] = 1.0;
  const Vec12 fw = mat12_mul_vec(uni, w);
  EXPECT_NEAR(fw[1] + fw[7], 3.0 * L, 1e-12);
  Vec12 t{};
  t[3] = t[9] = 1.0;
  const Vec12 ft = mat12_mul_vec(uni, t);
  EXPECT_NEAR(ft[3] + ft[9], 7.0 * L, 1e-12);
}

}  // namespace
}  // namespace tavo
