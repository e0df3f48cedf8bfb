/*
 * Checks the seismic verdicts on short histories worked by hand, then the settled residual on a
 * synthetic damped vibration with a known offset. Checks return a result that must be ok before
 * its fields are read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavo/analysis/dynamics/seismic_checks.hpp"

using namespace tavo::analysis;

TEST(SeismicChecks, DuctilityDemandAndVerdict) {
  // The peak magnitude 0.05 occurs at steps 1 and 2 with opposite signs; the earlier step is the
  // one reported.
  const std::vector<double> h = {0.01, -0.05, 0.05, 0.02};
  auto c = ductility_check(h, 0.01, 4.0, ResponseQuantity::Displacement);
  ASSERT_TRUE(c.ok());
  EXPECT_DOUBLE_EQ(c->peak_abs, 0.05);
  EXPECT_EQ(c->peak_step, 1u);
  EXPECT_DOUBLE_EQ(c->mu, 5.0);
  // Margin is 1 - mu / capacity: mu = 0.05 / 0.01 = 5, so 1 - 5/4 = -0.25.
  EXPECT_DOUBLE_EQ(c->margin, -0.25);
  EXPECT_EQ(c->verdict, Verdict::Fail);
  // Demand equal to capacity still passes.
  auto at = ductility_check(h, 0.01, 5.0, ResponseQuantity::Displacement);
  ASSERT_TRUE(at.ok());
  EXPECT_EQ(at->verdict, Verdict::Pass);
  EXPECT_DOUBLE_EQ(at->margin, 0.0);

  const auto rows = ductility_check_report_rows(*c, "pier P3");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entity, "pier P3, peak |delta| = 0.05 @ step 1");
  EXPECT_FALSE(rows[0].verdict.has_value());
  EXPECT_EQ(rows[1].verdict, Verdict::Fail);
  EXPECT_EQ(rows[1].citation, std::string(jra_note()));
  EXPECT_DOUBLE_EQ(rows[1].margin, -0.25);
}

TEST(SeismicChecks, ResidualAndSettledResidual) {
  auto r = residual_displacement_check(std::vector<double>{0.0, -0.02}, 0.01);
  ASSERT_TRUE(r.ok());
  // The last sample, sign kept; the margin uses its magnitude: 1 - 0.02/0.01 = -1.
  EXPECT_DOUBLE_EQ(r->residual, -0.02);
  EXPECT_DOUBLE_EQ(r->margin, -1.0);
  EXPECT_EQ(r->verdict, Verdict::Fail);

  // Free vibration u = A e^{-z w t} cos(w_d t) + u_R decays onto the offset u_R.
  const double w = 2 * M_PI, z = 0.05, wd = w * std::sqrt(1 - z * z), uR = 0.004;
  std::vector<double> u, v;
  for (int k = 0; k <= 4000; ++k) {
    const double t = k * 0.01, e = 0.05 * std::exp(-z * w * t);
    u.push_back(e * std::cos(wd * t) + uR);
    // Exact derivative of u. At 1.25 s, u is within 0.0004 of uR while the speed is about 0.2, so
    // displacement alone would look settled.
    v.push_back(-e * (z * w * std::cos(wd * t) + wd * std::sin(wd * t)));
  }
  auto settled = residual_displacement_settled(u, v, 0.02);
  ASSERT_TRUE(settled.ok());
  // By 40 s the envelope is about 1.7e-7, below this tolerance.
  EXPECT_NEAR(*settled, uR, 1e-6);
  // Cut a quarter period after one second the motion is still large: refused.
  EXPECT_FALSE(residual_displacement_settled(std::span(u).first(126), std::span(v).first(126), 0.02).ok());
}
