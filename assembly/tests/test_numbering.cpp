#include <numbers>

#include "fixture.hpp"

namespace tavo {
namespace {

using test::Builder;
using test::maps_of;

TEST(AssemblyErrorDisplay, AllVariants) {
  EXPECT_EQ(to_string(AssemblyError{assembly_error::BadReference{"load bar 12"}}), "bad reference: load bar 12");
  EXPECT_EQ(to_string(AssemblyError{assembly_error::Unsupported{"x"}}), "unsupported: x");
  EXPECT_EQ(to_string(AssemblyError{assembly_error::SparseBuild{"why"}}), "sparse build failed: why");
}

TEST(NumberDofs, PlaneModelWithSupport) {
  Builder b(ModelOption::Plane);
  const Id n1 = b.node(0, 0, 0);
  b.node(1, 0, 0);
  b.support(n1, {true, true, false, false, false, false});
  const DofMap map = number_dofs(b.m, maps_of(b.m)).value();
  EXPECT_EQ(map.n_free, 4u);
  EXPECT_EQ(map.n_nodes, 2u);
  EXPECT_EQ(map.dofs_per_node, 6u);
  std::vector<std::size_t> free_numbers;
  for (std::size_t n = 0; n < map.dofs.size(); ++n)
    if (map.dofs[n]) {
      EXPECT_EQ(*map.dofs[n], free_numbers.size());
      free_numbers.push_back(n);
    }
  EXPECT_EQ(free_numbers, (std::vector<std::size_t>{5, 6, 7, 11}));
}

TEST(NumberDofs, GrillKeepsOnlyOutOfPlaneDofs) {
  Builder b(ModelOption::Grill);
  const Id n1 = b.node(0, 0, 0);
  b.support(n1, {true, false, false, false, false, false});  // dx is inactive anyway
  const DofMap map = number_dofs(b.m, maps_of(b.m)).value();
  EXPECT_EQ(map.n_free, 3u);
  for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(map.dofs[c].has_value(), c == 2 || c == 3 || c == 4);
}

TEST(NumberDofs, Failures) {
  Builder b;
  const Id n = b.node(0, 0, 0);
  b.support(42, {true, false, false, false, false, false});
  auto bad = number_dofs(b.m, maps_of(b.m));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(to_string(bad.error()), "bad reference: support node 42");

  (void)n;
}

TEST(NumberDofs, EveryDofHeldLeavesNoEquation) {
  // Nothing free is no failure: every displacement is the imposed one.
  Builder c;
  c.fix(c.node(0, 0, 0));
  c.fix(c.node(1, 0, 0));
  const DofMap none = number_dofs(c.m, maps_of(c.m)).value();
  EXPECT_EQ(none.n_free, 0u);
  EXPECT_EQ(none.n_nodes, 2u);
  for (const auto& d : none.dofs) EXPECT_FALSE(d);
  EXPECT_EQ(node_equation_runs(none), std::vector<std::size_t>{0});
}

TEST(SupportFrames, RotationEntriesAndPassThrough) {
  Builder b;
  const Id n1 = b.node(0, 0, 0), n2 = b.node(2, 0, 0), n3 = b.node(4, 0, 0);
  b.support(n1, {true, true, true, false, false, false}).rot_alpha = 0.0;
  b.support(n2, {true, true, true, false, false, false}).rot_alpha = 0.1;
  b.support(n2, {true, true, true, false, false, false}).rot_alpha = std::numbers::pi / 6;  // replaces
  b.support(99, {true, false, false, false, false, false}).rot_alpha = 1.0;                 // skipped
  const SupportTransforms t = support_node_transforms(b.m, maps_of(b.m));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_FALSE(t[0]);
  EXPECT_FALSE(t[2]);
  ASSERT_TRUE(t[1]);
  const double c = std::sqrt(3.0) / 2;
  const Mat6& r = *t[1];
  const double row0[6] = {c, -0.5, 0, 0, 0, 0}, row1[6] = {0.5, c, 0, 0, 0, 0}, row2[6] = {0, 0, 1, 0, 0, 0};
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(r[j], row0[j], 1e-15);
    EXPECT_NEAR(r[6 + j], row1[j], 1e-15);
    EXPECT_NEAR(r[12 + j], row2[j], 1e-15);
    EXPECT_NEAR(r[6 * 3 + 3 + (j % 3)], row0[j % 3], 1e-15);
  }

  Mat12 k;
  for (int i = 0; i < 144; ++i) k[i] = std::sin(i + 1.0);
  // No frame at either end: bit for bit unchanged.
  EXPECT_EQ(rotate_element_to_supports(k, t, 0, 2), k);
  // Frame at the extremity only: the origin-origin block is untouched and the
  // result equals the dense congruence.
  const Mat12 rk = rotate_element_to_supports(k, t, 0, 1);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(rk[12 * i + j], k[12 * i + j]);
  Mat12 tt = identity_mat12();
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) tt[12 * (6 + i) + 6 + j] = r[6 * i + j];
  const Mat12 dense = congruence_12x12(k, tt);
  for (int i = 0; i < 144; ++i) EXPECT_NEAR(rk[i], dense[i], 1e-14);
  (void)n3;
}

