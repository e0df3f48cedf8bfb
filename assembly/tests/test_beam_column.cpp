// One bending plane under an axial force against the closed forms of the
// beam-column: stability functions, the amplified moments of a pinned
// column, the first-order bar at N = 0, and the count of buckling modes the
// bar held at its ends has passed.
#include <gtest/gtest.h>

#include <cmath>

#include "tavo/assembly/beam_column.hpp"

namespace tavo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double EI = 2.1e11 * 8.36e-5, L = 10.0;

struct Plane {
  AxialAlong n;
  PlaneLoads loads;
  PlaneBar bar;
  Plane(double axial, double q = 0.0, bool pinned = false, std::optional<double> ga = std::nullopt)
      : n(AxialAlong::constant(axial)) {
    loads.q = {q, 0.0, 0.0};
    bar.length = L;
    bar.rigidity = plane_rigidity(nullptr, EI, ga.value_or(0.0), true);
    bar.axial = &n;
    bar.loads = &loads;
    bar.released_or = bar.released_ex = pinned;
  }
};

double at(const Mat4& k, int r, int c) { return k[4 * r + c]; }

// Stability functions of a bar held at both ends: the end moment of a unit
// end rotation is s EI / L, that at the far end s c EI / L (u = L sqrt(P /
// EI) in compression; the hyperbolic forms in tension).
struct Stability {
  double s, sc;
};
Stability stability(double axial) {
  const double u = L * std::sqrt(std::abs(axial) / EI);
  if (axial < 0) {
    const double d = 2 - 2 * std::cos(u) - u * std::sin(u);
    return {u * (std::sin(u) - u * std::cos(u)) / d, u * (u - std::sin(u)) / d};
  }
  const double d = 2 - 2 * std::cosh(u) + u * std::sinh(u);
  return {u * (u * std::cosh(u) - std::sinh(u)) / d, u * (std::sinh(u) - u) / d};
}

TEST(BeamColumnPlane, EndMomentsFollowTheStabilityFunctions) {
  const double pe = kPi * kPi * EI / (L * L);
  for (const double ratio : {-3.5, -2.0, -0.5, -1e-3, 1e-3, 0.5, 4.0, 40.0, 400.0}) {
    SCOPED_TRACE(ratio);
    const Plane p(ratio * pe);
    const BeamColumnPlane bc(p.bar);
    const Stability st = stability(ratio * pe);
    const Mat4& k = bc.stiffness();
    EXPECT_NEAR(at(k, 1, 1), st.s * EI / L, 1e-11 * std::abs(st.s) * EI / L);
    EXPECT_NEAR(at(k, 1, 3), st.sc * EI / L, 1e-10 * std::abs(st.sc) * EI / L);
    EXPECT_NEAR(at(k, 3, 3), at(k, 1, 1), 1e-11 * std::abs(at(k, 1, 1)));
    // Sway: a unit end translation turns the chord by 1 / L, which the ends
    // resist with (s + s c) EI / L^2 each; the shear holds those moments and
    // N acting across the turned chord.
    const double m_sway = (st.s + st.sc) * EI / (L * L);
    EXPECT_NEAR(at(k, 1, 0), m_sway, 1e-10 * std::abs(m_sway));
    const double shear = (2 * (st.s + st.sc) * EI / (L * L) + ratio * pe) / L;
    EXPECT_NEAR(at(k, 0, 0), shear, 1e-9 * std::abs(shear));
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(at(k, r, c), at(k, c, r), 1e-12 * (std::abs(at(k, r, c)) + std::abs(at(k, c, r))));
    EXPECT_EQ(bc.negative(), 0u);
  }
}

TEST(BeamColumnPlane, WithoutAxialForceItIsTheElasticBar) {
  Props props;
  props.sx = 0.01;
  props.ix = 1e-4;
  props.iy = 2e-4;
  props.iz = 8.36e-5;
  for (const std::optional<double> ga : {std::optional<double>{}, std::optional<double>{3e8}}) {
    Props pr = props;
    if (ga) pr.sy = *ga / (2.1e11 / 2.6);
    const Mat12 ke = element_local_stiffness(pr, 2.1e11, 2.1e11 / 2.6, L);
    const Plane p(0.0, 1.0e3, false, ga);
    const BeamColumnPlane bc(p.bar);
    const int dofs[4] = {1, 5, 7, 11};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(at(bc.stiffness(), r, c), ke[12 * dofs[r] + dofs[c]], 1e-12 * ke[12 * 1 + 1] * L * L);
    // Fixed-end forces of a uniform load along +w: the nodes hold it with
    // -qL/2 and the clamping moments -qL^2/12 and +qL^2/12.
    const Vec4& f = bc.fixed_end();
    EXPECT_NEAR(f[0], -5e3, 1e-9);
    EXPECT_NEAR(f[1], -1e3 * L * L / 12, 1e-8);
    EXPECT_NEAR(f[2], -5e3, 1e-9);
    EXPECT_NEAR(f[3], 1e3 * L * L / 12, 1e-8);
  }
}

