// Influence lines by unit-load sweep against Mueller-Breslau closed forms and
// Maxwell reciprocity, the area and convoy engines against hand results, and
// the worker-pool sweeps against a single worker, bit for bit.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstring>
#include <random>

#include "tavo/analysis/traffic/influence.hpp"
#include "tavo/analysis/traffic/extremes.hpp"
#include "tavo/analysis/traffic/placement.hpp"
#include "tavo/analysis/statics/statics.hpp"

#include "fixtures/bar_line.hpp"

namespace fixtures = tavo::testing;

using namespace tavo;
namespace tr = tavo::traffic;

namespace {

constexpr double kE = 210e9, kIy = 8.36e-5;

// A straight beam along X in the Grill option (dz, rx, ry), nodes every
// `h`, with pinned supports (dz) at the given node positions; the first
// support also holds the torsion rx.
Model beam(double length, int bars, std::vector<int> supported) {
  Model m;
  m.option = ModelOption::Grill;
  m.materials.push_back({1, std::nullopt, kE, 0.3, std::nullopt, 9.81, std::nullopt});
  Props p;
  p.sx = 1e-2;
  p.ix = 2e-6;
  p.iy = kIy;
  p.iz = kIy;
  m.sections.push_back({1, std::nullopt, SectionConstant{p}});
  fixtures::add_bar_line(m, length, bars);
  fixtures::add_bearings(m, supported, {false, false, true, true, false, false},
                         {false, false, true, false, false, false});
  return m;
}

std::vector<Id> ids(int first, int last) {
  std::vector<Id> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

template <class R>
std::string err(const R& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : to_string(r.error());
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

InfluenceLine make_line(std::vector<double> x, std::vector<double> v) {
  InfluenceLine il;
  il.x = std::move(x);
  il.values = std::move(v);
  il.load_nodes.assign(il.x.size(), 0);
  return il;
}

}  // namespace

// ---------------------------------------------------------------- sweep

// Simple span, unit force +Z: the left reaction is -(1 - x/L) (the support
// holds the beam down) and the midspan moment a triangle of height L/4.
TEST(InfluenceSweep, SimpleSpanMuellerBreslau) {
  const double L = 12.0;
  const Model m = beam(L, 12, {0, 12});
  const auto react = influence_line(m, influence_target::Reaction{1, 2}, ids(1, 13), 2);
  ASSERT_TRUE(react.ok()) << err(react);
  // Bar 6 runs from x = 5 to 6: its extremity is midspan.
  const auto moment = influence_line(m, influence_target::BarForce{6, 4, 1.0}, ids(1, 13), 2);
  ASSERT_TRUE(moment.ok()) << err(moment);
  for (int i = 0; i <= 12; ++i) {
    const double x = i;
    EXPECT_DOUBLE_EQ(react->x[i], x);
    EXPECT_NEAR(react->values[i], -(1.0 - x / L), 1e-12) << x;
    EXPECT_NEAR(std::fabs(moment->values[i]), x <= L / 2 ? x / 2 : (L - x) / 2, 1e-10) << x;
  }
  EXPECT_EQ(react->load_nodes, ids(1, 13));
}

// Two equal spans: the middle reaction is -a (3 L^2 - a^2) / (2 L^3) for a
// unit force at a in either span, measured from the nearer end support.
TEST(InfluenceSweep, TwoSpanMiddleReaction) {
  const double L = 10.0;
  const Model m = beam(2 * L, 20, {0, 10, 20});
  const auto r = influence_line(m, influence_target::Reaction{11, 2}, ids(1, 21), 2);
  ASSERT_TRUE(r.ok()) << err(r);
  for (int i = 0; i <= 20; ++i) {
    const double a = i <= 10 ? i : 20 - i;
    EXPECT_NEAR(r->values[i], -a * (3 * L * L - a * a) / (2 * L * L * L), 1e-12) << i;
  }
}

// Maxwell: the deflection at A under a unit force at k equals the deflection
// at k under a unit force at A, which the static pipeline gives directly.
TEST(InfluenceSweep, MaxwellReciprocity) {
  const Model base = beam(18.0, 9, {0, 4, 9});
  const auto il = influence_line(base, influence_target::Displacement{8, 2}, ids(1, 10), 2);
  ASSERT_TRUE(il.ok()) << err(il);
  Model m = base;
  NodalForce f;
  f.node = 8;
  f.fz = 1.0;
  m.load_cases.push_back(LoadCase{1, std::nullopt, {Load{f}}});
  const auto res = solve_static(m);
  ASSERT_TRUE(res.ok());
  for (int k = 0; k < 10; ++k)
    EXPECT_NEAR(il->values[k], *res->node_disp(0, k + 1, 2), 1e-12 * std::fabs(*res->node_disp(0, 8, 2)));
}

// A unit force on the very DOF a rigid support blocks: its column solves to
// zero, the reaction there is -1 and every other effect 0.
TEST(InfluenceSweep, UnitForceOnBlockedDof) {
  const Model m = beam(6.0, 3, {0, 3});
  const auto r = influence_line(m, influence_target::Reaction{1, 2}, {1, 1, 4}, 2);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->values, (std::vector<double>{-1.0, -1.0, 0.0}));
  const auto d = influence_line(m, influence_target::Displacement{2, 2}, {1, 4}, 2);
  EXPECT_EQ(d->values, (std::vector<double>{0.0, 0.0}));
}

TEST(InfluenceSweep, Refusals) {
  const Model m = beam(6.0, 3, {0, 3});
  const std::string pre = "assembly error: ";
  EXPECT_EQ(err(influence_line(m, influence_target::Reaction{1, 2}, {1}, 6)),
            pre + "unsupported: influence_line load_comp=6 must be a DOF index 0..5 (dx, dy, dz, rx, ry, rz)");
  EXPECT_EQ(err(influence_line(m, influence_target::Reaction{1, 2}, {1, 9}, 2)),
            "model error: load case 2 references missing node 9");
  // dx is inactive in a grillage.
  EXPECT_EQ(err(influence_line(m, influence_target::Reaction{1, 2}, {2}, 0)),
            "model error: unsupported feature: nodal force on node 2 (case 1) has a non-zero dx component (1), "
            "which is inactive under Grill: a grillage keeps dz, rx and ry only: give it as fz");
  // A target that is not in the model would be a line of zeros.
  EXPECT_EQ(err(influence_line(m, influence_target::Reaction{7, 2}, {1}, 2)),
            pre + "bad reference: influence target node 7 is not in the model");
  EXPECT_EQ(err(influence_line(m, influence_target::BarForce{9, 4, 0.5}, {1}, 2)),
            pre + "bad reference: influence target bar 9 is not in the model");
  EXPECT_EQ(err(influence_line(m, influence_target::Displacement{1, 6}, {1}, 2)),
            pre + "unsupported: influence target comp=6 must be a DOF index 0..5 (dx, dy, dz, rx, ry, rz)");
  // Positions out of order would load the wrong stretches.
  EXPECT_EQ(err(influence_line(m, influence_target::Reaction{1, 2}, {1, 3, 2}, 2)),
            pre + "unsupported: influence_line: load nodes must follow the deck in order (node 2 turns back "
                  "from node 3)");
  // The raw sweep takes positions as they come (the surface's rows).
  EXPECT_TRUE(influence_line_unit_sweep(m, influence_target::Reaction{1, 2}, {1, 3, 2}, 2).ok());

  Model cabled = m;
  cabled.cables.push_back({1, 1, 2, 2.0, 1e6, 0.0});
  EXPECT_EQ(err(influence_line(cabled, influence_target::Reaction{1, 2}, {1}, 9)),
            "model carries cable elements, which the influence-line/moving-load unit sweep does not "
            "take (a cable's catenary is geometrically nonlinear): take the influence line about the "
            "cables' state with tangent_of_cable_state of a solve_cable_static result, then "
            "cable_influence_about");
}

TEST(InfluenceSweep, EmptyAndRepeatedLoadNodes) {
  const Model m = beam(6.0, 3, {0, 3});
  const auto empty = influence_line(m, influence_target::Reaction{1, 2}, {}, 2);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->x.empty() && empty->values.empty());
  const auto twice = influence_line(m, influence_target::BarForce{2, 4, 0.5}, {2, 2, 3}, 2);
  ASSERT_TRUE(twice.ok());
  EXPECT_TRUE(same_bits(twice->values[0], twice->values[1]));
}

