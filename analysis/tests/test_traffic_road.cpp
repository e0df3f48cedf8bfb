// Road carriageways and coefficients against the codes: Fascicule 61 Titre II
// Art. 2.2 (lanes), 4.21/4.22 (System A), 5.22/5.42 (bc, bt), 5.5 (delta);
// EN 1991-2 Table 4.1 (notional lanes), Table 4.2 with the French national
// annex factors (LM1).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "tavo/analysis/traffic/f61.hpp"
#include "tavo/analysis/traffic/road.hpp"

using namespace tavo::traffic;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The check records a failure without stopping the test, and the empty string on success means
// error() is never read from a result that holds a value. The caller's text comparison then fails
// as well.
template <class R>
std::string err(const R& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : to_string(r.error());
}

// Builds a carriageway for tests that need a valid one. EXPECT is used because ASSERT cannot stand
// in a function that returns a value; a refused width is therefore reported with its value, and
// the caller goes on with a default Carriageway. The bar list is deliberately out of order so that
// a later test can see it come back unsorted.
Carriageway cw(double w, BridgeClass c = BridgeClass::Premiere) {
  auto r = carriageway_lane_division({4, 1, 9}, w, c);
  EXPECT_TRUE(r.ok()) << w;
  return r.ok() ? *r : Carriageway{};
}

// Dereferences without a check, so pass only classes the parser accepts, 1 to 6. Class 3 parses
// too, but the factor lookup refuses it later.
TrafficClass tc(int n) { return *parse_traffic_class(n); }

}  // namespace

// ---------------------------------------------------------------- lane division

struct LaneCase {
  // Each row gives the chargeable width in metres, the expected lane count and the expected width
  // of one lane.
  double w;
  std::size_t n;
  double b;
};

class LaneDivision : public ::testing::TestWithParam<LaneCase> {};

// Art. 2.2: n = E(Lc / 3), except 5 m <= Lc < 6 m which has two lanes.
TEST_P(LaneDivision, Art22) {
  const auto c = GetParam();
  const auto d = cw(c.w);
  // This must stop the test on a mismatch, because the loop and the front() calls below index the
  // lanes by the expected count.
  ASSERT_EQ(d.lanes.size(), c.n);
  double sum = 0;
  for (std::size_t i = 0; i < c.n; ++i) {
    const auto& l = d.lanes[i];
    EXPECT_EQ(l.index, i);
    EXPECT_NEAR(l.width, c.b, 1e-12);
    sum += l.width;
    // Symmetric about the axis, increasing with the index, lanes side by side.
    EXPECT_NEAR(l.centre, -d.lanes[c.n - 1 - i].centre, 1e-12);
    // Centre spacing equals one lane width only because all lanes are equally wide. The first lane
    // is skipped: i is unsigned, so i - 1 would wrap around.
    if (i > 0) EXPECT_NEAR(l.centre - d.lanes[i - 1].centre, l.width, 1e-12);
  }
  EXPECT_NEAR(sum, c.w, 1e-9);  // the lanes fill the chargeable width
  // Fixes the left edge at minus half the width: for 10.5 m, -3.5 - 1.75 = -5.25. With the spacing
  // and the sum checked above, this places the whole row of lanes.
  EXPECT_NEAR(d.lanes.front().centre - d.lanes.front().width / 2, -c.w / 2, 1e-9);
}

// The rows sit on both sides of each switch: 4.99 m gives one lane and 5.0 m two, although 5 / 3
// rounds down to 1. 8.99 m still gives two and 9.0 m three. 200 m is the widest accepted value,
// with 66 lanes. Tests are named by index because a test name may not contain a decimal point.
INSTANTIATE_TEST_SUITE_P(
    Widths, LaneDivision,
    ::testing::Values(LaneCase{3.0, 1, 3.0}, LaneCase{4.5, 1, 4.5}, LaneCase{4.99, 1, 4.99},
                      LaneCase{5.0, 2, 2.5}, LaneCase{5.5, 2, 2.75}, LaneCase{5.9, 2, 2.95},
                      LaneCase{6.0, 2, 3.0}, LaneCase{8.99, 2, 4.495}, LaneCase{9.0, 3, 3.0},
                      LaneCase{10.5, 3, 3.5}, LaneCase{12.0, 4, 3.0}, LaneCase{200.0, 66, 200.0 / 66}),
    [](const auto& info) { return std::to_string(info.index); });

