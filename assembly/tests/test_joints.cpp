#include <cmath>
#include <numbers>

#include "fixture.hpp"
#include "tavo/assembly/joints.hpp"

namespace tavo {
namespace {

using test::Builder;
using test::maps_of;

// A truss's members between joint positions, each one bar pinned about
// `y`/`z` at both ends; returns the joints' ids.
struct Pinned {
  Builder b;
  Id sec, mat;
  explicit Pinned(ModelOption o) : b(o) {
    Props p;
    p.sx = 1e-3;
    p.ix = p.iy = p.iz = 1e-6;
    sec = b.section(p);
    mat = b.material(2.1e11, 0.3);
  }
  Bar& member(Id n1, Id n2, bool y, bool z) {
    Bar& bar = b.bar(n1, n2, sec, mat);
    bar.releases = {y, z, y, z};
    return bar;
  }
  DofMap numbered() { return number_dofs(b.m, maps_of(b.m)).value(); }
};

TEST(UnheldJointRotations, APlaneTrussLeavesOutEveryJointsRotation) {
  Pinned t(ModelOption::Plane);
  const Id a = t.b.node(0, 0, 0), c = t.b.node(4, 0, 0), top = t.b.node(2, 3, 0);
  t.member(a, c, false, true);
  t.member(a, top, false, true);
  t.member(top, c, false, true);
  t.b.support(a, {true, true, false, false, false, false});
  t.b.support(c, {false, true, false, false, false, false});
  const DofMap map = t.numbered();
  // dx, dy at every joint but the held ones; no rotation is an unknown.
  EXPECT_EQ(map.n_free, 3u);
  ASSERT_EQ(map.unheld.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    const UnheldRotation& r = map.unheld[k];
    EXPECT_EQ(r.dof, 6 * k + 5);
    EXPECT_FALSE(r.tied);
    EXPECT_EQ(r.shape, (std::vector<std::pair<std::size_t, double>>{{6 * k + 5, 1.0}}));
    EXPECT_TRUE(is_unheld(map, r.dof));
    EXPECT_FALSE(map.dofs[r.dof]);
  }
  EXPECT_EQ(unheld_rotation_words(map.unheld[1]),
            "the rotation rz of node 2, which no bar holds (every bar at the joint is pinned about it)");
}

TEST(UnheldJointRotations, WhatHoldsAJointKeepsItsRotation) {
  // A joint two pinned bars meet at, against the same joint where a spring,
  // a support or one bar not released there holds the rotation.
  enum Hold { None, Spring, Support, Bending };
  for (const Hold hold : {None, Spring, Support, Bending}) {
    SCOPED_TRACE(static_cast<int>(hold));
    Pinned t(ModelOption::Plane);
    const Id a = t.b.node(0, 0, 0), mid = t.b.node(3, 0, 0), c = t.b.node(6, 0, 0);
    t.member(a, mid, false, true);
    t.member(mid, c, false, true).releases.rz_or = hold != Bending;
    t.b.fix(a);
    t.b.fix(c);
    if (hold == Spring) t.b.support(mid, {}, SupportElasticDiag{{std::nullopt, std::nullopt, std::nullopt,
                                                                  std::nullopt, std::nullopt, 1e3}});
    if (hold == Support) t.b.support(mid, {false, false, false, false, false, true});
    const DofMap map = t.numbered();
    EXPECT_EQ(map.unheld.size(), hold == None ? 1u : 0u);
    EXPECT_EQ(static_cast<bool>(map.dofs[6 + 5]), hold == Spring || hold == Bending);
  }
}

TEST(UnheldJointRotations, AJointTurnsAboutAnAxisOfNoFrameAtItsNearestComponent) {
  // A grillage line pinned about y, turned in plan by 30 degrees: the middle
  // joint turns freely about the line's normal, held along the line by the
  // bars' torsion.
  Pinned t(ModelOption::Grill);
  const double c = std::cos(std::numbers::pi / 6), s = std::sin(std::numbers::pi / 6);
  const Id a = t.b.node(0, 0, 0), mid = t.b.node(3 * c, 3 * s, 0), e = t.b.node(6 * c, 6 * s, 0);
  t.member(a, mid, true, false);
  t.member(mid, e, true, false);
  t.b.fix(a);
  t.b.fix(e);
  const DofMap map = t.numbered();
  ASSERT_EQ(map.unheld.size(), 1u);
  const UnheldRotation& r = map.unheld[0];
  EXPECT_EQ(r.dof, 6 + 4);  // ry: the normal (-sin, cos) is nearer Y
  ASSERT_EQ(r.shape.size(), 2u);
  EXPECT_NEAR(std::fabs(r.shape[0].second), s, 1e-15);
  EXPECT_NEAR(std::fabs(r.shape[1].second), c, 1e-15);
  EXPECT_LT(r.shape[0].second * r.shape[1].second, 0.0);
  EXPECT_TRUE(map.dofs[6 + 3]);  // rx stays, held by the torsion
  EXPECT_EQ(unheld_rotation_words(r),
            "the rotation of node 2 about an axis near ry, which no bar holds (every bar at the joint is pinned about "
            "it)");
}

TEST(UnheldJointRotations, JointsTiedOnlyByTorsionTurnTogether) {
  // A triangle of bars pinned about y and z in space, on pins: each joint's
  // rotation is held only along its two bars, square to the triangle by
  // nothing (three turns of their own); the three ties hold six rotations
  // in its plane, leaving three tied turns.
  Pinned t(ModelOption::Spatiale);
  const Id a = t.b.node(0, 0, 0), b = t.b.node(4, 0, 0), c = t.b.node(2, 0, 3);
  t.member(a, b, true, true);
  t.member(b, c, true, true);
  t.member(c, a, true, true);
  for (const Id n : {a, b, c}) t.b.pin(n);
  const DofMap map = t.numbered();
  std::size_t own = 0, tied = 0;
  for (const UnheldRotation& r : map.unheld) (r.tied ? tied : own) += 1;
  EXPECT_EQ(own, 3u);
  EXPECT_EQ(tied, 3u);
  EXPECT_EQ(map.n_free, 3u);
  // A moment along a bar's axis turns the tied joints; a force turns none.
  const SupportTransforms none(3);
  std::vector<double> full(18, 0.0);
  full[3] = 1.0;  // mx at a: along the bar a-b
  EXPECT_TRUE(loaded_unheld_rotation(map, none, full));
  full[3] = 0.0;
  full[0] = 1.0;  // a force only
  EXPECT_FALSE(loaded_unheld_rotation(map, none, full));
}

TEST(UnheldJointRotations, AStructureWithoutReleasesHasNone) {
  Pinned t(ModelOption::Spatiale);
  const Id a = t.b.node(0, 0, 0), b = t.b.node(4, 0, 0);
  t.member(a, b, false, false);
  t.b.fix(a);
  EXPECT_TRUE(t.numbered().unheld.empty());
}

}  // namespace
}  // namespace tavo
