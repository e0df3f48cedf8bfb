// EN 1991-2 railway load models against the code's own figures: LM71 and
// SW/0, SW/2 (6.3.2, 6.3.3, Table 6.1), the dynamic factors (6.4.5.2) and the
// HSLM trains (Annex E Table E.1, Table 6.4).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/analysis/traffic/rail.hpp"

using namespace tavo::traffic;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

template <class R>
std::string err(const R& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : to_string(r.error());
}

double axle_sum(const ConvoyPattern& p) {
  double s = 0;
  for (auto& a : p.axles) s += a.load;
  return s;
}

}  // namespace

// ---------------------------------------------------------------- LM71

class Lm71Classes : public ::testing::TestWithParam<double> {};

// 6.3.2: four 250 kN axles at 1.6 m, 80 kN/m on both sides starting 0.8 m
// outside the end axles, all times alpha.
TEST_P(Lm71Classes, PatternMatchesFigure62) {
  const double alpha = GetParam();
  const double tail = 12.5;
  auto r = lm71_pattern(alpha, tail);
  ASSERT_TRUE(r.ok());
  const auto& p = *r;
  ASSERT_EQ(p.axles.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(p.axles[i].offset, 1.6 * i, 1e-12);
    EXPECT_DOUBLE_EQ(p.axles[i].load, 250.0 * alpha);
  }
  ASSERT_EQ(p.segments.size(), 2u);
  // Tails end / begin 0.8 m outside the first and last axle.
  EXPECT_NEAR(p.segments[0].start + p.segments[0].length, -0.8, 1e-12);
  EXPECT_DOUBLE_EQ(p.segments[1].start, 4.8 + 0.8);
  for (const auto& s : p.segments) {
    EXPECT_DOUBLE_EQ(s.length, tail);
    EXPECT_NEAR(s.total / s.length, 80.0 * alpha, 1e-12);
  }
}

