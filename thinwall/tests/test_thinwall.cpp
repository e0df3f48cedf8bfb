// Thin-walled section properties against closed-form results of thin-walled
// beam theory, the refusal texts, and invariance under renumbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>

#include "tavo/thinwall/thinwall.hpp"

using namespace tavo::thinwall;

namespace {

// Builds small wall graphs, runs `compute` on them and checks the results against closed-form
// values, hand-solved numbers or a second description of the same section. The builders add nodes
// first, then branches that refer to nodes by index, then cells that list signed branches; several
// tests edit a finished section through those indices, so the order of the add calls matters.
// `props` serves the tests that expect success, while `error_of` serves those that expect a
// refusal with an exact text. The last tests exercise `resal`, which takes plain numbers and uses
// no section.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A refusal is recorded as a failure with its text, and the caller then goes on with a default
// result. EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand
// in a function that returns one.
ThinWallProperties props(const ThinWallSection& s) {
  auto r = compute(s);
  EXPECT_TRUE(r.ok()) << to_string(r.error());
  return r.ok() ? *r : ThinWallProperties{};
}

// The "<ok>" marker matches no expected text, so a section that is accepted when it should be
// refused fails the string comparison instead of needing a check of its own.
std::string error_of(const ThinWallSection& s) {
  auto r = compute(s);
  return r.ok() ? std::string("<ok>") : to_string(r.error());
}

// Doubly symmetric I: flanges b wide (tf) at z = +-h/2, web tw.
ThinWallSection i_section(double b = 1.0, double h = 1.0, double tf = 0.02, double tw = 0.01) {
  // Each flange is split at its middle node because walls connect only through shared nodes. The
  // web, branch 4, joins nodes 1 and 4; with unsplit flanges it would have nothing to attach to.
  ThinWallSection s;
  s.add_node(-b / 2, -h / 2);  // 0
  s.add_node(0, -h / 2);       // 1
  s.add_node(b / 2, -h / 2);   // 2
  s.add_node(-b / 2, h / 2);   // 3
  s.add_node(0, h / 2);        // 4
  s.add_node(b / 2, h / 2);    // 5
  s.add_branch(0, 1, tf);
  s.add_branch(1, 2, tf);
  s.add_branch(3, 4, tf);
  s.add_branch(4, 5, tf);
  s.add_branch(1, 4, tw);
  return s;
}

// Channel: web of height h at y = 0, flanges of width b toward +y.
ThinWallSection channel(double b, double h, double t) {
  ThinWallSection s;
  s.add_node(b, h / 2);
  s.add_node(0, h / 2);
  s.add_node(0, -h / 2);
  s.add_node(b, -h / 2);
  s.add_branch(0, 1, t);
  s.add_branch(1, 2, t);
  s.add_branch(2, 3, t);
  return s;
}

// Rectangular box b x h: flanges tf, left web tl, right web tr; one cell.
ThinWallSection box(double b, double h, double tf, double tl, double tr, bool with_cell = true) {
  // Branches 0 to 3 run counter-clockwise round the corners, so the cell can list them in order
  // with sign 1 and encloses +b*h. Passing with_cell = false leaves the loop undeclared, which
  // `compute` refuses unless the test adds a cell itself.
  ThinWallSection s;
  s.add_node(0, 0);
  s.add_node(b, 0);
  s.add_node(b, h);
  s.add_node(0, h);
  s.add_branch(0, 1, tf);
  s.add_branch(1, 2, tr);
  s.add_branch(2, 3, tf);
  s.add_branch(3, 0, tl);
  if (with_cell) s.add_cell({{0, 1}, {1, 1}, {2, 1}, {3, 1}});
  return s;
}

// 4 x 1 box with a middle web: two cells, all walls t.
ThinWallSection two_cell(double t = 0.1, double t_mid = 0.1, int cells = 2) {
  ThinWallSection s;
  s.add_node(0, 0);
  s.add_node(2, 0);
  s.add_node(4, 0);
  s.add_node(4, 1);
  s.add_node(2, 1);
  s.add_node(0, 1);
  for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 0}}) s.add_branch(a, b, t);
  s.add_branch(1, 4, t_mid);
  // Branch 6, the middle web, runs upward from node 1 to node 4. The left cell climbs it with sign
  // 1 and the right cell descends it with sign -1, so both loops are counter-clockwise and the
  // shared wall sees their flows in opposite directions.
  if (cells >= 1) s.add_cell({{0, 1}, {6, 1}, {4, 1}, {5, 1}});
  if (cells >= 2) s.add_cell({{1, 1}, {2, 1}, {3, 1}, {6, -1}});
  return s;
}

// Trapezoidal single-cell deck with cantilevers and walls of four
// thicknesses: nothing symmetric.
ThinWallSection trapezoid_deck() {
  ThinWallSection s;
  // The node and branch numbers are fixed by this order, and the cell below refers to them.
  // Branches 0 and 2 are the cantilevers and stay outside the loop.
  s.add_node(-3.0, 2.0);  // 0 left cantilever tip
  s.add_node(-1.8, 2.1);  // 1 top left
  s.add_node(2.2, 2.0);   // 2 top right
  s.add_node(3.5, 1.9);   // 3 right cantilever tip
  s.add_node(1.2, 0.0);   // 4 bottom right
  s.add_node(-1.0, 0.1);  // 5 bottom left
  s.add_branch(0, 1, 0.25);
  s.add_branch(1, 2, 0.30);
  s.add_branch(2, 3, 0.22);
  s.add_branch(2, 4, 0.45);
  s.add_branch(4, 5, 0.20);
  s.add_branch(5, 1, 0.35);
  s.add_cell({{5, -1}, {4, -1}, {3, -1}, {1, -1}});  // 1 -> 5 -> 4 -> 2 -> 1: counter-clockwise
  return s;
}

