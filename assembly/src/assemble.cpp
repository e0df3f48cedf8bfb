#include "tavo/assembly/assemble.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <stdexcept>

#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace {

// Elements are gathered in fixed chunks, independent of the thread count, so
// that joining the chunk lists in order gives the bar-order triplet list. A
// chunk is the unit of work of one task: larger than the minimum chunk of
// every matrix assembled here (mass 32, triplets 1).
constexpr std::size_t kChunk = 128;

// Emits the non-zero entries (NaN included) of one element matrix at free DOFs.
void emit(const Mat12& k, const std::array<std::optional<std::size_t>, 12>& f, std::vector<Triplet>& out) {
  for (int i = 0; i < 12; ++i) {
    if (!f[i]) continue;
    for (int j = 0; j < 12; ++j) {
      if (!f[j]) continue;
      const double v = k[12 * i + j];
      if (!(v == 0.0)) out.push_back({*f[i], *f[j], v});
    }
  }
}

template <class MatrixOf>
std::vector<std::vector<Triplet>> element_triplets(const std::vector<ElementMatrices>& els, const DofMap& map,
                                                   MatrixOf&& matrix_of) {
  const std::size_t n = els.size();
  const std::size_t nchunks = (n + kChunk - 1) / kChunk;
  std::vector<std::vector<Triplet>> chunks(nchunks + 1);  // the last one is for extra triplets
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nchunks, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t c = r.begin(); c != r.end(); ++c) {
                          std::vector<Triplet>& out = chunks[c];
                          const std::size_t lo = c * kChunk, hi = std::min(n, lo + kChunk);
                          for (std::size_t e = lo; e < hi; ++e) {
                            const ElementMatrices& em = els[e];
                            const auto f = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
                            emit(matrix_of(em), f, out);
                          }
                        }
                      });
  });
  return chunks;
}

Result<SparseMatrix, AssemblyError> compress(const DofMap& map, const std::vector<std::vector<Triplet>>& chunks) {
  poll_interrupt();  // the triplets of a large structure are gathered: the caller may stop before the sort
  auto a = build_csc(map.n_free, map.n_free, std::span<const std::vector<Triplet>>(chunks));
  if (!a.ok()) return fail(sparse_build_failure(std::move(a).error()));
  SparseMatrix k = std::move(a).value();
  // The equations of each node with a free DOF, for the node-graph ordering.
  k.node_ptr = node_equation_runs(map);
  return k;
}

}  // namespace

Result<std::vector<Triplet>, AssemblyError> support_spring_triplets(const Model& m, const IdMaps& maps) {
  std::vector<Triplet> out;
  for (const Support& s : m.supports) {
    if (std::holds_alternative<SupportRigid>(s.kind) || std::holds_alternative<SupportUnilateral>(s.kind)) continue;
    const auto pos = maps.nodes.find(s.node);
    if (!pos) return fail(assembly_error::BadReference{"support node " + std::to_string(s.node)});
    const std::size_t base = 6 * *pos;
    if (const auto* d = std::get_if<SupportElasticDiag>(&s.kind)) {
      for (std::size_t c = 0; c < 6; ++c)
        if (d->k[c]) out.push_back({base + c, base + c, *d->k[c]});
    } else if (const auto* f = std::get_if<SupportElasticFull>(&s.kind)) {
      double full[6][6];
      std::size_t q = 0;
      for (int c = 0; c < 6; ++c)
        for (int r = c; r < 6; ++r) {
          full[r][c] = full[c][r] = f->k[q++];
        }
      for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < 6; ++c)
          if (!(full[r][c] == 0.0)) out.push_back({base + r, base + c, full[r][c]});
    }
  }
  return out;
}

Result<SparseMatrix, AssemblyError> assemble_stiffness(const std::vector<ElementMatrices>& elements,
                                                       const DofMap& map, std::span<const Triplet> extra) {
  auto chunks = element_triplets(elements, map, [](const ElementMatrices& em) -> const Mat12& {
    return em.k_global;
  });
  std::vector<Triplet>& tail = chunks.back();
  for (const Triplet& t : extra) {
    if (t.value == 0.0) continue;
    if (t.row >= map.dofs.size() || t.col >= map.dofs.size())
      throw std::logic_error("assemble_stiffness: extra triplet beyond the DOF map");
    const auto r = map.dofs[t.row], c = map.dofs[t.col];
    if (r && c) tail.push_back({*r, *c, t.value});
  }
  return compress(map, chunks);
}

Result<FrameOperator, AssemblyError> frame_operator(const Model& m, const IdMaps& maps, const DofMap& map) {
  FrameOperator op;
  op.transforms = support_node_transforms(m, maps);
  TAVO_TRY(op.elements, element_matrices(m, maps, op.transforms));
  TAVO_TRY(op.springs, support_spring_triplets(m, maps));
  TAVO_TRY(op.k, assemble_stiffness(op.elements, map, op.springs));
  return op;
}

BarGeometricForces uniform_tension(const ElementMatrices& em, double n) {
  BarGeometricForces f;
  f.axial.n = n;
  Vec12 ends{};
  ends[0] = -n;
  ends[6] = n;
  f.arms = arm_works(em, ends);
  return f;
}

BarGeometricForces operator+(const BarGeometricForces& a, const BarGeometricForces& b) {
  BarGeometricForces s;
  s.axial = a.axial + b.axial;
  for (std::size_t k = 0; k < 4; ++k) s.arms[k] = a.arms[k] + b.arms[k];
  return s;
}