// SW/0 (Table 6.1): qvk = 133 kN/m, a = 15 m, c = 5.3 m, times alpha.
TEST_P(Lm71Classes, Sw0MatchesTable61) {
  const double alpha = GetParam();
  auto r = sw0(alpha);
  ASSERT_TRUE(r.ok());
  const auto& p = *r;
  EXPECT_TRUE(p.axles.empty());
  ASSERT_EQ(p.segments.size(), 2u);
  EXPECT_EQ(p.segments[0].start, 0.0);
  EXPECT_NEAR(p.segments[1].start - (p.segments[0].start + p.segments[0].length), 5.3, 1e-12);
  for (const auto& s : p.segments) {
    EXPECT_EQ(s.length, 15.0);
    EXPECT_NEAR(s.total / s.length, 133.0 * alpha, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(AllClasses, Lm71Classes,
                         ::testing::Values(0.75, 0.83, 0.91, 1.00, 1.10, 1.21, 1.33, 1.46));

TEST(Lm71, ExactPatternForAlphaOne) {
  auto p = *lm71_pattern(1.0, 10.0);
  EXPECT_EQ(p.segments[0].start, -10.8);
  EXPECT_EQ(p.segments[0].total, 800.0);
  EXPECT_EQ(p.segments[1].start, 5.6);
  EXPECT_EQ(axle_sum(p), 1000.0);
}

// Alpha is design data: exact class values only, no tolerance, no snapping.
TEST(Lm71, AlphaOutsideClassesIsRefusedAndNamesTheClause) {
  struct Case {
    double alpha;
    bool ok;
  };
  for (auto c : {Case{0.830, true}, Case{1.0, true}, Case{0.8, false}, Case{0.8300001, false},
                 Case{1.000001, false}, Case{0.0, false}, Case{-1.0, false}, Case{kNaN, false},
                 Case{kInf, false}}) {
    SCOPED_TRACE(c.alpha);
    EXPECT_EQ(lm71_pattern(c.alpha, 1.0).ok(), c.ok);
    EXPECT_EQ(sw0(c.alpha).ok(), c.ok);
  }
  EXPECT_EQ(err(lm71_pattern(0.8, 10.0)),
            "LM71/SW0 classification factor alpha = 0.8 is not one of the EN 1991-2 §6.3.2(3)P "
            "values 0.75/0.83/0.91/1.00/1.10/1.21/1.33/1.46 (alpha is required, with no default)");
  // Alpha is checked before the tail.
  EXPECT_NE(err(lm71_pattern(0.9, 0.0)).find("alpha = 0.9 "), std::string::npos);
}

TEST(Lm71, LengthsMustBeFiniteAndPositive) {
  for (double bad : {0.0, -0.0, -5.0, kNaN, kInf, -kInf}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(lm71_pattern(1.0, bad).ok());
    EXPECT_FALSE(unloaded_train(bad).ok());
    EXPECT_FALSE(phi2(bad).ok());
    EXPECT_FALSE(phi3(bad).ok());
  }
  EXPECT_EQ(err(lm71_pattern(1.0, 0.0)), "length must be > 0 (got 0)");
  EXPECT_EQ(err(unloaded_train(-5.0)), "length must be > 0 (got -5)");
  EXPECT_EQ(err(phi2(kNaN)),
            "l_phi must be finite and > 0 and <= 2000 m, the determinant length of EN 1991-2 Table 6.2 (got NaN)");
  EXPECT_TRUE(unloaded_train(std::numeric_limits<double>::denorm_min()).ok());
}

// SW/2 (Table 6.1): 150 kN/m, a = 25 m, c = 7.0 m; unloaded train 10 kN/m.
TEST(RailPatterns, Sw2AndUnloadedTrain) {
  auto p = sw2();
  ASSERT_EQ(p.segments.size(), 2u);
  EXPECT_EQ(p.segments[0].start, 0.0);
  EXPECT_EQ(p.segments[1].start - 25.0, 7.0);
  for (auto& s : p.segments) {
    EXPECT_EQ(s.length, 25.0);
    EXPECT_EQ(s.total, 3750.0);
  }
  auto u = *unloaded_train(12.5);
  ASSERT_EQ(u.segments.size(), 1u);
  EXPECT_EQ(u.segments[0].start, 0.0);
  EXPECT_EQ(u.segments[0].length, 12.5);
  EXPECT_EQ(u.segments[0].total, 125.0);
}

// ---------------------------------------------------------------- dynamic factors

struct PhiCase {
  double l;
  double phi2;
  double phi3;
};

class DynamicFactor : public ::testing::TestWithParam<PhiCase> {};

// Values worked by hand from 6.4.5.2 (6.4) and (6.5):
// Phi2 = 1.44/(sqrt(L) - 0.2) + 0.82 in [1.00, 1.67]; Phi3 = 2.16/(sqrt(L) - 0.2) + 0.73 in [1.00, 2.00].
TEST_P(DynamicFactor, MatchesCodeFormula) {
  const auto c = GetParam();
  EXPECT_NEAR(*phi2(c.l), c.phi2, 1e-12);
  EXPECT_NEAR(*phi3(c.l), c.phi3, 1e-12);
  EXPECT_EQ(*dynamic_factor(c.l, TrackMaintenance::Careful), *phi2(c.l));
  EXPECT_EQ(*dynamic_factor(c.l, TrackMaintenance::Standard), *phi3(c.l));
}

INSTANTIATE_TEST_SUITE_P(
    Table, DynamicFactor,
    ::testing::Values(PhiCase{4.0, 1.44 / 1.8 + 0.82, 2.16 / 1.8 + 0.73},  // 1.62, 1.93
                      PhiCase{16.0, 1.44 / 3.8 + 0.82, 2.16 / 3.8 + 0.73},
                      PhiCase{36.0, 1.44 / 5.8 + 0.82, 2.16 / 5.8 + 0.73},
                      PhiCase{1.0, 1.67, 2.0},      // short: both capped
                      PhiCase{400.0, 1.0, 1.0},     // long: both at the floor
                      PhiCase{0.01, 1.67, 2.0},     // below 0.04 m: still capped
                      PhiCase{0.04, 1.67, 2.0}),  // zero denominator
    [](const auto& info) { return std::to_string(info.index); });

// The factor never grows with the determinant length, down to the tiniest
// lengths where the formula's denominator changes sign.
TEST(DynamicFactorShape, NonIncreasingInLength) {
  double prev2 = kInf, prev3 = kInf;
  for (double l = 1e-6; l < 1000.0; l *= 1.05) {
    const double p2 = *phi2(l), p3 = *phi3(l);
    EXPECT_LE(p2, prev2) << l;
    EXPECT_LE(p3, prev3) << l;
    EXPECT_GE(p2, 1.0);
    EXPECT_LE(p2, 1.67);
    EXPECT_GE(p3, 1.0);
    EXPECT_LE(p3, 2.0);
    prev2 = p2;
    prev3 = p3;
  }
}

TEST(Maintenance, WordIsCaseInsensitiveAndExact) {
  EXPECT_EQ(*parse_maintenance("CAREFUL"), TrackMaintenance::Careful);
  EXPECT_EQ(*parse_maintenance("Standard"), TrackMaintenance::Standard);
  EXPECT_EQ(err(parse_maintenance("Standard ")),
            "maintenance must be 'standard' or 'careful', got 'Standard '");
  EXPECT_EQ(err(parse_maintenance("")), "maintenance must be 'standard' or 'careful', got ''");
}

// ---------------------------------------------------------------- HSLM

// EN 1991-2 Table E.1: (N intermediate coaches, D, d, P) of A1..A10. The two
// end coaches are counted with the intermediate ones between the power cars.
struct TableE1 {
  unsigned n_intermediate;
  double coach_length;
  double bogie_spacing;
  double p;
};
constexpr TableE1 kTableE1[10] = {
    {18, 18, 2.0, 170}, {17, 19, 3.5, 200}, {16, 20, 2.0, 180}, {15, 21, 3.0, 190},
    {14, 22, 2.0, 170}, {13, 23, 2.0, 180}, {13, 24, 2.0, 190}, {12, 25, 2.5, 190},
    {11, 26, 2.0, 210}, {11, 27, 2.0, 210}};

class HslmA : public ::testing::TestWithParam<int> {};

TEST_P(HslmA, ParametersAndLayoutFollowTableE1) {
  const int k = GetParam();
  const auto& e = kTableE1[k - 1];
  const auto t = *hslm_a_params(k);
  EXPECT_EQ(t.n_coaches, e.n_intermediate + 2);
  EXPECT_EQ(t.coach_length_d, e.coach_length);
  EXPECT_EQ(t.axle_spacing_d, e.bogie_spacing);
  EXPECT_EQ(t.point_force_kn, e.p);

  const auto p = *hslm_a(k);
  const std::size_t bogies = e.n_intermediate + 3;
  ASSERT_EQ(p.axles.size(), 8 + 2 * bogies);
  EXPECT_TRUE(p.segments.empty());
  for (std::size_t i = 1; i < p.axles.size(); ++i) EXPECT_LT(p.axles[i - 1].offset, p.axles[i].offset);
  for (auto& a : p.axles) EXPECT_EQ(a.load, e.p);
  // Power car 3 + 11 + 3 m, 3.525 m to the first coach bogie, bogies every D.
  EXPECT_EQ(p.axles[4].offset, 20.525);
  EXPECT_NEAR(p.axles[6].offset - p.axles[4].offset, e.coach_length, 1e-9);
  EXPECT_NEAR(p.axles[5].offset - p.axles[4].offset, e.bogie_spacing, 1e-9);
  // The train reads the same from either end.
  const double len = p.axles.back().offset;
  EXPECT_NEAR(len, 2 * 20.525 + (bogies - 1) * e.coach_length + e.bogie_spacing, 1e-9);
  for (std::size_t i = 0; i < p.axles.size(); ++i)
    EXPECT_NEAR(p.axles[i].offset + p.axles[p.axles.size() - 1 - i].offset, len, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Trains, HslmA, ::testing::Range(1, 11));

TEST(HslmAEdges, TrainOneAndIndexRange) {
  const auto p = *hslm_a(1);
  ASSERT_EQ(p.axles.size(), 50u);
  EXPECT_NEAR(p.axles.back().offset, 403.05, 1e-9);
  EXPECT_EQ(err(hslm_a(0)), "HSLM-A universal train index must be 1..10 (got 0)");
  EXPECT_EQ(err(hslm_a_params(11)), "HSLM-A universal train index must be 1..10 (got 11)");
}

TEST(HslmB, NearestChartRowTieGoesToShorterSpan) {
  struct Case {
    double l;
    unsigned n;
    double d;
  };
  for (auto c : {Case{1.0, 10, 3.5}, Case{3.0, 15, 3.0}, Case{4.575, 15, 3.5},
                 Case{4.6, 20, 2.5}, Case{6.99, 10, 3.5}, Case{3.36, 20, 3.0}}) {
    SCOPED_TRACE(c.l);
    const auto b = *hslm_b_nd(c.l);
    EXPECT_EQ(b.n, c.n);
    EXPECT_EQ(b.d, c.d);
  }
  const auto p = *hslm_b(3.0);
  ASSERT_EQ(p.axles.size(), 15u);
  for (std::size_t i = 0; i < 15; ++i) {
    EXPECT_EQ(p.axles[i].offset, 3.0 * i);
    EXPECT_EQ(p.axles[i].load, 170.0);
  }
}

TEST(HslmB, SpanOutsideOneToSevenIsRefused) {
  for (double l : {0.99, 7.0, 100.0, kNaN, -1.0}) EXPECT_FALSE(hslm_b_nd(l).ok()) << l;
  EXPECT_EQ(err(hslm_b(7.0)),
            "HSLM-B is defined for spans 1 m <= L < 7 m (EN 1991-2 Figure 6.14, Table 6.4); got "
            "L = 7 m - for L >= 7 m use HSLM-A (hslm_a)");
}

TEST(ModelFreeSweep, RefusalNamesTheEntry) {
  EXPECT_EQ(to_string(model_free_sweep_rejected("hslm_resonance_sweep")),
            "hslm_resonance_sweep: a model-free HSLM resonance/dynamic sweep cannot define the dynamic "
            "system (M, C, K); use the time-history sweep on the model, Model.hslm_resonance_sweep, or "
            "static HSLM placement (hslm_a / hslm_b + pattern_extreme)");
}
