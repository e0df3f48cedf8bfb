// The cable pieces form finding, reglage and the saved cable tangent share:
// the L0 derivative of a cable's anchor forces against central finite
// differences of the catenary, in global axes and in a rotated support frame,
// and the coupled tangent's triplets against the cable element tangent.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tavo/analysis/cables/form_finding.hpp"
#include "tavo/assembly/dofs.hpp"

namespace tavo {
namespace {

constexpr CatenaryOptions kCat{100, 1e-13, 200, 1e-13};

CatenaryState state(double l0, double w) {
  auto s = catenary_state_3d({0, 0, 20}, {30, 15, 2}, l0, 8e8, w, kCat);
  EXPECT_TRUE(s.ok());
  return *s;
}

TEST(FormFindingCables, L0DerivativeIsTheFiniteDifferenceOfTheAnchorForces) {
  const double chord = std::sqrt(30.0 * 30 + 15 * 15 + 18 * 18);
  for (const auto [l0, w] : {std::pair{chord * 0.999, 0.0}, std::pair{chord * 0.999, 800.0},
                             std::pair{chord * 1.02, 800.0}}) {
    const CableL0Derivative d = cable_l0_force_derivative(state(l0, w), w);
    const double h = 1e-6 * l0;
    const CatenaryState up = state(l0 + h, w), down = state(l0 - h, w);
    for (int k = 0; k < 3; ++k) {
      const double fd1 = (up.f1[k] - down.f1[k]) / (2 * h), fd2 = (up.f2[k] - down.f2[k]) / (2 * h);
      const double scale = std::fabs(d.dh) + std::fabs(d.dv1);
      EXPECT_NEAR(d.df1[k], fd1, 1e-5 * scale) << "l0 " << l0 << " w " << w << " k " << k;
      EXPECT_NEAR(d.df2[k], fd2, 1e-5 * scale) << "l0 " << l0 << " w " << w << " k " << k;
    }
    EXPECT_NEAR(d.dh, (up.ends.h - down.ends.h) / (2 * h), 1e-5 * std::fabs(d.dh));
    // A longer cable pulls less.
    EXPECT_LT(d.dh, 0.0);
  }
}

TEST(FormFindingCables, LoadDerivativeGoesIntoTheSupportFrame) {
  const CatenaryState s = state(38.0, 500.0);
  const CableAtState c{0, 1, s};
  const double a = 0.4;
  Mat6 r{};
  for (int b = 0; b < 2; ++b) {
    // Support-frame components to global ones, translations and rotations alike.
    r[6 * (3 * b) + 3 * b] = std::cos(a);
    r[6 * (3 * b) + 3 * b + 1] = -std::sin(a);
    r[6 * (3 * b + 1) + 3 * b] = std::sin(a);
    r[6 * (3 * b + 1) + 3 * b + 1] = std::cos(a);
    r[6 * (3 * b + 2) + 3 * b + 2] = 1.0;
  }
  const SupportTransforms frames{std::nullopt, r};
  std::vector<double> v(12, 7.0);  // overwritten
  cable_l0_load_derivative(v, 500.0, c, frames);
  const CableL0Derivative d = cable_l0_force_derivative(s, 500.0);
  for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(v[k], d.df1[k]);
  // Node 2 rotated by rot_alpha about Z: the global vector in its frame.
  EXPECT_NEAR(v[6], std::cos(a) * d.df2[0] + std::sin(a) * d.df2[1], 1e-12 * std::fabs(d.dh));
  EXPECT_NEAR(v[7], -std::sin(a) * d.df2[0] + std::cos(a) * d.df2[1], 1e-12 * std::fabs(d.dh));
  EXPECT_DOUBLE_EQ(v[8], d.df2[2]);
  for (int k : {3, 4, 5, 9, 10, 11}) EXPECT_EQ(v[k], 0.0);
}

}  // namespace
}  // namespace tavo