TEST(InfluenceTarget, ParseMessages) {
  auto e = [](const std::string& kind, std::optional<Id> node, std::optional<Id> bar, const std::string& fc) {
    auto r = parse_influence_target("influence_surface", kind, node, 2, bar, 1.0, fc);
    return r.ok() ? std::string("ok") : r.error();
  };
  EXPECT_EQ(e("reaction", std::nullopt, 3, "zz"), "influence_surface(reaction) needs 'node'");
  EXPECT_EQ(e("displacement", std::nullopt, std::nullopt, "my"), "influence_surface(displacement) needs 'node'");
  EXPECT_EQ(e("bar_force", 3, std::nullopt, "my"), "influence_surface(bar_force) needs 'bar'");
  EXPECT_EQ(e("bar_force", std::nullopt, 1, "MQ"),
            "unknown component 'MQ', expected one of `N`, `Ty`, `Tz`, `Mx`, `My`, `Mz`");
  EXPECT_EQ(e("Reaction", 1, std::nullopt, "my"),
            "unknown IL kind 'Reaction', expected one of `reaction`, `displacement`, `bar_force`");
  EXPECT_EQ(e("reaction", 1, std::nullopt, "not parsed"), "ok");
  auto t = parse_influence_target("influence_line", "bar_force", std::nullopt, 2, 4, 0.25, "Tz");
  ASSERT_TRUE(t.ok());
  const auto& bf = std::get<influence_target::BarForce>(*t);
  EXPECT_EQ(bf.bar, 4);
  EXPECT_EQ(bf.comp, 2u);
  EXPECT_EQ(bf.xi, 0.25);
}

