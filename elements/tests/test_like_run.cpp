// A run of like stretches solved by halvings, against the closed form of a
// bar on an axial bed (u'' = lambda^2 u): its stiffness, what it opposes to
// a translation, and its field between the ends, from a stretch a ten
// millionth of its decay length to runs a hundred decay lengths long.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavo/elements/like_run.hpp"

namespace tavo {
namespace {

constexpr double kEA = 6e9;

// The stiffness of a length l of the bar on its bed, end forces on end
// displacements: EA lambda (coth(lambda l), -1 / sinh(lambda l)).
std::array<double, 16> closed_stiffness_of(double ea, double lambda, double l) {
  const double d = ea * lambda / std::tanh(lambda * l), c = -ea * lambda / std::sinh(lambda * l);
  return {d, c, c, d};
}
std::array<double, 16> closed_stiffness(double lambda, double l) { return closed_stiffness_of(kEA, lambda, l); }

TEST(LikeRun, HalvingsGiveTheClosedFormOfTheWholeRun) {
  for (const auto& [unit_decay, levels] : {std::pair{1e-7, 30}, std::pair{1e-3, 12}, std::pair{1.0, 7}}) {
    SCOPED_TRACE(unit_decay);
    const double lambda = 2.0, unit = unit_decay / lambda, length = std::ldexp(unit, levels);
    // One stretch: its stiffness and its forces under a translation, the
    // bed's share EA lambda tanh(lambda h / 2) at either end, read apart.
    const double g = kEA * lambda * std::tanh(0.5 * lambda * unit);
    const LikeRun run = like_run(1, unit, levels, closed_stiffness(lambda, unit), {g, g});
    const std::array<double, 16> k = run_stiffness(run), want = closed_stiffness(lambda, length);
    EXPECT_NEAR(k[0], want[0], 1e-12 * want[0]);
    EXPECT_NEAR(k[1], want[1], 1e-12 * want[0]);
    const double translation = kEA * lambda * std::tanh(0.5 * lambda * length);
    EXPECT_NEAR(run.level.back().rigid[0], translation, 1e-12 * translation);
    EXPECT_GT(run.level.back().rigid[0], 0.0);  // the bed holds the run back
    EXPECT_EQ(run.negative, 0u);
    // Its end 0 displaced by 1, end 1 held: u = sinh(lambda (l - x)) /
    // sinh(lambda l), to the rounding of that end's displacement and force
    // (far along a long run, what is left of them is below it).
    for (const double share : {0.0, 0.375, 0.5, 0.9}) {
      const double at = share * std::ldexp(1.0, levels);
      const RunStretch s = run_stretch(run, {1.0, 0.0}, {0.0, 0.0}, at);
      const double x = s.index * unit;
      const double u = std::sinh(lambda * (length - x)) / std::sinh(lambda * length);
      EXPECT_NEAR(s.va[0], u, 1e-12 * u + 1e-14) << share;
      EXPECT_LE(s.index, at);
      EXPECT_GT(s.index + 1.0, at);
      // the force the stretch's start takes: -EA u' there
      const double f = kEA * lambda * std::cosh(lambda * (length - x)) / std::sinh(lambda * length);
      EXPECT_NEAR(s.start_force[0], f, 1e-9 * f + 1e-12 * want[0]) << share;
      EXPECT_GE(s.va[0], 0.0);
    }
  }
}

// An axial bar on a bed whose rigidity doubles along 4096 stretches, each
// stretch the closed form of its own rigidity (its mid-point's), under a
// uniform load: the run read from its interpolated halvings against the
// same stretches condensed one after the other, and a field inside it
// against the same system solved whole.
TEST(VaryingRun, InterpolatedHalvingsAreTheStretchesCondensedOneByOne) {
  const double k = 6e11, q = -3e4, length = 40.0;  // a decay length of 0.1 m, four stretches
  const int levels = 12;
  const double unit = std::ldexp(length, -levels);
  const auto ea = [&](double x) { return kEA * (1.0 + x / length + 0.3 * std::sin(x / length)); };
  const auto piece = [&](double s) {
    const double r = ea(s + 0.5 * unit), lambda = std::sqrt(k / r);
    RunLevel l;
    l.k = closed_stiffness_of(r, lambda, unit);
    const double t = std::tanh(0.5 * lambda * unit);
    l.rigid = {r * lambda * t, r * lambda * t};
    l.fixed = {-q / lambda * t, -q / lambda * t};
    return l;
  };
  const std::optional<VaryingRun> run = varying_run(1, unit, levels, piece);
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->definite);
  // The stretches condensed from the origin on: the stiffness over (origin,
  // current node) and its fixed forces.
  const std::size_t n = std::size_t{1} << levels;
  double a00 = 0, a01 = 0, a11 = 0, f0 = 0, f1 = 0;
  std::vector<double> diag(n + 1), off(n), load(n + 1);
  for (std::size_t i = 0; i < n; ++i) {
    const RunLevel p = piece(static_cast<double>(i) * unit);
    diag[i] += p.k[0];
    diag[i + 1] += p.k[3];
    off[i] = p.k[1];
    load[i] += p.fixed[0];
    load[i + 1] += p.fixed[1];
    if (i == 0) {
      a00 = p.k[0], a01 = p.k[1], a11 = p.k[3], f0 = p.fixed[0], f1 = p.fixed[1];
      continue;
    }
    const double pivot = a11 + p.k[0], c = p.k[1], fm = f1 + p.fixed[0];
    a00 -= a01 * a01 / pivot, f0 -= a01 * fm / pivot;
    a01 = -a01 * c / pivot;
    a11 = p.k[3] - c * c / pivot, f1 = p.fixed[1] - c * fm / pivot;
  }
  const RunLevel top = varying_level(*run, levels, 0.0);
  EXPECT_NEAR(top.k[0], a00, 1e-13 * a00);
  EXPECT_NEAR(top.k[3], a11, 1e-13 * a11);
  EXPECT_NEAR(top.k[1], a01, 1e-13 * a00);
  EXPECT_NEAR(top.fixed[0], f0, 1e-13 * std::fabs(f0));
  EXPECT_NEAR(top.fixed[1], f1, 1e-13 * std::fabs(f1));
  EXPECT_GT(top.fixed[0], 0.0);  // the ends hold the load back
  // Its ends displaced by 1 mm and -2 mm: the system solved whole
  // (tridiagonal, by elimination from the origin).
  const double u0 = 1e-3, un = -2e-3;
  std::vector<double> u(n + 1, 0.0), d = diag, r(n + 1);
  for (std::size_t i = 0; i <= n; ++i) r[i] = -load[i];
  u[0] = u0, u[n] = un;
  r[1] -= off[0] * u0, r[n - 1] -= off[n - 1] * un;
  for (std::size_t i = 2; i < n; ++i) {
    const double f = off[i - 1] / d[i - 1];
    d[i] -= f * off[i - 1];
    r[i] -= f * r[i - 1];
  }
  for (std::size_t i = n - 1; i >= 1; --i) u[i] = (r[i] - (i + 1 < n ? off[i] * u[i + 1] : 0.0)) / d[i];
  for (const double share : {0.0003, 0.001, 0.25, 0.5, 0.77, 0.999}) {
    const double at = share * static_cast<double>(n);
    const RunStretch st = varying_stretch(*run, {u0, 0.0}, {un, 0.0}, at);
    const auto i = static_cast<std::size_t>(st.index);
    EXPECT_LE(st.index, at);
    EXPECT_GT(st.index + 1.0, at);
    EXPECT_NEAR(st.va[0], u[i], 1e-13 * std::fabs(un)) << share;
    EXPECT_NEAR(st.vb[0], u[i + 1], 1e-13 * std::fabs(un)) << share;
  }
}

}  // namespace
}  // namespace tavo
