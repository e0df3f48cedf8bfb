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

}  // namespace
}  // namespace tavo::analysis