// Exact equality is possible here because these widths and their lane centres are exact in binary.
// For 10.5 m the lanes are 3.5 m wide, so the first centre is -5.25 + 1.75 = -3.5.
TEST(LaneDivisionEdges, CentresOfNamedWidths) {
  auto c = cw(10.5);
  EXPECT_EQ(c.lanes[0].centre, -3.5);
  EXPECT_EQ(c.lanes[1].centre, 0.0);
  EXPECT_EQ(c.lanes[2].centre, 3.5);
  c = cw(5.0);
  EXPECT_EQ(c.lanes[0].centre, -1.25);
  EXPECT_EQ(c.lanes[1].centre, 1.25);
  c = cw(3.0);
  EXPECT_EQ(c.lanes[0].centre, 0.0);
  // The bar ids come back in the order cw passed them, neither sorted nor renumbered.
  EXPECT_EQ(c.carried_bars, (std::vector<std::uint64_t>{4, 1, 9}));
  EXPECT_EQ(c.chargeable_width, 3.0);
}

TEST(LaneDivisionEdges, WidthsThatCannotCarryLanesAreRefused) {
  struct Case {
    double w;
    const char* msg;
  };
  for (auto c : {
           Case{0.0, "carriageway chargeable width = 0 m must be finite and > 0 (Fascicule 61 "
                     "Titre II Art. 2.1)"},
           Case{-1.0, "carriageway chargeable width = -1 m must be finite and > 0 (Fascicule 61 "
                      "Titre II Art. 2.1)"},
           Case{kNaN, "carriageway chargeable width = NaN m must be finite and > 0 (Fascicule "
                      "61 Titre II Art. 2.1)"},
           Case{kInf, "carriageway chargeable width = inf m must be finite and > 0 (Fascicule "
                      "61 Titre II Art. 2.1)"},
           // Below 3 m Art. 2.2 gives no lane: refused rather than loading nothing.
           Case{2.9, "carriageway chargeable width = 2.9 m yields no traffic lane (Fascicule 61 "
                     "Titre II Art. 2.2: n = floor(width/3), with 5..6 m -> 2); a road "
                     "carriageway is at least 3 m wide"},
           Case{2.5, "carriageway chargeable width = 2.5 m yields no traffic lane (Fascicule 61 "
                     "Titre II Art. 2.2: n = floor(width/3), with 5..6 m -> 2); a road "
                     "carriageway is at least 3 m wide"},
           // A unit slip must not become 3e11 lanes.
           Case{1e12, "carriageway chargeable width = 1000000000000 m exceeds 200 m, the widest "
                      "carriageway the lane division accepts; divide a wider deck into several "
                      "carriageways"},
       }) {
    SCOPED_TRACE(c.w);
    EXPECT_EQ(err(carriageway_lane_division({1}, c.w, BridgeClass::Premiere)), c.msg);
  }
  // The smallest positive double passes a test for finite and > 0, yet width / 3 rounds down to no
  // lane, so it has to be refused as well.
  EXPECT_FALSE(
      carriageway_lane_division({}, std::numeric_limits<double>::denorm_min(), BridgeClass::Premiere)
          .ok());
  // The next double above 200 is refused while 200 itself is accepted in the table above, so the
  // limit is inclusive.
  EXPECT_FALSE(carriageway_lane_division({}, std::nextafter(200.0, 300.0), BridgeClass::Premiere).ok());
}

TEST(LaneDivisionEdges, LaneCountIsDerivedNotChosen) {
  const auto c = cw(10.5);
  // 10.5 / 3 = 3.5 rounds down to 3, so a stated count of 3 agrees with the rule and 2 is refused.
  EXPECT_TRUE(check_lane_count(c, 3).ok());
  EXPECT_EQ(err(check_lane_count(c, 2)),
            "lane count 2 contradicts Fascicule 61 Titre II Art. 2.2: a chargeable width of 10.5 "
            "m yields 3 lane(s) (n = floor(width/3), with 5..6 m -> 2); the count is derived, not "
            "chosen");
}

