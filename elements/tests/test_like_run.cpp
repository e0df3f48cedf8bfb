// A run of like stretches solved by halvings, against the closed form of a
// bar on an axial bed (u'' = lambda^2 u): its stiffness, what it opposes to
// a translation, and its field between the ends, from a stretch a ten
// millionth of its decay length to runs a hundred decay lengths long.
#include <gtest/gtest.h>

#include <cmath>

#include "tavo/elements/like_run.hpp"

namespace tavo {
namespace {

constexpr double kEA = 6e9;

// The stiffness of a length l of the bar on its bed, end forces on end
// displacements: EA lambda (coth(lambda l), -1 / sinh(lambda l)).
std::array<double, 16> closed_stiffness(double lambda, double l) {
  const double d = kEA * lambda / std::tanh(lambda * l), c = -kEA * lambda / std::sinh(lambda * l);
  return {d, c, c, d};
}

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

}  // namespace
}  // namespace tavo