// Three cells of unequal width and thickness with cantilevers and a rib.
ThinWallSection three_cell_deck() {
  ThinWallSection s;
  // Bottom node k and top node 4 + k share the same y, which lets the loops below derive every
  // wall from k.
  const double xs[] = {-4.0, -1.5, 1.0, 4.5};
  for (double x : xs) s.add_node(x, 0.0);  // 0..3 bottom
  for (double x : xs) s.add_node(x, 2.0);  // 4..7 top
  s.add_node(-6.0, 2.0);                   // 8 left tip
  s.add_node(6.5, 2.0);                    // 9 right tip
  s.add_node(-1.5, -0.6);                  // 10 rib end
  const double tb[] = {0.2, 0.25, 0.18}, tt[] = {0.3, 0.28, 0.32}, tw[] = {0.4, 0.3, 0.35, 0.5};
  for (int k = 0; k < 3; ++k) s.add_branch(k, k + 1, tb[k]);        // 0..2 bottom
  for (int k = 0; k < 3; ++k) s.add_branch(4 + k, 5 + k, tt[k]);    // 3..5 top
  for (int k = 0; k < 4; ++k) s.add_branch(k, 4 + k, tw[k]);        // 6..9 webs
  s.add_branch(8, 4, 0.25);                                          // 10
  s.add_branch(7, 9, 0.22);                                          // 11
  s.add_branch(1, 10, 0.15);                                         // 12
  // Cell k runs along bottom k, up web 7 + k, back along top 3 + k and down web 6 + k. For k = 0
  // that is nodes 0, 1, 5, 4, 0. Webs 7 and 8 each appear in two cells with opposite signs; the
  // tips and the rib appear in none.
  for (int k = 0; k < 3; ++k) s.add_cell({{std::uint64_t(k), 1}, {std::uint64_t(7 + k), 1},
                                          {std::uint64_t(3 + k), -1}, {std::uint64_t(6 + k), -1}});
  return s;
}

// The tolerance is relative only for magnitudes above 1; below that it becomes the absolute value
// rel. With rel = 1e-12, an expected 0.001 is therefore held to 1e-12, which is 1e-9 of its size.
void expect_near_rel(double got, double want, double rel, const char* what) {
  EXPECT_NEAR(got, want, rel * std::max(1.0, std::abs(want))) << what;
}

}  // namespace

// ------------------------------------------------------------ refusals

struct ErrorCase {
  // Becomes the suffix of the generated test name, so it must be unique within the suite and made
  // of letters, digits and underscores.
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything. The section
  // is built when the test runs, not when the table is registered.
  ThinWallSection (*build)();
  const char* message;
};

// Adds nodes only, numbered in list order; callers add the branches and cells that give the case
// its defect.
static ThinWallSection with_nodes(std::initializer_list<TwNode> ns) {
  ThinWallSection s;
  for (auto n : ns) s.add_node(n.y, n.z);
  return s;
}

class Refusal : public ::testing::TestWithParam<ErrorCase> {};

// The whole text is compared, so the index, the number format and the wording of a refusal are all
// part of what is fixed here.
TEST_P(Refusal, GivesItsText) { EXPECT_EQ(error_of(GetParam().build()), GetParam().message); }

