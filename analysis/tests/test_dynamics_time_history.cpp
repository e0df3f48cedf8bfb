// Newmark / HHT integration against exact single-DOF responses, energy
// conservation and the refusals of inputs that would give no meaningful
// history.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dynamics_fixtures.hpp"
#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/dynamics/excitation.hpp"
#include "tavo/analysis/dynamics/time_history.hpp"

namespace tavo::analysis {
namespace {

using testing::BeamData;
using testing::beam_model;
using testing::support;

const double kPi = std::acos(-1.0);
const double kNan = std::numeric_limits<double>::quiet_NaN();

// One axial bar, clamped at the origin, free only along x at the tip: one
// equation with k = EA/L and m = rho A L / 3 (consistent mass on the linear
// field). With `lumped`, the bar carries no mass and its tip that m
// (masses()): a bar with its own stretches between its ends on its own
// wherever the step follows its own axial frequencies, a spring does not.
struct Sdof {
  Model model;
  // Reference values worked out by hand from the bar data, so the expected responses do not depend
  // on the assembly under test; omega = sqrt(k / m) in rad/s.
  double k, m, omega;
  // Empty unless the bar was built lumped; masses() then hands the integrator no nodal mass at
  // all.
  std::vector<NodalMass> tip;
  NodalMasses masses() const { return {tip, {}}; }
};
Sdof axial_sdof(bool lumped = false) {
  BeamData d;
  d.length = 2.0;
  // Saved before the density is zeroed, so that both variants share the same m and therefore the
  // same omega.
  const double rho = d.rho;
  if (lumped) d.rho = 0.0;
  Sdof s{beam_model(ModelOption::Plane, 1, d), 0, 0, 0, {}};
  support(s.model, 1, testing::kClamp);
  // True holds a DOF. Only dx stays free, which is why every row and start vector for this model
  // has one entry.
  support(s.model, 2, {false, true, true, true, true, true});
  s.k = d.e * d.area / d.length;
  s.m = rho * d.area * d.length / 3.0;
  s.omega = std::sqrt(s.k / s.m);
  if (lumped) s.tip.push_back(NodalMass{2, {s.m, 0.0, 0.0, 0.0, 0.0, 0.0}});
  return s;
}

const IntegrationScheme kAverage{0.5, 0.25, 0.0};
const IntegrationScheme kLinear{0.5, 1.0 / 6.0, 0.0};

// The row count sets the length of the history: row 0 belongs to the initial state, so 201 rows
// give 200 steps.
HistoryRows zero_rows(std::size_t rows, std::size_t n) {
  return HistoryRows::of(std::vector<std::vector<double>>(rows, std::vector<double>(n, 0.0)));
}

// The step is deliberately coarse, 20 per period over ten periods. Each step turns the phase by
// about 0.3116 rad instead of the exact 0.3142, so after 200 steps the scheme lags the true cosine
// by about 0.51 rad. Only the discrete rotation can be matched to 1e-12.
TEST(TimeHistory, AverageAccelerationFreeVibrationIsTheDiscreteRotation) {
  const Sdof s = axial_sdof(true);
  const double t = 2 * kPi / s.omega, dt = t / 20, u0 = 1e-3;
  const std::vector<double> start{u0};
  auto h = time_integrate(s.model, dt, zero_rows(201, 1), start, {}, {}, kAverage, s.masses());
  ASSERT_TRUE(h.ok()) << to_string(h.error());
  // The trapezoidal rule turns the phase by 2 atan(omega dt / 2) per step.
  const double turn = 2 * std::atan(s.omega * dt / 2);
  for (std::size_t k = 0; k < h->displacements.size(); ++k)
    EXPECT_NEAR(h->displacements[k][0], u0 * std::cos(turn * k), 1e-12 * u0) << k;
  // The starting acceleration comes from equilibrium at t = 0: with no load and no velocity, m a =
  // -k u0.
  EXPECT_NEAR(h->accelerations[0][0], -s.omega * s.omega * u0, 1e-9 * s.omega * s.omega * u0);
}

// Here the exact continuous solution is the reference, so the step is fine: 800 per natural
// period, 8000 in all, which covers ten natural periods and six of the load.
TEST(TimeHistory, UndampedHarmonicResponseFromRest) {
  const Sdof s = axial_sdof(true);
  const double wf = 0.6 * s.omega, f0 = 1e4, dt = 2 * kPi / s.omega / 800;
  const std::size_t steps = 8000;
  HistoryRows rows;
  for (std::size_t k = 0; k <= steps; ++k) rows.append_zeros(1)[0] = f0 * std::sin(wf * dt * k);
  auto h = time_integrate(s.model, dt, rows, {}, {}, {}, kAverage, s.masses());
  ASSERT_TRUE(h.ok());
  // amp bounds the exact response, both sines being at most 1. With r = 0.6 it is 1.5625 x 1.6 =
  // 2.5 times the static deflection, and it keeps the tolerance meaningful where the response
  // crosses zero.
  const double r = wf / s.omega, ust = f0 / s.k, amp = ust / (1 - r * r) * (1 + r);
  // A stride of 97 shares no factor with 800, so the samples fall at changing phases of the
  // natural period.
  for (std::size_t k = 0; k <= steps; k += 97) {
    const double t = dt * k;
    // The second sine is the free vibration that cancels the load term's initial velocity, wf - r
    // omega = 0, as a start from rest requires.
    const double exact = ust / (1 - r * r) * (std::sin(wf * t) - r * std::sin(s.omega * t));
    EXPECT_NEAR(h->displacements[k][0], exact, 2e-3 * amp) << k;
  }
}

TEST(TimeHistory, RayleighDampingDecaysAtItsModalRatio) {
  const Sdof s = axial_sdof(true);
  const double xi = 0.04;
  RayleighDamping c{2 * xi * s.omega, 0.0};  // alpha = 2 xi omega
  const double dt = 2 * kPi / s.omega / 1000, u0 = 1e-3;
  const std::vector<double> start{u0};
  const std::size_t steps = 5000;
  auto h = time_integrate(s.model, dt, zero_rows(steps + 1, 1), start, {}, c, kAverage, s.masses());
  ASSERT_TRUE(h.ok());
  const double wd = s.omega * std::sqrt(1 - xi * xi);
  for (std::size_t k = 0; k <= steps; k += 250) {
    const double t = dt * k;
    // The sine term makes the initial velocity zero. Over the five periods covered, the envelope
    // falls to exp(-0.04 x 10 pi), about 0.28 of u0.
    const double exact =
        u0 * std::exp(-xi * s.omega * t) * (std::cos(wd * t) + xi / std::sqrt(1 - xi * xi) * std::sin(wd * t));
    EXPECT_NEAR(h->displacements[k][0], exact, 3e-4 * u0) << k;
  }
  // Energy only falls.
  for (std::size_t k = 1; k <= steps; ++k) EXPECT_LE(h->energy[k], h->energy[k - 1] * (1 + 1e-12));
}

// A cantilever released from a deflected shape without damping: the
// average-acceleration scheme conserves strain plus kinetic energy.
TEST(TimeHistory, UndampedAverageSchemeConservesEnergy) {
  Model m = beam_model(ModelOption::Plane, 12);
  support(m, 1, testing::kClamp);
  // Run only to learn the number of free DOFs: empty forces still return the initial state, whose
  // length is n.
  auto probe = time_integrate(m, 1e-3, {}, {}, {}, {}, kAverage);
  ASSERT_TRUE(probe.ok());
  const std::size_t n = probe->displacements[0].size();
  std::vector<double> u0(n), v0(n);
  // Unrelated sine and cosine patterns over the DOF index give a start that is no single mode, so
  // the energy is spread over many frequencies.
  for (std::size_t i = 0; i < n; ++i) {
    u0[i] = 1e-3 * std::sin(0.7 * i);
    v0[i] = 1e-2 * std::cos(1.3 * i);
  }
  auto h = time_integrate(m, 2e-3, zero_rows(301, n), u0, v0, {}, kAverage);
  ASSERT_TRUE(h.ok());
  for (double e : h->energy) EXPECT_NEAR(e, h->energy[0], 1e-10 * h->energy[0]);
  // HHT with alpha = 0 is the same scheme, bit for bit.
  auto same = time_integrate(m, 2e-3, zero_rows(301, n), u0, v0, {}, IntegrationScheme{0.5, 0.25, 0.0});
  EXPECT_EQ(same->displacements, h->displacements);
  // HHT with alpha < 0 dissipates the high modes.
  auto hht = time_integrate(m, 2e-3, zero_rows(301, n), u0, v0, {}, parse_integration_scheme("HHT", -0.1).value());
  EXPECT_LT(hht->energy.back(), 0.99 * hht->energy[0]);
}

TEST(TimeHistory, EmptyAndSingleRowForces) {
  const Sdof s = axial_sdof(true);
  const std::vector<double> u0{1e-3}, v0{0.5};
  auto h = time_integrate(s.model, 1e-3, {}, u0, v0, RayleighDamping{0.5, 1e-4}, kAverage, s.masses());
  ASSERT_EQ(h->displacements.size(), 1u);
  // Rayleigh damping is c = alpha m + beta k; the expected acceleration then solves m a = -c v - k
  // u with v = 0.5 and u = 1e-3.
  const double c = 0.5 * s.m + 1e-4 * s.k;
  EXPECT_NEAR(h->accelerations[0][0], (-c * 0.5 - s.k * 1e-3) / s.m, 1e-9 * s.k * 1e-3 / s.m);
  EXPECT_NEAR(h->energy[0], 0.5 * (s.k * 1e-6 + s.m * 0.25), 1e-12 * s.k * 1e-6);
  auto one = time_integrate(s.model, 1e-3, HistoryRows::of({{100.0}}), {}, {}, {}, kAverage, s.masses());
  ASSERT_EQ(one->displacements.size(), 1u);
  EXPECT_NEAR(one->accelerations[0][0], 100.0 / s.m, 1e-12 * 100.0 / s.m);
}

// The linear-acceleration scheme is stable only for omega_max dt <= sqrt(12).
TEST(TimeHistory, ConditionallyStableSchemeRefusedBeyondItsLimit) {
  // The bar keeps its distributed mass here, and no nodal masses are passed in the calls below.
  const Sdof s = axial_sdof();
  const double limit = std::sqrt(12.0) / s.omega;
  const std::vector<double> start{1e-3};
  EXPECT_TRUE(time_integrate(s.model, 0.99 * limit, zero_rows(50, 1), start, {}, {}, kLinear).ok());
  auto bad = time_integrate(s.model, 1.01 * limit, zero_rows(50, 1), start, {}, {}, kLinear);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(to_string(bad.error()).find("exceeds the stability limit"), std::string::npos);

  // On a many-DOF model the limit follows the highest natural frequency.
  Model m = beam_model(ModelOption::Plane, 8);
  support(m, 1, testing::kClamp);
  auto sys = build_dynamic_system(m);
  auto top = generalized_symmetric_eigenvalues(to_dense(sys->k), to_dense(sys->m));
  // The eigenvalues are omega squared and the last is taken as the largest, hence the second
  // square root. Steps 2 % either side of the limit must fall on opposite sides of the check.
  const double lim = std::sqrt(12.0) / std::sqrt(top->back());
  const std::size_t n = sys->dof_map.n_free;
  std::vector<double> u0(n, 1e-4);
  EXPECT_TRUE(time_integrate(m, 0.98 * lim, zero_rows(20, n), u0, {}, {}, kLinear).ok());
  EXPECT_FALSE(time_integrate(m, 1.02 * lim, zero_rows(20, n), u0, {}, {}, kLinear).ok());
}

// One refused call: name becomes the test's suffix, and text is the message after the common
// prefix. An empty u0 means a start from zero and is not a size error.
struct Refusal {
  const char* name;
  double dt;
  RayleighDamping damping;
  IntegrationScheme scheme;
  std::vector<double> u0;
  std::vector<std::vector<double>> force;
  const char* text;
};

class TimeHistoryRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(TimeHistoryRefusal, Message) {
  const Refusal& c = GetParam();
  auto h = time_integrate(axial_sdof().model, c.dt, HistoryRows::of(c.force), c.u0, {}, c.damping, c.scheme);
  ASSERT_FALSE(h.ok());
  // The whole message is compared, so any change of wording or number format shows up here.
  EXPECT_EQ(to_string(h.error()), std::string("assembly error: unsupported: time_history: ") + c.text);
}

// Each row spoils one input and leaves the others valid, so the message can be traced to it. The
// two HHT rows keep gamma = 0.5 - alpha and beta = (1 - alpha)^2 / 4, e.g. 1.0 and 0.5625 for
// -0.5, leaving only the range of alpha to object to.
INSTANTIATE_TEST_SUITE_P(
    Inputs, TimeHistoryRefusal,
    ::testing::Values(
        Refusal{"dt_zero", 0.0, {}, kAverage, {}, {{0.0}, {0.0}}, "dt must be a finite time step > 0 (got 0)"},
        Refusal{"dt_nan", kNan, {}, kAverage, {}, {{0.0}}, "dt must be a finite time step > 0 (got NaN)"},
        Refusal{"dt_negative", -1e-3, {}, kAverage, {}, {}, "dt must be a finite time step > 0 (got -0.001)"},
        Refusal{"rayleigh_nan", 1e-3, {kNan, 0.0}, kAverage, {}, {}, "Rayleigh alpha must be finite and >= 0 (got NaN)"},
        Refusal{"rayleigh_negative", 1e-3, {0.0, -1e-3}, kAverage, {}, {},
                "Rayleigh beta must be finite and >= 0 (got -0.001)"},
        Refusal{"hht_too_low", 1e-3, {}, IntegrationScheme{1.0, 0.5625, -0.5}, {}, {},
                "HHT alpha must lie in [-1/3, 0] (got -0.5)"},
        Refusal{"hht_positive", 1e-3, {}, IntegrationScheme{0.4, 0.2025, 0.1}, {}, {},
                "HHT alpha must lie in [-1/3, 0] (got 0.1)"},
        Refusal{"u0_size", 1e-3, {}, kAverage, {0.0, 0.0}, {}, "u0 has 2 entries, expected 1 free DOFs"},
        Refusal{"u0_nan", 1e-3, {}, kAverage, {kNan}, {}, "u0[0] must be finite (got NaN)"},
        Refusal{"force_row_size", 1e-3, {}, kAverage, {}, {{0.0}, {0.0, 1.0}},
                "force row 1 has 2 entries, expected 1 free DOFs"},
        Refusal{"force_nan", 1e-3, {}, kAverage, {}, {{0.0}, {kNan}}, "force row 1 entry 0 must be finite (got NaN)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeHistory, ModelRefusals) {
  Sdof s = axial_sdof();
  s.model.materials[0].rho = 0.0;
  EXPECT_EQ(to_string(time_integrate(s.model, 1e-3, {}, {}, {}, {}, kAverage).error()),
            "assembly error: unsupported: time_history: no mass on any free DOF (define \xCF\x81 on the materials "
            "or give nodal masses)");
  // The density is still zero, so this also pins the order of the checks: cables are refused
  // before missing mass. rfind from position 0 tests for a prefix.
  s.model.cables.push_back(CableElement{1, 1, 2, 2.0, 1e6, 0.0});
  EXPECT_EQ(to_string(time_integrate(s.model, 1e-3, {}, {}, {}, {}, kAverage).error()).rfind(
                "model carries cable elements, which linear time-history integration (Newmark/HHT) does not take", 0),
            0u);
}

// Keywords ignore case, and the average scheme drops the alpha it is given: 0.3 lies outside the
// HHT range yet is accepted. For HHT, -0.1 gives gamma = 0.5 + 0.1 and beta = 1.1^2 / 4 = 0.3025.
TEST(TimeHistory, SchemeKeywords) {
  EXPECT_EQ(parse_integration_scheme("Average_Acceleration", 0.3).value().beta, 0.25);
  EXPECT_EQ(parse_integration_scheme("average", 0.3).value().alpha, 0.0);
  EXPECT_EQ(parse_integration_scheme("LINEAR", 0.0).value().beta, 1.0 / 6.0);
  const auto h = parse_integration_scheme("hht", -0.1).value();
  EXPECT_DOUBLE_EQ(h.gamma, 0.6);
  EXPECT_DOUBLE_EQ(h.beta, 1.21 * 0.25);
  EXPECT_EQ(parse_integration_scheme("avg", 0.0).error(), "unknown scheme 'avg', expected one of `average`, `average_acceleration`, `linear`, `linear_acceleration`, `hht`");
}

}  // namespace
}  // namespace tavo::analysis
