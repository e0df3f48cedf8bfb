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

// A box truss of `panels` panels in space (two Warren trusses braced in
// both planes and across at their ends), every member pinned about y and z
// and drawn as `per` bars, on bearings that hold translations only: its
// joints turn as one body in rotation space, six common turns, whatever the
// span and the drawing. The ties' conditioning grows with the fourth power
// of the span; their factor alone found five of the six at some spans and
// drawings and refused the structure at others.
struct BoxTruss {
  Pinned t{ModelOption::Spatiale};
  std::vector<std::pair<Id, Id>> members;
  BoxTruss(int panels, int per) {
    const double panel = 4.0, width = 5.0, depth = 4.0;
    std::vector<std::array<Id, 2>> bottom, top;
    for (int i = 0; i <= panels; ++i) bottom.push_back({t.b.node(panel * i, 0, 0), t.b.node(panel * i, width, 0)});
    for (int i = 0; i < panels; ++i)
      top.push_back({t.b.node(panel * (i + 0.5), 0, depth), t.b.node(panel * (i + 0.5), width, depth)});
    for (int i = 0; i < panels; ++i)
      for (int s = 0; s < 2; ++s) {
        member(bottom[i][s], bottom[i + 1][s], per);
        member(bottom[i][s], top[i][s], per);
        member(top[i][s], bottom[i + 1][s], per);
        if (i + 1 < panels) member(top[i][s], top[i + 1][s], per);
      }
    for (int i = 0; i <= panels; ++i) member(bottom[i][0], bottom[i][1], per);
    for (int i = 0; i < panels; ++i) {
      member(top[i][0], top[i][1], per);
      member(bottom[i][0], bottom[i + 1][1], per);
      if (i + 1 < panels) member(top[i][i % 2], top[i + 1][1 - i % 2], per);
    }
    member(bottom[0][0], top[0][1], per);
    member(bottom[panels][1], top[panels - 1][0], per);
    t.b.support(bottom[0][0], {true, true, true, false, false, false});
    t.b.support(bottom[0][1], {true, false, true, false, false, false});
    t.b.support(bottom[panels][0], {false, true, true, false, false, false});
    t.b.support(bottom[panels][1], {false, false, true, false, false, false});
  }
  void member(Id a, Id b, int per) {
    const auto at = [&](Id n) { return t.b.m.nodes[n - 1].pos; };
    std::vector<Id> chain{a};
    for (int k = 1; k < per; ++k) {
      const Vec3 p = at(a), q = at(b);
      chain.push_back(t.b.node(p.x + (q.x - p.x) * k / per, p.y + (q.y - p.y) * k / per, p.z + (q.z - p.z) * k / per));
    }
    chain.push_back(b);
    for (int k = 0; k < per; ++k) {
      Bar& bar = t.b.bar(chain[k], chain[k + 1], t.sec, t.mat);
      bar.releases = {k == 0, k == 0, k == per - 1, k == per - 1};
      members.emplace_back(chain[k], chain[k + 1]);
    }
  }
};

class LongBoxTruss : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(LongBoxTruss, TurnsAsOneBodyInRotationSpaceAtAnySpanAndDrawing) {
  const auto [panels, per] = GetParam();
  BoxTruss box(panels, per);
  const DofMap map = box.t.numbered();
  std::size_t tied = 0;
  for (const UnheldRotation& r : map.unheld) tied += r.tied;
  EXPECT_EQ(tied, 6u);
  // Each tied turn twists no bar: its two ends turn alike along the bar.
  for (const UnheldRotation& r : map.unheld) {
    if (!r.tied) continue;
    std::vector<double> v(6 * map.n_nodes, 0.0);
    double top = 0.0;
    for (const auto& [g, x] : r.shape) {
      v[g] = x;
      top = std::max(top, std::fabs(x));
    }
    for (const auto& [a, b] : box.members) {
      const Vec3 p = box.t.b.m.nodes[a - 1].pos, q = box.t.b.m.nodes[b - 1].pos;
      const double len = std::hypot(q.x - p.x, q.y - p.y, q.z - p.z);
      const double x[3] = {(q.x - p.x) / len, (q.y - p.y) / len, (q.z - p.z) / len};
      double twist = 0.0;
      for (int c = 0; c < 3; ++c) twist += x[c] * (v[6 * (b - 1) + 3 + c] - v[6 * (a - 1) + 3 + c]);
      ASSERT_LT(std::fabs(twist), 1e-9 * top);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SpansAndDrawings, LongBoxTruss,
                         ::testing::Values(std::pair{8, 1}, std::pair{40, 1}, std::pair{60, 2}, std::pair{150, 1},
                                           std::pair{150, 2}, std::pair{150, 3}));

TEST(UnheldJointRotations, AStructureWithoutReleasesHasNone) {
  Pinned t(ModelOption::Spatiale);
  const Id a = t.b.node(0, 0, 0), b = t.b.node(4, 0, 0);
  t.member(a, b, false, false);
  t.b.fix(a);
  EXPECT_TRUE(t.numbered().unheld.empty());
}

}  // namespace
}  // namespace tavo