// ---------------------------------------------------------------- interpolation and areas

TEST(InfluenceLineAt, InsideOnEdgesOutside) {
  const auto il = make_line({0.0, 2.0, 6.0}, {1.0, 3.0, -1.0});
  EXPECT_EQ(influence_line_il_at(il, 0.0), 1.0);
  EXPECT_EQ(influence_line_il_at(il, 6.0), -1.0);
  EXPECT_DOUBLE_EQ(influence_line_il_at(il, 1.0), 2.0);
  EXPECT_DOUBLE_EQ(influence_line_il_at(il, 4.0), 1.0);
  EXPECT_EQ(influence_line_il_at(il, -1e-12), 0.0);
  EXPECT_EQ(influence_line_il_at(il, 6.0 + 1e-12), 0.0);
  EXPECT_EQ(influence_line_il_at(make_line({3.0}, {7.0}), 3.0), 7.0);
  EXPECT_EQ(influence_line_il_at(make_line({3.0}, {7.0}), 3.5), 0.0);
  // Two positions closer than rounding: the left ordinate.
  EXPECT_EQ(influence_line_il_at(make_line({0.0, 1.0, 1.0 + 1e-17, 2.0}, {0.0, 5.0, 9.0, 0.0}), 1.0), 5.0);
}

TEST(SignMatchedAreas, SplitAtTheZeroCrossing) {
  const auto a = sign_matched_areas(make_line({0.0, 3.0}, {2.0, -1.0}));
  EXPECT_DOUBLE_EQ(a.pos, 2.0);
  EXPECT_DOUBLE_EQ(a.neg, -0.5);
  const auto none = sign_matched_areas(make_line({1.0}, {4.0}));
  EXPECT_EQ(none.pos, 0.0);
  EXPECT_EQ(none.neg, 0.0);
}

