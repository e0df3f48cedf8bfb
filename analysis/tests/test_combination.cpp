#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tavo/analysis/dynamics/combination.hpp"

using namespace tavo::analysis;

namespace {

template <class R>
double val(const R& r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : std::nan("");
}

// Der Kiureghian (1981), equal damping.
double dk_rho(double wi, double wj, double xi) {
  const double r = wi / wj;
  return 8.0 * xi * xi * (1.0 + r) * std::pow(r, 1.5) /
         ((1.0 - r * r) * (1.0 - r * r) + 4.0 * xi * xi * r * (1.0 + r) * (1.0 + r));
}
// Der Kiureghian (1981), unequal damping, in the frequencies themselves:
// each ratio goes with its own mode's frequency.
double dk_rho_unequal(double wi, double wj, double xi, double xj) {
  const double a = wi * wi - wj * wj;
  return 8.0 * std::sqrt(xi * xj * wi * wj) * (xi * wi + xj * wj) * wi * wj /
         (a * a + 4.0 * xi * xj * wi * wj * (wi * wi + wj * wj) + 4.0 * (xi * xi + xj * xj) * wi * wi * wj * wj);
}

}  // namespace

TEST(Combination, CqcCorrelationMatchesDerKiureghian) {
  const std::vector<double> w = {10.0, 11.0, 15.0, 40.0};
  const auto rho = cqc_rho(w, 0.05);
  ASSERT_EQ(rho.n, 4u);
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_NEAR(rho.rho[i * 4 + j], dk_rho(w[i], w[j], 0.05), 1e-14);
      EXPECT_NEAR(rho.rho[i * 4 + j], rho.rho[j * 4 + i], 1e-14);
    }
  EXPECT_NEAR(rho.rho[1], 0.5232, 5e-5);
  EXPECT_DOUBLE_EQ(rho.rho[0], 1.0);

  const std::vector<double> xis = {0.02, 0.05, 0.07, 0.10};
  auto ru = cqc_rho_unequal(w, xis);
  ASSERT_TRUE(ru.ok());
  for (std::size_t i = 0; i < 4; ++i)
    for (std::size_t j = 0; j < 4; ++j) {
      EXPECT_NEAR(ru->rho[i * 4 + j], dk_rho_unequal(w[i], w[j], xis[i], xis[j]), 1e-14);
      // A correlation coefficient does not depend on which mode is named first.
      EXPECT_NEAR(ru->rho[i * 4 + j], ru->rho[j * 4 + i], 1e-15);
    }
  // A lightly damped mode beside a heavily damped one 20 % above it: 0.3945,
  // the white-noise correlation of the two oscillators (integral of
  // H_i conj(H_j) over frequency); the mismatched pairing would give 0.3364.
  // Listed in either order, and in other units of frequency.
  struct Pair {
    std::vector<double> w, xis;
  };
  for (const Pair& p : {Pair{{1.0, 1.2}, {0.02, 0.30}}, Pair{{1.2, 1.0}, {0.30, 0.02}},
                        Pair{{2 * std::numbers::pi, 2.4 * std::numbers::pi}, {0.02, 0.30}}}) {
    auto r2 = cqc_rho_unequal(p.w, p.xis);
    ASSERT_TRUE(r2.ok());
    EXPECT_NEAR(r2->rho[1], 0.3945354746158728, 1e-15);
    EXPECT_NEAR(r2->rho[2], 0.3945354746158728, 1e-15);
  }
  // Equal ratios reduce the general form to the equal-damping one.
  auto re = cqc_rho_unequal(w, std::vector<double>(4, 0.05));
  ASSERT_TRUE(re.ok());
  for (std::size_t k = 0; k < 16; ++k) EXPECT_NEAR(re->rho[k], rho.rho[k], 1e-14);
  EXPECT_FALSE(cqc_rho_unequal(w, std::vector<double>(3, 0.05)).ok());
}

TEST(Combination, CqcLimits) {
  const std::vector<double> same = {10.0, 10.0};
  EXPECT_DOUBLE_EQ(val(combine_cqc(std::vector<double>{3, 4}, same, 0.05)), 7.0);
  EXPECT_DOUBLE_EQ(val(combine_cqc(std::vector<double>{3, -4}, same, 0.05)), 1.0);
  EXPECT_DOUBLE_EQ(val(combine_cqc(std::vector<double>{3, 4}, std::vector<double>{10, 11}, 0.0)), 5.0);
  // Rigid modes (omega = 0) correlate with each other only.
  const auto r0 = cqc_rho(std::vector<double>{0.0, 0.0, 12.0}, 0.05);
  EXPECT_EQ(r0.rho[1], 1.0);
  EXPECT_EQ(r0.rho[2], 0.0);
  EXPECT_EQ(r0.rho[6], 0.0);
  // CQC of well separated modes approaches SRSS.
  const std::vector<double> v = {1.0, 2.0, 3.0};
  EXPECT_NEAR(val(combine_cqc(v, std::vector<double>{1.0, 10.0, 100.0}, 0.05)), std::sqrt(14.0),
              1e-3 * std::sqrt(14.0));
  EXPECT_DOUBLE_EQ(val(combine_cqc(std::vector<double>{}, std::vector<double>{}, 0.05)), 0.0);
}

