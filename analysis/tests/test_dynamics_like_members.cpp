// A field of like columns under a deck: each column's own modes repeat once
// a column, coupled only through the deck, so the sparse path meets groups
// of near-equal frequencies whose members' inertia it condenses together.
// Drawn one bar a column, or cut in two or four, it vibrates as the dense
// path's one bar a column does, every mode asked, and the members' own
// count of modes agrees with the modes found (a disagreement is refused).
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>

#include "dynamics_fixtures.hpp"
#include "tavo/analysis/dynamics/modal.hpp"

namespace tavo::analysis {
namespace {

// n x n columns 4 m apart, clamped at their feet, their heads tied by a
// deck of stiff beams; column (i, j) is height(i, j) tall and drawn in
// `cut` bars, each deck beam in `deck_cut`.
Model column_field(int n, int cut, const std::function<double(int, int)>& height, int deck_cut = 1) {
  Model m;
  m.option = ModelOption::Spatiale;
  Material mat;
  mat.id = 1;
  mat.e = 3e10;
  mat.nu = 0.2;
  mat.rho = 2500.0;
  m.materials.push_back(mat);
  Props column;
  column.sx = 0.09;
  column.iy = column.iz = 6.75e-4;
  column.ix = 1.1e-3;
  Props deck;
  deck.sx = 0.5;
  deck.iy = deck.iz = 0.04;
  deck.ix = 0.05;
  m.sections.push_back(Section{1, std::nullopt, SectionConstant{column}});
  m.sections.push_back(Section{2, std::nullopt, SectionConstant{deck}});
  Id node = 1, bar = 1;
  std::vector<Id> heads;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const Id foot = node;
      const double h = height(i, j);
      for (int k = 0; k <= cut; ++k) m.nodes.push_back(Node{node++, Vec3{4.0 * i, 4.0 * j, h * k / cut}});
      for (int k = 0; k < cut; ++k) m.bars.push_back(Bar{bar++, foot + k, foot + k + 1, 1, 1});
      testing::support(m, foot, testing::kClamp);
      heads.push_back(node - 1);
    }
  const auto head = [&](int i, int j) { return heads[static_cast<std::size_t>(i * n + j)]; };
  const auto beam = [&](Id a, Id b) {
    const Vec3 pa = m.nodes[static_cast<std::size_t>(a - 1)].pos, pb = m.nodes[static_cast<std::size_t>(b - 1)].pos;
    Id from = a;
    for (int k = 1; k < deck_cut; ++k) {
      const double t = static_cast<double>(k) / deck_cut;
      m.nodes.push_back(Node{node, Vec3{pa.x + t * (pb.x - pa.x), pa.y + t * (pb.y - pa.y), pa.z + t * (pb.z - pa.z)}});
      m.bars.push_back(Bar{bar++, from, node, 2, 1});
      from = node++;
    }
    m.bars.push_back(Bar{bar++, from, b, 2, 1});
  };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i + 1 < n) beam(head(i, j), head(i + 1, j));
      if (j + 1 < n) beam(head(i, j), head(i, j + 1));
    }
  return m;
}

std::vector<double> omegas(const Model& m, std::size_t count, bool dense) {
  ModalOptions o;
  o.dense_limit = dense ? 100000 : 3;
  o.first_count = o.max_count = count;
  o.rigid_frequency = 1e6;
  auto r = modal_analysis(m, {}, o);
  EXPECT_TRUE(r.ok()) << to_string(r.error());
  std::vector<double> w;
  if (r.ok())
    for (const ModeData& md : r->modes) w.push_back(md.omega);
  return w;
}

struct FieldCase {
  std::string name;
  std::function<double(int, int)> height;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << c.name; }

class LikeColumns : public ::testing::TestWithParam<FieldCase> {};