// The prefix-table path and the direct pass agree on random lines and
// intervals, and both equal the whole areas less the areas inside.
TEST(SignMatchedAreas, OutsideByTableAndByPassAgree) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> x{0.0}, v{u(rng)};
    for (int i = 0; i < 12; ++i) {
      x.push_back(x.back() + 0.1 + std::fabs(u(rng)));
      v.push_back(u(rng));
    }
    const auto il = make_line(x, v);
    const auto table = build_area_prefix_table(il);
    double a = u(rng) * 12 + 6, b = u(rng) * 12 + 6;
    if (a > b) std::swap(a, b);
    const auto pass = influence_line_udl_outside(il, a, b);
    const auto tab = areas_outside(table, a, b);
    EXPECT_NEAR(pass.pos, tab.pos, 1e-12);
    EXPECT_NEAR(pass.neg, tab.neg, 1e-12);
    const auto whole = sign_matched_areas(il);
    EXPECT_NEAR(tab.pos - whole.pos + tab.neg - whole.neg,
                -(influence_line_integral(il, std::max(a, 0.0), std::min(b, x.back()))), 1e-12);
  }
}

// An inverted interval is empty: the whole line lies outside it, once.
TEST(SignMatchedAreas, InvertedIntervalExcludesNothing) {
  const auto il = make_line({0.0, 4.0, 8.0}, {0.0, 2.0, -2.0});
  const auto whole = sign_matched_areas(il);
  for (auto [lo, hi] : {std::pair{6.0, 2.0}, std::pair{std::nan(""), 3.0}}) {
    const auto o = influence_line_udl_outside(il, lo, hi);
    EXPECT_DOUBLE_EQ(o.pos, whole.pos);
    EXPECT_DOUBLE_EQ(o.neg, whole.neg);
  }
  const auto all = influence_line_udl_outside(il, -INFINITY, INFINITY);
  EXPECT_EQ(all.pos, 0.0);
  EXPECT_EQ(all.neg, 0.0);
}

// ---------------------------------------------------------------- convoys

// Segment (0, 10, 50) on a line of ordinate 1 over [0, 100]: the block is
// whole on the line at best and wholly off it at the first position.
TEST(PatternExtreme, BlockOnConstantLine) {
  const auto il = make_line({0.0, 100.0}, {1.0, 1.0});
  tr::ConvoyPattern p;
  p.segments = {{0.0, 10.0, 50.0}};
  const auto e = influence_line_pattern_extreme(il, p).value();
  EXPECT_NEAR(e.max, 50.0, 1e-12);
  EXPECT_NEAR(e.min, 0.0, 1e-12);
  EXPECT_NEAR(pattern_effect_at(il, p, 95.0).value(), 25.0, 1e-12);
  EXPECT_EQ(pattern_effect_at(il, p, -1e3).value(), 0.0);
}

TEST(PatternExtreme, WithoutBlocksIsTheConvoySweep) {
  const auto il = make_line({0.0, 3.0, 7.0, 10.0}, {0.0, 2.0, -1.0, 0.0});
  tr::ConvoyPattern p;
  p.axles = {{0.0, 3.0}, {1.5, 2.0}};
  const auto a = influence_line_pattern_extreme(il, p).value();
  const auto b = influence_line_moving_load_extreme(il, p.axles).value();
  EXPECT_TRUE(same_bits(a.max, b.max) && same_bits(a.min, b.min));
  const auto zero = influence_line_pattern_extreme(il, tr::ConvoyPattern{}).value();
  EXPECT_EQ(zero.max, 0.0);
  EXPECT_EQ(zero.min, 0.0);
}

// A step drawn as two nodes at one abscissa (a shear line at its section):
// the node reads its left ordinate, and the ordinate beyond the step is only
// approached. Two 1 kN axles 2 m apart: +1 + 0.6 with the front axle on the
// step, -1 - 0.6 in the limit with the rear axle just past it.
TEST(MovingLoadExtreme, LimitsBesideAStep) {
  const auto il = make_line({0.0, 5.0, 5.0, 10.0}, {0.0, 1.0, -1.0, 0.0});
  const auto one = influence_line_moving_load_extreme(il, {{0.0, 1.0}}).value();
  EXPECT_NEAR(one.max, 1.0, 1e-12);
  EXPECT_NEAR(one.min, -1.0, 1e-12);
  const auto two = influence_line_moving_load_extreme(il, {{0.0, 1.0}, {2.0, 1.0}}).value();
  EXPECT_NEAR(two.max, 1.6, 1e-12);
  EXPECT_NEAR(two.min, -1.6, 1e-12);
}