INSTANTIATE_TEST_SUITE_P(
    Validation, Refusal,
    ::testing::Values(
        ErrorCase{"empty", [] { return ThinWallSection{}; }, "wall graph has no branches"},
        ErrorCase{"nodes_only", [] { return with_nodes({{0, 0}, {1, 1}}); },
                  "wall graph has no branches"},
        ErrorCase{"nan_y",
                  [] {
                    auto s = with_nodes({{0, 0}, {kNaN, 1}});
                    s.add_branch(0, 1, 0.1);
                    return s;
                  },
                  "non-finite input: node.y"},
        ErrorCase{"inf_z",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, INFINITY}});
                    s.add_branch(0, 1, 0.1);
                    return s;
                  },
                  "non-finite input: node.z"},
        ErrorCase{"missing_b",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
                    s.add_branch(0, 5, 0.1);
                    return s;
                  },
                  "branch 0 references missing node 5"},
        ErrorCase{"missing_a",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, 0}});
                    s.add_branch(0, 1, 0.1);
                    // Branch 0 is valid, so the text must name index 1. The missing node is the
                    // first endpoint here and the second one in the case above.
                    s.add_branch(9, 1, 0.1);
                    return s;
                  },
                  "branch 1 references missing node 9"},
        ErrorCase{"nan_thickness",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, 0}});
                    // NaN has to be reported as non-finite. It also fails every ordered
                    // comparison, so a sign test alone would either miss it or give it the wrong
                    // text.
                    s.add_branch(0, 1, kNaN);
                    return s;
                  },
                  "non-finite input: branch.thickness"},
        ErrorCase{"zero_thickness",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, 0}});
                    s.add_branch(0, 1, 0.0);
                    return s;
                  },
                  "branch 0 has non-positive thickness 0"},
        ErrorCase{"minus_zero_thickness",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, 0}});
                    // Negative zero compares equal to zero and is refused as non-positive, while
                    // the message keeps the sign as "-0".
                    s.add_branch(0, 1, -0.0);
                    return s;
                  },
                  "branch 0 has non-positive thickness -0"},
        ErrorCase{"negative_thickness",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, 0}});
                    s.add_branch(0, 1, -0.25);
                    return s;
                  },
                  "branch 0 has non-positive thickness -0.25"},
        ErrorCase{"self_loop",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, 0}});
                    s.add_branch(0, 1, 0.1);
                    s.add_branch(1, 1, 0.1);
                    return s;
                  },
                  "branch 1 has zero length"},
        ErrorCase{"coincident_nodes",
                  [] {
                    auto s = with_nodes({{0.5, 2}, {0.5, 2}});
                    // The indices differ but the positions agree, so zero length must be found
                    // from the coordinates and not just from equal endpoints.
                    s.add_branch(0, 1, 0.1);
                    return s;
                  },
                  "branch 0 has zero length"},
        ErrorCase{"coordinate_before_branch",
                  [] {
                    ThinWallSection s;
                    // Two defects compete: node 7 has a NaN z and is used by no branch, and branch
                    // 3 points at missing node 42. The expected text shows that all node
                    // coordinates are checked before branch endpoints.
                    for (int k = 0; k < 8; ++k) s.add_node(k, k == 7 ? kNaN : 0.0);
                    for (int k = 0; k < 3; ++k) s.add_branch(k, k + 1, 0.1);
                    s.add_branch(3, 42, 0.1);
                    return s;
                  },
                  "non-finite input: node.z"},
        ErrorCase{"missing_branch",
                  [] {
                    auto s = box(2, 1, 0.1, 0.1, 0.1, false);
                    s.add_cell({{0, 1}, {1, 1}, {2, 1}, {7, 1}});
                    return s;
                  },
                  "cell 0 references missing branch 7"},
        ErrorCase{"cell_gap",
                  [] {
                    auto s = box(2, 1, 0.1, 0.1, 0.1, false);
                    // Edge 0 ends at node 1 but edge 2 starts at node 2, so consecutive edges do
                    // not meet.
                    s.add_cell({{0, 1}, {2, 1}});
                    return s;
                  },
                  "cell 0 does not close"},
        ErrorCase{"cell_open_end",
                  [] {
                    auto s = box(2, 1, 0.1, 0.1, 0.1, false);
                    // Here the edges do chain, from node 0 to 1, 2 and 3, but the last end is not
                    // the starting node.
                    s.add_cell({{0, 1}, {1, 1}, {2, 1}});
                    return s;
                  },
                  "cell 0 does not close"},
        ErrorCase{"single_edge",
                  [] {
                    auto s = box(2, 1, 0.1, 0.1, 0.1);
                    // The box already holds its own valid cell 0, so the refusal has to name cell
                    // 1. One wall from node 0 to node 1 never returns to its start.
                    s.add_cell({{0, 1}});
                    return s;
                  },
                  "cell 1 does not close"},
        ErrorCase{"clockwise",
                  [] {
                    auto s = box(2, 1, 0.1, 0.1, 0.1, false);
                    // The walk 0, 3, 2, 1, 0 closes properly, so only the orientation is wrong:
                    // the signed area of the 2 x 1 box comes out as -2.
                    s.add_cell({{3, -1}, {2, -1}, {1, -1}, {0, -1}});
                    return s;
                  },
                  "cell 0 has non-positive enclosed area -2"},
        ErrorCase{"clockwise_nodes",
                  [] {
                    // Every sign is 1 here, yet the corners themselves are listed clockwise. The
                    // area's sign follows from the geometry walked, not from the edge signs.
                    auto s = with_nodes({{0, 0}, {0, 1}, {2, 1}, {2, 0}});
                    for (int k = 0; k < 4; ++k) s.add_branch(k, (k + 1) % 4, 0.1);
                    s.add_cell({{0, 1}, {1, 1}, {2, 1}, {3, 1}});
                    return s;
                  },
                  "cell 0 has non-positive enclosed area -2"},
        ErrorCase{"out_and_back",
                  [] {
                    auto s = box(2, 1, 0.1, 0.1, 0.1, false);
                    // Going along wall 0 and straight back closes the walk but encloses exactly 0,
                    // which is refused together with negative areas.
                    s.add_cell({{0, 1}, {0, -1}});
                    return s;
                  },
                  "cell 0 has non-positive enclosed area 0"},
        // Overflows past validation.
        ErrorCase{"area_overflow",
                  [] {
                    // The coordinates are finite and pass the input checks, but 1e200 squared lies
                    // beyond the range of a double.
                    auto s = with_nodes({{0, 0}, {1e200, 0}});
                    s.add_branch(0, 1, 1.0);
                    return s;
                  },
                  "non-finite input: area"},
        ErrorCase{"torsion_overflow",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, 0}});
                    // The area stays finite at 1e120, while the cube of the thickness needed for
                    // an open wall's t^3 L / 3 would be 1e360 and overflows.
                    s.add_branch(0, 1, 1e120);
                    return s;
                  },
                  "non-finite input: torsion J"},
        ErrorCase{"inertia_overflow", [] { return channel(1e80, 1e80, 1.0); },
                  "non-finite input: sectorial (degenerate inertia)"},
        ErrorCase{"unused_node",
                  [] {
                    auto s = i_section();
                    // Node 6 has no wall leading to it, so the sectorial coordinate cannot be
                    // carried to it from the rest of the section.
                    s.add_node(3, 3);
                    return s;
                  },
                  "non-finite input: sectorial omega (disconnected graph)"},
        ErrorCase{"two_separate_walls",
                  [] {
                    auto s = with_nodes({{0, 0}, {1, 0}, {0, 1}, {1, 2}});
                    s.add_branch(0, 1, 0.1);
                    s.add_branch(2, 3, 0.1);
                    return s;
                  },
                  "non-finite input: sectorial omega (disconnected graph)"},
        ErrorCase{"same_loop_twice",
                  [] {
                    auto s = box(2, 1, 0.1, 0.1, 0.1);
                    // The same loop entered one edge later gives the same equation again. Both
                    // rows are [60, 60], since 2/0.1 + 1/0.1 + 2/0.1 + 1/0.1 = 60, and the
                    // determinant is 0.
                    s.add_cell({{1, 1}, {2, 1}, {3, 1}, {0, 1}});
                    return s;
                  },
                  "multi-cell torsion system is singular"},
        ErrorCase{"outer_loop_with_both_faces",
                  [] {
                    auto s = two_cell();
                    // The outer loop is the sum of the two faces, because the middle web is walked
                    // once each way and cancels. Its row therefore depends on the other two, even
                    // though no cell is repeated.
                    s.add_cell({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}});
                    return s;
                  },
                  "multi-cell torsion system is singular"},
        // A closed loop of walls whose shear flow the user never declared
        // has no sound value; refused whether or not other cells exist.
        ErrorCase{"box_without_cell", [] { return box(2, 1, 0.1, 0.1, 0.1, false); },
                  "wall graph closes 1 independent loop(s) but declares 0 cell(s): every closed "
                  "loop of walls must be declared as a cell"},
        ErrorCase{"two_cells_one_declared", [] { return two_cell(0.1, 0.1, 1); },
                  "wall graph closes 2 independent loop(s) but declares 1 cell(s): every closed "
                  "loop of walls must be declared as a cell"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ open walls

TEST(OpenWalls, SingleStrips) {
  // Vertical strip, height 1, t = 0.1.
  ThinWallSection v = with_nodes({{0, 0}, {0, 1}});
  v.add_branch(0, 1, 0.1);
  auto p = props(v);
  EXPECT_DOUBLE_EQ(p.area, 0.1);
  EXPECT_DOUBLE_EQ(p.z_c, 0.5);
  EXPECT_NEAR(p.iy, 0.1 / 12, 1e-15);
  // Every node has y = 0, so the exact comparison holds without a tolerance. With no second moment
  // about z there is no shear area along y either, and `a_sy` is checked as absent rather than
  // zero.
  EXPECT_EQ(p.iz, 0.0);
  // The angle follows the direction in which the wall extends: pi/2 for this upright strip, 0 for
  // the horizontal one and th for the inclined one below.
  EXPECT_NEAR(p.angle, std::numbers::pi / 2, 1e-15);
  EXPECT_NEAR(p.i1, 0.1 / 12, 1e-15);
  EXPECT_NEAR(p.i2, 0.0, 1e-15);
  EXPECT_NEAR(p.j, 0.001 / 3, 1e-17);
  EXPECT_EQ(p.y_sc, 0.0);
  EXPECT_EQ(p.z_sc, 0.0);
  EXPECT_NEAR(p.i_w, 0.0, 1e-18);
  EXPECT_FALSE(p.a_sy.has_value());
  ASSERT_TRUE(p.a_sz.has_value());
  EXPECT_NEAR(*p.a_sz, 5.0 / 6.0 * 0.1, 1e-14);  // rectangle: 5/6 A
  EXPECT_EQ(p.vy, 0.0);
  EXPECT_EQ(p.wy, 0.0);
  EXPECT_DOUBLE_EQ(p.vz, 0.5);
  EXPECT_DOUBLE_EQ(p.wz, 0.5);

  // Horizontal strip 2 long.
  ThinWallSection h = with_nodes({{0, 0}, {2, 0}});
  h.add_branch(0, 1, 0.1);
  p = props(h);
  // This is again 5/6 of the area: 5/6 * 2 * 0.1 = 1/6.
  EXPECT_NEAR(*p.a_sy, 1.0 / 6.0, 1e-14);
  EXPECT_FALSE(p.a_sz.has_value());
  EXPECT_NEAR(p.iz, 0.2 / 3, 1e-15);
  EXPECT_EQ(p.angle, 0.0);
  EXPECT_DOUBLE_EQ(p.vy, 1.0);
  EXPECT_DOUBLE_EQ(p.wy, 1.0);

  // An inclined strip: its own direction is the principal one, t L^3 / 12.
  const double th = 0.6, len = 3.0;
  ThinWallSection d = with_nodes({{1, 1}, {1 + len * std::cos(th), 1 + len * std::sin(th)}});
  d.add_branch(0, 1, 0.05);
  p = props(d);
  EXPECT_NEAR(p.angle, th, 1e-12);
  EXPECT_NEAR(p.i1, 0.05 * len * len * len / 12, 1e-12);
  EXPECT_NEAR(p.i2, 0.0, 1e-12);
  // The flow runs along the wall, so the two shear areas scale with sin^2 and cos^2 of its
  // inclination and their ratio is tan^2. For th = 0.6 that is about 0.468.
  EXPECT_NEAR(*p.a_sz / (*p.a_sy), std::pow(std::tan(th), 2), 1e-9);
}

TEST(OpenWalls, ISection) {
  const double b = 1.0, h = 1.0, tf = 0.02, tw = 0.01;
  auto p = props(i_section(b, h, tf, tw));
  EXPECT_NEAR(p.y_sc, 0.0, 1e-14);
  EXPECT_NEAR(p.z_sc, 0.0, 1e-14);
  expect_near_rel(p.i_w, tf * b * b * b * h * h / 24, 1e-12, "I_w = tf b^3 h^2 / 24");
  expect_near_rel(p.j, (2 * b * tf * tf * tf + h * tw * tw * tw) / 3, 1e-12, "J");
  expect_near_rel(p.iy, 2 * b * tf * (h / 2) * (h / 2) + tw * h * h * h / 12, 1e-12, "iy");
  // Only the size is compared, since -pi/2 and +pi/2 name the same axis. The strong inertia is iy,
  // about 0.01083 against iz of about 0.00333.
  EXPECT_NEAR(std::abs(p.angle), std::numbers::pi / 2, 1e-12);
  // Two flanges sheared along y, each a rectangle: 5/6 of their area.
  expect_near_rel(*p.a_sy, 5.0 / 6.0 * 2 * b * tf, 1e-12, "a_sy");
  // Along z: Q = tf b/2 h/2 at the web top + web parabola, by hand.
  const double qf = tf * (b / 2) * (h / 2);  // each half flange into the web
  // Taken from the result under test; it was compared with its own closed form a few lines above,
  // so the shear area check can build on it.
  const double iy = p.iy;
  // flanges: 4 half-flanges, Q linear 0..tf(b/2)(h/2): integral Q^2/tf ds = qf^2 (b/2) / (3 tf)
  const double e_fl = 4 * qf * qf * (b / 2) / (3 * tf);
  // web: Q(s) = 2qf + tw (h^2/8 - z^2/2), z in [-h/2, h/2]
  const double q0 = 2 * qf, c = tw * h * h / 8;
  // With a = q0 + c this is the integral of (a - tw z^2 / 2)^2 / tw over the web, expanded term by
  // term: z^2 integrates to h^3/12 and z^4 to h^5/80.
  const double e_web = (h * (q0 + c) * (q0 + c) - 2 * (q0 + c) * (tw / 2) * (h * h * h / 12) +
                        (tw * tw / 4) * (h * h * h * h * h / 80)) /
                       tw;
  // The shear area is iy^2 divided by the integral of Q^2/t over all walls. The default numbers
  // give 1.1736e-4 / (8.33e-4 + 0.01175), about 0.00933.
  expect_near_rel(*p.a_sz, iy * iy / (e_fl + e_web), 1e-12, "a_sz");
  EXPECT_NEAR(*p.a_sz, 0.00933, 5e-6);
}

TEST(OpenWalls, ChannelShearCentreAndWarping) {
  struct C {
    double b, h, t;
  };
  for (C c : {C{0.5, 1.0, 0.01}, C{0.3, 0.8, 0.012}, C{1.2, 0.6, 0.02}}) {
    auto p = props(channel(c.b, c.h, c.t));
    // The two flanges have their centroids at b/2 and the web lies at y = 0, so the thickness
    // cancels. For b = 0.5 and h = 1 this gives 0.125.
    const double yc = c.b * c.b / (2 * c.b + c.h);
    EXPECT_NEAR(p.y_c, yc, 1e-14);
    // Shear centre outside the web, away from the flanges.
    const double e = 3 * c.b * c.b * c.t / (6 * c.b * c.t + c.h * c.t);
    // `y_sc` is measured from the centroid, so `y_c` is added to compare with a distance from the
    // web. For the first channel e = 0.1875, hence y_sc = -0.125 - 0.1875 = -0.3125.
    EXPECT_NEAR(p.y_c + p.y_sc, -e, 1e-13);
    EXPECT_NEAR(p.z_sc, 0.0, 1e-13);
    const double iw = c.t * c.b * c.b * c.b * c.h * c.h * (3 * c.b * c.t + 2 * c.h * c.t) /
                      (12 * (6 * c.b * c.t + c.h * c.t));
    expect_near_rel(p.i_w, iw, 1e-10, "channel warping");
  }
}

TEST(OpenWalls, SymmetricSectionsFarFromTheOriginKeepTheirAxes) {
  // Drawn 1 km from the origin and summed in every branch order: the
  // inertias keep their digits and the principal direction does not flip
  // between -pi/2 and +pi/2 (or 0 and pi/2 for equal inertias).
  const double oy = 1000.3, oz = 2000.7;
  const ThinWallSection base = i_section(1.0, 1.0, 0.02, 0.01);
  // The list must start sorted: `next_permutation` stops after the last ordering, so only a sorted
  // start visits all 120 orders of the five branches.
  std::vector<std::size_t> order = {0, 1, 2, 3, 4};
  do {
    ThinWallSection s;
    for (const TwNode& n : base.nodes) s.add_node(n.y + oy, n.z + oz);
    // Only the branch order changes. Nodes are added in their original order, so the endpoint
    // indices stored in each branch remain valid.
    for (std::size_t k : order) s.branches.push_back(base.branches[k]);
    const auto p = props(s);
    // The comparison is exact on purpose: rounding in the product of inertia, which should be
    // zero, could tip the angle to the equivalent -pi/2.
    EXPECT_EQ(p.angle, std::numbers::pi / 2);
    expect_near_rel(p.iy, 2 * 0.02 * 0.25 + 0.01 / 12, 1e-12, "iy");
    expect_near_rel(p.iz, 2 * 0.02 / 12, 1e-12, "iz");
  } while (std::next_permutation(order.begin(), order.end()));

  ThinWallSection square = box(1, 1, 0.1, 0.1, 0.1);
  for (auto& n : square.nodes) n = {n.y + oy, n.z + oz};
  for (int k = 0; k < 4; ++k) {
    std::rotate(square.branches.begin(), square.branches.begin() + 1, square.branches.end());
    // Rotating left moves branch i to position i - 1 and branch 0 to position 3, which modulo 4 is
    // i + 3. Without this update the cell would list its walls in the wrong order.
    for (auto& e : square.cells[0].edges) e.branch = (e.branch + 3) % 4;
    EXPECT_EQ(props(square).angle, 0.0);
  }
}

// ------------------------------------------------------------ closed walls

TEST(ClosedWalls, SingleBoxBredt) {
  struct B {
    double b, h, tf, tl, tr;
  };
  for (B c : {B{2, 1, 0.1, 0.1, 0.1}, B{3, 1.5, 0.05, 0.02, 0.02}, B{1, 2, 0.01, 0.03, 0.03},
              B{2, 1, 0.2, 0.1, 0.1}}) {
    // The two webs are equal in every case, because the warping formula below holds only then. The
    // last case has b/tf = h/tw = 10 and so must give no warping at all.
    auto p = props(box(c.b, c.h, c.tf, c.tl, c.tr));
    const double am = c.b * c.h;
    // The integral of ds/t round the loop; for the first case it is 40 + 10 + 10 = 60, giving J =
    // 4 * 2^2 / 60.
    const double d = 2 * c.b / c.tf + c.h / c.tl + c.h / c.tr;
    expect_near_rel(p.j, 4 * am * am / d, 1e-12, "Bredt");
    EXPECT_NEAR(p.y_sc, 0.0, 1e-12);
    EXPECT_NEAR(p.z_sc, 0.0, 1e-12);
    // Closed rectangular box with equal webs:
    // I_w = b^2 h^2 (b tf + h tw) / 24 * ((h tf - b tw) / (b tw + h tf))^2,
    // zero when b / tf = h / tw.
    const double ratio = (c.h * c.tf - c.b * c.tl) / (c.b * c.tl + c.h * c.tf);
    expect_near_rel(p.i_w, c.b * c.b * c.h * c.h * (c.b * c.tf + c.h * c.tl) / 24 * ratio * ratio,
                    1e-10, "box warping");
  }
  auto p = props(box(2, 1, 0.1, 0.1, 0.1));
  EXPECT_NEAR(p.j, 4.0 * 4.0 / 60.0, 1e-14);
  EXPECT_NEAR(*p.a_sz, 0.1339, 5e-5);
  EXPECT_NEAR(*p.a_sy, 0.3663, 5e-5);
}

TEST(ClosedWalls, BoxShearAreasByHand) {
  // Symmetric box, uniform t: the closing flow vanishes on the axis of
  // symmetry, so each half is an open section cut at mid-flange.
  const double b = 2, h = 1, t = 0.1;
  auto p = props(box(b, h, t, t, t));
  const double iy = 2 * b * t * (h / 2) * (h / 2) + 2 * t * h * h * h / 12;
  // Shear along z: flanges Q linear from 0 at mid-span to t(b/2)(h/2) at each corner.
  const double qc = t * (b / 2) * (h / 2);
  // Four half flanges, each with Q rising linearly from 0 to qc, so the integral of Q^2 over one
  // is qc^2 (b/2) / 3.
  const double e_fl = 4 * qc * qc * (b / 2) / (3 * t);
  const double c = t * h * h / 8;
  // The same expansion as for the I-section web, doubled for two webs. Each starts from qc rather
  // than 2 qc, because only one half flange feeds it.
  const double e_web = 2 * (h * (qc + c) * (qc + c) - 2 * (qc + c) * (t / 2) * (h * h * h / 12) +
                            (t * t / 4) * (h * h * h * h * h / 80)) /
                       t;
  expect_near_rel(*p.a_sz, iy * iy / (e_fl + e_web), 1e-12, "box a_sz");
}

TEST(ClosedWalls, TwoCellsShareTheirWeb) {
  auto p = props(two_cell());
  // K = [[60, -10], [-10, 60]], r = [4, 4]: q = 0.08 each, J = 2 * 2 * 2 * 0.08.
  EXPECT_NEAR(p.j, 0.64, 1e-13);
  EXPECT_NEAR(p.y_sc, 0.0, 1e-12);
  EXPECT_NEAR(p.z_sc, 0.0, 1e-12);
  // The middle web carries no St-Venant flow when the cells are equal; a
  // thinner middle web changes nothing then.
  EXPECT_NEAR(props(two_cell(0.1, 0.01)).j, 0.64, 1e-13);
  // Two unequal cells: solve the 2x2 system by hand.
  ThinWallSection s = two_cell(0.1, 0.05);
  s.nodes[2].y = 5.0;
  s.nodes[3].y = 5.0;  // right cell 3 x 1
  auto q = props(s);
  // Diagonal terms add length / thickness round each cell and the coupling is minus that of the
  // shared web: k11 = 40 + 10 + 20 = 70, k22 = 60 + 10 + 20 = 90 and k12 = -20.
  const double k11 = 2 * 2 / 0.1 + 1 / 0.1 + 1 / 0.05, k22 = 2 * 3 / 0.1 + 1 / 0.1 + 1 / 0.05,
               k12 = -1 / 0.05;
  // The right-hand sides are twice the enclosed areas, 2 and 3. Cramer's rule then gives q1 =
  // 480/5900 and q2 = 500/5900, so J is about 0.8339.
  const double r1 = 4, r2 = 6, det = k11 * k22 - k12 * k12;
  const double q1 = (r1 * k22 - k12 * r2) / det, q2 = (k11 * r2 - k12 * r1) / det;
  expect_near_rel(q.j, r1 * q1 + r2 * q2, 1e-12, "two-cell J");
}

TEST(ClosedWalls, AppendagesDoNotChangeBredt) {
  ThinWallSection s = box(2, 1, 0.1, 0.1, 0.1);
  const double j0 = props(s).j;
  s.add_node(-1.5, 1);
  s.add_branch(3, 4, 0.2);  // cantilever: 5 nodes, 5 branches, 1 cell
  auto p = props(s);
  // The cantilever's own t^3 L / 3 would be 0.008 * 1.5 / 3 = 0.004, far above this tolerance, so
  // J of a section with a cell must not include it.
  EXPECT_NEAR(p.j, j0, 1e-14);
  EXPECT_GT(p.area, 0.6);
  EXPECT_TRUE(p.a_sy.has_value());
  EXPECT_TRUE(p.a_sz.has_value());

  // A rib inside the cell, listed in the cell's loop out and back: no
  // circulating flow runs along it, so Bredt's integral of ds/t must not
  // count it (counting it twice would lower J by a third here).
  ThinWallSection rib = box(2, 1, 0.1, 0.1, 0.1, false);
  rib.add_node(0.6, 0.5);
  rib.add_branch(0, 4, 0.05);
  ThinWallSection rib_in_loop = rib;
  rib.add_cell({{0, 1}, {1, 1}, {2, 1}, {3, 1}});
  // The loop starts at node 0, runs out along the rib to node 4 and back, and then follows the
  // box. It closes and still encloses an area of 2.
  rib_in_loop.add_cell({{4, 1}, {4, -1}, {0, 1}, {1, 1}, {2, 1}, {3, 1}});
  const auto a = props(rib), b = props(rib_in_loop);
  EXPECT_NEAR(b.j, j0, 1e-14);
  expect_near_rel(*b.a_sy, *a.a_sy, 1e-12, "a_sy");
  expect_near_rel(*b.a_sz, *a.a_sz, 1e-12, "a_sz");
  EXPECT_NEAR(b.y_sc, a.y_sc, 1e-12);
  EXPECT_NEAR(b.z_sc, a.z_sc, 1e-12);
}

TEST(ClosedWalls, EdgeSignsOnlyOrient) {
  // The cell of the deck runs every branch backward (sign -1). Scaling the
  // signs to -2, or flipping the branches and running them with sign 0, must
  // give the same section.
  const auto ref = props(trapezoid_deck());
  ThinWallSection scaled = trapezoid_deck();
  // Only whether a sign is negative may count. If its size were used as a factor, the -2 would
  // double the flow terms.
  for (auto& e : scaled.cells[0].edges) e.sign = -2;
  ThinWallSection zero = trapezoid_deck();
  for (auto& e : zero.cells[0].edges) {
    // Each branch occurs once in this cell, so it is swapped once. Reversing the endpoints turns a
    // backward edge into a forward one, and sign 0 must then be read as forward.
    std::swap(zero.branches[e.branch].a, zero.branches[e.branch].b);
    e.sign = 0;
  }
  for (const ThinWallSection* s : {&scaled, &zero}) {
    const auto p = props(*s);
    expect_near_rel(p.j, ref.j, 1e-12, "j");
    expect_near_rel(*p.a_sy, *ref.a_sy, 1e-12, "a_sy");
    expect_near_rel(*p.a_sz, *ref.a_sz, 1e-12, "a_sz");
    EXPECT_NEAR(p.y_sc, ref.y_sc, 1e-12);
    EXPECT_NEAR(p.z_sc, ref.z_sc, 1e-12);
    expect_near_rel(p.i_w, ref.i_w, 1e-10, "i_w");
  }
}

TEST(ClosedWalls, RedundantOuterLoopBasisGivesSameSection) {
  // Declaring the outer loop and one face instead of both faces spans the
  // same loops: the circulating flows are the same physical flows.
  ThinWallSection faces = two_cell(0.1, 0.05);
  faces.nodes[2].y = faces.nodes[3].y = 5.0;
  ThinWallSection outer = faces;
  // Cell 0 stays the left face, so the two loops remain independent. The right face is the outer
  // loop minus the left one, which is why this pair can describe the same flows.
  outer.cells[1].edges = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
  auto a = props(faces), b = props(outer);
  expect_near_rel(b.j, a.j, 1e-12, "j");
  expect_near_rel(*b.a_sz, *a.a_sz, 1e-12, "a_sz");
  expect_near_rel(*b.a_sy, *a.a_sy, 1e-12, "a_sy");
  EXPECT_NEAR(b.y_sc, a.y_sc, 1e-12);
  EXPECT_NEAR(b.z_sc, a.z_sc, 1e-12);
  expect_near_rel(b.i_w, a.i_w, 1e-10, "i_w");
}

// ------------------------------------------------------------ renumbering

namespace {

// The same section with nodes, branches and cells renumbered, branch
// directions flipped and every cell entered at another edge.
ThinWallSection renumbered(const ThinWallSection& s, std::mt19937& rng) {
  // `pn`, `pb` and `pc` map an old index to its new one, so items are scattered to out[p[k]] and
  // every stored index is passed through the same map. The edges of each cell must not be empty,
  // as the rotation takes a remainder by their count.
  const std::size_t nn = s.nodes.size(), nb = s.branches.size(), nc = s.cells.size();
  std::vector<std::size_t> pn(nn), pb(nb), pc(nc);
  for (std::size_t k = 0; k < nn; ++k) pn[k] = k;
  for (std::size_t k = 0; k < nb; ++k) pb[k] = k;
  for (std::size_t k = 0; k < nc; ++k) pc[k] = k;
  std::shuffle(pn.begin(), pn.end(), rng);
  std::shuffle(pb.begin(), pb.end(), rng);
  std::shuffle(pc.begin(), pc.end(), rng);
  std::vector<char> flip(nb);
  for (auto& f : flip) f = static_cast<char>(rng() & 1);
  ThinWallSection out;
  out.nodes.resize(nn);
  out.branches.resize(nb);
  out.cells.resize(nc);
  for (std::size_t k = 0; k < nn; ++k) out.nodes[pn[k]] = s.nodes[k];
  for (std::size_t k = 0; k < nb; ++k) {
    TwBranch b = s.branches[k];
    b.a = pn[b.a];
    b.b = pn[b.b];
    if (flip[k]) std::swap(b.a, b.b);
    out.branches[pb[k]] = b;
  }
  for (std::size_t c = 0; c < nc; ++c) {
    std::vector<TwEdge> e = s.cells[c].edges;
    for (auto& x : e) {
      // The sign must be updated before the index: `flip` is addressed by the old branch number,
      // which the next line overwrites. A flipped branch needs the opposite sign for the cell to
      // be walked the same way round.
      if (flip[x.branch]) x.sign = static_cast<std::int8_t>(x.sign < 0 ? 1 : -1);
      x.branch = pb[x.branch];
    }
    // Starting at another edge is a cyclic shift, so neighbours stay neighbours and the loop still
    // closes.
    std::rotate(e.begin(), e.begin() + static_cast<long>(rng() % e.size()), e.end());
    out.cells[pc[c]].edges = e;
  }
  return out;
}

}  // namespace

// The parameter pairs a name, used as the test suffix, with a function that builds the section, so
// each test constructs its own base.
class Renumbering : public ::testing::TestWithParam<std::pair<const char*, ThinWallSection (*)()>> {};

TEST_P(Renumbering, ChangesNoProperty) {
  const ThinWallSection base = GetParam().second();
  const auto ref = props(base);
  // The fixed seed makes the 25 trials repeat from run to run with the same standard library, so a
  // reported trial number can be reproduced.
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 25; ++trial) {
    const auto p = props(renumbered(base, rng));
    // The caller supplies the scale of the tolerance, because a quantity may be zero by symmetry
    // and then offers no scale of its own. `iyz` is therefore judged against `i1`, and lengths
    // against 1.
    auto near = [&](double got, double want, double unit, const char* what) {
      EXPECT_NEAR(got, want, 1e-10 * unit) << what << " trial " << trial;
    };
    near(p.area, ref.area, ref.area, "area");
    near(p.y_c, ref.y_c, 1, "y_c");
    near(p.z_c, ref.z_c, 1, "z_c");
    near(p.iy, ref.iy, ref.i1, "iy");
    near(p.iz, ref.iz, ref.i1, "iz");
    near(p.iyz, ref.iyz, ref.i1, "iyz");
    near(p.j, ref.j, ref.j, "j");
    near(p.y_sc, ref.y_sc, 1, "y_sc");
    near(p.z_sc, ref.z_sc, 1, "z_sc");
    // A section that hardly warps has an `i_w` close to zero, so its scale is kept at or above i1
    // * 1e-6; otherwise rounding alone could fail the check.
    near(p.i_w, ref.i_w, std::max(ref.i_w, ref.i1 * 1e-6), "i_w");
    // These stop the test if only one side has a shear area, so the dereferences below are reached
    // with both present or are skipped.
    ASSERT_EQ(p.a_sy.has_value(), ref.a_sy.has_value());
    ASSERT_EQ(p.a_sz.has_value(), ref.a_sz.has_value());
    if (ref.a_sy) near(*p.a_sy, *ref.a_sy, *ref.a_sy, "a_sy");
    if (ref.a_sz) near(*p.a_sz, *ref.a_sz, *ref.a_sz, "a_sz");
    near(p.vy + p.wy + p.vz + p.wz, ref.vy + ref.wy + ref.vz + ref.wz, 1, "fibres");
  }
}