TEST(Combination, DoubleSumFollowsRg192) {
  // RG 1.92 (Rosenblueth): eps = (w'_i - w'_j) / (xi'_i w_i + xi'_j w_j),
  // xi' = xi + 2 / (t_d w), w' = w sqrt(1 - xi^2).
  const std::vector<double> w = {10.0, 12.0, 30.0}, xi = {0.05, 0.03, 0.05}, v = {2.0, -1.5, 0.7};
  const double td = 10.0;
  double s = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double wdi = w[i] * std::sqrt(1 - xi[i] * xi[i]), wdj = w[j] * std::sqrt(1 - xi[j] * xi[j]);
      const double xpi = xi[i] + 2 / (td * w[i]), xpj = xi[j] + 2 / (td * w[j]);
      const double eps = (wdi - wdj) / (xpi * w[i] + xpj * w[j]);
      s += v[i] * v[j] / (1 + eps * eps);
    }
  EXPECT_NEAR(val(combine_double_sum(v, w, xi, td)), std::sqrt(s), 1e-13);
  // Without a duration only identical frequencies couple: SRSS here.
  EXPECT_DOUBLE_EQ(val(combine_double_sum(v, w, xi, 0.0)), std::sqrt(4 + 2.25 + 0.49));
  EXPECT_DOUBLE_EQ(val(combine_double_sum(v, w, xi, -3.0)), std::sqrt(4 + 2.25 + 0.49));
  // A ratio of 1 or more, whose damped frequency would be 0, is one in percent.
  EXPECT_EQ(combine_double_sum(v, w, std::vector<double>{0.05, 1.0, 0.05}, td).error(),
            "combine_double_sum: xis[1] must be finite and >= 0 and < 1, a fraction of critical damping (5 % is "
            "0.05) (got 1)");
  EXPECT_FALSE(combine_double_sum(v, w, xi, std::nan("")).ok());
  EXPECT_FALSE(combine_double_sum(v, w, std::vector<double>{0.05, 0.05}, td).ok());
}

TEST(Combination, TenPercentRuleOfRg192) {
  const std::vector<double> v = {3.0, 4.0};
  EXPECT_DOUBLE_EQ(val(combine_ten_percent(v, std::vector<double>{10, 11})), 7.0);
  EXPECT_DOUBLE_EQ(val(combine_ten_percent(v, std::vector<double>{11, 10})), 7.0);
  EXPECT_DOUBLE_EQ(val(combine_ten_percent(v, std::vector<double>{10, 11.5})), 5.0);
  EXPECT_DOUBLE_EQ(val(combine_ten_percent(v, std::vector<double>{0, 0})), 5.0);
  // (1.1 - 1.0) / 1.0 exceeds 0.1 in double precision.
  EXPECT_DOUBLE_EQ(val(combine_ten_percent(v, std::vector<double>{1.0, 1.1})), 5.0);
  // Three close modes: every close pair adds 2 |v_i v_j|.
  EXPECT_DOUBLE_EQ(val(combine_ten_percent(std::vector<double>{1, -2, 2}, std::vector<double>{10, 10.5, 11})),
                   std::sqrt(1 + 4 + 4 + 2 * (2 + 2 + 4)));
}

TEST(Combination, DirectionalRules) {
  EXPECT_DOUBLE_EQ(val(combine_directional_srss(std::vector<double>{3, 4})), 5.0);
  EXPECT_NEAR(val(combine_directional_30pct(std::vector<double>{1, 2, 3})), 3.9, 1e-15);
  EXPECT_NEAR(val(combine_directional_30pct(std::vector<double>{-3, 1})), 3.3, 1e-15);
  EXPECT_DOUBLE_EQ(val(combine_directional_30pct(std::vector<double>{})), 0.0);
  EXPECT_DOUBLE_EQ(val(combine_srss(std::vector<double>{})), 0.0);
}

TEST(Combination, RefusesValuesThatWouldPoisonTheResult) {
  const double nan = std::nan("");
  const std::vector<double> bad = {1.0, nan};
  EXPECT_FALSE(combine_srss(bad).ok());
  EXPECT_FALSE(combine_directional_srss(bad).ok());
  EXPECT_FALSE(combine_directional_30pct(bad).ok());  // max() would skip it
  EXPECT_FALSE(combine_cqc(bad, std::vector<double>{10, 11}, 0.05).ok());
  EXPECT_FALSE(combine_cqc(std::vector<double>{1, 2}, std::vector<double>{10, -11}, 0.05).ok());
  EXPECT_FALSE(combine_cqc(std::vector<double>{1, 2}, std::vector<double>{10, 11}, nan).ok());
  EXPECT_FALSE(combine_cqc(std::vector<double>{1, 2, 3}, std::vector<double>{10, 11}, 0.05).ok());
  // A NaN frequency would make every pair "close".
  EXPECT_FALSE(combine_ten_percent(std::vector<double>{1, 2}, std::vector<double>{10, nan}).ok());
  EXPECT_FALSE(cqc_combine(cqc_rho(std::vector<double>{1, 2}, 0.05), std::vector<double>{1}).ok());
}
