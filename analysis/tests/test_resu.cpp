/*
 * Checks how analysis results become RESU tables: number formatting, column padding, refusal
 * messages, fibre stresses and the force interval at a bar end. Small hand-built Results feed the
 * table functions, whose rendered text or row values are compared with literals or closed forms.
 * The envelope test first combines two opposite states into bounds, then reads the intervals back
 * from those bounds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavo/analysis/present/resu.hpp"

using namespace tavo;

struct ValueCase {
  double v;
  const char* text;
};
class FormatValue : public ::testing::TestWithParam<ValueCase> {};
TEST_P(FormatValue, Text) { EXPECT_EQ(fmt::format_value(GetParam().v), GetParam().text); }
// Values keep at most six decimals and at least one, so 2 gives 2.0 and 1234.5678919 gives
// 1234.567892. A negative zero loses its sign, but -1e-7, which rounds to zero, keeps it. Cases
// are named by index because gtest names may not hold characters such as a dot or a minus.
INSTANTIATE_TEST_SUITE_P(
    Tables, FormatValue,
    ::testing::Values(ValueCase{1.5, "1.5"}, ValueCase{2.0, "2.0"}, ValueCase{0.0, "0.0"}, ValueCase{-0.0, "0.0"},
                      ValueCase{0.1, "0.1"}, ValueCase{1e-7, "0.0"}, ValueCase{-1e-7, "-0.0"},
                      ValueCase{-0.25, "-0.25"}, ValueCase{1e21, "1000000000000000000000.0"},
                      ValueCase{0.0000005, "0.0"} /* 4.99999...e-7 exactly */, ValueCase{0.0000015, "0.000002"}, ValueCase{1234.5678919, "1234.567892"},
                      ValueCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                      ValueCase{std::numeric_limits<double>::infinity(), "+inf"},
                      ValueCase{-std::numeric_limits<double>::infinity(), "-inf"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::to_string(info.index); });

namespace {
Results one_node_case() {
  Results r;
  r.node_index = {{1, 0}};
  CaseResults c;
  c.u_full = {0, -0.25, 0, 0, 0, 0};
  c.reactions = {0, 0, 0, 0, 0, 0};
  r.cases.push_back(c);
  return r;
}
}  // namespace

TEST(ResuRender, DeplaOneNode) {
  auto t = resu_depla(one_node_case(), 0);
  ASSERT_TRUE(t.ok());
  // The entity column is 12 wide and each value column 16: 14 blanks plus dx, 13 plus 0.0, 11 plus
  // -0.25.
  std::string header = "      entity";
  for (const char* c : {"dx", "dy", "dz", "rx", "ry", "rz"}) header += std::string(14, ' ') + c;
  std::string row = "      node 1" + std::string(13, ' ') + "0.0" + std::string(11, ' ') + "-0.25";
  for (int k = 0; k < 4; ++k) row += std::string(13, ' ') + "0.0";
  EXPECT_EQ(t->render(), "# RESU DEPLA (case 0)\n" + header + "\n" + row + "\n");
}

TEST(ResuRender, OverwideCellsKeepOneBlank) {
  // A text that fills its width exactly still gets a blank in front, so 16 characters become 17
  // and neighbouring columns never run together.
  EXPECT_EQ(pad_left("abcdefghijklmnop", 16), " abcdefghijklmnop");
  EXPECT_EQ(pad_left("node 1234567", 12), " node 1234567");
  EXPECT_EQ(pad_left("dx", 16), std::string(14, ' ') + "dx");
}

TEST(ResuTables, Refusals) {
  Results r = one_node_case();
  EXPECT_EQ(to_string(resu_contr(r, 1, BarEnd::Origin).error()), "RESU: case index 1 is out of range: these results hold 1 case, index 0 (a case index counts from 0 in the "
            "order of the load cases; LoadCase.id counts from 1)");
  // The error names the first unknown node in the order asked, so 99 and not 98.
  EXPECT_EQ(to_string(lister_nodes(r, 0, ResuKeyword::Press, {1, 99, 98}).error()), "RESU: unknown node 99");
  // A node listed twice gives one row.
  auto listed = lister_nodes(r, 0, ResuKeyword::Depla, {1, 1});
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->rows.size(), 1u);
  // An empty list is accepted and renders just the title and the column header, hence two
  // newlines.
  auto empty = lister_nodes(r, 0, ResuKeyword::Depla, {});
  const std::string text = empty->render();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  Results none;
  EXPECT_EQ(to_string(resu_depla(none, 0).error()), "RESU: case index 0 is out of range: these results hold no case");
}

