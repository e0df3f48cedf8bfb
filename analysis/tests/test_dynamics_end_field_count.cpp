// The sparse path's modes counted against their members' own count
// (Wittrick and Williams): a mode its members' inertia brings below the last
// one the pencil found, from just above it, is solved for, not left out.
#include <gtest/gtest.h>

#include <cmath>

#include "dynamics_fixtures.hpp"
#include "tavo/analysis/dynamics/modal.hpp"

namespace tavo::analysis {
namespace {

using testing::BeamData;
using testing::support;

constexpr double kPi = 3.141592653589793;

constexpr std::array<bool, 6> kClampedPlane{true, true, false, false, false, true};

// Two cantilevers side by side along y, `per_a` and `per_b` bars each, the
// second `stretch` times as long.
Model two_cantilevers(int per_a, int per_b, double stretch) {
  const BeamData d;
  Model m = testing::beam_model(ModelOption::Plane, 0, d);
  m.nodes.clear();
  m.bars.clear();
  Id node = 1, bar = 1;
  const auto column = [&](double x, int per, double length) {
    const Id base = node;
    for (int i = 0; i <= per; ++i) m.nodes.push_back(Node{node++, Vec3{x, length * i / per, 0.0}});
    for (int i = 0; i < per; ++i) m.bars.push_back(Bar{bar++, base + i, base + i + 1, 1, 1});
    support(m, base, kClampedPlane);
  };
  column(0.0, per_a, d.length);
  column(5.0, per_b, d.length * stretch);
  return m;
}

// Column b, cut into twelve bars, is left on its end values in its third
// mode (omega^2 nu 4e-4 of its bars' own), where its pencil is 2.5e-4 high;
// drawn 3e-5 longer than column a (cut into a hundred, 5e-8 high), its third
// pencil value lies above a's and its member's below. A run that stops at
// five pencil modes holds a's third, its fifth; the members' count up to it
// says six, and the run takes b's third in its place: the five lowest of the
// dense path, every bar bending on its own there.
TEST(EndFieldCount, AModeBroughtBelowTheLastFromAboveIsSolvedFor) {
  const Model m = two_cantilevers(100, 12, 1.0 + 3e-5);
  auto all = modal_analysis(m, {});
  ASSERT_TRUE(all.ok()) << to_string(all.error());
  ModalOptions o;
  o.dense_limit = 10;
  o.first_count = 5;
  o.max_count = 5;
  auto r = modal_analysis(m, {}, o);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  ASSERT_EQ(r->modes.size(), 5u);
  for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(r->modes[j].omega / all->modes[j].omega, 1.0, 1e-9) << j;
  // The fifth is b's third: its shape moves b's top, not a's.
  const ModeData& fifth = r->modes[4];
  const std::size_t a_top = 6 * 100, b_top = 6 * (101 + 12);
  EXPECT_GT(std::abs(fifth.shape[b_top]), 1e3 * std::abs(fifth.shape[a_top]));
}

// Two shafts side by side along y, `per_a` and `per_b` bars each, the second
// `stretch` times as long, that move along their axis or twist about it
// alone: every node holds `every`, the bases `base` as well. Their bending is
// stiff, far below its own frequencies.
Model two_shafts(ModelOption option, std::array<bool, 6> every, std::array<bool, 6> base, int per_a, int per_b,
                 double stretch) {
  BeamData d;
  d.iy = d.iz = 1e-2;
  Model m = testing::beam_model(option, 0, d);
  m.nodes.clear();
  m.bars.clear();
  Id node = 1, bar = 1;
  const auto shaft = [&](double x, int per, double length) {
    const Id first = node;
    for (int i = 0; i <= per; ++i) {
      m.nodes.push_back(Node{node, Vec3{x, length * i / per, 0.0}});
      support(m, node++, i == 0 ? base : every);
    }
    for (int i = 0; i < per; ++i) m.bars.push_back(Bar{bar++, first + i, first + i + 1, 1, 1});
  };
  shaft(0.0, per_a, d.length);
  shaft(5.0, per_b, d.length * stretch);
  return m;
}

// The same race as above, with motions along the bars or their twist: shaft
// b, cut into thirty bars, holds its second mode on its end values 2e-3
// high, at omega^2 nu 2.5e-3 of its bars' own (past the bending planes'
// reach, within the along-axis motions' own); a, cut into a hundred, 3e-5
// shorter, holds its second 2e-4 high. A run that stops at three pencil
// modes holds a's second, its third; the members' count up to it says four,
// and the run takes b's second in its place: the three lowest of the dense
// path, each motion of every bar on its own there.
struct ShaftCase {
  const char* name;
  ModelOption option;
  std::array<bool, 6> every, base;
  std::size_t moving;  // the DOF that moves, of the six of each node
};

class AlongCount : public ::testing::TestWithParam<ShaftCase> {};

TEST_P(AlongCount, AModeBroughtBelowTheLastWithinTheAlongReachIsSolvedFor) {
  const ShaftCase& c = GetParam();
  const Model m = two_shafts(c.option, c.every, c.base, 100, 30, 1.0 + 3e-5);
  auto all = modal_analysis(m, {});
  ASSERT_TRUE(all.ok()) << to_string(all.error());
  ModalOptions o;
  o.dense_limit = 10;
  o.first_count = 3;
  o.max_count = 3;
  auto r = modal_analysis(m, {}, o);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  ASSERT_EQ(r->modes.size(), 3u);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(r->modes[j].omega / all->modes[j].omega, 1.0, 1e-9) << j;
  // b's first below a's, then b's second, which moves b's top, not a's.
  const std::size_t a_top = 6 * 100 + c.moving, b_top = 6 * (101 + 30) + c.moving;
  EXPECT_GT(std::abs(r->modes[0].shape[b_top]), 1e3 * std::abs(r->modes[0].shape[a_top]));
  EXPECT_GT(std::abs(r->modes[1].shape[a_top]), 1e3 * std::abs(r->modes[1].shape[b_top]));
  EXPECT_GT(std::abs(r->modes[2].shape[b_top]), 1e3 * std::abs(r->modes[2].shape[a_top]));
}

INSTANTIATE_TEST_SUITE_P(
    Motions, AlongCount,
    ::testing::Values(ShaftCase{"stretch", ModelOption::Plane, {true, false, false, false, false, true},
                                {true, true, false, false, false, true}, 1},
                      ShaftCase{"twist", ModelOption::Grill, {false, false, true, true, false, false},
                                {false, false, true, true, true, false}, 4}),
    [](const ::testing::TestParamInfo<ShaftCase>& i) { return std::string(i.param.name); });

// A deck grid of 2 m bars on its two end lines, wide and thin (a polar
// inertia far past its torsion constant), whose modes reach its bars' twist
// between the bending planes' reach and the along-axis motions' own: the
// count runs on the sparse path, finds every mode (those of the dense path,
// each motion of every bar on its own there) and refuses nothing.
TEST(EndFieldCount, AGridTwistingWithinTheAlongReachIsCountedAndAgrees) {
  BeamData d;
  Model m = testing::beam_model(ModelOption::Grill, 0, d);
  m.nodes.clear();
  m.bars.clear();
  std::get<SectionConstant>(m.sections[0].kind).props.ipol = 6.7e-3;
  constexpr int nx = 10, ny = 5;
  constexpr double h = 2.0;
  const auto id = [](int i, int j) { return static_cast<Id>(1 + j * (nx + 1) + i); };
  Id bar = 1;
  for (int j = 0; j <= ny; ++j)
    for (int i = 0; i <= nx; ++i) {
      m.nodes.push_back(Node{id(i, j), Vec3{h * i, h * j, 0.0}});
      if (i == 0 || i == nx) support(m, id(i, j), {false, false, true, false, false, false});
      if (i < nx) m.bars.push_back(Bar{bar++, id(i, j), id(i + 1, j), 1, 1});
      if (j < ny) m.bars.push_back(Bar{bar++, id(i, j), id(i, j + 1), 1, 1});
    }
  // The clamped bars' own first frequencies: twist and (Euler) bending.
  const double g = d.e / (2.0 * 1.3);
  const double twist = kPi / h * std::sqrt(g * d.ix / (d.rho * 6.7e-3));
  const double bend = 22.3733 / (h * h) * std::sqrt(d.e * d.iy / (d.rho * d.area));
  auto all = modal_analysis(m, {});
  ASSERT_TRUE(all.ok()) << to_string(all.error());
  std::size_t count = 0;
  while (count < all->modes.size() && all->modes[count].omega < 0.05 * twist) ++count;
  const double top = all->modes[count - 1].omega;
  // The fixture's point: the twist past the bending reach, within its own.
  ASSERT_GT(top * top / (twist * twist), 1.5e-3);
  ASSERT_LT(top * top / (bend * bend), 0.5e-3);
  ModalOptions o;
  o.dense_limit = 10;
  o.first_count = count;
  o.max_count = count;
  auto r = modal_analysis(m, {}, o);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  ASSERT_EQ(r->modes.size(), count);
  for (std::size_t j = 0; j < count; ++j) EXPECT_NEAR(r->modes[j].omega / all->modes[j].omega, 1.0, 1e-8) << j;
}

}  // namespace
}  // namespace tavo::analysis
