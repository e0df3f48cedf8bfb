#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "tavo/fiber/frame.hpp"
#include "tavo/fiber/law.hpp"

using namespace tavo::fiber;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr SectionStateOptions kSection{400, 1e-12, 30, 0.001};
constexpr SectionStateOptions kElement{100, 1e-12, 40, 0.001};

constexpr double kE = 2.1e11, kFy = 2.35e8, kG = 8.1e10;
constexpr double kB = 0.1, kH = 0.2;  // rectangle b x h (m)
constexpr double kJ = 4.6e-5;

AmbientLaw steel() { return *ec3_bilinear_law(kE, kFy, std::nullopt); }

// b x h rectangle in ny layers over the depth (local y) and nz over the width.
std::vector<Fiber> rectangle(int ny, int nz) {
  std::vector<Fiber> f;
  for (int i = 0; i < ny; ++i)
    for (int j = 0; j < nz; ++j)
      f.push_back({-kH / 2 + (i + 0.5) * kH / ny, -kB / 2 + (j + 0.5) * kB / nz, kH / ny * kB / nz, 0});
  return f;
}

struct SectionSums {
  double a = 0, iz = 0, iy = 0;  // iz = sum(y^2 A), iy = sum(z^2 A)
};
SectionSums sums(const std::vector<Fiber>& f) {
  SectionSums s;
  for (const Fiber& x : f) {
    s.a += x.area;
    s.iz += x.y * x.y * x.area;
    s.iy += x.z * x.z * x.area;
  }
  return s;
}

FiberElement build(double length, const IntegrationRule& rule, std::optional<double> gasy = std::nullopt,
                   std::optional<double> gasz = std::nullopt, std::vector<Fiber> fibers = rectangle(10, 4)) {
  auto el = fiber_element_build(length, kG * kJ, gasy, gasz, rule, std::move(fibers), {steel()});
  EXPECT_TRUE(el.ok()) << (el.ok() ? "" : to_string(el.error()));
  return std::move(el).value();
}

std::string build_error(double length, double gj, std::optional<double> gasy, std::optional<double> gasz,
                        const IntegrationRule& rule, std::vector<Fiber> fibers) {
  auto el = fiber_element_build(length, gj, gasy, gasz, rule, std::move(fibers), {steel()});
  return el.ok() ? std::string("built") : to_string(el.error());
}

// Timoshenko basic flexibility of a prismatic elastic bar: axial, torsion,
// and per bending plane L/(6EI) [2 -1; -1 2] plus 1/(GAs L) in every entry.
Matrix6 timoshenko_flexibility(double length, const SectionSums& s, std::optional<double> gasy,
                               std::optional<double> gasz) {
  Matrix6 f{};
  f[0] = length / (kE * s.a);
  f[7] = length / (kG * kJ);
  auto plane = [&](int i, double ei, std::optional<double> gas) {
    const double c = length / (6 * ei), sh = gas ? 1.0 / (*gas * length) : 0.0;
    f[6 * i + i] = f[6 * (i + 1) + i + 1] = 2 * c + sh;
    f[6 * i + i + 1] = f[6 * (i + 1) + i] = -c + sh;
  };
  plane(2, kE * s.iz, gasy);
  plane(4, kE * s.iy, gasz);
  return f;
}

}  // namespace

// ---------------------------------------------------------------- build

struct BuildRefusal {
  const char* name;
  double length, gj;
  std::optional<double> gasy, gasz;
  IntegrationRule rule;
  std::vector<Fiber> fibers;
  const char* text;
};

class ElementBuildRefusal : public ::testing::TestWithParam<BuildRefusal> {};

TEST_P(ElementBuildRefusal, FirstFailingCheckIsReported) {
  const BuildRefusal& c = GetParam();
  EXPECT_EQ(build_error(c.length, c.gj, c.gasy, c.gasz, c.rule, c.fibers), c.text);
}

constexpr const char* kSingular =
    "elastic basic flexibility is singular: a deformation mode has no flexibility source (a concentrated/hinge "
    "rule needs BOTH shear rigidities gasy and gasz \u2014 the complementary bending mode is otherwise rigid)";