// The unary plus turns each lambda into a plain function pointer, so that every pair has the type
// the fixture declares.
INSTANTIATE_TEST_SUITE_P(
    Sections, Renumbering,
    ::testing::Values(std::pair{"i_section", +[] { return i_section(1.2, 0.9, 0.03, 0.015); }},
                      std::pair{"channel", +[] { return channel(0.4, 1.0, 0.01); }},
                      std::pair{"unequal_box", +[] { return box(2.5, 1.2, 0.05, 0.03, 0.08); }},
                      std::pair{"trapezoid_deck", +[] { return trapezoid_deck(); }},
                      std::pair{"two_cell", +[] { return two_cell(0.1, 0.03); }},
                      std::pair{"three_cell_deck", +[] { return three_cell_deck(); }}),
    [](const auto& info) { return std::string(info.param.first); });

TEST(ClosedWalls, SymmetricBoxShearCentreWhateverTheBranchOrder) {
  // Listing the walls of a symmetric box in another order must not move its
  // shear centre off the axes of symmetry.
  const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {3, 0, 1, 2}, {2, 0, 3, 1}};
  for (const auto& ord : orders) {
    ThinWallSection s;
    s.add_node(0, 0);
    s.add_node(2, 0);
    s.add_node(2, 1);
    s.add_node(0, 1);
    const int ends[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
    std::vector<TwEdge> cell(4);
    for (int k = 0; k < 4; ++k) {
      s.add_branch(ends[ord[k]][0], ends[ord[k]][1], 0.1);
      // ord[k] is the place round the box of the wall stored as branch k, so the cell still lists
      // the walls in walking order. For {2, 0, 3, 1} it becomes branches 1, 3, 0, 2.
      cell[ord[k]] = {static_cast<std::uint64_t>(k), 1};
    }
    s.add_cell(cell);
    auto p = props(s);
    EXPECT_NEAR(p.y_sc, 0.0, 1e-12);
    EXPECT_NEAR(p.z_sc, 0.0, 1e-12);
    // This is the box warping formula with b = 2, h = 1 and t = 0.1, about 0.005556.
    EXPECT_NEAR(p.i_w, 4.0 * 1.0 * 0.01 / (24 * 0.3), 1e-12);
  }
}