TEST(BridgeClassParse, OnlyOneTwoThree) {
  EXPECT_EQ(*parse_bridge_class(1), BridgeClass::Premiere);
  EXPECT_EQ(*parse_bridge_class(2), BridgeClass::Deuxieme);
  EXPECT_EQ(*parse_bridge_class(3), BridgeClass::Troisieme);
  for (int v : {0, 4, 255}) {
    auto r = parse_bridge_class(v);
    // Stops before error() is read from a result that might hold a value. The error is compared
    // directly with a string here, without to_string.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "bridge class must be 1, 2 or 3 (got " + std::to_string(v) + ")");
  }
}

// ---------------------------------------------------------------- EN 1991-2 LM1

TEST(TrafficClassParse, RangeAndClassThree) {
  for (int v : {0, 7, -1}) {
    EXPECT_EQ(err(parse_traffic_class(v)),
              "EN 1991-2 traffic class must be 1, 2, 3 (EN/NF) or 4, 5, 6 (tonnage 19t/12t/3.5t) "
              "(got " + std::to_string(v) + "); the class is required, with no default");
  }
  // Class 3 passes the parser; the refusal comes from the factor lookup, whose message tells the
  // user where to supply their own values.
  EXPECT_EQ(err(eurocode_alpha(tc(3))),
            "traffic load system 'EN 1991-2 LM1 class 3' is not built in: its adjustment factors "
            "alpha_Q, alpha_q and beta are set by the National Annex, not here; give them yourself to "
            "InfluenceLine.lm1 (alpha_q, alpha_q_axle) and lm2 (beta_q), or give the lane loads to "
            "worst_placement_per_lane");
  // The lane loads pass on the lookup's refusal with its text unchanged.
  EXPECT_EQ(err(lm1_lane_loads(cw(10.5), tc(3))), to_string(eurocode_alpha(tc(3)).error()));
}

// One row per class and width. Both vectors need one entry per lane: the test compares only udl
// with the number of loads, then indexes tandem with the same counter.
struct Lm1Case {
  int cls;
  double w;
  std::vector<double> udl;     // kN/m per lane
  std::vector<double> tandem;  // kN per axle, 0 for none
};

class Lm1Lanes : public ::testing::TestWithParam<Lm1Case> {};

// EN 1991-2 Table 4.2: TS 300/200/100 kN per axle, UDL 9 / 2.5 kN/m2, times
// the national-annex alphas; tonnage classes spread the UDL density over
// 3 m per lane.
TEST_P(Lm1Lanes, PerLaneLoads) {
  const auto c = GetParam();
  const auto loads = *lm1_lane_loads(cw(c.w), tc(c.cls));
  ASSERT_EQ(loads.size(), c.udl.size());
  for (std::size_t i = 0; i < loads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(loads[i].udl, c.udl[i], 1e-12);
    EXPECT_TRUE(loads[i].pattern.segments.empty());
    // An exact comparison with zero is right because 0 is a marker written in the table, not a
    // computed load. Such a lane must have no axles at all, rather than axles of zero load.
    if (c.tandem[i] == 0.0) {
      EXPECT_TRUE(loads[i].pattern.axles.empty());
    } else {
      ASSERT_EQ(loads[i].pattern.axles.size(), 2u);
      EXPECT_EQ(loads[i].pattern.axles[0].offset, 0.0);
      EXPECT_EQ(loads[i].pattern.axles[1].offset, 1.2);
      EXPECT_NEAR(loads[i].pattern.axles[0].load, c.tandem[i], 1e-12);
      EXPECT_NEAR(loads[i].pattern.axles[1].load, c.tandem[i], 1e-12);
    }
  }
}