INSTANTIATE_TEST_SUITE_P(
    Cases, ElementBuildRefusal,
    ::testing::Values(
        // L is looked at before the rule and the fibres.
        BuildRefusal{"zero_length", 0.0, 1.0, {}, {}, GaussLobatto{0}, {}, "bad frame-element input: l must be finite and > 0"},
        BuildRefusal{"nan_gj", 3.0, kNaN, {}, {}, GaussLobatto{5}, rectangle(4, 2), "bad frame-element input: gj must be finite and > 0"},
        BuildRefusal{"zero_gasy", 3.0, 1.0, 0.0, {}, GaussLobatto{5}, rectangle(4, 2),
                     "bad frame-element input: gasy must be finite and > 0 when given"},
        BuildRefusal{"inf_gasz", 3.0, 1.0, {}, INFINITY, GaussLobatto{5}, rectangle(4, 2),
                     "bad frame-element input: gasz must be finite and > 0 when given"},
        BuildRefusal{"no_points", 3.0, 1.0, {}, {}, GaussLobatto{0}, rectangle(4, 2),
                     "bad frame-element input: points must be 1 to 7 (Gauss-Lobatto points along the bar)"},
        BuildRefusal{"eight_points", 3.0, 1.0, {}, {}, GaussLobatto{8}, rectangle(4, 2),
                     "bad frame-element input: points must be 1 to 7 (Gauss-Lobatto points along the bar)"},
        BuildRefusal{"xi_above_one", 3.0, 1.0, 1.0, 1.0, Concentrated{std::nextafter(1.0, 2.0), 0.2}, rectangle(4, 2),
                     "bad frame-element input: Concentrated xi must be in [0, 1]"},
        BuildRefusal{"xi_nan", 3.0, 1.0, 1.0, 1.0, Concentrated{kNaN, 0.2}, rectangle(4, 2),
                     "bad frame-element input: Concentrated xi must be in [0, 1]"},
        BuildRefusal{"hinge_length_zero", 3.0, 1.0, 1.0, 1.0, Concentrated{0.5, 0.0}, rectangle(4, 2),
                     "bad frame-element input: Concentrated hinge_length must be finite and > 0"},
        BuildRefusal{"no_fibres", 3.0, 1.0, {}, {}, GaussLobatto{5}, {},
                     "fiber section: fiber engine needs at least one fiber"},
        BuildRefusal{"negative_area", 3.0, 1.0, {}, {}, GaussLobatto{5}, {{0.1, 0.1, 1e-4, 0}, {0.0, 0.0, -1e-9, 0}},
                     "fiber section: fiber 1 has a negative area"},
        BuildRefusal{"law_index", 3.0, 1.0, {}, {}, GaussLobatto{5}, {{0.1, 0.1, 1e-4, 1}},
                     "fiber section: fiber 0 references law 1, but only 1 laws were supplied"},
        // Fibres on one line cannot resist bending about the other axis.
        BuildRefusal{"fibres_on_a_line", 3.0, 1.0, {}, {}, GaussLobatto{5}, {{0.0, -0.1, 1e-4, 0}, {0.0, 0.1, 1e-4, 0}},
                     "fiber section: sup-tangent section matrix is singular: the fiber layout cannot resist one of "
                     "(N, Mz, My) \u2014 spread the fibers in both y and z"},
        // One station leaves each plane's antisymmetric mode to shear alone.
        BuildRefusal{"midpoint_without_shear", 3.0, 1.0, 1.0, {}, GaussLobatto{1}, rectangle(4, 2), kSingular},
        BuildRefusal{"hinge_without_gasz", 3.0, 1.0, 1.0, {}, Concentrated{0.0, 0.3}, rectangle(4, 2), kSingular}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ElementBuild, RuleLimitsThatBuild) {
  EXPECT_EQ(build_error(3.0, 1.0, 1e9, 1e9, GaussLobatto{1}, rectangle(4, 2)), "built");
  EXPECT_EQ(build_error(3.0, 1.0, 1e9, 1e9, Concentrated{1.0, 0.3}, rectangle(4, 2)), "built");
  EXPECT_EQ(build_error(3.0, 1.0, 1e9, 1e9, Concentrated{-0.0, 0.3}, rectangle(4, 2)), "built");
  EXPECT_EQ(build_error(3.0, 1.0, {}, {}, GaussLobatto{7}, {{0.1, 0.1, 0.0, 0}, {-0.1, 0.1, 1e-4, 0}, {0.0, -0.1, 1e-4, 0}, {0.1, -0.1, 1e-4, 0}}),
            "built");  // a zero-area fibre is accepted
}

TEST(ElementBuild, StationsAscendAndWeightsSumToTheLength) {
  const double length = 3.7;
  for (std::uint64_t p = 1; p <= 7; ++p) {
    const auto st = integration_stations(GaussLobatto{p}, length);
    ASSERT_EQ(st.size(), p);
    double w = 0;
    for (std::size_t i = 0; i < st.size(); ++i) {
      w += st[i].weight;
      if (i > 0) EXPECT_LT(st[i - 1].xi, st[i].xi);
    }
    EXPECT_NEAR(w, length, 1e-14 * length) << p << " points";
    if (p > 1) {
      EXPECT_EQ(st.front().xi, 0.0);
      EXPECT_EQ(st.back().xi, 1.0);
    }
    // Symmetric about mid-span.
    for (std::size_t i = 0; i < st.size(); ++i) {
      EXPECT_NEAR(st[i].xi + st[st.size() - 1 - i].xi, 1.0, 1e-15);
      EXPECT_NEAR(st[i].weight, st[st.size() - 1 - i].weight, 1e-15);
    }
  }
  const auto two = integration_stations(GaussLobatto{2}, 4.0);
  EXPECT_EQ(two[0].xi, 0.0);
  EXPECT_EQ(two[0].weight, 2.0);
  EXPECT_EQ(two[1].xi, 1.0);
  const auto hinge = integration_stations(Concentrated{0.25, 0.4}, 4.0);
  ASSERT_EQ(hinge.size(), 1u);
  EXPECT_EQ(hinge[0].xi, 0.25);
  EXPECT_EQ(hinge[0].weight, 0.4);  // the hinge length, not a share of L
}

// ---------------------------------------------------------------- state

TEST(ElementState, ZeroDeformationWithoutHistoryReturnsAtOnce) {
  const FiberElement el = build(3.0, GaussLobatto{5});
  auto st = fiber_element_state(el, Vector6{}, nullptr, kSection, kElement);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->iterations, 0u);
  for (double q : st->q) EXPECT_EQ(q, 0.0);
  EXPECT_EQ(st->stations.size(), 5u);
}