TEST(BeamColumnPlane, PinnedColumnUnderLateralLoadCarriesTheAmplifiedMoment) {
  // Timoshenko & Gere: M_mid = q / k^2 (sec u - 1), deflection
  // 5 q L^4 / (384 EI) 12 (2 sec u - 2 - u^2) / (5 u^4), u = k L / 2.
  const double q = 1e3;
  for (const double frac : {0.1, 0.5, 0.9}) {
    SCOPED_TRACE(frac);
    const double P = frac * kPi * kPi * EI / (L * L), k = std::sqrt(P / EI), u = k * L / 2;
    const Plane p(-P, q, true);
    const BeamColumnPlane bc(p.bar);
    // Pinned ends that do not move: the rotations are the bar's own.
    const Vec4 d = bc.with_released({0.0, 0.0, 0.0, 0.0});
    const PlanePoint mid = bc.at(d, 0.5);
    const double m_mid = q / (k * k) * (1 / std::cos(u) - 1);
    const double w_mid = 5 * q * std::pow(L, 4) / (384 * EI) * 12 * (2 / std::cos(u) - 2 - u * u) / (5 * std::pow(u, 4));
    // A load along +w bends the bar towards +w: negative curvature, M < 0.
    EXPECT_NEAR(mid.m, -m_mid, 1e-10 * m_mid);
    EXPECT_NEAR(mid.w, w_mid, 1e-10 * w_mid);
    EXPECT_NEAR(mid.t, 0.0, 1e-9 * q * L);
    // The end rotation, q L^3 / (24 EI) 3 (tan u - u) / u^3.
    const double rot = q * L * L * L / (24 * EI) * 3 * (std::tan(u) - u) / (u * u * u);
    EXPECT_NEAR(d[1], rot, 1e-10 * rot);
    EXPECT_NEAR(d[3], -rot, 1e-10 * rot);
    EXPECT_NEAR(bc.at(d, 0.0).m, 0.0, 1e-9 * m_mid);
    EXPECT_NEAR(bc.at(d, 0.0).t, q * L / 2, 1e-9 * q * L);
    // Read anywhere, the moment is that of the statics of the deflected bar:
    // M(x) = -q x (L - x) / 2 - P w(x).
    for (const double xi : {0.1, 0.37, 0.8}) {
      const PlanePoint pt = bc.at(d, xi);
      const double x = xi * L;
      EXPECT_NEAR(pt.m, -q * x * (L - x) / 2 - P * pt.w, 1e-10 * m_mid);
    }
  }
}

