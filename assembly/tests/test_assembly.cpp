#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <cstring>
#include <numbers>

#include "fixture.hpp"

namespace tavo {
namespace {

using test::Builder;
using test::maps_of;

constexpr double kPi = std::numbers::pi;

// KG of one constant axial value per bar, read as in assemble_geometric_stiffness.
Result<SparseMatrix, AssemblyError> kg_of(const std::vector<ElementMatrices>& els, const DofMap& map,
                                          const std::vector<double>& x, const SupportTransforms& tr) {
  std::vector<BarGeometricForces> f(x.size());
  for (const ElementMatrices& em : els)
    if (em.bar_index < x.size()) f[em.bar_index] = uniform_tension(em, x[em.bar_index]);
  return assemble_geometric_stiffness(els, map, f, tr);
}

void expect_symmetric(const SparseMatrix& a, double rel = 1e-12) {
  const DenseMatrix d = to_dense(a);
  double scale = 0;
  for (double v : d.data) scale = std::max(scale, std::fabs(v));
  for (std::size_t i = 0; i < d.rows; ++i)
    for (std::size_t j = 0; j < i; ++j) EXPECT_NEAR(d(i, j), d(j, i), rel * scale) << i << "," << j;
}

// A 3D frame with every feature that reaches an element matrix: inclined and
// vertical bars, roll angles, releases, offsets, Timoshenko sections, soil
// (uniform and zoned), a support frame and elastic supports.
Model feature_frame(int bays) {
  Builder b;
  const Id conc = b.material(3.2e10, 0.2, 2500.0, 1e-5);
  const Id steel = b.material(2.1e11, 0.3, 7850.0, 1.2e-5);
  const Id beam = b.section(test::props(0.3, 4e-3, 5e-3, 2e-2, 0.25, 0.2));
  const Id column = b.section(test::props(0.16, 3e-3, 2e-3, 2e-3));
  const Id brace = b.section(test::props(0.01, 1e-6, 5e-6, 5e-6));
  std::vector<Id> base, top;
  for (int i = 0; i <= bays; ++i) {
    base.push_back(b.node(5.0 * i, 0.3 * (i % 3), 0));
    top.push_back(b.node(5.0 * i, 0.3 * (i % 3), 4.0 + 0.1 * (i % 2)));
  }
  for (int i = 0; i <= bays; ++i) {
    b.bar(base[i], top[i], column, conc, 0.1 * i);
    if (i % 4 == 0) b.fix(base[i]).rot_alpha = 0.3;
    else if (i % 4 == 1) b.pin(base[i]);
    else {
      SupportElasticDiag d;
      d.k = {1e8, 1e8, 1e9, std::nullopt, 0.0, std::nullopt};
      b.support(base[i], {}, d);
    }
  }
  for (int i = 0; i < bays; ++i) {
    Bar& g = b.bar(top[i], top[i + 1], beam, conc);
    if (i % 3 == 1) g.releases = {true, true, false, false};
    if (i % 3 == 2) g.ecc_or = g.ecc_ex = Vec3{0, 0, -0.4};
    Bar& d = b.bar(base[i], top[i + 1], brace, steel, 0.5);
    d.releases = {true, true, true, true};
    Bar& f = b.bar(base[i], base[i + 1], beam, conc);
    if (i % 2) f.soil = SoilProps{1e6, 2e6, 5e6, 1e4};
    else f.soil_zones = {{SoilProps{0, 0, 4e6, 0}, 2.0}, {SoilProps{1e6, 1e6, 8e6, 1e4}, 5.1}};
  }
  return b.m;
}

struct Assembled {
  std::vector<ElementMatrices> els;
  SparseMatrix k, kg, m;
  std::vector<LoadVector> loads;
  std::vector<double> released;  // what the released bars condensed out of K's diagonal
  std::vector<double> shares;    // the same, each bar's share added in bar order here
};

Assembled assemble_all(const Model& m) {
  const IdMaps maps = maps_of(m);
  const DofMap map = number_dofs(m, maps).value();
  const SupportTransforms tr = support_node_transforms(m, maps);
  Assembled a;
  a.els = element_matrices(m, maps, tr).value();
  const auto springs = support_spring_triplets(m, maps).value();
  a.k = assemble_stiffness(a.els, map, springs).value();
  std::vector<double> p(m.bars.size());
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = 1e3 * std::sin(1.0 + i);
  a.kg = kg_of(a.els, map, p, tr).value();
  a.m = assemble_mass(a.els, map, tr).value();
  LoadCase lc;
  lc.loads = {SelfWeight{0, 0, -9.81}, BarUniform{2, {0, 0, -1e4}, LoadFrame::Global},
              Thermal{3, 10, 1, 2}, BarConcentrated{5, 0.3, 1, 2, 3, LoadFrame::Local}};
  a.loads.push_back(assemble_load_vector(lc, maps, a.els, map, tr).value());
  a.released = released_diagonal(a.els, map, tr);
  a.shares.assign(map.n_free, 0.0);
  for (const ElementMatrices& em : a.els) {
    const Vec12 d = released_diagonal(em, tr);
    const auto eqs = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
    for (std::size_t i = 0; i < 12; ++i)
      if (eqs[i]) a.shares[*eqs[i]] += d[i];
  }
  return a;
}

void expect_same(const SparseMatrix& a, const SparseMatrix& b) {
  EXPECT_EQ(a.col_ptr, b.col_ptr);
  EXPECT_EQ(a.row_idx, b.row_idx);
  EXPECT_EQ(a.values, b.values);
}

// Element matrices, K, KG, M, load vectors and the diagonal the released
// bars condensed out (a frame of more bars than one range of the search
// for them) are bit-identical whatever the number of worker threads.
TEST(Assembly, BitIdenticalForAnyThreadCount) {
  const Model m = feature_frame(300);
  Assembled one, all;
  {
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
    one = assemble_all(m);
  }
  {
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism,
                           static_cast<std::size_t>(std::max(2, tbb::info::default_concurrency())));
    all = assemble_all(m);
  }
  ASSERT_EQ(one.els.size(), all.els.size());
  for (std::size_t i = 0; i < one.els.size(); ++i) {
    EXPECT_EQ(one.els[i].k_global, all.els[i].k_global);
    EXPECT_EQ(one.els[i].k_local, all.els[i].k_local);
  }
  expect_same(one.k, all.k);
  expect_same(one.kg, all.kg);
  expect_same(one.m, all.m);
  EXPECT_EQ(one.loads[0].rhs, all.loads[0].rhs);
  EXPECT_EQ(one.loads[0].full, all.loads[0].full);
  ASSERT_GT(one.els.size(), 1024u);
  EXPECT_GT(std::count_if(one.released.begin(), one.released.end(), [](double v) { return v > 0.0; }), 100);
  EXPECT_EQ(one.released, all.released);
  EXPECT_EQ(all.released, all.shares);
  expect_symmetric(one.k);
  expect_symmetric(one.kg);
  expect_symmetric(one.m);
}

// K is gathered node by node; the reference is the compression of the
// triplet list (every non-zero entry of each bar's matrix at free DOFs in
// bar order, then the springs): the same entries, rows and sums, bit for
// bit, whether a node gathers its blocks or, with a spring between two
// nodes, the triplet list itself serves.
TEST(Assembly, NodeBlocksGiveTheCompressedTripletList) {
  auto reference = [](const std::vector<ElementMatrices>& els, const DofMap& map, const std::vector<Triplet>& extra) {
    std::vector<Triplet> t;
    for (const ElementMatrices& em : els) {
      const auto f = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
      for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 12; ++j)
          if (f[i] && f[j] && !(em.k_global[12 * i + j] == 0.0)) t.push_back({*f[i], *f[j], em.k_global[12 * i + j]});
    }
    for (const Triplet& e : extra)
      if (e.value != 0.0 && map.dofs[e.row] && map.dofs[e.col]) t.push_back({*map.dofs[e.row], *map.dofs[e.col], e.value});
    return build_csc(map.n_free, map.n_free, t).value();
  };
  // A grillage's in-plane and bending actions are uncoupled: exact zeros
  // that must store nothing, and a plane frame with dropped components.
  Builder g;
  const Id conc = g.material(3.2e10, 0.2), deck = g.section(test::props(0.5, 0.01, 0.02, 0.03));
  std::vector<Id> ids;
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j <= 3; ++j) ids.push_back(g.node(2.0 * i, 1.5 * j, 0.0));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= 3; ++j) g.bar(ids[4 * i + j], ids[4 * (i + 1) + j], deck, conc);
  for (int i = 0; i <= 6; ++i)
    for (int j = 0; j < 3; ++j) g.bar(ids[4 * i + j], ids[4 * i + j + 1], deck, conc);
  for (int j = 0; j <= 3; ++j) g.pin(ids[j]).blocked[3] = true;
  SupportElasticFull full;
  for (std::size_t q = 0; q < full.k.size(); ++q) full.k[q] = q % 4 == 0 ? 1e7 : (q % 3 ? 2e5 : 0.0);
  g.support(ids.back(), {false, false, true, false, false, false}, full);
  Builder p(ModelOption::Plane);
  const Id steel = p.material(2.1e11, 0.3), ipe = p.section(test::props(5.38e-3, 2e-7, 6.04e-6, 8.36e-5));
  const Id a = p.node(0, 0, 0), b = p.node(6, 0, 0), c = p.node(6, 4, 0), d = p.node(0, 4, 0);
  p.bar(a, b, ipe, steel);
  p.bar(b, c, ipe, steel).releases = {false, true, false, false};
  p.bar(c, d, ipe, steel);
  p.bar(d, a, ipe, steel);
  p.bar(a, c, ipe, steel);
  p.fix(a);
  p.support(b, {false, true, false, false, false, false});
  for (const Model& m : {feature_frame(40), g.m, p.m}) {
    const IdMaps maps = maps_of(m);
    const DofMap map = number_dofs(m, maps).value();
    const std::vector<ElementMatrices> els = element_matrices(m, maps, support_node_transforms(m, maps)).value();
    std::vector<Triplet> springs = support_spring_triplets(m, maps).value();
    for (int between : {0, 1}) {
      // A coupling between two nodes' free DOFs: the triplet route.
      if (between) springs.push_back({6 * 1 + 2, 6 * 2 + 2, -3e5});
      const SparseMatrix k = assemble_stiffness(els, map, springs).value();
      const SparseMatrix ref = reference(els, map, springs);
      EXPECT_EQ(k.col_ptr, ref.col_ptr);
      EXPECT_EQ(k.row_idx, ref.row_idx);
      ASSERT_EQ(k.values.size(), ref.values.size());
      EXPECT_EQ(std::memcmp(k.values.data(), ref.values.data(), k.values.size() * sizeof(double)), 0);
      EXPECT_EQ(k.node_ptr, node_equation_runs(map));
    }
  }
}