TEST(ElementState, InputRefusals) {
  const FiberElement el = build(3.0, GaussLobatto{5});
  auto text = [&](const Vector6& v, SectionStateOptions sec, SectionStateOptions ele) {
    auto st = fiber_element_state(el, v, nullptr, sec, ele);
    return st.ok() ? std::string("ok") : to_string(st.error());
  };
  EXPECT_EQ(text({0, 0, kNaN, 0, 0, 0}, kSection, kElement), "bad frame-element input: basic deformations must be finite");
  EXPECT_EQ(text({}, kSection, {100, 1e-12, 0, 0.001}),
            "bad frame-element input: max_iterations and max_backtracks must be >= 1");
  EXPECT_EQ(text({}, kSection, {100, 0.0, 40, 0.001}), "bad frame-element input: tol_rel must be finite and > 0");
  EXPECT_EQ(text({}, kSection, {100, 1e-12, 40, kNaN}), "bad frame-element input: eps_ref must be finite and > 0");
  // The section options are the engine's to check.
  EXPECT_EQ(text({}, {0, 1e-12, 30, 0.001}, kElement),
            "fiber section: bad engine options: max_iterations must be >= 1");
}

// With three or more stations the elastic flexibility integrand (quadratic in
// xi) is integrated exactly: the basic stiffness is the Timoshenko bar's.
TEST(ElementState, ElasticStiffnessIsTheTimoshenkoBar) {
  const double length = 2.5;
  const auto fib = rectangle(10, 4);
  const SectionSums s = sums(fib);
  for (std::uint64_t p : {3u, 5u, 7u}) {
    for (const std::optional<double> gas : {std::optional<double>(), std::optional<double>(kG * kB * kH * 5 / 6)}) {
      const FiberElement el = build(length, GaussLobatto{p}, gas, gas, fib);
      auto st = fiber_element_state(el, Vector6{}, nullptr, kSection, kElement);
      ASSERT_TRUE(st.ok());
      const auto k_exact = *inverse6(timoshenko_flexibility(length, s, gas, gas));
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
          EXPECT_NEAR(st->k[6 * i + j], k_exact[6 * i + j], 1e-9 * std::sqrt(k_exact[7 * i] * k_exact[7 * j]))
              << p << " points, k(" << i << ", " << j << ")";
    }
  }
}