// Class 1 on 10.5 m has 3.5 m lanes: 1.0 x 9 x 3.5 = 31.5 kN/m on the first, 1.2 x 2.5 x 3.5 =
// 10.5 on the others. Class 4 on the same width uses 3 m instead: 0.58 x 9 x 3 = 15.66. Its axles
// are 0.32 x 300 = 96, 0.48 x 200 = 96 and 0.48 x 100 = 48 kN. The 12 m row adds a fourth lane,
// which carries distributed load only.
INSTANTIATE_TEST_SUITE_P(
    Classes, Lm1Lanes,
    ::testing::Values(
        Lm1Case{1, 10.5, {31.5, 2.5 * 1.2 * 3.5, 2.5 * 1.2 * 3.5}, {300, 200, 100}},
        Lm1Case{2, 10.5, {0.7 * 9 * 3.5, 8.75, 8.75}, {270, 160, 80}},
        Lm1Case{4, 10.5, {0.58 * 9 * 3, 2.09 * 2.5 * 3, 2.09 * 2.5 * 3}, {96, 96, 48}},
        Lm1Case{5, 5.5, {0.36 * 9 * 3, 1.3 * 2.5 * 3}, {60, 60}},
        Lm1Case{6, 3.0, {0.21 * 9 * 3}, {18}},
        Lm1Case{1, 12.0, {27, 9, 9, 9}, {300, 200, 100, 0}}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Lm1Alphas, HeldFactors) {
  struct Case {
    int cls;
    EurocodeAlpha a;
  };
  // The factors are given by position, so the order of EurocodeAlpha's members matters to these
  // rows. Class 3 is absent because its lookup is refused.
  for (auto c : {Case{1, {1.0, 1.0, 1.0, 1.2, 1.2, 0.8}}, Case{2, {0.9, 0.8, 0.7, 1.0, 1.0, 0.8}},
                 Case{4, {0.32, 0.48, 0.58, 2.09, 2.09, 0.56}},
                 Case{5, {0.2, 0.3, 0.36, 1.3, 1.3, 0.36}},
                 Case{6, {0.06, 0.09, 0.21, 0.76, 0.76, 0.15}}}) {
    const auto a = *eurocode_alpha(tc(c.cls));
    EXPECT_EQ(a.alpha_Q1, c.a.alpha_Q1);
    EXPECT_EQ(a.alpha_Qi, c.a.alpha_Qi);
    EXPECT_EQ(a.alpha_q1, c.a.alpha_q1);
    EXPECT_EQ(a.alpha_qi, c.a.alpha_qi);
    EXPECT_EQ(a.alpha_qr, c.a.alpha_qr);
    EXPECT_EQ(a.beta_Q, c.a.beta_Q);
  }
}

// ---------------------------------------------------------------- EN notional lanes

struct NotionalCase {
  // In each row n lanes of the given width plus the residual add up to w, for example 3 x 3.0 +
  // 1.5 = 10.5.
  double w;
  std::uint64_t n;
  double width;
  double residual;
};

class NotionalLanesTable : public ::testing::TestWithParam<NotionalCase> {};

// EN 1991-2 Table 4.1: w < 5.4 m: one 3 m lane; 5.4 <= w < 6: two lanes of
// w/2; w >= 6: int(w/3) lanes of 3 m; the rest is the remaining area.
TEST_P(NotionalLanesTable, Table41) {
  const auto c = GetParam();
  const auto n = *notional_lane_division(c.w);
  EXPECT_EQ(n.n_lanes, c.n);
  EXPECT_NEAR(n.lane_width, c.width, 1e-12);
  EXPECT_NEAR(n.residual_width, c.residual, 1e-12);
  EXPECT_EQ(n.roulable_width, c.w);
}

// The pairs 5.39 / 5.4 and 5.99 / 6.0 straddle the two switches of the table. Unlike the Fascicule
// 61 division, which widens three lanes to 3.5 m to fill 10.5 m, lanes here stay 3 m wide from 6 m
// up and the surplus becomes residual width.
INSTANTIATE_TEST_SUITE_P(
    Widths, NotionalLanesTable,
    ::testing::Values(NotionalCase{3.0, 1, 3.0, 0.0}, NotionalCase{5.39, 1, 3.0, 2.39},
                      NotionalCase{5.4, 2, 2.7, 0.0}, NotionalCase{5.99, 2, 2.995, 0.0},
                      NotionalCase{6.0, 2, 3.0, 0.0}, NotionalCase{10.5, 3, 3.0, 1.5},
                      NotionalCase{11.0, 3, 3.0, 2.0}, NotionalCase{12.0, 4, 3.0, 0.0}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(NotionalLanesEdges, RefusedWidths) {
  const char* below =
      "EN 1991-2 carriageway roulable width = 2.99 m is below the smallest notional lane (3 m): "
      "outside the EC1-2 Table 4.1 / NF Tableau 1-1 domain (a road carriageway is >= 3 m)";
  EXPECT_EQ(err(notional_lane_division(2.99)), below);
  for (double w : {kNaN, kInf, -kInf, 0.0}) {
    auto r = notional_lane_division(w);
    ASSERT_FALSE(r.ok());
    // Only the kind of error is checked for these widths, not its text.
    EXPECT_TRUE(std::holds_alternative<road_error::RoulableWidth>(r.error())) << w;
  }
  EXPECT_EQ(err(notional_lane_division(1e9)),
            "EN 1991-2 carriageway roulable width = 1000000000 m exceeds 200 m, the widest "
            "carriageway the lane division accepts; divide a wider deck into several "
            "carriageways");
}

// The notional lanes are already 3 m wide, so class 4 needs no replacement width here: 0.58 x 9 x
// 3 = 15.66 kN/m on the first lane. The 1.5 m residual strip takes 2.09 x 2.5 x 1.5 = 7.8375 kN/m
// and no axles.
TEST(NotionalLanesEdges, LoadsWithoutTonnageCorrection) {
  const auto n = *notional_lane_division(10.5);
  const auto l = *en_notional_lane_loads(n, tc(4));
  ASSERT_EQ(l.lanes.size(), 3u);
  EXPECT_NEAR(l.lanes[0].udl, 0.58 * 9.0 * 3.0, 1e-12);
  EXPECT_NEAR(l.lanes[1].udl, 2.09 * 2.5 * 3.0, 1e-12);
  EXPECT_TRUE(l.residual.pattern.axles.empty());
  EXPECT_NEAR(l.residual.udl, 2.09 * 2.5 * 1.5, 1e-12);
  EXPECT_FALSE(en_notional_lane_loads(n, tc(3)).ok());
}

// ---------------------------------------------------------------- Fascicule 61

TEST(SystemA, LaneLoadAl) {
  // A(l) = 230 + 36000 / (l + 12) kg/m2 (art. 4.21).
  for (double l : {0.0, 10.0, 24.0, 100.0, 1000.0})
    EXPECT_NEAR(*al_magnitude(l), (230.0 + 36000.0 / (l + 12.0)) / 1000.0, 1e-12) << l;
  // At zero length the formula gives 230 + 36000 / 12 = 3230 kg/m2, and the division by 1000 makes
  // it 3.23. At 24 m it is 230 + 1000 = 1230, hence 1.23.
  EXPECT_EQ(*al_magnitude(0.0), 3.23);
  EXPECT_NEAR(*al_magnitude(24.0), 1.23, 1e-15);
  // Without the range check, -12 would make the denominator l + 12 zero and -20 would turn the
  // load negative.
  for (double l : {-1.0, -12.0, -20.0, kNaN, kInf})
    EXPECT_FALSE(al_magnitude(l).ok()) << l;
  EXPECT_EQ(err(al_magnitude(-5.0)), "loaded_length must be finite and >= 0 (got -5)");
}

TEST(SystemA, IntensityA2) {
  const auto P = BridgeClass::Premiere, D = BridgeClass::Deuxieme, T = BridgeClass::Troisieme;
  // The System A formula again, already divided by 1000, so that the rows below show only the
  // factors applied to it.
  auto A = [](double l) { return 0.23 + 36.0 / (12.0 + l); };
  struct Case {
    BridgeClass c;
    std::uint64_t lanes;
    double l, v, expected;
  };
  // Expected value = a1 x A(l) x reference width / lane width, where a1 depends on class and lane
  // count. The reference width is 3.5 m for Premiere, 3.0 for Deuxieme and 2.75 for Troisieme, so
  // a narrower lane raises the intensity: 1.23 x 3.5 / 3.0 = 1.435. For Premiere, a1 is the same
  // 0.7 at five and nine lanes.
  for (auto c : {
           Case{P, 2, 24, 3.5, 1.23},
           Case{P, 2, 24, 3.0, 1.23 * 3.5 / 3.0},
           Case{P, 1, 10, 3.5, A(10)},
           Case{P, 3, 10, 3.5, 0.9 * A(10)},
           Case{P, 4, 10, 3.5, 0.75 * A(10)},
           Case{P, 9, 10, 3.5, 0.7 * A(10)},
           Case{D, 2, 10, 3.0, 0.9 * A(10)},
           Case{D, 1, 10, 3.5, A(10) * 3.0 / 3.5},
           Case{T, 1, 10, 2.75, 0.9 * A(10)},
           Case{T, 2, 10, 2.75, 0.8 * A(10)},
           // a1 A(l) = 0.7 x 0.3998 < 0.4 - 0.0002 x 200 = 0.36: the floor governs.
           Case{P, 5, 200, 3.5, 0.36},
       }) {
    EXPECT_NEAR(*system_a_intensity(c.c, c.lanes, c.l, c.v), c.expected, 1e-12)
        << static_cast<int>(c.c) << " " << c.lanes << " " << c.l << " " << c.v;
  }
}

TEST(SystemA, RefusedCellsAndValues) {
  EXPECT_EQ(err(system_a_intensity(BridgeClass::Deuxieme, 3, 10, 3)),
            "Fascicule 61 Titre II Art. 4.21 a1 has no cell for class Deuxieme with 3 loaded "
            "lane(s) (empty cell - excluded by the class definition)");
  // Zero loaded lanes is refused for every class, instead of giving a zero intensity.
  for (auto c : {BridgeClass::Premiere, BridgeClass::Deuxieme, BridgeClass::Troisieme})
    EXPECT_FALSE(system_a_intensity(c, 0, 10, 3).ok());
  EXPECT_FALSE(system_a_intensity(BridgeClass::Troisieme, 3, 10, 3).ok());
  // A lane of no width is not a lane: no silent zero.
  EXPECT_EQ(err(system_a_intensity(BridgeClass::Premiere, 2, 24, 0.0)),
            "lane_width must be finite and > 0 (got 0)");
  EXPECT_FALSE(system_a_intensity(BridgeClass::Premiere, 2, 24, -3.0).ok());
  EXPECT_FALSE(system_a_intensity(BridgeClass::Premiere, 2, kNaN, 3.0).ok());
  EXPECT_EQ(err(system_a_intensity(BridgeClass::Premiere, 2, -1, 3.0)),
            "loaded_length must be finite and >= 0 (got -1)");
}

// An empty optional means the class has no coefficient for that count, which differs from a
// coefficient of zero; callers must test for it before use. Premiere stays at 0.7 from five files
// to seven, while the other two classes have no value for three.
TEST(SystemB, CoefficientsBcBt) {
  using O = std::optional<double>;
  const auto P = BridgeClass::Premiere, D = BridgeClass::Deuxieme, T = BridgeClass::Troisieme;
  struct Case {
    BridgeClass c;
    std::uint64_t files;
    O bc;
  };
  for (auto c : {Case{P, 0, {}}, Case{P, 1, 1.2}, Case{P, 2, 1.1}, Case{P, 3, 0.95},
                 Case{P, 4, 0.8}, Case{P, 5, 0.7}, Case{P, 7, 0.7}, Case{D, 1, 1.0},
                 Case{D, 2, 1.0}, Case{D, 3, {}}, Case{T, 1, 1.0}, Case{T, 2, 0.8},
                 Case{T, 3, {}}}) {
    EXPECT_EQ(coef_bc(c.c, c.files), c.bc) << static_cast<int>(c.c) << " " << c.files;
  }
  EXPECT_EQ(coef_bt(P), O(1.0));
  EXPECT_EQ(coef_bt(D), O(0.9));
  EXPECT_EQ(coef_bt(T), O());
}

TEST(DynamicAmplification, Art55) {
  // delta = 1 + 0.4 / (1 + 0.2 L) + 0.6 / (1 + 4 G / S)
  EXPECT_NEAR(*coef_majoration_dynamique(20, 100, 50), 1 + 0.08 + 0.6 / 9, 1e-12);
  // With no live load the ratio G / S cannot be formed, so its term counts as zero and only 0.4 /
  // (1 + 0.2 x 20) = 0.08 remains.
  EXPECT_NEAR(*coef_majoration_dynamique(20, 100, 0), 1 + 0.08, 1e-15);
  // Both loads at zero would give 0 / 0; the live term is again left out, so no NaN appears.
  EXPECT_NEAR(*coef_majoration_dynamique(30, 0, 0), 1 + 0.4 / 7, 1e-15);
  // Without dead load the live term reaches its 0.6 bound.
  EXPECT_NEAR(*coef_majoration_dynamique(30, 0, 10), 1 + 0.4 / 7 + 0.6, 1e-15);
  // delta falls with the span and with the dead-to-live ratio.
  EXPECT_GT(*coef_majoration_dynamique(10, 100, 50), *coef_majoration_dynamique(40, 100, 50));
  EXPECT_GT(*coef_majoration_dynamique(20, 50, 50), *coef_majoration_dynamique(20, 500, 50));
  // The span must be above zero, whereas either load may be zero, as the cases above show.
  EXPECT_EQ(err(coef_majoration_dynamique(-5, 100, 50)), "span_l must be finite and > 0 (got -5)");
  EXPECT_FALSE(coef_majoration_dynamique(0, 100, 50).ok());
  EXPECT_EQ(err(coef_majoration_dynamique(20, -1, 50)), "dead_g must be finite and >= 0 (got -1)");
  EXPECT_EQ(err(coef_majoration_dynamique(20, 1, kNaN)), "live_s must be finite and >= 0 (got NaN)");
}

TEST(Courbon, SharesOfRigidCrossBeam) {
  const std::vector<double> x{-3, 0, 3};
  // The beams' centroid is 0 and their squared distances sum to 18, so the outer beam takes 1/3 +
  // 1.5 x 3 / 18 = 0.583.
  EXPECT_NEAR(*courbon_coefficient(x, 1.5, 2), 1.0 / 3 + 0.25, 1e-15);
  // Shares sum to 1 and balance the moment of the load about the beams'
  // centroid (0.5 here): sum k_i (x_i - 0.5) = e.
  for (double e : {0.0, 1.5, -2.0}) {
    // The offsets are uneven and centred on 0.5, not 0, so the moment check shows that the
    // eccentricity is measured from the centroid and not from the origin of the offsets.
    const std::vector<double> xs{-4.5, -1.0, 2.0, 5.5};
    double sum = 0, mom = 0;
    for (std::uint64_t i = 0; i < xs.size(); ++i) {
      const double k = *courbon_coefficient(xs, e, i);
      sum += k;
      mom += k * (xs[i] - 0.5);
    }
    EXPECT_NEAR(sum, 1.0, 1e-14);
    EXPECT_NEAR(mom, e, 1e-13);
  }
  // Coincident beams have a zero sum of squared distances, which would divide by zero; the load is
  // shared equally instead, 1 / 4 each. A single beam likewise takes everything, whatever the
  // eccentricity.
  EXPECT_EQ(*courbon_coefficient(std::vector<double>{2, 2, 2, 2}, 1.0, 1), 0.25);
  EXPECT_EQ(*courbon_coefficient(std::vector<double>{7}, 3.0, 0), 1.0);
  EXPECT_EQ(err(courbon_coefficient(x, 1.5, 3)),
            "beam_index 3 is out of range for 3 beam offset(s) in beam_x");
  EXPECT_EQ(err(courbon_coefficient({}, 0.0, 0)),
            "beam_index 0 is out of range for 0 beam offset(s) in beam_x");
  // The beam asked for has a finite offset, but a NaN elsewhere in the list is still refused,
  // since each offset enters the centroid.
  EXPECT_EQ(err(courbon_coefficient(std::vector<double>{0, kNaN}, 0.0, 0)),
            "beam_x must be finite (got NaN)");
  EXPECT_EQ(err(courbon_coefficient(x, kInf, 0)), "load_e must be finite (got inf)");
}

TEST(PsiFrequent, RoadModelFactors) {
  // constexpr makes this a compile-time check as well: the build fails if psi_frequent can no
  // longer be evaluated as a constant.
  constexpr auto p = psi_frequent();
  EXPECT_EQ(p.udl, 0.4);
  EXPECT_EQ(p.ts, 0.75);
  EXPECT_EQ(p.lm2, 0.75);
}
