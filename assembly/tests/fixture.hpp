/*
 * Tests fill a Builder's model, pass it to assemble to get a Structure, then pass that with a
 * LoadCase to solve. Vectors in full layout hold six entries per node, at 6 * position +
 * component, whether or not a DOF has an equation; the map's dofs table leads from there to the
 * equations of K. Solving happens in support frames, and the results compared between nodes are
 * turned to global axes afterwards. The Structure points at the model it came from, so that model
 * has to stay alive and unchanged while the Structure is in use.
 */
#pragma once
// Small model builders and a plain linear static solve for the assembly
// tests: number, assemble, factor, solve, and read back displacements and
// the nodal forces that every element exerts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/solver/factor.hpp"

namespace tavo::test {

// Maps each id to its position in the model's vector, so the maps hold only for the model as it
// stands: build them after the last element is added.
inline IdMaps maps_of(const Model& m) {
  IdMaps maps;
  for (std::size_t i = 0; i < m.nodes.size(); ++i) maps.nodes.insert(m.nodes[i].id, i);
  for (std::size_t i = 0; i < m.sections.size(); ++i) maps.sections.insert(m.sections[i].id, i);
  for (std::size_t i = 0; i < m.materials.size(); ++i) maps.materials.insert(m.materials[i].id, i);
  for (std::size_t i = 0; i < m.bars.size(); ++i) maps.bars.insert(m.bars[i].id, i);
  for (std::size_t i = 0; i < m.cables.size(); ++i) maps.cables.insert(m.cables[i].id, i);
  return maps;
}

inline Props props(double sx, double ix, double iy, double iz, std::optional<double> sy = {},
                   std::optional<double> sz = {}) {
  Props p;
  p.sx = sx;
  p.ix = ix;
  p.iy = iy;
  p.iz = iz;
  p.sy = sy;
  p.sz = sz;
  return p;
}

struct Builder {
  Model m;
  // Ids start at 1 while positions start at 0, so the first node has id 1 and position 0.
  Id next_node = 1, next_bar = 1;

  explicit Builder(ModelOption o = ModelOption::Spatiale) { m.option = o; }