// Below yield the forces are k v. Beyond it, equal and opposite end
// rotations bend the bar uniformly: the moment is the fibre integral of the
// stresses at that curvature.
TEST(ElementState, ElasticForcesAndUniformPlasticBending) {
  const double length = 3.0;
  const auto fib = rectangle(10, 4);
  const SectionSums s = sums(fib);
  const FiberElement el = build(length, GaussLobatto{5}, std::nullopt, std::nullopt, fib);
  const Vector6 v{2e-4, 1e-4, 2e-4, -1e-4, 1e-4, 3e-4};
  auto st = fiber_element_state(el, v, nullptr, kSection, kElement);
  ASSERT_TRUE(st.ok());
  const auto k = *inverse6(timoshenko_flexibility(length, s, std::nullopt, std::nullopt));
  for (int i = 0; i < 6; ++i) {
    double q = 0;
    for (int j = 0; j < 6; ++j) q += k[6 * i + j] * v[j];
    EXPECT_NEAR(st->q[i], q, 1e-9 * std::fabs(q) + 1e-6) << i;
  }
  const double theta = 0.03, kappa = 2 * theta / length;  // twice the yield curvature
  ASSERT_GT(kappa, 2 * kFy / (kE * kH) * 1.5);
  auto bent = fiber_element_state(el, {0, 0, theta, -theta, 0, 0}, nullptr, kSection, kElement);
  ASSERT_TRUE(bent.ok());
  const AmbientLaw law = steel();
  double m = 0;
  for (const Fiber& f : fib) m += f.y * law_stress(law, kappa * f.y) * f.area;
  EXPECT_NEAR(bent->q[2], m, 1e-9 * m);
  EXPECT_NEAR(bent->q[3], -m, 1e-9 * m);
  for (const SectionState& ss : bent->stations) EXPECT_NEAR(ss.plane.theta_z, kappa, 1e-9 * kappa);
}

// Concrete crushed beyond eps_cu2 carries nothing at all: a deformation
// that crushes every station lies beyond the capacity and ends as
// non-convergence.
TEST(ElementState, DeformationBeyondTheCapacityDoesNotConverge) {
  const AmbientLaw concrete = *ec2_parabola_rectangle_law(3e7, 2e7);
  auto el = fiber_element_build(2.0, 1e6, std::nullopt, std::nullopt, GaussLobatto{3}, rectangle(6, 4), {concrete});
  ASSERT_TRUE(el.ok());
  auto st = fiber_element_state(*el, {-0.02, 0, 0, 0, 0, 0}, nullptr, kSection, kElement);
  ASSERT_FALSE(st.ok());
  ASSERT_TRUE(std::holds_alternative<element_error::StateNotConverged>(st.error())) << to_string(st.error());
  const auto n = std::get<element_error::StateNotConverged>(st.error()).iterations;
  EXPECT_LE(n, 100u);
  EXPECT_EQ(to_string(st.error()), "force-based element state determination did not converge after " +
                                       std::to_string(n) +
                                       " iterations (basic deformation beyond the section capacity \u2014 "
                                       "collapse \u2014 or cap too small)");
}

// On a perfectly plastic plateau the force is fixed and the deformation is
// free: a steel bar stretched or bent far beyond yield (no ultimate strain)
// carries the plastic force fy A, or the plastic moment sum |y| fy A under a
// uniform curvature, whatever the deformation.
TEST(ElementState, PlasticPlateauTakesAnyFurtherDeformation) {
  const double length = 2.0;
  const auto fib = rectangle(10, 4);
  const SectionSums s = sums(fib);
  double mp = 0;
  for (const Fiber& f : fib) mp += std::fabs(f.y) * f.area * kFy;
  const FiberElement bar = build(length, GaussLobatto{3}, std::nullopt, std::nullopt, fib);
  const struct {
    Vector6 v;
    int component;
    double expected;
  } cases[] = {
      {{0.05, 0, 0, 0, 0, 0}, 0, kFy * s.a},        // 25 times the yield strain
      {{-0.05, 0, 0, 0, 0, 0}, 0, -kFy * s.a},
      {{0, 0, 0.5, -0.5, 0, 0}, 2, mp},             // curvature 0.5 /m, about 45 times the yield curvature
  };
  for (const auto& c : cases) {
    auto st = fiber_element_state(bar, c.v, nullptr, kSection, kElement);
    ASSERT_TRUE(st.ok()) << to_string(st.error());
    EXPECT_NEAR(st->q[c.component], c.expected, 1e-9 * std::fabs(c.expected)) << c.component;
  }
}

