/*
 * Checks bilinear lead-rubber and high-damping-rubber isolators against closed forms worked out in
 * the tests. One shared device with k1 = 1e7, k2 = 1e6 and Qd = 5e4 feeds the equivalent-linear
 * formulas, a rebuild from its yield point and the displacement histories. The sinusoidal test
 * ties the two views together: the area integrated step by step must approach the closed-form loop
 * energy.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tavo/analysis/dynamics/seismic_isolation.hpp"

using namespace tavo::analysis;

namespace {

template <class R>
auto val(R&& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : to_string(r.error()));
  return std::forward<R>(r).value();
}

BilinearLrb lrb() { return val(compute_bilinear_lrb(1e7, 1e6, 5e4)); }

}  // namespace

TEST(Isolation, LeadRubberEquivalentLinearValuesFollowAashto) {
  const auto b = lrb();
  const double dy = 5e4 / 9e6;
  EXPECT_DOUBLE_EQ(lrb_dy(b), dy);
  EXPECT_DOUBLE_EQ(lrb_fy(b), dy * 1e7);
  for (double d : {0.02, 0.1, 0.35}) {
    const double keff = 5e4 / d + 1e6;                      // AASHTO eq. 3-1
    const double edc = 4.0 * 5e4 * (d - dy);                // eq. 3-3a
    const double xi = edc / (2 * std::numbers::pi * keff * d * d);  // eq. 1-1
    EXPECT_NEAR(val(lrb_k_eff(b, d)), keff, 1e-9 * keff);
    EXPECT_NEAR(val(lrb_edc(b, d)), edc, 1e-9 * edc);
    EXPECT_NEAR(val(lrb_xi_eff(b, d)), xi, 1e-12);
  }
  // At d = dy the loop has no area, since 4 Qd (d - dy) is zero; below yield the damping must be
  // zero, not negative.
  EXPECT_EQ(val(lrb_edc(b, dy)), 0.0);
  EXPECT_EQ(val(lrb_xi_eff(b, dy / 2)), 0.0);
  EXPECT_FALSE(lrb_k_eff(b, 0.0).ok());
  EXPECT_FALSE(lrb_edc(b, std::nan("")).ok());
}

TEST(Isolation, FromYieldIsTheSameDevice) {
  const auto b = lrb();
  // The yield point gives back k1 = Fy / dy and Qd = Fy - k2 dy, here 55555.6 - 5555.6 = 50000.
  const auto c = val(compute_bilinear_lrb_from_yield(b.k2, lrb_fy(b), lrb_dy(b)));
  EXPECT_NEAR(c.k1, b.k1, 1e-6);
  EXPECT_DOUBLE_EQ(c.k2, b.k2);
  EXPECT_NEAR(c.qd, b.qd, 1e-8);
}

TEST(Isolation, HysteresisOnAPiecewisePath) {
  const auto h = val(bilinear_lrb_history(lrb(), std::vector<double>{0.0, 0.001, 0.002, 0.01}, {}));
  // f = k2 d + q, where q grows at k1 - k2 = 9e6 and stops at Qd: at 0.01 it would reach 90000, is
  // held at 50000, and f is 60000.
  const std::vector<double> f = {0.0, 10000.0, 20000.0, 60000.0}, q = {0.0, 9000.0, 18000.0, 50000.0};
  ASSERT_EQ(h.forces.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(h.forces[k], f[k], 1e-8);
    EXPECT_NEAR(h.q[k], q[k], 1e-8);
  }
  // Trapezoids under f, not q: 5 + 15 + 320 = 340.
  EXPECT_NEAR(h.area, 340.0, 1e-9);
  // Unloading from the yielded state follows k1 until q reaches -Qd.
  const auto u = val(bilinear_lrb_history(lrb(), std::vector<double>{0.01, 0.005, -0.01}, 5e4));
  EXPECT_NEAR(u.q[1], 5e4 - 9e6 * 0.005, 1e-8);
  EXPECT_NEAR(u.q[2], -5e4, 1e-8);
}

TEST(Isolation, SinusoidalLoopAreaConvergesToEdc) {
  const auto b = lrb();
  const double D = 0.1, edc = 4.0 * b.qd * (D - lrb_dy(b));
  double prev_err = INFINITY;
  // The k2 d part cancels over a closed cycle, so the error comes from steps that straddle a yield
  // corner and shrinks as they get finer.
  for (int n : {50, 200, 800, 3200}) {
    std::vector<double> d(n + 1);
    for (int k = 0; k <= n; ++k) d[k] = D * std::cos(2 * std::numbers::pi * k / n);
    // Start at +D on the upper branch: q = +Qd.
    const auto h = val(bilinear_lrb_history(b, d, b.qd));
    const double err = std::fabs(h.area - edc) / edc;
    EXPECT_LT(err, prev_err) << n;
    prev_err = err;
  }
  EXPECT_LT(prev_err, 1e-4);
}

TEST(Isolation, HistoryRefusesPoisonedInput) {
  EXPECT_TRUE(val(bilinear_lrb_history(lrb(), std::vector<double>{}, {})).forces.empty());
  EXPECT_FALSE(bilinear_lrb_history(lrb(), std::vector<double>{0.0, std::nan(""), 0.0}, {}).ok());
  EXPECT_FALSE(bilinear_lrb_history(lrb(), std::vector<double>{0.0, INFINITY}, {}).ok());
  EXPECT_FALSE(bilinear_lrb_history(lrb(), std::vector<double>{0.0}, std::nan("")).ok());
  // An infinite q0 is clamped to the strength.
  const auto h = val(bilinear_lrb_history(lrb(), std::vector<double>{0.02}, INFINITY));
  EXPECT_DOUBLE_EQ(h.q[0], 5e4);
}

TEST(Isolation, HighDampingRubberInterpolatesItsTable) {
  // A = 0.5 and Tr = 0.1, then rows of strain, G and damping; d = 0.1 is strain 1, the middle row.
  const auto h = val(compute_hdr_bearing(
      0.5, 0.1, {{0.0, 1.0e6, 0.2}, {1.0, 0.8e6, 0.15}, {2.0, 0.6e6, 0.12}}));
  EXPECT_DOUBLE_EQ(val(hdr_g_at(h, 1.5)), 700000.0);
  EXPECT_DOUBLE_EQ(val(hdr_xi_at(h, 1.5)), 0.135);
  EXPECT_DOUBLE_EQ(val(hdr_k_eff(h, 0.1)), 4000000.0);  // G A / Tr
  EXPECT_DOUBLE_EQ(val(hdr_xi_eff(h, 0.1)), 0.15);
  EXPECT_NEAR(val(hdr_edc(h, 0.1)), 2 * std::numbers::pi * 4e6 * 0.15 * 0.01, 1e-8);
  EXPECT_DOUBLE_EQ(val(hdr_shear_strain(h, 0.05)), 0.5);
  EXPECT_FALSE(hdr_k_eff(h, 0.25).ok());  // gamma 2.5 beyond the table
  EXPECT_FALSE(hdr_g_at(h, -0.1).ok());
  EXPECT_FALSE(hdr_shear_strain(h, std::nan("")).ok());
}
