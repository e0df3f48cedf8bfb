/*
 * Exercises the Kelvin-chain approximation of concrete creep and the generators of calculation
 * dates. The fit tests go from the default grids, through the bare non-negative least-squares
 * solver on hand-made matrices, to fits of whole creep laws that are then evaluated by
 * interpolating coefficients over loading age. Refusals are checked by their message text or error
 * type, which also fixes the order of the input checks. The date tests compare generated lists
 * with tables and probe the size limit from both sides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/model/materials/hereditary.hpp"

using namespace tavo::hereditary;

namespace {

// Fills in the mix (w, c, ag) for whichever code is asked for, because the AciB3 law needs it for
// its full creep and the same helper serves the whole parameterized run.
TimeDependentConcrete law_of(ConcreteCode code, double fck) {
  TimeDependentConcrete law;
  law.code = code;
  law.fck = fck;
  law.w = 175.0;
  law.c = 350.0;
  law.ag = 1850.0;
  return law;
}

std::string text(const HereditaryError& e) { return to_string(e); }

}  // namespace

// The retardation times run from 0.01 to 100000 in half decades (the last exponent is -2 + 0.5 *
// 14 = 5). The 64 durations run from 0.01 to 30000 with a constant ratio, hence the 63rd root of
// 3e6.
TEST(KelvinGrids, DefaultGrids) {
  KelvinGrids g = default_kelvin_grids();
  ASSERT_EQ(g.ages.size(), 12u);
  ASSERT_EQ(g.taus.size(), 15u);
  ASSERT_EQ(g.durations.size(), 64u);
  EXPECT_EQ(g.ages.front(), 1.0);
  EXPECT_EQ(g.ages.back(), 3650.0);
  for (std::size_t i = 0; i < g.taus.size(); ++i)
    EXPECT_NEAR(g.taus[i], std::pow(10.0, -2.0 + 0.5 * static_cast<double>(i)),
                1e-15 * g.taus[i]);
  EXPECT_NEAR(g.durations.front(), 0.01, 1e-16);
  EXPECT_NEAR(g.durations.back(), 30000.0, 1e-9);
  for (std::size_t k = 1; k < g.durations.size(); ++k)
    EXPECT_NEAR(g.durations[k] / g.durations[k - 1], std::pow(3e6, 1.0 / 63.0), 1e-12);
}

// Builds targets from a known chain with three non-zero terms, so a perfect non-negative solution
// exists and any misfit beyond the tolerance comes from the solver.
TEST(KelvinFit, RecoversAnExactDirichletSeries) {
  KelvinGrids g = default_kelvin_grids();
  std::vector<double> truth(g.taus.size(), 0.0);
  truth[4] = 0.3;
  truth[8] = 0.9;
  truth[11] = 1.2;
  std::vector<std::vector<double>> rows;
  std::vector<double> targets;
  for (double d : g.durations) {
    std::vector<double> row;
    double y = 0.0;
    for (std::size_t i = 0; i < g.taus.size(); ++i) {
      // One column per retardation time: the share of that term's creep reached after duration d,
      // from 0 at once to 1 in the long run.
      row.push_back(1.0 - std::exp(-d / g.taus[i]));
      y += truth[i] * row.back();
    }
    rows.push_back(row);
    targets.push_back(y);
  }
  auto r = fit_kelvin_chain(rows, targets, g.taus.size());
  ASSERT_TRUE(r.ok());
  // The fit reproduces the series on the samples; individual coefficients
  // of neighbouring half-decade terms are not identifiable exactly.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    double y = 0.0;
    for (std::size_t i = 0; i < truth.size(); ++i) y += (*r)[i] * rows[k][i];
    EXPECT_NEAR(y, targets[k], 1e-6);
  }
  for (double a : *r) EXPECT_GE(a, 0.0);
}

// The unconstrained fit of the first case is about (0.12, -1.88). Dropping column 1 leaves column
// 0 alone with -3.5 / 2.25 = -1.56, which is negative too, so no term remains and the fit is
// refused.
TEST(KelvinFit, NegativeTargetsAndNonFiniteDataDegenerate) {
  std::vector<std::vector<double>> rows = {{1.0, 0.5}, {0.5, 1.0}, {1.0, 1.0}};
  auto neg = fit_kelvin_chain(rows, {-1.0, -2.0, -1.5}, 2);
  ASSERT_FALSE(neg.ok());
  EXPECT_EQ(text(neg.error()),
            "Kelvin-chain fit degenerated: no non-negative Dirichlet series fits the compliance "
            "on the given retardation times");
  // A NaN target would otherwise slip through the sign test as a NaN chain.
  auto nan = fit_kelvin_chain(rows, {1.0, std::nan(""), 1.0}, 2);
  ASSERT_FALSE(nan.ok());
  EXPECT_TRUE(std::holds_alternative<KelvinFitDegenerate>(nan.error()));
}

TEST(KelvinFit, DropsTheMostNegativeComponentAndKeepsOrder) {
  // Least squares over both columns gives (2, -1); dropping column 1 leaves
  // the single-column fit of column 0.
  std::vector<std::vector<double>> rows = {{1.0, 1.0}, {1.0, 0.0}, {0.0, 1.0}};
  std::vector<double> y = {1.0, 2.0, -1.0};
  auto r = fit_kelvin_chain(rows, y, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_NEAR((*r)[0], 1.5, 1e-9);  // (1 + 2)/2
  // The dropped term keeps its slot and holds an exact zero, so coefficient i still belongs to
  // retardation time i.
  EXPECT_EQ((*r)[1], 0.0);
}

class KelvinFitLaw : public ::testing::TestWithParam<ConcreteCode> {};
// Fits the chain to a full law on the default grids, then compares it with the law at three
// loading ages. The sizes 12 and 15 are those of the default ages and retardation times: one
// coefficient row per age.
TEST_P(KelvinFitLaw, ChainTracksTheLawCreepCoefficient) {
  auto law = law_of(GetParam(), 40.0);
  law.rh = 60.0;
  auto fit = fit_kelvin_chain_to_law(law);
  ASSERT_TRUE(fit.ok()) << to_string(fit.error());
  ASSERT_EQ(fit->coefs.size(), 12u);
  for (const auto& row : fit->coefs) {
    ASSERT_EQ(row.size(), 15u);
    for (double a : row) EXPECT_GE(a, 0.0);
  }
  // On the fitted ages the chain follows phi within a few per cent of its
  // long-term value over the sampled durations.
  for (double t0 : {7.0, 28.0, 448.0}) {
    // The tolerance is 3 % of the coefficient at the longest sampled duration, not of the local
    // value, since creep at d = 0.5 is small and a relative bound there would be much tighter.
    double scale = creep_coefficient(law, t0 + 30000.0, t0);
    for (double d : {0.5, 10.0, 100.0, 1000.0, 10000.0}) {
      EXPECT_NEAR(kelvin_compliance_increment(*fit, t0 + d, t0),
                  creep_coefficient(law, t0 + d, t0), 0.03 * scale)
          << code_name(GetParam()) << " t0=" << t0 << " d=" << d;
    }
  }
  // At or before loading the increment is exactly zero; a negative duration must not reach the
  // exponentials, where it would give negative creep.
  EXPECT_EQ(kelvin_compliance_increment(*fit, 28.0, 28.0), 0.0);
  EXPECT_EQ(kelvin_compliance_increment(*fit, 20.0, 28.0), 0.0);
}
INSTANTIATE_TEST_SUITE_P(Codes, KelvinFitLaw,
                         ::testing::Values(ConcreteCode::Ec2, ConcreteCode::Ceb90,
                                           ConcreteCode::Fib2010, ConcreteCode::Bpel91,
                                           ConcreteCode::AciB3, ConcreteCode::Ec2Bhp2));

// A NaN strength makes the sampled creep values NaN. The refusal has to come from the law-level
// entry point as well, not just from the bare solver.
TEST(KelvinFit, NonFiniteLawIsRefusedNotFittedToNaN) {
  auto law = law_of(ConcreteCode::Ec2, std::nan(""));
  auto fit = fit_kelvin_chain_to_law(law);
  ASSERT_FALSE(fit.ok());
  EXPECT_TRUE(std::holds_alternative<KelvinFitDegenerate>(fit.error()));
}

// The grids are checked in the order ages, taus, durations, and within a grid the shape is checked
// before the sign. Inputs with two faults pin this: three empty grids report the ages, and a
// negative tau is reported ahead of the empty durations.
TEST(KelvinFit, GridChecksInOrder) {
  auto law = law_of(ConcreteCode::Ec2, 40.0);
  KelvinGrids g = default_kelvin_grids();
  struct Case {
    std::vector<double> ages, taus, durations;
    const char* text;
  };
  // Equal neighbours such as {1, 1} count as not ascending. {0, 3} passes that check and then
  // fails on its zero.
  const Case cases[] = {
      {{}, {}, {}, "ages grid must be non-empty and strictly ascending"},
      {{1, 1}, g.taus, g.durations, "ages grid must be non-empty and strictly ascending"},
      {{0, 3}, g.taus, g.durations, "ages must be strictly positive, got 0"},
      {g.ages, {2, 1}, g.durations, "taus grid must be non-empty and strictly ascending"},
      {g.ages, {-0.5, 1}, {}, "taus must be strictly positive, got -0.5"},
      {g.ages, g.taus, {}, "durations grid must be non-empty and strictly ascending"},
      {g.ages, g.taus, {0, 1}, "durations must be strictly positive, got 0"},
  };
  for (const auto& c : cases) {
    auto r = fit_kelvin_chain_to_law(law, c.ages, c.taus, c.durations);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(to_string(r.error()), c.text);
  }
}

TEST(KelvinFit, LogTimeInterpolation) {
  // Members are the retardation times, the ages and one coefficient row per age. The rows differ
  // in length on purpose, and the last one has a term more than there are retardation times.
  KelvinChainFit fit{{1.0, 10.0}, {1.0, 3.0, 9.0}, {{1.0, 0.0}, {2.0, 3.0}, {5.0, 6.0, 7.0}}};
  // Ages outside the grid take the nearest end row unchanged; nothing is extrapolated.
  EXPECT_EQ(interpolate_log_time(fit, 0.5), (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(interpolate_log_time(fit, 1.0), (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(interpolate_log_time(fit, 9.0), (std::vector<double>{5.0, 6.0, 7.0}));
  EXPECT_EQ(interpolate_log_time(fit, 100.0), (std::vector<double>{5.0, 6.0, 7.0}));
  // Weight of age 2 between ages 1 and 3 on a logarithmic scale, about 0.63 where a linear scale
  // would give 0.5. The rows {1, 0} and {2, 3} then blend to 1 + w and 3w.
  double w = std::log(2.0) / std::log(3.0);
  auto a = interpolate_log_time(fit, 2.0);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_NEAR(a[0], 1.0 + w, 1e-15);
  EXPECT_NEAR(a[1], 3.0 * w, 1e-15);
  // Exactly on an interior age: that age's row.
  auto b = interpolate_log_time(fit, 3.0);
  EXPECT_NEAR(b[0], 2.0, 1e-15);
  // Shorter of the two rows; only as many terms as there are taus.
  EXPECT_EQ(interpolate_log_time(fit, 5.0).size(), 2u);
  // Loading at age 9 selects the last row, with duration 19 - 9 = 10. Its third coefficient, 7,
  // has no retardation time and adds nothing.
  double phi = kelvin_compliance_increment(fit, 19.0, 9.0);
  EXPECT_NEAR(phi, 5.0 * (1.0 - std::exp(-10.0)) + 6.0 * (1.0 - std::exp(-1.0)), 1e-14);
}

// Case is ignored and short forms are accepted, but a hyphen does not stand in for the underscore.
// The message quotes the word with its original capitals.
TEST(KernelWords, ParseAndRefuse) {
  EXPECT_EQ(*parse_creep_kernel("ONE_SHOT"), CreepKernelKind::OneShot);
  EXPECT_EQ(*parse_creep_kernel("oneshot"), CreepKernelKind::OneShot);
  EXPECT_EQ(*parse_creep_kernel("Volterra"), CreepKernelKind::Volterra);
  EXPECT_EQ(*parse_creep_kernel("kelvin"), CreepKernelKind::KelvinChain);
  EXPECT_EQ(*parse_creep_kernel("kelvin_chain"), CreepKernelKind::KelvinChain);
  auto r = parse_creep_kernel("Kelvin-Chain");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "unknown creep kernel 'Kelvin-Chain' (expected one_shot / volterra / kelvin_chain)");
}

// ---------------------------------------------------------------- date generators

struct DateCase {
  // The construction tests share this type but ignore d0, so their rows carry 0 there. The
  // expected dates leave out the start and finish with the end.
  double start, end, d0;
  std::vector<double> dates;
};
class AgingDates : public ::testing::TestWithParam<DateCase> {};
TEST_P(AgingDates, DoublingSteps) {
  auto r = aging_dates(GetParam().start, GetParam().end, GetParam().d0);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  EXPECT_EQ(*r, GetParam().dates);
}
// In the row from 28 to 60 the step is 2 for four dates, 4 for the next four, then 8. The last
// step is cut short to land on the end, as with 10.5. An empty span gives no dates, and an
// infinite seed leaves just the end.
INSTANTIATE_TEST_SUITE_P(
    Table, AgingDates,
    ::testing::Values(DateCase{0, 10, 1, {1, 2, 3, 4, 6, 8, 10}},
                      DateCase{0, 10.5, 1, {1, 2, 3, 4, 6, 8, 10, 10.5}},
                      DateCase{5, 5, 1, {}}, DateCase{0, 0.5, 1, {0.5}},
                      DateCase{28, 60, 2, {30, 32, 34, 36, 40, 44, 48, 52, 60}},
                      DateCase{0, 10, INFINITY, {10}}));

TEST(AgingDates, Refusals) {
  struct Case {
    double start, end, d0;
    const char* text;
  };
  // The seed is checked even when the span is empty, as {5, 5, 0} shows. In the last row the
  // capped factor allows steps of about 2.1 days (2^31 * 1e-9), far too small to cross 1e300 days,
  // and the refusal is reported against d0.
  const Case cases[] = {
      {5, 4, 1, "date generator span goes backward: end 4 < start 5 (days)"},
      {0, 10, 0, "aging seed increment d0 must be strictly positive, got 0"},
      {5, 5, 0, "aging seed increment d0 must be strictly positive, got 0"},
      {0, 10, -0.5, "aging seed increment d0 must be strictly positive, got -0.5"},
      {0, 10, std::nan(""), "aging seed increment d0 must be strictly positive, got NaN"},
      {0, INFINITY, 1, "date generator end must be finite, got inf"},
      {std::nan(""), 10, 1, "date generator start must be finite, got NaN"},
      // A tiny seed on a long span: the factor stops growing at 2^31.
      {0, 1e300, 1e-9,
       "aging seed increment d0 (span/d0 ratio overflows the generator) must be strictly "
       "positive, got 1e-9"},
  };
  for (const auto& c : cases) {
    auto r = aging_dates(c.start, c.end, c.d0);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(to_string(r.error()), c.text);
  }
}

// The end is compared exactly, so the last date must be the given end itself and not a rounded sum
// of steps. Strict growth also rules out a duplicate just before it.
TEST(AgingDates, LongSpanEndsExactlyAtEnd) {
  auto r = aging_dates(0.0, 1e6, 0.25);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->back(), 1e6);
  for (std::size_t i = 1; i < r->size(); ++i) EXPECT_LT((*r)[i - 1], (*r)[i]);
  EXPECT_LE(r->size(), kMaxGeneratedDates + 1);
}

class ConstructionDates : public ::testing::TestWithParam<DateCase> {};
// The step count is the span over 8 rounded up: 20 days need 3 steps of 20/3, 8.5 days need 2 of
// 4.25. Inner dates may differ by rounding, but the last must equal the end exactly.
TEST_P(ConstructionDates, EqualStepsOfAtMostEightDays) {
  auto r = construction_dates(GetParam().start, GetParam().end);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  ASSERT_EQ(r->size(), GetParam().dates.size());
  for (std::size_t i = 0; i < r->size(); ++i) EXPECT_DOUBLE_EQ((*r)[i], GetParam().dates[i]);
  if (!r->empty()) EXPECT_EQ(r->back(), GetParam().end);
}
INSTANTIATE_TEST_SUITE_P(Table, ConstructionDates,
                         ::testing::Values(DateCase{0, 20, 0, {20.0 / 3, 40.0 / 3, 20}},
                                           DateCase{0, 8, 0, {8}}, DateCase{0, 8.5, 0, {4.25, 8.5}},
                                           DateCase{3, 3, 0, {}}, DateCase{10, 10.001, 0, {10.001}},
                                           DateCase{28, 52, 0, {36, 44, 52}}));

TEST(ConstructionDates, RefusesNonFiniteAndUnboundedSpans) {
  struct Case {
    double start, end;
    std::string text;
  };
  // With both ends infinite the start is named, so it is checked first. Finiteness has to be
  // settled before the span is used, since infinity minus infinity is NaN. The limit of 800008
  // days is 8 * 100001: 100000 dates plus the end.
  const Case cases[] = {
      {5, 4, "date generator span goes backward: end 4 < start 5 (days)"},
      {0, INFINITY, "date generator end must be finite, got inf"},
      {0, std::nan(""), "date generator end must be finite, got NaN"},
      {-INFINITY, 0, "date generator start must be finite, got -inf"},
      {INFINITY, INFINITY, "date generator start must be finite, got inf"},
      {0, 1e7,
       "date generator span 10000000 days exceeds the limit of 800008 days (at most 100000 dates before the end)"},
  };
  for (const auto& c : cases) {
    auto r = construction_dates(c.start, c.end);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(to_string(r.error()), c.text);
  }
  // At the limit: 100000 dates before the end, steps of exactly 8 days.
  auto edge = construction_dates(0.0, 800008.0);
  ASSERT_TRUE(edge.ok());
  EXPECT_EQ(edge->size(), kMaxGeneratedDates + 1);
  EXPECT_EQ(edge->back(), 800008.0);
  // Half a day more would need 100002 steps, one above the limit.
  EXPECT_FALSE(construction_dates(0.0, 800008.5).ok());
}