TEST(Assembly, SharedNodeSumsBothBarsAndSpringsOnlyOnFreeDofs) {
  Builder b(ModelOption::Plane);
  const Id mat = b.material(10, 0.25), sec = b.section(test::props(1, 0, 0, 2));
  const Id n1 = b.node(0, 0, 0), n2 = b.node(2, 0, 0), n3 = b.node(2, 3, 0);
  b.bar(n1, n2, sec, mat);
  b.bar(n2, n3, sec, mat);
  SupportElasticDiag d;
  d.k = {0.0, 7.0, 5.0, std::nullopt, std::nullopt, 3.0};  // dz inactive under Plane
  b.support(n1, {}, d);
  b.support(n3, {true, true, false, false, false, true});
  const test::Structure s = test::assemble(b.m);
  // Reference: dense scatter of the two global element matrices and the springs.
  const std::size_t n = s.map.n_free;
  std::vector<double> ref(n * n, 0.0);
  for (const ElementMatrices& em : s.elements) {
    const auto f = element_dof_entries(s.map.dofs, bar_global_dofs(em.node_or, em.node_ex));
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j)
        if (f[i] && f[j]) ref[*f[i] * n + *f[j]] += em.k_global[12 * i + j];
  }
  ref[*s.map.dofs[1] * n + *s.map.dofs[1]] += 7.0;
  ref[*s.map.dofs[5] * n + *s.map.dofs[5]] += 3.0;
  const DenseMatrix k = to_dense(s.k);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(k(i, j), ref[i * n + j], 1e-12);
  // The zero spring is not stored; no entry is an explicit zero.
  for (double v : s.k.values) EXPECT_NE(v, 0.0);
}