  Id material(double e, double nu, std::optional<double> rho = {}, std::optional<double> alpha = {}) {
    Material mat;
    mat.id = static_cast<Id>(m.materials.size() + 1);
    mat.e = e;
    mat.nu = nu;
    mat.rho = rho;
    mat.alpha_temp = alpha;
    m.materials.push_back(mat);
    return mat.id;
  }
  Id section(SectionKind kind) {
    Section s;
    s.id = static_cast<Id>(m.sections.size() + 1);
    s.kind = std::move(kind);
    m.sections.push_back(s);
    return s.id;
  }
  Id section(const Props& p) { return section(SectionConstant{p}); }
  Id node(double x, double y, double z) {
    m.nodes.push_back({next_node, {x, y, z}});
    return next_node++;
  }
  // The reference points into the model's vector and may dangle once another bar is added; set
  // releases, offsets or soil before the next call.
  Bar& bar(Id n1, Id n2, Id sec, Id mat, double beta = 0.0) {
    Bar b;
    b.id = next_bar++;
    b.n1 = n1;
    b.n2 = n2;
    b.section = sec;
    b.material = mat;
    b.beta = beta;
    m.bars.push_back(b);
    return m.bars.back();
  }
  // As with bar, the reference is good only until the next support is added. The flags run through
  // three translations, then three rotations.
  Support& support(Id node, std::array<bool, 6> blocked, SupportKind kind = SupportRigid{}) {
    Support s;
    s.node = node;
    s.blocked = blocked;
    s.kind = kind;
    m.supports.push_back(s);
    return m.supports.back();
  }
  Support& fix(Id node) { return support(node, {true, true, true, true, true, true}); }
  Support& pin(Id node) { return support(node, {true, true, true, false, false, false}); }
};

// One assembled and factored structure.
struct Structure {
  const Model* model = nullptr;
  IdMaps maps;
  DofMap map;
  SupportTransforms transforms;
  std::vector<ElementMatrices> elements;
  std::vector<Triplet> springs;
  SparseMatrix k;
};

inline Structure assemble(const Model& m) {
  Structure s;
  s.model = &m;
  s.maps = maps_of(m);
  auto map = number_dofs(m, s.maps);
  EXPECT_TRUE(map.ok()) << (map.ok() ? "" : to_string(map.error()));
  s.map = std::move(map).value();
  s.transforms = support_node_transforms(m, s.maps);
  auto els = element_matrices(m, s.maps, s.transforms);
  EXPECT_TRUE(els.ok()) << (els.ok() ? "" : to_string(els.error()));
  s.elements = std::move(els).value();
  // Rows and columns here are full-layout indices, not equations. They are kept beside K because
  // solve needs the couplings to DOFs that have no equation.
  s.springs = support_spring_triplets(m, s.maps).value();
  auto k = assemble_stiffness(s.elements, s.map, s.springs);
  EXPECT_TRUE(k.ok());
  s.k = std::move(k).value();
  return s;
}

struct Solution {
  LoadVector loads;
  std::vector<double> u;          // full layout, support frames where there are any
  std::vector<double> u_global;   // full layout, global axes
  std::vector<double> reactions;  // full layout, global axes: internal forces minus applied loads
};

// Plain solve with the spring fold of prescribed displacements, then the
// element end forces gathered at the nodes to give the reactions.
inline Solution solve(const Structure& s, const LoadCase& lc) {
  Solution out;
  auto lv = assemble_load_vector(lc, s.maps, s.elements, s.map, s.transforms);
  EXPECT_TRUE(lv.ok()) << (lv.ok() ? "" : to_string(lv.error()));
  out.loads = std::move(lv).value();
  std::vector<double> rhs = out.loads.rhs;
  // The load vector is assembled without the springs, so their coupling to prescribed DOFs is
  // moved to the right-hand side here. A term of 2e5 in a free row, against a prescribed 0.01,
  // takes 2000 off that row.
  for (const Triplet& t : s.springs) {
    const auto r = s.map.dofs[t.row];
    if (!r) continue;
    for (const auto& [dof, v] : out.loads.prescribed)
      if (dof == t.col) {
        rhs[*r] -= t.value * v;
        break;
      }
  }
  auto f = factor_llt(s.k);
  EXPECT_TRUE(f.ok()) << (f.ok() ? "" : to_string(f.error()));
  DenseMatrix b = DenseMatrix::zeros(rhs.size(), 1);
  for (std::size_t i = 0; i < rhs.size(); ++i) b(i, 0) = rhs[i];
  solve_llt_in_place(*f, b);
  const std::size_t nfull = 6 * s.map.n_nodes;
  out.u.assign(nfull, 0.0);
  for (std::size_t n = 0; n < nfull; ++n)
    if (const auto fi = s.map.dofs[n]) out.u[n] = b(*fi, 0);
  // Prescribed DOFs take their values after the solution is spread out; any other DOF without an
  // equation stays at zero.
  for (const auto& [dof, v] : out.loads.prescribed) out.u[dof] = v;
  auto to_global = [&](const std::vector<double>& v) {
    std::vector<double> g = v;
    for (std::size_t node = 0; node < s.map.n_nodes; ++node) {
      if (!s.transforms[node]) continue;
      const Mat6& t = *s.transforms[node];
      for (std::size_t i = 0; i < 6; ++i) {
        // Sums read v and write g, so a component already turned never feeds the next one. Nodes
        // without a frame keep their copied values.
        double acc = 0;
        for (std::size_t j = 0; j < 6; ++j) acc += t[6 * i + j] * v[6 * node + j];
        g[6 * node + i] = acc;
      }
    }
    return g;
  };
  out.u_global = to_global(out.u);
  // Internal nodal forces (support frames): element stiffness forces plus
  // springs, minus the applied loads in the same frames.
  std::vector<double> internal(nfull, 0.0);
  // Every row is summed, including those of held DOFs that K leaves out; it is there that the
  // reactions show up.
  for (const ElementMatrices& em : s.elements) {
    const auto g = bar_global_dofs(em.node_or, em.node_ex);
    for (std::size_t i = 0; i < 12; ++i)
      for (std::size_t j = 0; j < 12; ++j) internal[g[i]] += em.k_global[12 * i + j] * out.u[g[j]];
  }
  // Spring forces count as internal, so a free DOF resting on a spring balances to about zero
  // instead of showing the spring's force.
  for (const Triplet& t : s.springs) internal[t.row] += t.value * out.u[t.col];
  const std::vector<double> ig = to_global(internal);
  out.reactions.assign(nfull, 0.0);
  for (std::size_t n = 0; n < nfull; ++n) out.reactions[n] = ig[n] - out.loads.full[n];
  return out;
}

// Takes a node id, which must be in the model, and a component from 0 to 5. For a node at position
// 2, component 1 reads entry 13.
inline double comp(const std::vector<double>& v, const Structure& s, Id node, int c) {
  return v[6 * *s.maps.nodes.find(node) + static_cast<std::size_t>(c)];
}

}  // namespace tavo::test