// ------------------------------------------------------------ Resal

TEST(Resal, FlangesCarryTheirSlopeShare) {
  struct Case {
    double v;
    std::vector<ResalFlange> f;
    double dv, vweb;
    std::optional<double> factor;
  };
  // Each flange contributes area * tan_alpha * sigma, for example 0.01 * 0.1 * 200 = 0.2. The web
  // keeps v - delta_v, and the factor is delta_v / v, so it is absent for an applied shear of
  // either zero. In the last case both signs are negative and the second flange still adds 0.15.
  const std::vector<Case> cases = {
      {100.0, {}, 0.0, 100.0, 0.0},
      {0.0, {{0.01, 0.1, 200.0}}, 0.2, -0.2, std::nullopt},
      {-0.0, {{0.01, 0.1, 200.0}}, 0.2, -0.2, std::nullopt},
      {100.0, {{0.01, 0.1, -200.0}}, -0.2, 100.2, -0.002},
      {50.0, {{0.02, 0.05, 300.0}, {0.03, -0.05, -100.0}}, 0.3 + 0.15, 49.55, 0.45 / 50},
  };
  for (const auto& c : cases) {
    auto r = resal(c.v, c.f);
    ASSERT_TRUE(r.ok());
    EXPECT_NEAR(r->delta_v, c.dv, 1e-12);
    EXPECT_NEAR(r->v_web, c.vweb, 1e-12);
    ASSERT_EQ(r->factor.has_value(), c.factor.has_value());
    if (c.factor) EXPECT_NEAR(*r->factor, *c.factor, 1e-14);
  }
}

TEST(Resal, RefusesNonFiniteInputsInOrder) {
  const double big = 1e308;
  struct Case {
    double v;
    std::vector<ResalFlange> f;
    const char* msg;
  };
  // Cases with several bad values fix the order of the checks: the applied shear first, then the
  // flanges in turn, each by area, slope and stress. In the last case every input is finite and
  // only the product overflows, so the text names `delta_v`.
  const std::vector<Case> cases = {
      {kNaN, {{kNaN, 0, 0}}, "non-finite Resal quantity: v_applied"},
      {1.0, {{1, 1, 1}, {INFINITY, kNaN, 1}}, "non-finite Resal quantity: flange area"},
      {1.0, {{1, kNaN, kNaN}}, "non-finite Resal quantity: flange tan_alpha"},
      {1.0, {{1, 1, -INFINITY}}, "non-finite Resal quantity: flange sigma"},
      {1.0, {{big, big, big}}, "non-finite Resal quantity: delta_v"},
  };
  for (const auto& c : cases) {
    auto r = resal(c.v, c.f);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(to_string(r.error()), c.msg);
  }
}