// A tandem 1.35 m long on a line of 1.35 m, from 0.3 to 1.65: both axles
// stand on it at one position only, and in floating point neither candidate
// puts them there (0.3 + 1.35 lies past 1.65, 1.65 - 1.35 before 0.3). An
// axle within rounding of a node stands on it.
TEST(MovingLoadExtreme, AxleWithinRoundingOfAnEndIsOnIt) {
  const auto il = make_line({0.3, 1.65}, {-1.0, -1.0});
  ASSERT_GT(0.3 + 1.35, 1.65);
  ASSERT_LT(1.65 - 1.35, 0.3);
  const auto e = influence_line_moving_load_extreme(il, {{0.0, 1.0}, {1.35, 1.0}}).value();
  EXPECT_EQ(e.min, -2.0);
  EXPECT_EQ(e.max, 0.0);  // the line before the convoy enters it
}

// LM71 on a 20 m simple span, midspan moment: the axle group straddles
// midspan 0.8 m off centre, where the tails outside it gain more than the
// axles lose: 250 x 16.8 + 80 x (7.6^2 + 6^2) / 4 = 6075.2 kN m.
TEST(Lm71Extreme, SimpleSpanMidspanMoment) {
  std::vector<double> x, v;
  for (int i = 0; i <= 40; ++i) {
    x.push_back(0.5 * i);
    v.push_back(x.back() <= 10 ? x.back() / 2 : (20 - x.back()) / 2);
  }
  const auto il = make_line(x, v);
  const auto e = influence_line_lm71_extreme(il, 1.0);
  ASSERT_TRUE(e.ok());
  EXPECT_NEAR(e->max, 6075.2, 1e-9);
  EXPECT_EQ(e->min, 0.0);
  EXPECT_EQ(err(influence_line_lm71_extreme(make_line({}, {}), 0.9)),
            "LM71/SW0 classification factor alpha = 0.9 is not one of the EN 1991-2 §6.3.2(3)P values "
            "0.75/0.83/0.91/1.00/1.10/1.21/1.33/1.46 (alpha is required, with no default)");
}

// ---------------------------------------------------------------- placements

TEST(Placement, NegativeWeightSwapsRoles) {
  const auto c = *tr::carriageway_lane_division({1}, 3.5, tr::BridgeClass::Premiere);
  // A line whose uniform-load extremes are (5, -2) for udl 1.
  const auto il = make_line({0.0, 5.0, 7.0}, {2.0, 0.0, -2.0});
  tr::LaneLoad l;
  l.udl = 1.0;
  const auto g = worst_placement(il, c, l, std::vector<double>{-1.0});
  ASSERT_TRUE(g.ok());
  EXPECT_DOUBLE_EQ(g->per_lane[0].first, 5.0);
  EXPECT_DOUBLE_EQ(g->per_lane[0].second, -2.0);
  EXPECT_DOUBLE_EQ(g->max, 2.0);
  EXPECT_DOUBLE_EQ(g->min, -5.0);
  EXPECT_EQ(err(worst_placement(il, c, l, std::vector<double>{1.0, 1.0})),
            "transverse weight vector has 2 entries but the carriageway has 1 lane(s)");
}