// A support frame turned a quarter turn about Z: its x axis is global +Y, its
// y axis global -X. Each helper is checked against that geometry, with signs,
// and the two directions of a vector against each other.
TEST(SupportFrames, NodeVectorsBetweenGlobalAndSupportAxes) {
  Builder b;
  const Id n1 = b.node(0, 0, 0), n2 = b.node(2, 0, 0);
  b.support(n2, {true, true, true, false, false, false}).rot_alpha = std::numbers::pi / 2;
  const SupportTransforms t = support_node_transforms(b.m, maps_of(b.m));
  const double tol = 1e-15;
  struct Case {
    const char* what;
    std::array<double, 6> global, support;  // the same vector in both axes
  };
  const Case cases[] = {
      {"global +Y force is along support +x", {0, 1, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0}},
      {"global +X force is along support -y", {1, 0, 0, 0, 0, 0}, {0, -1, 0, 0, 0, 0}},
      {"Z and the moment about Z keep their axis", {0, 0, 2, 0, 0, -3}, {0, 0, 2, 0, 0, -3}},
      {"a moment about +Y is one about support +x", {0, 0, 0, 0, 5, 0}, {0, 0, 0, 5, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto s = to_support_axes(t, 1, c.global.data());
    const auto g = to_global_axes(t, 1, c.support.data());
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(s[k], c.support[k], tol) << c.what << " k=" << k;
      EXPECT_NEAR(g[k], c.global[k], tol) << c.what << " k=" << k;
    }
  }
  // The share of a global unit action along Y: all on support x.
  const auto share = support_share(t, 1, 1);
  EXPECT_NEAR(share[0], 1.0, tol);
  EXPECT_NEAR(share[1], 0.0, tol);
  // Support axis x points along global +Y.
  const auto axis = support_axis(t, 1, 0);
  EXPECT_NEAR(axis[0], 0.0, tol);
  EXPECT_NEAR(axis[1], 1.0, tol);
  // Node 0 has no frame, and a node beyond the transforms reads as one
  // without: the vector passes through bit for bit.
  const double v[6] = {1.5, -2, 3, 4, -5, 6};
  for (std::size_t node : {std::size_t{0}, std::size_t{7}}) {
    const auto s = to_support_axes(t, node, v);
    const auto g = to_global_axes(t, node, v);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(s[k], v[k]);
      EXPECT_EQ(g[k], v[k]);
    }
    EXPECT_EQ(support_share(t, node, 4), (std::array<double, 6>{0, 0, 0, 0, 1, 0}));
  }
  // A full vector turns global at framed nodes only.
  std::vector<double> full = {1, 2, 3, 4, 5, 6, 1, 0, 0, 0, 0, 0};
  full_to_global_axes(t, 2, full);
  EXPECT_EQ(std::vector<double>(full.begin(), full.begin() + 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_NEAR(full[6], 0.0, tol);
  EXPECT_NEAR(full[7], 1.0, tol);
  (void)n1;
}

struct RefCase {
  const char* name;
  Id n1, n2, section, material;
  bool coincident;
  const char* text;
};

class ElementReferences : public ::testing::TestWithParam<RefCase> {};

// The first failing lookup in the order origin node, extremity node,
// section, material, length names the bar.
TEST_P(ElementReferences, FirstFailureNamesTheBar) {
  const RefCase& c = GetParam();
  Builder b;
  b.node(0, 0, 0);
  b.node(c.coincident ? 0 : 1, 0, 0);
  b.material(1, 0.2);
  b.section(test::props(1, 1, 1, 1));
  Bar& bar = b.bar(c.n1, c.n2, c.section, c.material);
  bar.id = 7;
  const auto r = element_matrices(b.m, maps_of(b.m), SupportTransforms(2));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, ElementReferences,
    ::testing::Values(RefCase{"origin_node_before_length", 5, 2, 1, 1, true, "bad reference: bar 7 node 5"},
                      RefCase{"extremity_node", 1, 6, 1, 1, false, "bad reference: bar 7 node 6"},
                      RefCase{"section_before_material", 1, 2, 9, 9, false, "bad reference: bar 7 section"},
                      RefCase{"material", 1, 2, 1, 9, false, "bad reference: bar 7 material"},
                      RefCase{"zero_length", 1, 2, 1, 1, true, "bad reference: bar 7: bar has zero length"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SupportSprings, DiagonalAndFullMatrices) {
  Builder b;
  const Id n1 = b.node(0, 0, 0), n2 = b.node(1, 0, 0);
  SupportElasticDiag diag;
  diag.k = {1e5, 0.0, std::nullopt, std::nullopt, std::nullopt, 3.0};
  b.support(n1, {}, diag);
  SupportElasticFull full;
  for (std::size_t i = 0; i < 21; ++i) full.k[i] = 0.0;
  full.k[0] = 10;  // K00
  full.k[1] = 2;   // K10
  full.k[6] = 20;  // K11
  b.support(n2, {}, full);
  b.support(n2, {true, true, true, true, true, true}, SupportRigid{});  // gives nothing itself
  const auto t = support_spring_triplets(b.m, maps_of(b.m)).value();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].row, 0u);
  EXPECT_EQ(t[0].value, 1e5);
  EXPECT_EQ(t[1].row, 5u);  // a zero spring holds nothing, as a zero term of ElasticFull ...
  // ... ElasticFull row by row, both triangles, non-zero entries only.
  EXPECT_EQ((std::vector<std::size_t>{t[2].row, t[2].col, t[3].row, t[3].col, t[4].row, t[4].col, t[5].row,
                                      t[5].col}),
            (std::vector<std::size_t>{6, 6, 6, 7, 7, 6, 7, 7}));
  EXPECT_EQ(t[4].value, 2.0);

  Builder bad;
  bad.node(0, 0, 0);
  bad.support(5, {}, diag);
  EXPECT_EQ(to_string(support_spring_triplets(bad.m, maps_of(bad.m)).error()), "bad reference: support node 5");
}

}  // namespace
}  // namespace tavo