TEST(ResuContrg, NavierStress) {
  Results r;
  CaseResults c;
  BarForces b;
  b.bar = 4;
  b.f_local[6] = 1000;    // N at the extremity: tension
  b.f_local[10] = 200;    // My
  b.f_local[11] = -300;   // Mz
  c.bar_forces.push_back(b);
  r.cases.push_back(c);
  std::vector<FibrePoint> fibres = {{"top", 0.1, 0.2}, {"c", 0, 0}};
  auto t = resu_contrg(r, fibres, {{4, {0.01, 2e-4, 3e-4}}}, 0, BarEnd::Extremity);
  ASSERT_TRUE(t.ok());
  // Stress is N/sx + My z/iy - Mz y/iz, with the fibre given as (y, z). For top this is 100000 +
  // 200000 + 100000 = 400000, the last term positive because Mz is -300. At c both bending terms
  // vanish and N/sx remains.
  EXPECT_DOUBLE_EQ(t->rows[0].second[0], 1000 / 0.01 + 200 * 0.2 / 2e-4 + 300 * 0.1 / 3e-4);
  EXPECT_DOUBLE_EQ(t->rows[0].second[1], 1000 / 0.01);
  EXPECT_EQ(to_string(resu_contrg(r, fibres, {}, 0, BarEnd::Origin).error()),
            "RESU: bar 4 has no entry in props_by_bar (the table lists every bar of the case: give each its (sx, iy, "
            "iz))");
}

// ---------------------------------------------------------------- envelope ends

namespace {
// Two states of one bar with opposite signs, so every finite component has a different minimum and
// maximum. The 12 displacements are six for each of the two nodes.
Results two_bar_states() {
  Results r;
  r.node_index = {{1, 0}, {2, 1}};
  for (double sign : {1.0, -1.0}) {
    CaseResults c;
    c.u_full.assign(12, 0.0);
    c.reactions.assign(12, 0.0);
    BarForces b;
    b.bar = 4;
    b.length = 2.0;
    for (int k = 0; k < 12; ++k) b.f_local[k] = sign * (k + 1);
    b.f_local[1] = b.f_local[7] = std::numeric_limits<double>::quiet_NaN();  // no state holds a value
    c.bar_forces.push_back(b);
    r.cases.push_back(c);
  }
  return r;
}
}  // namespace

TEST(EnvelopeEnds, TheTwoBoundsAtAnEndGiveTheInterval) {
  const Results r = two_bar_states();
  // Each inner list is one combination of (case index, factor) pairs, so the envelope spans the
  // two states taken alone.
  const auto env = r.envelope({{{0, 1.0}}, {{1, 1.0}}});
  ASSERT_TRUE(env);
  // The states hold +-(k + 1): the internal force at the origin is the action
  // reversed, at the extremity the action itself; either way +-(k + 1).
  for (std::size_t k : {0u, 2u, 3u, 4u, 5u})
    for (BarEnd end : {BarEnd::Origin, BarEnd::Extremity}) {
      const double a = end == BarEnd::Origin ? k + 1.0 : k + 7.0;
      const auto pair = envelope_end_interval(*env, 4, end, k);
      ASSERT_TRUE(pair);
      EXPECT_EQ(*pair, std::make_pair(-a, a));
      // The values the CONTR tables of the two bounds show, as a set.
      const double lo = end_force(env->cases[0].bar_forces[0], end, k), hi = end_force(env->cases[1].bar_forces[0], end, k);
      // The sign reversal at the origin swaps the bounds, so they must be sorted: for k = 2 the
      // lower bound holds -3 there and yields a force of 3.
      EXPECT_EQ(*pair, std::make_pair(std::min(lo, hi), std::max(lo, hi)));
    }
  // A component without a value still returns a pair, of two NaNs, unlike an unknown bar, which
  // returns nothing.
  const auto nan = envelope_end_interval(*env, 4, BarEnd::Origin, 1);
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->first) && std::isnan(nan->second));
  EXPECT_FALSE(envelope_end_interval(*env, 5, BarEnd::Origin, 0));  // no such bar
  EXPECT_FALSE(envelope_end_interval(r, 4, BarEnd::Origin, 0));     // states, not bounds
}