TEST(Assembly, ModelWithoutBarsHoldsOnlySprings) {
  Builder b;
  const Id n1 = b.node(0, 0, 0);
  SupportElasticDiag d;
  d.k = {1, 2, 3, 4, 5, 6};
  b.support(n1, {}, d);
  const test::Structure s = test::assemble(b.m);
  EXPECT_TRUE(s.elements.empty());
  EXPECT_EQ(s.k.nnz(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.k.coeff(i, i), double(i + 1));
}

TEST(GeometricStiffness, ZeroForcesStoreNothingAndCompressionSoftens) {
  const Model m = feature_frame(3);
  const test::Structure s = test::assemble(m);
  const std::vector<double> zero(m.bars.size(), 0.0);
  EXPECT_EQ(kg_of(s.elements, s.map, zero, s.transforms).value().nnz(), 0u);
  // A compressed bar: KG is added to K, so its diagonal is not positive.
  Builder b;
  const Id mat = b.material(1, 0.2), sec = b.section(test::props(1, 1, 1, 1));
  b.bar(b.node(0, 0, 0), b.node(1, 2, 2), sec, mat);
  const test::Structure t = test::assemble(b.m);
  const std::vector<double> p{5.0};
  const SparseMatrix kg = kg_of(t.elements, t.map, p, t.transforms).value();
  const DenseMatrix d = to_dense(kg);
  for (std::size_t i = 0; i < d.rows; ++i) EXPECT_LE(d(i, i), 0.0);
}

// A tangent refilled in place needs every position a geometric stiffness can
// reach, whatever the forces: which entries of a skew, rolled, released or
// offset bar's matrix round to zero depends on the last bits of its force.
TEST(GeometricStiffness, BlockPatternHoldsEveryForceState) {
  const Model m = feature_frame(3);
  const test::Structure s = test::assemble(m);
  const SparseMatrix pattern = element_block_pattern(s.elements, s.map).value();
  for (double v : pattern.values) EXPECT_EQ(v, 0.0);
  const auto holds = [&](std::size_t r, std::size_t c) {
    const auto first = pattern.row_idx.begin() + static_cast<std::ptrdiff_t>(pattern.col_ptr[c]);
    const auto last = pattern.row_idx.begin() + static_cast<std::ptrdiff_t>(pattern.col_ptr[c + 1]);
    return std::binary_search(first, last, r);
  };
  const auto expect_within = [&](const SparseMatrix& a) {
    for (std::size_t c = 0; c < a.cols; ++c)
      for (std::size_t k = a.col_ptr[c]; k < a.col_ptr[c + 1]; ++k)
        EXPECT_TRUE(holds(a.row_idx[k], c)) << a.row_idx[k] << "," << c;
  };
  expect_within(s.k);
  for (double scale : {1.0, 6.5, 7.0, 1e5}) {
    std::vector<double> p(m.bars.size());
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = scale * std::sin(1.0 + i);
    expect_within(kg_of(s.elements, s.map, p, s.transforms).value());
  }
  // Nothing but the bars' blocks: a two-bar chain on three free nodes holds
  // two full 12 x 12 blocks sharing the middle node's 6 x 6.
  Builder b;
  const Id mat = b.material(1, 0.2), sec = b.section(test::props(1, 1, 1, 1));
  const Id n0 = b.node(0, 0, 0), n1 = b.node(1, 2, 2), n2 = b.node(3, 1, 2);
  b.bar(n0, n1, sec, mat);
  b.bar(n1, n2, sec, mat);
  const test::Structure t = test::assemble(b.m);
  EXPECT_EQ(element_block_pattern(t.elements, t.map).value().nnz(), 2u * 144u - 36u);
}

// ------------------------------------------------------------------ buckling by inertia

// Number of negative pivots of K + lambda KG, KG for the compressive forces
// `compressed`.
std::uint64_t negatives(const test::Structure& s, const std::vector<double>& compressed, double lambda) {
  const SparseMatrix kg = kg_of(s.elements, s.map, compressed, s.transforms).value();
  std::vector<Triplet> t = csc_triplets(s.k, kg.nnz());
  for (Triplet g : csc_triplets(kg)) t.push_back({g.row, g.col, lambda * g.value});
  const auto f = factor_ldlt(build_csc(s.k.rows, s.k.cols, t).value());
  // Within an ulp of the critical load the vanishing pivot may come out
  // exactly zero: stability is lost there, as the bisection driver reads it.
  if (!f.ok()) {
    EXPECT_EQ(f.error().kind, SolverError::Kind::Singular);
    return 1;
  }
  return ldlt_inertia(*f).negative;
}

// Smallest lambda with one negative pivot, by bisection.
double critical_load(const test::Structure& s, const std::vector<double>& compressed, double hi) {
  double lo = 0;
  EXPECT_GT(negatives(s, compressed, hi), 0u);
  for (int i = 0; i < 60; ++i) {
    const double mid = 0.5 * (lo + hi);
    (negatives(s, compressed, mid) > 0 ? hi : lo) = mid;
  }
  return 0.5 * (lo + hi);
}

struct ColumnCase {
  const char* name;
  bool base_release;  // base hinge made by releasing the first element on a clamped node
  double factor;      // P_cr = factor * pi^2 E I / L^2
};

class EulerColumn : public ::testing::TestWithParam<ColumnCase> {};

// Euler buckling of a column braced at its top, meshed with ten elements. A
// base hinge made by an end release must buckle like a true pin: the
// geometric stiffness of the released element follows the released rotation.
TEST_P(EulerColumn, CriticalLoadMatchesEuler) {
  const ColumnCase& c = GetParam();
  const double E = 2e11, I = 1e-5, L = 5.0;
  Builder b(ModelOption::Plane);
  const Id mat = b.material(E, 0.3), sec = b.section(test::props(0.01, 0, 0, I));
  std::vector<Id> n;
  for (int i = 0; i <= 10; ++i) n.push_back(b.node(0, L * i / 10, 0));
  for (int i = 0; i < 10; ++i) b.bar(n[i], n[i + 1], sec, mat);
  if (c.base_release) {
    b.m.bars[0].releases.rz_or = true;
    b.support(n[0], {true, true, false, false, false, true});
  } else {
    b.support(n[0], {true, true, false, false, false, false});
  }
  b.support(n[10], {true, false, false, false, false, false});
  const test::Structure s = test::assemble(b.m);
  const std::vector<double> unit(10, 1.0);
  const double euler = c.factor * kPi * kPi * E * I / (L * L);
  EXPECT_NEAR(critical_load(s, unit, 3 * euler), euler, 1e-3 * euler);
}

INSTANTIATE_TEST_SUITE_P(Supports, EulerColumn,
                         ::testing::Values(ColumnCase{"pinned_pinned", false, 1.0},
                                           ColumnCase{"hinge_by_release", true, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rigid offsets in the geometric stiffness: a column hung on its nodes by
// parallel offsets buckles like the same column hung on very stiff explicit
// links, whose own geometric stiffness is nil.
TEST(GeometricStiffness, OffsetsMatchExplicitRigidLinks) {
  const double E = 2e11, L = 6.0, e = 0.5;
  const Props col = test::props(0.01, 2e-8, 1e-5, 1e-5);
  const Props link = test::props(10, 10, 10, 10);
  auto base = [&](Builder& b, Id& na, Id& nb) {
    na = b.node(0, 0, 0);
    nb = b.node(0, 0, L);
    b.support(na, {true, true, true, false, false, true});
    b.support(nb, {true, true, false, false, false, false});
  };
  Builder off;
  Id a, bn;
  base(off, a, bn);
  const Id mo = off.material(E, 0.3);
  Bar& c = off.bar(a, bn, off.section(col), mo);
  c.ecc_or = c.ecc_ex = Vec3{e, 0, 0};
  const test::Structure so = test::assemble(off.m);
  const double p_off = critical_load(so, {1.0}, 1e7);

  Builder lk;
  Id a2, b2;
  base(lk, a2, b2);
  const Id ml = lk.material(E, 0.3), sc = lk.section(col), sl = lk.section(link);
  const Id a3 = lk.node(e, 0, 0), b3 = lk.node(e, 0, L);
  lk.bar(a2, a3, sl, ml);
  lk.bar(a3, b3, sc, ml);
  lk.bar(b3, b2, sl, ml);
  const test::Structure sl2 = test::assemble(lk.m);
  const double p_link = critical_load(sl2, {0.0, 1.0, 0.0}, 1e7);
  EXPECT_NEAR(p_off, p_link, 1e-4 * p_link);
  // The offsets matter here: the column top is held laterally only through
  // the twist of the node, far below the Euler load of a braced column.
  EXPECT_LT(p_off, 0.5 * kPi * kPi * E * 1e-5 / (L * L));
}

// The member of a bar with rigid end offsets spans its offset ends. Arms
// equal at both ends move it without changing it: its frame and stiffness are
// the node chord's, bit for bit, carried to the nodes by the arms. Zones along
// the axis shorten it by their lengths.
TEST(ElementMatrices, MemberSpansTheOffsetEnds) {
  const Vec3 p1{1.0, -2.0, 0.5}, p2{7.0, 1.0, 2.5};
  const double beta = 0.35;
  const auto record = [&](std::optional<Vec3> e_or, std::optional<Vec3> e_ex) {
    Builder b;
    const Id mat = b.material(3.2e10, 0.2, 2500.0);
    const Id sec = b.section(test::props(0.3, 4e-3, 5e-3, 2e-2, 0.25, 0.2));
    Bar& bar = b.bar(b.node(p1.x, p1.y, p1.z), b.node(p2.x, p2.y, p2.z), sec, mat, beta);
    bar.ecc_or = e_or;
    bar.ecc_ex = e_ex;
    bar.releases.rz_ex = true;
    const IdMaps maps = maps_of(b.m);
    return element_matrices(b.m, maps, support_node_transforms(b.m, maps)).value().front();
  };
  const ElementMatrices plain = record(std::nullopt, std::nullopt);
  const BarFrame nodes = bar_local_frame(p1, p2, beta).value();
  EXPECT_EQ(plain.frame.length, nodes.length);

  const Vec3 lateral{-0.15, 0.2, -0.45};
  const ElementMatrices hung = record(lateral, lateral);
  EXPECT_EQ(hung.frame.length, nodes.length);
  for (const auto& [got, want] : {std::pair{hung.frame.x_axis, nodes.x_axis}, {hung.frame.y_axis, nodes.y_axis},
                                  {hung.frame.z_axis, nodes.z_axis}}) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
  }
  EXPECT_EQ(hung.k_local, plain.k_local);
  EXPECT_EQ(hung.k_global, offset_congruence(plain.k_global, RigidOffset{lateral, lateral}));

  const double a = 0.6, c = 1.1;
  const Vec3 ex = nodes.x_axis;
  const ElementMatrices zoned = record(Vec3{a * ex.x, a * ex.y, a * ex.z}, Vec3{-c * ex.x, -c * ex.y, -c * ex.z});
  EXPECT_NEAR(zoned.frame.length, nodes.length - a - c, 1e-14 * nodes.length);
  EXPECT_NEAR(zoned.frame.x_axis.x, ex.x, 1e-15);
  // Axial stiffness of the member's own length.
  EXPECT_NEAR(zoned.k_local[0], 3.2e10 * 0.3 / (nodes.length - a - c), 1e-9 * zoned.k_local[0]);
}

// ------------------------------------------------------------------ plane options

// A bending plane that the structure option drops may have no inertia: the
// active part of K is finite and the same as with any inertia there.
TEST(Assembly, ZeroInertiaInADroppedPlaneLeavesActiveDofsIntact) {
  for (ModelOption o : {ModelOption::Plane, ModelOption::Grill}) {
    auto build = [&](double dropped) {
      Builder b(o);
      const Id mat = b.material(3e10, 0.2);
      const Props p = o == ModelOption::Plane ? test::props(0.2, 0, dropped, 0.01) : test::props(dropped, 0.01, 0.02, dropped);
      const Id sec = b.section(p);
      const Id n1 = b.node(0, 0, 0), n2 = b.node(3, 4, 0), n3 = b.node(7, 4, 0);
      b.bar(n1, n2, sec, mat, 0.0);
      b.bar(n2, n3, sec, mat, 0.0);
      b.fix(n1).rot_alpha = 0.4;
      return b.m;
    };
    const Model zero = build(0.0), one = build(1.0);
    const test::Structure sz = test::assemble(zero), so = test::assemble(one);
    for (double v : sz.k.values) EXPECT_TRUE(std::isfinite(v));
    for (const ElementMatrices& em : sz.elements)
      for (double v : em.k_global) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(sz.k.col_ptr, so.k.col_ptr);
    EXPECT_EQ(sz.k.row_idx, so.k.row_idx);
    for (std::size_t i = 0; i < sz.k.nnz(); ++i)
      EXPECT_NEAR(sz.k.values[i], so.k.values[i], 1e-9 * std::fabs(so.k.values[i]));
  }
}

// ------------------------------------------------------------------ mass

// A rigid translation of a free structure carries its whole mass, u^T M u =
// sum of rho A L; a bar without density carries none; the dense view is the
// sparse matrix expanded.
TEST(Mass, RigidTranslationCarriesTotalMassAndDenseViewAgrees) {
  Builder b;
  const Id heavy = b.material(3e10, 0.2, 2500.0), light = b.material(2e11, 0.3);
  const Id sec = b.section(test::props(0.3, 1e-3, 2e-3, 3e-3));
  const Id n1 = b.node(0, 0, 0), n2 = b.node(3, 4, 0), n3 = b.node(3, 4, 6), n4 = b.node(8, 4, 6);
  b.bar(n1, n2, sec, heavy, 0.2);
  b.bar(n2, n3, sec, heavy);
  b.bar(n3, n4, sec, light);
  b.support(n4, {false, false, false, false, false, false}).rot_alpha = 0.7;
  const test::Structure s = test::assemble(b.m);
  const SparseMatrix m = assemble_mass(s.elements, s.map, s.transforms).value();
  expect_symmetric(m);
  const double total = 2500.0 * 0.3 * (5.0 + 6.0);
  for (int d = 0; d < 3; ++d) {
    std::vector<double> u(s.map.n_free, 0.0);
    for (std::size_t node = 0; node < 4; ++node) {
      // Global unit translation, expressed in the node's frame.
      double g[3] = {0, 0, 0};
      g[d] = 1.0;
      for (int c = 0; c < 3; ++c) {
        double v = g[c];
        if (s.transforms[node]) {
          const Mat6& t = *s.transforms[node];
          v = t[6 * 0 + c] * g[0] + t[6 * 1 + c] * g[1] + t[6 * 2 + c] * g[2];
        }
        u[*s.map.dofs[6 * node + c]] = v;
      }
    }
    const std::vector<double> mu = sparse_mul_vec(m, u);
    double e = 0;
    for (std::size_t i = 0; i < u.size(); ++i) e += u[i] * mu[i];
    EXPECT_NEAR(e, total, 1e-9 * total) << d;
  }
  const DenseMatrix dm = assemble_dense_mass(s.elements, s.map, s.transforms).value();
  const DenseMatrix ref = to_dense(m);
  EXPECT_EQ(dm.data, ref.data);
}

}  // namespace
}  // namespace tavo