// The state's k is the consistent tangent: finite differences of q(v) in a
// partly plastic state, started each time from that state.
TEST(ElementState, TangentMatchesFiniteDifferences) {
  const double length = 3.0;
  const FiberElement el = build(length, GaussLobatto{5}, kG * 0.01, kG * 0.01, rectangle(16, 8));
  const Vector6 v{1e-4, 2e-3, 2e-2, -1e-2, 1.5e-2, 2.5e-2};  // bending beyond first yield in both planes
  auto base = fiber_element_state(el, v, nullptr, kSection, kElement);
  ASSERT_TRUE(base.ok());
  const double h = 1e-8;
  for (int j = 0; j < 6; ++j) {
    Vector6 vp = v, vm = v;
    vp[j] += h;
    vm[j] -= h;
    auto sp = fiber_element_state(el, vp, &*base, kSection, kElement);
    auto sm = fiber_element_state(el, vm, &*base, kSection, kElement);
    ASSERT_TRUE(sp.ok() && sm.ok());
    for (int i = 0; i < 6; ++i) {
      const double fd = (sp->q[i] - sm->q[i]) / (2 * h);
      const double scale = std::fabs(base->k[6 * i + i]) + std::fabs(base->k[6 * j + j]);
      EXPECT_NEAR(base->k[6 * i + j], fd, 2e-3 * scale) << "k(" << i << ", " << j << ")";
    }
  }
}

// A warm start changes the path, not the answer.
TEST(ElementState, PreviousStateOnlyWarmStarts) {
  const FiberElement el = build(3.0, GaussLobatto{4}, std::nullopt, std::nullopt, rectangle(12, 4));
  const Vector6 v1{0, 0, 3e-3, -1e-3, 0, 0}, v2{1e-4, 0, 5e-3, -2e-3, 1e-4, 0};
  auto cold = fiber_element_state(el, v2, nullptr, kSection, kElement);
  auto first = fiber_element_state(el, v1, nullptr, kSection, kElement);
  auto warm = fiber_element_state(el, v2, &*first, kSection, kElement);
  ASSERT_TRUE(cold.ok() && first.ok() && warm.ok());
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(warm->q[i], cold->q[i], 1e-8 * (std::fabs(cold->q[i]) + 1.0));
}

// A hinge element: the bar is rigid but for the hinge section (weight = the
// hinge length) and the shear flexibility.
TEST(ElementState, HingeFlexibility) {
  const auto fib = rectangle(10, 4);
  const SectionSums s = sums(fib);
  const double lp = 0.3, gas = 1e9, length = 4.0;
  const FiberElement el = build(length, Concentrated{0.0, lp}, gas, gas, fib);
  auto st = fiber_element_state(el, Vector6{}, nullptr, kSection, kElement);
  ASSERT_TRUE(st.ok());
  const auto f = *inverse6(st->k);
  const double sh = 1.0 / (gas * length);
  EXPECT_NEAR(f[0], lp / (kE * s.a), 1e-12 * f[0]);
  EXPECT_NEAR(f[6 * 2 + 2], lp / (kE * s.iz) + sh, 1e-9 * f[14]);  // station at xi = 0 bends only under Mz1
  EXPECT_NEAR(f[6 * 3 + 3], sh, 1e-9 * sh);
  EXPECT_NEAR(f[6 * 2 + 3], sh, 1e-9 * sh);
  EXPECT_NEAR(f[6 * 4 + 4], lp / (kE * s.iy) + sh, 1e-9 * f[28]);
}

// ---------------------------------------------------------------- kinematics