TEST(BeamColumnPlane, CountsTheBucklingModesOfTheBarHeldAtItsEnds) {
  // Held at both ends the bar buckles at 4, 8.18, 16 pi^2 EI / L^2; pinned at
  // both, at 1, 4, 9; pinned at one, at 2.046.
  const double pe = kPi * kPi * EI / (L * L);
  struct Case {
    bool pin_or, pin_ex;
    double ratio;
    std::size_t modes;
  };
  for (const Case c : {Case{false, false, 3.9, 0}, Case{false, false, 4.1, 1}, Case{false, false, 8.3, 2},
                       Case{false, false, 16.5, 3}, Case{true, true, 0.99, 0}, Case{true, true, 1.01, 1},
                       Case{true, true, 4.1, 2}, Case{true, false, 2.0, 0}, Case{true, false, 2.1, 1}}) {
    SCOPED_TRACE(c.ratio);
    Plane p(-c.ratio * pe);
    p.bar.released_or = c.pin_or;
    p.bar.released_ex = c.pin_ex;
    EXPECT_EQ(BeamColumnPlane(p.bar).negative(), c.modes);
  }
  // In tension, never.
  EXPECT_EQ(BeamColumnPlane(Plane(400 * pe).bar).negative(), 0u);
  // With shear flexibility, pinned at both ends, at Engesser's load
  // Pe / (1 + Pe / (G A)); at G A itself or beyond, every mode has passed.
  const double ga = 2 * pe, engesser = pe / (1 + pe / ga);
  for (const auto& [p, modes] : {std::pair{0.99 * engesser, 0u}, std::pair{1.01 * engesser, 1u}}) {
    Plane s(-p, 0.0, true, ga);
    EXPECT_EQ(BeamColumnPlane(s.bar).negative(), modes);
  }
  EXPECT_GT(BeamColumnPlane(Plane(-1.01 * ga, 0.0, false, ga).bar).negative(), 0u);
  // On a bed k, pinned at both ends, in m half-waves at EI (m pi / L)^2 +
  // k (L / (m pi))^2: with k = 10 EI (pi / L)^4, at 11, 6.5 and 10.11 Pe,
  // two half-waves first; a bed over part of the bar holds less.
  const double k = 10 * EI * std::pow(kPi / L, 4);
  for (const auto& [ratio, modes] : {std::pair{6.4, 0u}, std::pair{6.6, 1u}, std::pair{10.2, 2u},
                                     std::pair{11.1, 3u}}) {
    SCOPED_TRACE(ratio);
    Plane b(-ratio * pe, 0.0, true);
    b.bar.bed = {{0.0, 1.0, k}};
    EXPECT_EQ(BeamColumnPlane(b.bar).negative(), modes);
    b.bar.bed = {{0.0, 0.3, k}, {0.3, 1.0, k}};
    EXPECT_EQ(BeamColumnPlane(b.bar).negative(), modes);
    b.bar.bed = {{0.0, 0.5, k}};
    EXPECT_GE(BeamColumnPlane(b.bar).negative(), modes);
  }
}

TEST(BeamColumnPlane, AxialForceVaryingAlongTheBarMatchesTheBarCutFinely) {
  // A cantilever column under its own weight (N from 0 at the top to -W at the
  // base) and a lateral tip force: one bar against the same bar given as many
  // pieces of the same linear N, which the solution must not see.
  const double W = 0.5 * 7.837 * EI / (L * L), H = 1e3;
  AxialAlong n;
  n.coef[0] = {-W, W, 0.0, 0.0};
  AxialAlong cut = sample_axial(std::vector<double>{0.1, 0.25, 0.3, 0.6, 0.85}, [&](double xi) { return n.at(xi); });
  PlaneLoads loads;
  loads.points.push_back({1.0, H});
  PlaneBar bar;
  bar.length = L;
  bar.rigidity = plane_rigidity(nullptr, EI, 0.0, true);
  bar.loads = &loads;
  bar.axial = &n;
  const BeamColumnPlane one(bar);
  bar.axial = &cut;
  const BeamColumnPlane many(bar);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(one.stiffness()[i], many.stiffness()[i], 1e-11 * one.stiffness()[0] * L * L);
  // The tip sway under H with the base clamped: solve the 2 x 2 of the free end.
  const Mat4& k = one.stiffness();
  const Vec4& f = one.fixed_end();
  const double det = at(k, 2, 2) * at(k, 3, 3) - at(k, 2, 3) * at(k, 3, 2);
  const double w = (-f[2] * at(k, 3, 3) + f[3] * at(k, 2, 3)) / det;
  const double psi = (-f[3] * at(k, 2, 2) + f[2] * at(k, 3, 2)) / det;
  const PlanePoint base = one.at({0, 0, w, psi}, 0.0), mid = one.at({0, 0, w, psi}, 0.5);
  const PlanePoint base_cut = many.at({0, 0, w, psi}, 0.0), mid_cut = many.at({0, 0, w, psi}, 0.5);
  EXPECT_NEAR(base.m, base_cut.m, 1e-10 * std::abs(base.m));
  EXPECT_NEAR(mid.m, mid_cut.m, 1e-10 * std::abs(base.m));
  // The base moment is that of the statics of the deflected column: H L plus
  // the weight above each section times its lever, the integral of N w'.
  EXPECT_GT(w, H * L * L * L / (3 * EI));  // compression amplifies the sway
  EXPECT_GT(base.m, H * L);  // bent towards H, beyond the first-order H L
}

}  // namespace
}  // namespace tavo