BarGeometricForces operator-(const BarGeometricForces& f) {
  BarGeometricForces s;
  s.axial = -1.0 * f.axial;
  for (std::size_t k = 0; k < 4; ++k) s.arms[k] = -f.arms[k];
  return s;
}

bool is_zero(const BarGeometricForces& f) {
  return is_zero(f.axial) && std::all_of(f.arms.begin(), f.arms.end(), [](double w) { return w == 0.0; });
}

ArmWorks arm_works(const ElementMatrices& em, const Vec12& f) {
  ArmWorks w{};
  if (!em.offset_transform) return w;
  const Vec3* arms[2] = {&em.offset_transform->e_or, &em.offset_transform->e_ex};
  const auto dot = [](const Vec3& e, const Vec3& x) { return e.x * x.x + e.y * x.y + e.z * x.z; };
  for (int s = 0; s < 2; ++s) {
    const Vec3& e = *arms[s];
    const double* fs = f.data() + 6 * s;
    // The arm in the member's axes: along it, then across it.
    w[2 * s] = fs[0] * dot(e, em.frame.x_axis);
    w[2 * s + 1] = fs[1] * dot(e, em.frame.y_axis) + fs[2] * dot(e, em.frame.z_axis);
  }
  return w;
}

Mat12 bar_geometric_local(const ElementMatrices& em, const AxialForceField& axial) {
  // With the bar's own kinematics: a released rotation follows the bar as
  // the elastic condensation prescribes (a pinned member then contributes the
  // chord term N/L, not the fixed-end one).
  const double len = em.frame.length;
  Mat12 kg = element_geometric_stiffness(axial, len, shear_flexibility_ratio(em.e, em.g, em.iz, em.sy, len),
                                         shear_flexibility_ratio(em.e, em.g, em.iy, em.sz, len));
  if (!em.condensed.empty()) kg = condense_matrix_kinematic(kg, em.condensed);
  return kg;
}

Mat12 bar_geometric_global(const ElementMatrices& em, const BarGeometricForces& forces) {
  return bar_geometric_global(em, bar_geometric_local(em, forces.axial), forces);
}

Mat12 bar_geometric_global(const ElementMatrices& em, const Mat12& local, const BarGeometricForces& forces) {
  Mat12 kg = offset_stiffness_of(em, element_to_global(local, em.frame));
  if (em.offset_transform) add_offset_arm_geometric(kg, *em.offset_transform, em.frame.x_axis, forces.arms);
  return kg;
}

Result<SparseMatrix, AssemblyError> assemble_geometric_stiffness(const std::vector<ElementMatrices>& elements,
                                                                 const DofMap& map,
                                                                 std::span<const BarGeometricForces> forces,
                                                                 const SupportTransforms& transforms) {
  for (const ElementMatrices& em : elements)
    if (em.bar_index >= forces.size())
      throw std::logic_error("assemble_geometric_stiffness: fewer axial forces than bars");
  auto chunks = element_triplets(elements, map, [&](const ElementMatrices& em) {
    const Mat12 kg = bar_geometric_global(em, -forces[em.bar_index]);
    return rotate_element_to_supports(kg, transforms, em.node_or, em.node_ex);
  });
  return compress(map, chunks);
}

Result<SparseMatrix, AssemblyError> element_block_pattern(const std::vector<ElementMatrices>& elements,
                                                          const DofMap& map) {
  std::vector<std::vector<Triplet>> list(1);
  std::vector<Triplet>& out = list.front();
  out.reserve(144 * elements.size());
  for (const ElementMatrices& em : elements) {
    const auto f = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
    for (const auto& r : f)
      if (r)
        for (const auto& c : f)
          if (c) out.push_back({*r, *c, 0.0});
  }
  return compress(map, list);
}

Mat12 bar_mass_local(const ElementMatrices& em) {
  // The same kinematics as the bar's stiffness and geometric stiffness: with
  // the plain bar's mass a hinge would still hand the node the inertia of
  // the bar's end turning with it, and a hinge drawn on one bar or the next
  // would vibrate differently.
  // A varying section carries the mass of its own area and inertias along
  // the bar: its mid-span section's would miss a fifth of the mass of a
  // two-fold parabolic haunch, all of it where the haunch is deep.
  const Mat12 m = em.varying ? varying_section_mass(em.section_kind, em.rho, em.frame.length)
                             : element_mass_matrix(em.rho, em.sx, em.ipol, em.iy, em.iz, em.frame.length);
  if (em.condensed.empty()) return m;
  return condense_matrix_kinematic(m, em.condensed);
}

Result<SparseMatrix, AssemblyError> assemble_mass(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                                  const SupportTransforms& transforms) {
  auto chunks = element_triplets(elements, map, [&](const ElementMatrices& em) {
    // The mass of the flexible member, which sits at the offset ends: the
    // arms carry it to the nodes as they carry its stiffness, so an
    // eccentric deck's mass turns with its node line.
    const Mat12 g = offset_stiffness_of(em, element_to_global(bar_mass_local(em), em.frame));
    return rotate_element_to_supports(g, transforms, em.node_or, em.node_ex);
  });
  return compress(map, chunks);
}

Result<DenseMatrix, AssemblyError> assemble_dense_mass(const std::vector<ElementMatrices>& elements,
                                                       const DofMap& map, const SupportTransforms& transforms) {
  TAVO_TRY(SparseMatrix m, assemble_mass(elements, map, transforms));
  return to_dense(m);
}

}  // namespace tavo