// T u of a rigid-body motion is zero, so the local tangent has the six
// rigid-body modes in its null space; and T^T q balances the bar.
TEST(ElementKinematics, RigidBodyModesAndEquilibrium) {
  const double length = 2.0;
  Matrix6 k{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) k[6 * i + j] = (i == j ? 10.0 : 1.0) * (1 + i + j);
  const tavo::Mat12 kl = basic_to_local_tangent(length, k);
  // Translations, then rotations theta about x, y, z through node 1:
  // u2 = theta x (L, 0, 0) = (0, theta_z L, -theta_y L).
  std::vector<tavo::Vec12> modes;
  for (int d = 0; d < 3; ++d) {
    tavo::Vec12 u{};
    u[d] = u[6 + d] = 1.0;
    modes.push_back(u);
  }
  for (int d = 0; d < 3; ++d) {
    tavo::Vec12 u{};
    u[3 + d] = u[9 + d] = 1.0;
    if (d == 1) u[8] = -length;
    if (d == 2) u[7] = length;
    modes.push_back(u);
  }
  for (const auto& u : modes) {
    for (double v : local_to_basic_deformations(length, u)) EXPECT_NEAR(v, 0.0, 1e-15);
    for (int a = 0; a < 12; ++a) {
      double s = 0;
      for (int b = 0; b < 12; ++b) s += kl[12 * a + b] * u[b];
      EXPECT_NEAR(s, 0.0, 1e-12);
    }
  }
  // End forces of arbitrary basic forces: zero resultant force and moment.
  const Vector6 q{3.0, -2.0, 5.0, 7.0, -4.0, 1.5};
  const tavo::Vec12 p = basic_to_local_forces(length, q);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(p[d] + p[6 + d], 0.0, 1e-14);
  // Moments about node 1: node 2 sits at (L, 0, 0).
  EXPECT_NEAR(p[3] + p[9], 0.0, 1e-14);
  EXPECT_NEAR(p[4] + p[10] - length * p[8], 0.0, 1e-13);
  EXPECT_NEAR(p[5] + p[11] + length * p[7], 0.0, 1e-13);
  // T^T q is the work conjugate of T u: p . u = q . v for any u.
  tavo::Vec12 u{};
  for (int a = 0; a < 12; ++a) u[a] = 0.1 * (a + 1) * (a % 3 == 0 ? -1 : 1);
  const Vector6 v = local_to_basic_deformations(length, u);
  double pu = 0, qv = 0;
  for (int a = 0; a < 12; ++a) pu += p[a] * u[a];
  for (int i = 0; i < 6; ++i) qv += q[i] * v[i];
  EXPECT_NEAR(pu, qv, 1e-12);
}

TEST(ElementKinematics, GlobalRotationIsACongruence) {
  // Local axes turned 90 degrees about global Z: ex = Y, ey = -X, ez = Z.
  const tavo::Mat3 r{0, 1, 0, -1, 0, 0, 0, 0, 1};
  tavo::Mat12 kl{};
  kl[0] = kl[6 * 12 + 6] = 5.0;
  kl[6] = kl[6 * 12] = -5.0;  // an axial spring along local x
  const tavo::Mat12 kg = fiber_element_to_global(r, kl);
  EXPECT_DOUBLE_EQ(kg[12 * 1 + 1], 5.0);  // now along global Y
  EXPECT_DOUBLE_EQ(kg[12 * 1 + 7], -5.0);
  EXPECT_DOUBLE_EQ(kg[0], 0.0);
}

// ---------------------------------------------------------------- 6x6 algebra

TEST(Lu6, InverseAndSingularVerdict) {
  Matrix6 a{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) a[6 * i + j] = 1.0 / (1 + i + j) + (i == j ? 1.0 : 0.0);
  a[1] = 7.0;  // not symmetric, forces row exchanges
  const auto inv = inverse6(a);
  ASSERT_TRUE(inv);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0;
      for (int k = 0; k < 6; ++k) s += a[6 * i + k] * (*inv)[6 * k + j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
    }
  // A row that is a multiple of another, up to a relative 1e-16: singular.
  Matrix6 s = a;
  for (int j = 0; j < 6; ++j) s[6 * 5 + j] = 2.0 * s[6 * 4 + j];
  EXPECT_FALSE(lu6_factor(s));
  EXPECT_FALSE(inverse6(Matrix6{}));
  Matrix6 nan = a;
  nan[0] = kNaN;
  EXPECT_FALSE(lu6_factor(nan));
}