// A load at no position or of no finite size is refused by the driver that
// takes it, naming its first such value, before any other check of the
// call; a lane's udl and pattern under the lane's number.
TEST(Placement, NonFiniteLoadsRefusedByTheDrivers) {
  const double nan = std::nan(""), inf = INFINITY;
  const auto il = make_line({0.0, 5.0, 10.0}, {0.0, 1.0, 0.0});
  const auto c = *tr::carriageway_lane_division({1}, 7.0, tr::BridgeClass::Premiere);  // two lanes
  tr::LaneLoad fine, bad;
  fine.pattern.axles = {{0.0, 1.0}};
  bad.pattern.axles = {{0.0, 1.0}, {nan, 1.0}};
  tr::LaneLoad bad_udl;
  bad_udl.udl = -inf;
  const tr::ConvoyPattern block{{}, {{0.0, 1.0, inf}}};
  const struct {
    std::string got, want;
  } cases[] = {
      {err(influence_line_moving_load_extreme(il, {{0.0, 1.0}, {nan, 1.0}})), "axle 1 offset must be finite (got NaN)"},
      {err(influence_line_lm3_with_lm1(il, {{0.0, inf}}, 1.0, 2.0)), "axle 0 load must be finite (got inf)"},
      {err(influence_line_pattern_extreme(il, block)), "segment 0 total must be finite (got inf)"},
      {err(pattern_effect_at(il, block, 1.0)), "segment 0 total must be finite (got inf)"},
      // Before the weights' count is checked.
      {err(worst_placement(il, c, bad, std::vector<double>{1.0})), "axle 1 offset must be finite (got NaN)"},
      {err(worst_placement_per_lane(il, c, {fine, bad_udl}, std::nullopt)), "lane 2 udl must be finite (got -inf)"},
      {err(worst_placement_per_lane(il, c, {fine, bad, bad_udl}, std::nullopt)),
       "lane 2 axle 1 offset must be finite (got NaN)"},
      {err(lm3_custom(il, c, block, {}, *tr::parse_traffic_class(1), 0.0, std::nullopt)),
       "block 0 total must be finite (got inf)"},
  };
  for (const auto& k : cases) EXPECT_EQ(k.got, k.want);
  // The same drivers answer a finite load.
  EXPECT_TRUE(influence_line_moving_load_extreme(il, fine.pattern.axles).ok());
  EXPECT_TRUE(worst_placement_per_lane(il, c, {fine, fine}, std::nullopt).ok());
}

// Numbering search on a positive line: lanes 1..3 take positions 0..2 (ties
// to the lowest position) and a relieving weight keeps lane 2 out.
TEST(EnLm1, NumberingTies) {
  const auto il = make_line({0.0, 10.0, 20.0}, {0.0, 5.0, 0.0});
  auto p = lm1_en_worst_placement(il, 12.0, *tr::parse_traffic_class(1), std::nullopt);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->max_numbering, (std::vector<std::uint64_t>{1, 2, 3, 0}));
  EXPECT_EQ(p->min_numbering, (std::vector<std::uint64_t>{0, 0, 0, 0}));
  EXPECT_EQ(p->min, 0.0);
  p = lm1_en_worst_placement(il, 6.0, *tr::parse_traffic_class(1), std::vector<double>{1.0, -1.0});
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p->max_numbering, (std::vector<std::uint64_t>{1, 0}));
  EXPECT_EQ(p->min_numbering, (std::vector<std::uint64_t>{0, 1}));
}

// ---------------------------------------------------------------- determinism

// The pool sweeps give the same bits with one worker as with all of them.
TEST(Determinism, SweepsIndependentOfWorkerCount) {
  const Model m = beam(60.0, 240, {0, 80, 160, 240});
  auto run = [&] {
    auto line = influence_line(m, influence_target::BarForce{100, 4, 0.3}, ids(1, 241), 2);
    EXPECT_TRUE(line.ok());
    std::vector<double> out = line->values;
    const auto conv = influence_line_moving_load_extreme(*line, {{0.0, 1.0}, {1.3, 2.0}, {4.0, 0.5}}).value();
    const auto lm3 = influence_line_lm3_with_lm1(*line, {{0.0, 3.0}, {2.0, 3.0}}, 1.0, 2.5).value();
    InfluenceSurface s;
    s.xs = line->x;
    s.ys = {0.0, 1.0, 2.5};
    for (int r = 0; r < 3; ++r)
      for (double v : line->values) s.values.push_back(v * (1.0 + 0.1 * r));
    const auto surf = influence_surface_convoy(s, tr::bc_truck_wheels(), true).value();
    s.skew = 0.7;  // a skew deck of 35 degrees
    const auto skew = influence_surface_convoy(s, tr::bc_truck_wheels(), true).value();
    out.insert(out.end(), {conv.max, conv.min, lm3.max, lm3.min, surf.max, surf.min, skew.max, skew.min});
    return out;
  };
  std::vector<double> one, many;
  {
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, 1);
    one = run();
  }
  many = run();
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t i = 0; i < one.size(); ++i) EXPECT_TRUE(same_bits(one[i], many[i])) << i;
}
