#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavo/elements/bed.hpp"

namespace tavo {
namespace {

constexpr double kE = 3e10, kG = 1.25e10;

double max_abs(const std::array<double, 16>& m) {
  double r = 0;
  for (double v : m) r = std::max(r, std::fabs(v));
  return r;
}

// The ends of a line left free under its loads: K u + c = 0.
std::array<double, 4> free_ends(const BedLine& line) {
  const auto k = line.stiffness();
  const auto c = line.end_forces({});
  const int w = 2 * line.half();
  // Gaussian elimination on the (2 half)^2 system.
  double a[4][5] = {};
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < w; ++j) a[i][j] = k[w * i + j];
    a[i][w] = -c[i];
  }
  for (int p = 0; p < w; ++p) {
    int best = p;
    for (int r = p + 1; r < w; ++r)
      if (std::fabs(a[r][p]) > std::fabs(a[best][p])) best = r;
    for (int j = 0; j <= w; ++j) std::swap(a[p][j], a[best][j]);
    for (int r = 0; r < w; ++r) {
      if (r == p) continue;
      const double f = a[r][p] / a[p][p];
      for (int j = p; j <= w; ++j) a[r][j] -= f * a[p][j];
    }
  }
  std::array<double, 4> u{};
  for (int i = 0; i < w; ++i) u[i] = a[i][w] / a[i][i];
  return u;
}

// With no bed the line is the plain bar: the bending stiffness of the
// Timoshenko beam and the fixed-end forces of a uniform and a point load.
TEST(BedLine, WithoutBedItIsThePlainBar) {
  const double L = 4.0, ei = 2e8;
  for (const double gas : {0.0, 5e8}) {
    BedRigidity r{ei, gas, nullptr};
    const BedLine line(BedAxis::PlaneY, L, r, {});
    const auto k = line.stiffness();
    const double phi = gas > 0 ? 12 * ei / (gas * L * L) : 0.0;
    const double expect[4] = {12 * ei / (L * L * L * (1 + phi)), 6 * ei / (L * L * (1 + phi)),
                              (4 + phi) * ei / (L * (1 + phi)), (2 - phi) * ei / (L * (1 + phi))};
    EXPECT_NEAR(k[0], expect[0], 1e-12 * expect[0]);
    EXPECT_NEAR(k[1], expect[1], 1e-12 * expect[1]);
    EXPECT_NEAR(k[5], expect[2], 1e-12 * expect[2]);
    EXPECT_NEAR(k[7], expect[3], 1e-12 * expect[2]);
    EXPECT_NEAR(k[2], -expect[0], 1e-12 * expect[0]);
    BedLoads q;
    q.q = {10.0, 0.0, 0.0};
    const auto f = BedLine(BedAxis::PlaneY, L, r, {}, q).end_forces({});
    EXPECT_NEAR(f[0], -10 * L / 2, 1e-12 * 10 * L);
    EXPECT_NEAR(f[1], -10 * L * L / 12, 1e-12 * 10 * L * L);
    EXPECT_NEAR(f[3], 10 * L * L / 12, 1e-12 * 10 * L * L);
    BedLoads p;
    p.points.push_back({0.25, 8.0});
    const auto g = BedLine(BedAxis::PlaneY, L, r, {}, p).end_forces({});
    if (gas == 0.0) {
      EXPECT_NEAR(g[0], -8.0 * (1 - 3 * 0.0625 + 2 * 0.015625), 1e-12 * 8);
      EXPECT_NEAR(g[1], -8.0 * L * (0.25 - 2 * 0.0625 + 0.015625), 1e-12 * 8 * L);
    }
    EXPECT_NEAR(g[0] + g[2], -8.0, 1e-12 * 8);
  }
}

// Hetenyi: a free beam of length L on a bed, a point force P at its middle:
// deflection at the middle P beta / 2k (cosh bL + cos bL + 2) / (sinh bL +
// sin bL), moment there P / 4 beta (cosh bL - cos bL) / (sinh bL + sin bL).
TEST(BedLine, FreeBeamUnderAMidPointForceIsHetenyis) {
  const double ei = 2e8, k = 5e6, P = 1e5;
  const double beta = std::sqrt(std::sqrt(k / (4 * ei)));
  for (const double bl : {0.3, 1.0, 2.5, 4.0, 6.0, 12.0}) {
    const double L = bl / beta;
    BedLoads p;
    p.points.push_back({0.5, P});
    const BedLine line(BedAxis::PlaneY, L, {ei, 0.0, nullptr}, {{0.0, 1.0, k}}, p);
    const auto ends = free_ends(line);
    const auto f = line.solve(ends);
    const BedState mid = f.at(0.5);
    const double w = P * beta / (2 * k) * (std::cosh(bl) + std::cos(bl) + 2) / (std::sinh(bl) + std::sin(bl));
    const double m = P / (4 * beta) * (std::cosh(bl) - std::cos(bl)) / (std::sinh(bl) + std::sin(bl));
    EXPECT_NEAR(mid[0], w, 1e-10 * std::fabs(w)) << bl;
    EXPECT_NEAR(mid[2], -m, 1e-9 * std::fabs(m)) << bl;
  }
}

// The bed's share by reciprocity is the difference of the two stiffnesses
// where that difference keeps its digits (beta L of order one), in bending
// with and without shear and along the axis, for a uniform bed and a bed on
// part of the bar; symmetric. Moving both ends by one, the bar sags
// between them into its bed: the bed takes less than k times the bedded
// length, which the cubic's interpolation (a rigid shift) would give.
TEST(BedLine, BedShareIsTheDifferenceOfTheStiffnesses) {
  const double ei = 2e8, ea = 6e9, k = 5e7;
  const std::vector<std::vector<BedSpan>> beds = {{{0.0, 1.0, k}}, {{0.0, 0.3, k}, {0.3, 1.0, 3 * k}},
                                                  {{0.4, 1.0, k}}};
  for (const BedAxis a : {BedAxis::PlaneY, BedAxis::Axial}) {
    for (const double gas : {0.0, 3e8}) {
      if (a == BedAxis::Axial && gas > 0.0) continue;
      const BedRigidity r{a == BedAxis::Axial ? ea : ei, gas, nullptr};
      const double L = 2.0 / std::sqrt(std::sqrt(k / (4 * ei)));
      for (const auto& bed : beds) {
        const BedLine line(a, L, r, bed), plain(a, L, r, {});
        const auto share = line.bed_share(plain);
        const auto full = line.stiffness(), bare = plain.stiffness();
        const int w = 2 * line.half();
        for (int i = 0; i < w * w; ++i) EXPECT_NEAR(share[i], full[i] - bare[i], 1e-10 * max_abs(full)) << i;
        for (int i = 0; i < w; ++i)
          for (int j = 0; j < w; ++j) EXPECT_EQ(share[w * i + j], share[w * j + i]);
        double bedded = 0.0;
        for (const BedSpan& s : bed) bedded += s.k * (s.xi1 - s.xi0) * L;
        double translation = 0.0;
        for (const int i : {0, w / 2})
          for (const int j : {0, w / 2}) translation += share[w * i + j];
        EXPECT_GT(translation, 0.5 * bedded);
        EXPECT_LT(translation, bedded);
      }
    }
  }
}

}  // namespace
}  // namespace tavo