// Forty modes of sixteen columns: the deck's sway and twist, then the
// columns' first bending in groups of near-equal frequencies (repeated where
// the field is symmetric, spread where the heights differ). One bar a column
// bends on its own at these frequencies on both paths; cut finer, a bar far
// enough below its own frequencies stays on its end values and its member's
// inertia is condensed into each mode. Where the heights differ, a group's
// modes mix through that inertia beyond their neighbours: solved one by
// one, they err past 1e-8.
TEST_P(LikeColumns, OneBarAColumnOrCutVibratesAsTheDensePath) {
  constexpr int kColumns = 4;
  constexpr std::size_t kModes = 40;
  const std::vector<double> reference = omegas(column_field(kColumns, 1, GetParam().height), kModes, true);
  ASSERT_GE(reference.size(), kModes);
  for (const int cut : {1, 2, 4}) {
    const std::vector<double> w = omegas(column_field(kColumns, cut, GetParam().height), kModes, false);
    ASSERT_EQ(w.size(), kModes) << cut;
    for (std::size_t j = 0; j < kModes; ++j)
      EXPECT_NEAR(w[j] / reference[j], 1.0, 1e-8) << "cut " << cut << ", mode " << j << ": " << w[j];
  }
}

// Columns of four bars under a deck whose beams, one bar each, stretch near
// their own reach at the columns' first bending (omega^2 nu past half of
// it on both fields, 0.9 of it on the like one). Their interior motion,
// condensed into each mode, loads the structure in shapes the computed
// modes do not hold (the columns' modes above the range): moved on their
// own shapes alone, the frequencies stood 6e-7 (like) and 2.3e-7 (differing)
// high. Against the same field with each deck beam cut in four, every mode
// asked.
TEST_P(LikeColumns, DeckBeamsNearTheirReachMoveEveryModeAsTheFieldCutFine) {
  constexpr int kColumns = 7;
  constexpr std::size_t kModes = 30;
  const std::vector<double> fine = omegas(column_field(kColumns, 4, GetParam().height, 4), kModes, false);
  const std::vector<double> one = omegas(column_field(kColumns, 4, GetParam().height, 1), kModes, false);
  ASSERT_EQ(fine.size(), kModes);
  ASSERT_EQ(one.size(), kModes);
  for (std::size_t j = 0; j < kModes; ++j)
    EXPECT_NEAR(one[j] / fine[j], 1.0, 1e-8) << "mode " << j << ": " << one[j] << " against " << fine[j];
}

// The refinement's residuals, solves and roots run mode by mode on the
// worker pool: the same bits on one, two or four threads.
TEST(LikeColumnsRefined, SameBitsWhateverTheThreads) {
  const Model m = column_field(7, 4, [](int, int) { return 6.0; }, 1);
  ModalOptions o;
  o.dense_limit = 3;
  o.first_count = o.max_count = 30;
  o.rigid_frequency = 1e6;
  std::vector<std::vector<double>> runs;
  for (const int threads : {1, 2, 4}) {
    tbb::global_control c(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    auto r = modal_analysis(m, {}, o);
    ASSERT_TRUE(r.ok()) << to_string(r.error());
    std::vector<double> bits;
    for (const ModeData& md : r->modes) {
      bits.push_back(md.omega);
      bits.push_back(md.participation[0]);
      bits.insert(bits.end(), md.shape.begin(), md.shape.begin() + std::min<std::ptrdiff_t>(60, std::ssize(md.shape)));
    }
    runs.push_back(std::move(bits));
  }
  ASSERT_FALSE(runs[0].empty());
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

INSTANTIATE_TEST_SUITE_P(
    Modal, LikeColumns,
    ::testing::Values(FieldCase{"like", [](int, int) { return 6.0; }},
                      FieldCase{"differing", [](int i, int j) { return 5.5 + 0.05 * i + 0.12 * j; }}),
    [](const ::testing::TestParamInfo<FieldCase>& info) { return info.param.name; });

}  // namespace
}  // namespace tavo::analysis
