/*
 * Checks mass matrices and damping coefficients against references computed independently in the
 * tests. Line mass laws are parsed first, then turned into a consistent 12x12 bar block or two
 * lumped end masses, and compared with textbook matrices or Simpson integrals. Eccentric and
 * packed nodal masses are compared as 6x6 blocks. The damping tests put Rayleigh coefficients back
 * into the modal ratio formula and check energy-weighted averages by hand-sized examples.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavo/analysis/dynamics/mass_damping.hpp"

using namespace tavo::analysis;

namespace {

template <class R>
auto val(R&& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return std::forward<R>(r).value();
}

LineMassLaw law(const char* kind, std::vector<double> p) {
  return val(parse_line_mass_law(kind, p));
}

// Composite Simpson on [0, l] with many panels: an independent integral.
template <class F>
double simpson(F f, double l, int n = 2000) {
  // n must be even: the weights 4 and 2 alternate over the interior points, starting and ending
  // with 4.
  const double h = l / n;
  double s = f(0.0) + f(l);
  for (int k = 1; k < n; ++k) s += f(k * h) * (k % 2 ? 4.0 : 2.0);
  return s * h / 3.0;
}

}  // namespace

TEST(MassDamping, ConsistentBlockOfAUniformBarIsTheTextbookMatrix) {
  const double mu = 7.5, l = 2.5, rip = 0.3, riy = 0.2, riz = 0.1;
  const auto m = val(consistent_line_mass_block(law("uni", {mu}), law("uni", {rip}),
                                                law("uni", {riy}), law("uni", {riz}), l));
  const double c = mu * l / 420.0;
  // Bending x-y (uy1, rz1, uy2, rz2) and x-z (uz1, ry1, uz2, ry2, rotation signs reversed).
  const double bxy[4][4] = {{156, 22 * l, 54, -13 * l},
                            {22 * l, 4 * l * l, 13 * l, -3 * l * l},
                            {54, 13 * l, 156, -22 * l},
                            {-13 * l, -3 * l * l, -22 * l, 4 * l * l}};
  // Each node has six DOFs, three translations then three rotations, the second node starting at
  // 6; these lists pick the bending ones in the order of bxy.
  const int dxy[4] = {1, 5, 7, 11}, dxz[4] = {2, 4, 8, 10};
  // Flipping both rotations changes the sign of the translation-rotation couplings, while
  // rotation-rotation terms keep theirs because the two signs multiply to +1.
  const double sxz[4] = {1, -1, 1, -1};
  for (int p = 0; p < 4; ++p)
    for (int q = 0; q < 4; ++q) {
      // Rotary inertia is interpolated linearly between the ends, so it adds (l/6) [2 1; 1 2] to
      // the rotation pairs and nothing to the translations.
      const double ry = (p == 1 || p == 3) && (q == 1 || q == 3) ? riy * l / 6 * (p == q ? 2 : 1) : 0.0;
      const double rz = (p == 1 || p == 3) && (q == 1 || q == 3) ? riz * l / 6 * (p == q ? 2 : 1) : 0.0;
      EXPECT_NEAR(m[dxy[p]][dxy[q]], c * bxy[p][q] + rz, 1e-12) << p << q;
      EXPECT_NEAR(m[dxz[p]][dxz[q]], c * bxy[p][q] * sxz[p] * sxz[q] + ry, 1e-12) << p << q;
    }
  // Axial and torsion: (l/6) [2 1; 1 2].
  EXPECT_NEAR(m[0][0], mu * l / 3, 1e-12);
  EXPECT_NEAR(m[0][6], mu * l / 6, 1e-12);
  EXPECT_NEAR(m[3][3], rip * l / 3, 1e-12);
  EXPECT_NEAR(m[9][3], rip * l / 6, 1e-12);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) EXPECT_DOUBLE_EQ(m[i][j], m[j][i]);
  EXPECT_EQ(m[0][1], 0.0);
  EXPECT_EQ(m[3][4], 0.0);
}

TEST(MassDamping, ConsistentBlockOfAVariableDensityMatchesDirectIntegration) {
  const double l = 3.0;
  const auto mu = law("parabol", {2.0, 5.0, 1.0});
  const auto m = val(consistent_line_mass_block(mu, law("uni", {0.0}), law("uni", {0.0}),
                                                law("uni", {0.0}), l));
  // The law takes the relative position from 0 to 1, so x is divided by the length first.
  auto dens = [&](double x) { return mu.at(x / l); };
  // Hermite shapes in the x-y plane, integrated by Simpson.
  auto H = [&](int k, double x) {
    const double s = x / l;
    switch (k) {
      case 0: return 1 - 3 * s * s + 2 * s * s * s;
      case 1: return l * (s - 2 * s * s + s * s * s);
      case 2: return 3 * s * s - 2 * s * s * s;
      default: return l * (s * s * s - s * s);
    }
  };
  const int dxy[4] = {1, 5, 7, 11};
  for (int p = 0; p < 4; ++p)
    for (int q = 0; q < 4; ++q) {
      // A parabolic density times two cubics has degree 8, which Simpson does not integrate
      // exactly; the 2000 panels bring the reference within the tolerance.
      const double ref = simpson([&](double x) { return dens(x) * H(p, x) * H(q, x); }, l);
      EXPECT_NEAR(m[dxy[p]][dxy[q]], ref, 1e-10) << p << q;
    }
  // A rigid translation carries the whole mass.
  const double total = simpson(dens, l);
  // The two end shapes sum to 1 along the bar, so these four entries (the off-diagonal one counted
  // twice) add up to the integral of the density.
  EXPECT_NEAR(m[0][0] + 2 * m[0][6] + m[6][6], total, 1e-11);
  EXPECT_NEAR(m[1][1] + 2 * m[1][7] + m[7][7], total, 1e-11);
}

TEST(MassDamping, LumpedMassesKeepTotalAndCentroid) {
  struct Case {
    const char* kind;
    std::vector<double> p;
    double l;
  } cases[] = {{"uni", {2.0}, 10.0},       {"lin", {0.0, 3.0}, 6.0},         {"LIN", {2.0, 4.0}, 3.0},
               {"parabol", {0.0, 1.0, 0.0}, 1.0}, {"parabol", {4.0, 1.0, 3.0}, 7.5}};
  for (const auto& c : cases) {
    const auto g = law(c.kind, c.p);
    const auto [m0, m1] = val(line_mass_lumped(g, c.l));
    const double total = simpson([&](double x) { return g.at(x / c.l); }, c.l);
    // Matching the first moment about the start fixes m1 = moment / l, and m0 takes the rest. A
    // density rising from 0 to 3 over a length of 6 has mass 9 and moment 36, hence m1 = 6 and m0
    // = 3.
    const double moment = simpson([&](double x) { return g.at(x / c.l) * x; }, c.l);
    EXPECT_NEAR(m0 + m1, total, 1e-10) << c.kind;
    EXPECT_NEAR(m1 * c.l, moment, 1e-9) << c.kind;
  }
  // A zero length is accepted and carries no mass, whereas the negative length below is an error.
  const auto [z0, z1] = val(line_mass_lumped(law("uni", {2.0}), 0.0));
  EXPECT_EQ(z0, 0.0);
  EXPECT_EQ(z1, 0.0);
  EXPECT_FALSE(parse_line_mass_law("lin", std::vector<double>{1.0, -1.0}).ok());
  EXPECT_FALSE(parse_line_mass_law("uni", std::vector<double>{NAN}).ok());
  EXPECT_FALSE(line_mass_lumped(law("uni", {2.0}), -1.0).ok());
}

TEST(MassDamping, EccentricPointMassIsTheRigidLinkTransformOfItsCentroidMass) {
  // u_c = u + theta x d  ->  M = T^T diag(m, m, m, J) T with T = [[I, -[d]x], [0, I]].
  const double m = 3.0;
  const std::array<double, 3> d = {0.4, -1.2, 2.0}, j = {1.0, 2.0, 3.0};
  double T[6][6] = {};
  for (int i = 0; i < 6; ++i) T[i][i] = 1.0;
  const double skew[3][3] = {{0, -d[2], d[1]}, {d[2], 0, -d[0]}, {-d[1], d[0], 0}};
  // theta x d equals -(d x theta), hence the minus sign on the cross-product matrix of d.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) T[r][3 + c] = -skew[r][c];
  const double mc[6] = {m, m, m, j[0], j[1], j[2]};
  // With these numbers b[0][4] is m d[2] = 6 and b[3][3] is 1 + 3 (1.44 + 4) = 17.32.
  const auto b = val(eccentric_point_mass(m, d, j));
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) {
      double ref = 0.0;
      for (int k = 0; k < 6; ++k) ref += T[k][r] * mc[k] * T[k][c];
      EXPECT_NEAR(b[r][c], ref, 1e-12) << r << "," << c;
    }
  // The rotary diagonal is J plus m times the squared distance to each axis.
  EXPECT_NEAR(b[3][3], j[0] + m * (d[1] * d[1] + d[2] * d[2]), 1e-12);
  EXPECT_FALSE(eccentric_point_mass(-1.0, d, j).ok());
  EXPECT_FALSE(eccentric_point_mass(m, {0.0, NAN, 0.0}, j).ok());
  EXPECT_FALSE(eccentric_point_mass(m, d, {1.0, -2.0, 3.0}).ok());
}

TEST(MassDamping, NodalMassFromLowerTriangle) {
  // A symmetric 6x6 matrix has 6 * 7 / 2 = 21 independent entries, packed row by row; distinct
  // values make a misplaced entry show.
  std::vector<double> t21(21);
  for (int k = 0; k < 21; ++k) t21[k] = k + 1;
  const auto b = val(nodal_mass_from_lower(t21));
  int t = 1;
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c <= i; ++c, ++t) {
      EXPECT_EQ(b[i][c], t);
      EXPECT_EQ(b[c][i], t);
    }
  // A plane node's block lands on dx, dy, rz.
  const auto p = val(nodal_mass_from_lower(std::vector<double>{1, 2, 3, 4, 5, 6}));
  const double want[6][6] = {{1, 2, 0, 0, 0, 4}, {2, 3, 0, 0, 0, 5}, {0, 0, 0, 0, 0, 0},
                             {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {4, 5, 0, 0, 0, 6}};
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 6; ++c) EXPECT_EQ(p[i][c], want[i][c]) << i << c;
  // Seven values fill neither a 3x3 nor a 6x6 triangle.
  EXPECT_FALSE(nodal_mass_from_lower(std::vector<double>(7, 1.0)).ok());
}

TEST(MassDamping, RayleighPairReproducesBothModalRatios) {
  struct Case {
    double z1, w1, z2, w2;
  } cases[] = {{0.05, 10, 0.05, 30}, {0.02, 5, 0.05, 40}, {0.05, 30, 0.03, 10}};
  for (const auto& c : cases) {
    const auto [a, b] = val(rayleigh_from_damping(c.z1, c.w1, c.z2, c.w2));
    // The ratio at frequency w is a / (2 w) + b w / 2. The third case gives the higher frequency
    // first, so the pair must not depend on the order.
    EXPECT_NEAR(a / (2 * c.w1) + b * c.w1 / 2, c.z1, 1e-15);
    EXPECT_NEAR(a / (2 * c.w2) + b * c.w2 / 2, c.z2, 1e-15);
    EXPECT_NEAR(val(rayleigh_modal_ratio(a, b, c.w1, 1.0)), c.z1, 1e-15);
    EXPECT_NEAR(val(rayleigh_modal_ratio(a, b, c.w2, 2.0)), 2 * c.z2, 1e-15);
  }
  const auto [a, b] = val(rayleigh_from_damping(0.05, 10, 0.05, 30));
  // For equal ratios a = 2 z w1 w2 / (w1 + w2) = 0.1 * 300 / 40 and b = 2 z / (w1 + w2) = 0.1 /
  // 40.
  EXPECT_DOUBLE_EQ(a, 0.75);
  EXPECT_DOUBLE_EQ(b, 0.0025);
  EXPECT_FALSE(rayleigh_from_damping(0.05, 10, 0.02, 10).ok());  // no second mode
  // A zero frequency would divide the mass term by zero.
  EXPECT_FALSE(rayleigh_modal_ratio(0.75, 0.0025, 0.0, 1.0).ok());
}

TEST(MassDamping, StrainEnergyAndCompositeDamping) {
  const std::vector<std::vector<double>> k = {{2, -1}, {-1, 2}};
  // Half of v^T K v: K v = (0, 3), its product with (1, 2) is 6, and half of that is 3.
  EXPECT_DOUBLE_EQ(val(modal_strain_energy(std::vector<double>{1, 2}, k)), 3.0);
  EXPECT_FALSE(modal_strain_energy(std::vector<double>{1, 2, 3}, k).ok());
  const std::vector<std::pair<double, double>> c = {{0.05, 3.0}, {0.02, 1.0}};
  // Ratios are weighted by energy: (0.05 * 3 + 0.02 * 1) / 4 = 0.0425. A zero total or an empty
  // list leaves nothing to divide by and is refused.
  EXPECT_DOUBLE_EQ(val(strain_energy_damping(c)), 0.0425);
  EXPECT_FALSE(strain_energy_damping(std::vector<std::pair<double, double>>{{0.05, 0.0}}).ok());
  EXPECT_FALSE(strain_energy_damping(std::vector<std::pair<double, double>>{}).ok());
}
