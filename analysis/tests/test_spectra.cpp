#include <gtest/gtest.h>

#include <cmath>

#include "tavo/analysis/dynamics/spectra.hpp"

using namespace tavo::analysis;

namespace {

double sa(const Spectrum& s, double t) {
  auto r = spectrum_sa(s, t);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? *r : std::nan("");
}

// EN 1998-1 Tables 3.2 (Type 1) and 3.3 (Type 2): S, TB, TC, TD per ground type.
struct Ground {
  const char* name;
  double s, tb, tc, td;
};
constexpr Ground kType1[] = {{"A", 1.0, 0.15, 0.4, 2.0},  {"B", 1.2, 0.15, 0.5, 2.0},
                             {"C", 1.15, 0.20, 0.6, 2.0}, {"D", 1.35, 0.20, 0.8, 2.0},
                             {"E", 1.4, 0.15, 0.5, 2.0}};
constexpr Ground kType2[] = {{"A", 1.0, 0.05, 0.25, 1.2},  {"B", 1.35, 0.05, 0.25, 1.2},
                             {"C", 1.5, 0.10, 0.25, 1.2},  {"D", 1.8, 0.10, 0.30, 1.2},
                             {"E", 1.6, 0.05, 0.25, 1.2}};

// EN 1998-1 eqs. 3.2 to 3.5 as printed in the code.
double en_elastic(double ag, const Ground& g, double eta, double T) {
  if (T <= g.tb) return ag * g.s * (1.0 + T / g.tb * (eta * 2.5 - 1.0));
  if (T <= g.tc) return ag * g.s * eta * 2.5;
  if (T <= g.td) return ag * g.s * eta * 2.5 * (g.tc / T);
  return ag * g.s * eta * 2.5 * (g.tc * g.td / (T * T));
}
// EN 1998-1 eqs. 3.13 to 3.16.
double en_design(double ag, const Ground& g, double q, double beta, double T) {
  if (T <= g.tb) return ag * g.s * (2.0 / 3.0 + T / g.tb * (2.5 / q - 2.0 / 3.0));
  if (T <= g.tc) return ag * g.s * 2.5 / q;
  if (T <= g.td) return std::max(ag * g.s * 2.5 / q * (g.tc / T), beta * ag);
  return std::max(ag * g.s * 2.5 / q * (g.tc * g.td / (T * T)), beta * ag);
}

}  // namespace

TEST(Spectra, Ec8ElasticFollowsEquations32To35ForEveryGroundType) {
  const double ag = 2.5;
  for (const double xi : {5.0, 10.0, 2.0}) {
    const double eta = std::max(std::sqrt(10.0 / (5.0 + xi)), 0.55);  // eq. 3.6
    for (const auto* table : {kType1, kType2})
      for (int k = 0; k < 5; ++k) {
        const Ground& g = table[k];
        auto s = spectrum_ec8_elastic(ag, g.s, g.tb, g.tc, g.td, eta);
        ASSERT_TRUE(s.ok());
        for (double T = 0.0; T <= 4.0; T += 0.01)
          EXPECT_NEAR(sa(*s, T), en_elastic(ag, g, eta, T), 1e-12 * ag * g.s * 3)
              << g.name << " T=" << T << " xi=" << xi;
        // Shape anchors: ag*S at T = 0 and the plateau 2.5*eta*ag*S.
        EXPECT_DOUBLE_EQ(sa(*s, 0.0), ag * g.s);
        EXPECT_DOUBLE_EQ(sa(*s, 0.5 * (g.tb + g.tc)), 2.5 * eta * ag * g.s);
        EXPECT_DOUBLE_EQ(sa(*s, -1.0), sa(*s, 0.0));
      }
  }
}

TEST(Spectra, Ec8DesignFollowsEquations313To316WithLowerBound) {
  const double ag = 3.0;
  for (const double q : {1.5, 3.0, 4.0})
    for (const auto* table : {kType1, kType2})
      for (int k = 0; k < 5; ++k) {
        const Ground& g = table[k];
        auto s = spectrum_ec8_design(ag, g.s, g.tb, g.tc, g.td, q, 0.2);
        ASSERT_TRUE(s.ok());
        for (double T = 0.0; T <= 6.0; T += 0.01) {
          const double v = sa(*s, T);
          EXPECT_NEAR(v, en_design(ag, g, q, 0.2, T), 1e-12 * ag * g.s * 3) << g.name << " T=" << T;
          if (T > g.tc) EXPECT_GE(v, 0.2 * ag);
        }
        EXPECT_NEAR(sa(*s, 0.0), ag * g.s * 2.0 / 3.0, 1e-15);
      }
}

TEST(Spectra, Ec8DesignFloorDoesNotApplyBeforeTc) {
  // A large behaviour factor pushes the plateau below beta*ag; the floor only
  // acts beyond TC (eq. 3.14 has no lower bound).
  auto s = spectrum_ec8_design(1.0, 1.0, 0.15, 0.5, 2.0, 20.0, 0.2);
  ASSERT_TRUE(s.ok());
  EXPECT_DOUBLE_EQ(sa(*s, 0.3), 2.5 / 20.0);
  EXPECT_DOUBLE_EQ(sa(*s, 1.0), 0.2);
  EXPECT_DOUBLE_EQ(sa(*s, 5.0), 0.2);
}

TEST(Spectra, Ps92NormalizedShapes) {
  const double ag = 2.0;
  // Design spectrum on S1 with q = 1: flat at rm from 0 to TC.
  auto d1 = spectrum_ps92(ag, "S1", 1.0, true);
  ASSERT_TRUE(d1.ok());
  for (double T : {0.0, 0.1, 0.2, 0.3, 0.4}) EXPECT_DOUBLE_EQ(sa(*d1, T), 2.5 * ag) << T;
  // Descending branches: rm (TC/T)^(2/3), then rm (TC/TD)^(2/3) (TD/T)^(5/3).
  EXPECT_NEAR(sa(*d1, 1.0), ag * 2.5 * std::cbrt(0.4 * 0.4), 1e-14);
  EXPECT_NEAR(sa(*d1, 5.0), ag * 2.5 * std::pow(0.4 / 3.2, 2.0 / 3.0) * std::pow(3.2 / 5.0, 5.0 / 3.0),
              1e-14);
  // Continuity at TD.
  EXPECT_NEAR(sa(*d1, 3.2), sa(*d1, 3.2 + 1e-9), 1e-8);

  // q = 2.5 lowers only the floor rm/q of the rising branch.
  auto d25 = spectrum_ps92(ag, "S1", 2.5, true);
  ASSERT_TRUE(d25.ok());
  EXPECT_DOUBLE_EQ(sa(*d25, 0.0), 1.0 * ag);
  EXPECT_DOUBLE_EQ(sa(*d25, 0.1), ag * (1.0 + 1.5 * 0.5));
  EXPECT_DOUBLE_EQ(sa(*d25, 1.0), sa(*d1, 1.0));

  // The elastic spectrum ignores q: RE = rm TC / T then rm TC TD / T^2.
  auto e = spectrum_ps92(ag, " s2 ", 7.0, false);
  ASSERT_TRUE(e.ok());
  EXPECT_DOUBLE_EQ(sa(*e, 0.0), 0.9 * ag);
  EXPECT_DOUBLE_EQ(sa(*e, 0.45), 2.25 * ag);
  EXPECT_DOUBLE_EQ(sa(*e, 2.0), ag * 2.25 * 0.6 / 2.0);
  EXPECT_NEAR(sa(*e, 5.0), ag * 2.25 * 0.6 * 3.85 / 25.0, 1e-15);
}

TEST(Spectra, TableInterpolatesInsideAndIsFlatOutside) {
  auto t = spectrum_table({{0.0, 1.0}, {1.0, 3.0}});
  ASSERT_TRUE(t.ok());
  EXPECT_DOUBLE_EQ(sa(*t, 0.5), 2.0);
  EXPECT_DOUBLE_EQ(sa(*t, -1.0), 1.0);
  EXPECT_DOUBLE_EQ(sa(*t, 5.0), 3.0);

  auto one = spectrum_table({{0.7, 4.0}});
  ASSERT_TRUE(one.ok());
  for (double T : {0.0, 0.7, 9.0}) EXPECT_DOUBLE_EQ(sa(*one, T), 4.0);

  // A vertical step: the first of the two points answers at that period.
  auto step = spectrum_table({{0.0, 1.0}, {0.5, 2.0}, {0.5, 5.0}, {1.0, 5.0}});
  ASSERT_TRUE(step.ok());
  EXPECT_DOUBLE_EQ(sa(*step, 0.5), 2.0);
  EXPECT_DOUBLE_EQ(sa(*step, 0.75), 5.0);
}

TEST(Spectra, RefusesDataThatLeavesSaUndefinedOrSilentlyZero) {
  const double nan = std::nan("");
  EXPECT_FALSE(spectrum_table({}).ok());
  EXPECT_FALSE(spectrum_table({{1.0, 2.0}, {0.5, 4.0}}).ok());
  EXPECT_FALSE(spectrum_table({{nan, 2.0}}).ok());
  EXPECT_FALSE(spectrum_table({{0.5, nan}}).ok());
  EXPECT_FALSE(spectrum_ec8_elastic(3, 1.2, 0.0, 0.5, 2.0, 1.0).ok());   // 0/0 at T = 0
  EXPECT_FALSE(spectrum_ec8_elastic(3, 1.2, 0.15, 0.5, 0.0, 1.0).ok());  // zero beyond TC
  EXPECT_FALSE(spectrum_ec8_elastic(3, 1.2, 0.15, 0.5, 2.0, 0.0).ok());
  EXPECT_FALSE(spectrum_ec8_elastic(nan, 1.2, 0.15, 0.5, 2.0, 1.0).ok());
  EXPECT_FALSE(spectrum_ec8_design(3, 1.2, 0.15, 0.5, 2.0, 0.0, 0.2).ok());
  EXPECT_FALSE(spectrum_ec8_design(3, 1.2, 0.15, 0.5, 2.0, 3.0, nan).ok());
  EXPECT_FALSE(spectrum_ps92(3, "S4", 1.0, true).ok());
  EXPECT_FALSE(spectrum_ps92(3, "S1", 0.0, true).ok());

  auto s = spectrum_ec8_elastic(3, 1.2, 0.15, 0.5, 2.0, 1.0);
  ASSERT_TRUE(s.ok());
  EXPECT_FALSE(spectrum_sa(*s, nan).ok());
  EXPECT_FALSE(spectrum_sa(*s, INFINITY).ok());
}
