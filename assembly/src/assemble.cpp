#include "tavo/assembly/assemble.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>

#include "element_parts.hpp"
#include "tavo/assembly/own_axial.hpp"
#include "tavo/elements/interior.hpp"
#include "tavo/elements/interior_along.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/stages.hpp"
#include "tavo/solver/twice_precise.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo {

namespace detail {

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

}  // namespace detail

namespace {

using detail::emit;

template <class MatrixOf>
std::vector<std::vector<Triplet>> element_triplets(const std::vector<ElementMatrices>& els, const DofMap& map,
                                                   MatrixOf&& matrix_of) {
  // The last chunk is for extra triplets.
  return detail::element_chunks(els, map, 1, [&](std::size_t e, const auto& f, std::vector<Triplet>& out) {
    emit(matrix_of(els[e]), f, out);
  });
}

// K gathered by node blocks. Every entry of K couples the DOFs of two nodes
// a bar joins, or of one node with itself, so each node gathers the 6 x 6
// blocks its bars give to its columns, bar after bar, into dense blocks and
// writes its columns in one pass; nodes are done side by side, by fixed
// ranges. Each entry is the one the compression of the triplet list gives:
// present when some contribution is not an exact zero, the sum of its
// contributions in list order (the bars in order, then the extra
// triplets); rows ascend within a column. Millions of triplets are neither
// written nor sorted. Nothing when a bar joins a node to itself or an
// extra triplet couples two nodes: the triplet list serves those.
std::optional<SparseMatrix> assemble_by_node_blocks(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                                    std::span<const Triplet> extra) {
  const std::size_t nn = map.n_nodes, dpn = map.dofs_per_node;
  if (dpn != 6 || map.dofs.size() != 6 * nn) return std::nullopt;
  for (const ElementMatrices& em : elements)
    if (em.node_or == em.node_ex || em.node_or >= nn || em.node_ex >= nn) return std::nullopt;
  for (const Triplet& t : extra)
    if (t.value != 0.0 && t.row / 6 != t.col / 6) return std::nullopt;
  // The bars at each node, in bar order, and the side the node is on.
  std::vector<std::size_t> at_ptr(nn + 1, 0);
  for (const ElementMatrices& em : elements) {
    ++at_ptr[em.node_or + 1];
    ++at_ptr[em.node_ex + 1];
  }
  for (std::size_t v = 0; v < nn; ++v) at_ptr[v + 1] += at_ptr[v];
  std::vector<std::size_t> at(at_ptr.back());  // 2 e + side
  {
    std::vector<std::size_t> next(at_ptr.begin(), at_ptr.end() - 1);
    for (std::size_t e = 0; e < elements.size(); ++e) {
      at[next[elements[e].node_or]++] = 2 * e;
      at[next[elements[e].node_ex]++] = 2 * e + 1;
    }
  }
  // The extra triplets of each node, in list order.
  std::vector<std::size_t> extra_ptr(nn + 1, 0), extra_at;
  for (const Triplet& t : extra)
    if (t.value != 0.0 && t.row / 6 < nn) ++extra_ptr[t.row / 6 + 1];
  for (std::size_t v = 0; v < nn; ++v) extra_ptr[v + 1] += extra_ptr[v];
  extra_at.resize(extra_ptr.back());
  {
    std::vector<std::size_t> next(extra_ptr.begin(), extra_ptr.end() - 1);
    for (std::size_t q = 0; q < extra.size(); ++q)
      if (extra[q].value != 0.0 && extra[q].row / 6 < nn) extra_at[next[extra[q].row / 6]++] = q;
  }
  const auto free_of = [&](std::size_t full) -> std::ptrdiff_t {
    const auto& f = map.dofs[full];
    return f ? static_cast<std::ptrdiff_t>(*f) : -1;
  };

  // Fixed ranges of nodes, each written to its own lists, then laid end to end.
  constexpr std::size_t kNodes = 256;
  const std::size_t nranges = (nn + kNodes - 1) / kNodes;
  struct Range {
    std::vector<std::size_t> counts;  // entries of each column of its nodes
    std::vector<std::size_t> rows;
    std::vector<double> values;
  };
  std::vector<Range> ranges(nranges);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nranges, 1), [&](const tbb::blocked_range<std::size_t>& rr) {
      std::vector<std::size_t> nbr;
      std::vector<double> blocks;        // 36 per neighbour: (row comp, column comp)
      std::vector<unsigned char> stored;  // 36 per neighbour
      for (std::size_t r = rr.begin(); r != rr.end(); ++r) {
        poll_interrupt();  // the blocks of a large structure take a second: the caller may stop between ranges
        Range& out = ranges[r];
        for (std::size_t c = r * kNodes, c1 = std::min(nn, c + kNodes); c < c1; ++c) {
          // Neighbours: the node itself and the other end of each bar, ascending.
          nbr.assign(1, c);
          for (std::size_t q = at_ptr[c]; q < at_ptr[c + 1]; ++q) {
            const ElementMatrices& em = elements[at[q] / 2];
            nbr.push_back(at[q] % 2 ? em.node_or : em.node_ex);
          }
          std::sort(nbr.begin(), nbr.end());
          nbr.erase(std::unique(nbr.begin(), nbr.end()), nbr.end());
          blocks.assign(36 * nbr.size(), 0.0);
          stored.assign(36 * nbr.size(), 0);
          const auto slot = [&](std::size_t node) {
            return static_cast<std::size_t>(std::lower_bound(nbr.begin(), nbr.end(), node) - nbr.begin());
          };
          const std::size_t own = slot(c);
          const auto add = [&](std::size_t b, std::size_t i, std::size_t j, double v) {
            blocks[36 * b + 6 * i + j] += v;
            stored[36 * b + 6 * i + j] = 1;
          };
          for (std::size_t q = at_ptr[c]; q < at_ptr[c + 1]; ++q) {
            const ElementMatrices& em = elements[at[q] / 2];
            const std::size_t side = at[q] % 2, other = side ? em.node_or : em.node_ex;
            const std::size_t ob = slot(other);
            const Mat12& k = em.k_global;
            // Column j of the bar's side; rows of both sides, in the list's order.
            for (std::size_t i = 0; i < 12; ++i) {
              const std::size_t b = i / 6 == side ? own : ob, ri = i % 6;
              for (std::size_t j = 0; j < 6; ++j) {
                const double v = k[12 * i + 6 * side + j];
                if (!(v == 0.0)) add(b, ri, j, v);
              }
            }
          }
          for (std::size_t q = extra_ptr[c]; q < extra_ptr[c + 1]; ++q) {
            const Triplet& t = extra[extra_at[q]];
            add(own, t.row % 6, t.col % 6, t.value);
          }
          // The node's columns: each free DOF, its rows ascending.
          for (std::size_t j = 0; j < 6; ++j) {
            if (free_of(6 * c + j) < 0) continue;
            std::size_t count = 0;
            for (std::size_t b = 0; b < nbr.size(); ++b)
              for (std::size_t i = 0; i < 6; ++i) {
                if (!stored[36 * b + 6 * i + j]) continue;
                const std::ptrdiff_t row = free_of(6 * nbr[b] + i);
                if (row < 0) continue;
                out.rows.push_back(static_cast<std::size_t>(row));
                out.values.push_back(blocks[36 * b + 6 * i + j]);
                ++count;
              }
            out.counts.push_back(count);
          }
        }
      }
    });
  });
  poll_interrupt();  // the blocks of a large structure are gathered: the caller may stop before they are laid out
  SparseMatrix k;
  k.rows = k.cols = map.n_free;
  k.col_ptr.assign(1, 0);
  k.col_ptr.reserve(map.n_free + 1);
  std::vector<std::size_t> offset(nranges + 1, 0);
  for (std::size_t r = 0; r < nranges; ++r) {
    for (std::size_t cnt : ranges[r].counts) k.col_ptr.push_back(k.col_ptr.back() + cnt);
    offset[r + 1] = offset[r] + ranges[r].rows.size();
  }
  if (k.col_ptr.size() != map.n_free + 1) throw std::logic_error("assemble_stiffness: columns miscounted");
  k.row_idx.resize(offset[nranges]);
  k.values.resize(offset[nranges]);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nranges, 1), [&](const tbb::blocked_range<std::size_t>& rr) {
      for (std::size_t r = rr.begin(); r != rr.end(); ++r) {
        std::copy(ranges[r].rows.begin(), ranges[r].rows.end(), k.row_idx.begin() + offset[r]);
        std::copy(ranges[r].values.begin(), ranges[r].values.end(), k.values.begin() + offset[r]);
        Range().rows.swap(ranges[r].rows);
      }
    });
  });
  k.node_ptr = node_equation_runs(map);
  return k;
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
      // A spring of zero stiffness holds nothing: it is no reaction DOF, as a
      // zero term of a coupled spring is not (its "reaction" would read the
      // round-off of the node's equilibrium).
      for (std::size_t c = 0; c < 6; ++c)
        if (d->k[c] && !(*d->k[c] == 0.0)) out.push_back({base + c, base + c, *d->k[c]});
    } else if (const auto* f = std::get_if<SupportElasticFull>(&s.kind)) {
      const auto full = full_spring_matrix(*f);
      for (std::size_t r = 0; r < 6; ++r)
        for (std::size_t c = 0; c < 6; ++c)
          if (!(full[r][c] == 0.0)) out.push_back({base + r, base + c, full[r][c]});
    }
  }
  return out;
}

Result<SparseMatrix, AssemblyError> assemble_stiffness(const std::vector<ElementMatrices>& elements,
                                                       const DofMap& map, std::span<const Triplet> extra) {
  for (const Triplet& t : extra)
    if (t.value != 0.0 && (t.row >= map.dofs.size() || t.col >= map.dofs.size()))
      throw std::logic_error("assemble_stiffness: extra triplet beyond the DOF map");
  try {
    if (auto k = assemble_by_node_blocks(elements, map, extra)) return std::move(*k);
  } catch (const std::bad_alloc&) {
    return fail(sparse_build_failure(
        SparseBuildError{SparseBuildError::Kind::OutOfMemory, "out of memory while compressing the triplets"}));
  }
  auto chunks = element_triplets(elements, map, [](const ElementMatrices& em) -> const Mat12& {
    return em.k_global;
  });
  std::vector<Triplet>& tail = chunks.back();
  for (const Triplet& t : extra) {
    if (t.value == 0.0) continue;  // the DOF map's bounds checked above
    const auto r = map.dofs[t.row], c = map.dofs[t.col];
    if (r && c) tail.push_back({*r, *c, t.value});
  }
  return compress(map, chunks);
}

Vec12 released_diagonal(const ElementMatrices& em, const SupportTransforms& transforms) {
  Vec12 out{};
  if (em.condensed.empty()) return out;
  Mat12 taken{};
  for (const CondensedDof& c : em.condensed)
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 12; ++j) taken[12 * i + j] += c.column[i] * c.column[j] / std::fabs(c.pivot);
  const Mat12 g = rotate_element_to_supports(offset_stiffness_of(em, element_to_global(taken, em.frame)), transforms,
                                             em.node_or, em.node_ex);
  for (std::size_t i = 0; i < 12; ++i) out[i] = g[13 * i];
  return out;
}

std::vector<double> released_diagonal(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                      const SupportTransforms& transforms) {
  // The released bars are found, and their terms made, side by side by
  // fixed ranges of bars (a look at every bar of a large frame was a
  // millisecond on one thread); the terms are added in bar order after.
  constexpr std::size_t kBars = 1024;
  const std::size_t nranges = (elements.size() + kBars - 1) / kBars;
  std::vector<std::vector<std::pair<std::size_t, Vec12>>> released(nranges);
  auto find = [&](std::size_t r) {
    for (std::size_t e = r * kBars, e1 = std::min(elements.size(), e + kBars); e < e1; ++e)
      if (!elements[e].condensed.empty()) released[r].emplace_back(e, released_diagonal(elements[e], transforms));
  };
  in_ranges(nranges, 1, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) find(r);
  });
  std::vector<double> out(map.n_free, 0.0);
  for (const auto& range : released)
    for (const auto& [e, d] : range) {
      const ElementMatrices& em = elements[e];
      const auto eqs = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
      for (std::size_t i = 0; i < 12; ++i)
        if (eqs[i]) out[*eqs[i]] += d[i];
    }
  return out;
}

Result<FrameOperator, AssemblyError> frame_operator(const Model& m, const IdMaps& maps, const DofMap& map,
                                                    BedModel bed) {
  FrameOperator op;
  std::optional<StageTimer> stage(std::in_place, "element matrices");
  op.transforms = support_node_transforms(m, maps);
  TAVO_TRY(op.elements, element_matrices(m, maps, op.transforms, bed));
  stage.emplace("assembly");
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

BarGeometricForces operator-(const BarGeometricForces& f) {
  BarGeometricForces s;
  s.axial = -1.0 * f.axial;
  for (std::size_t k = 0; k < 4; ++k) s.arms[k] = -f.arms[k];
  if (f.along) s.along = std::make_shared<const AxialAlong>(-1.0 * *f.along);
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

namespace detail {

Mat12 plain_geometric_local(const ElementMatrices& em, const AxialForceField& axial) {
  const double len = em.frame.length;
  return element_geometric_stiffness(axial, len, shear_flexibility_ratio(em.e, em.g, em.iz, em.sy, len),
                                     shear_flexibility_ratio(em.e, em.g, em.iy, em.sz, len));
}

}  // namespace detail

using detail::plain_geometric_local;

Mat12 bar_geometric_local(const ElementMatrices& em, const AxialForceField& axial) {
  // With the bar's own kinematics: a released rotation follows the bar as
  // the elastic condensation prescribes (a pinned member then contributes the
  // chord term N/L, not the fixed-end one).
  Mat12 kg = plain_geometric_local(em, axial);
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

namespace detail {

Mat12 member_geometric_local(const ElementMatrices& em, const Mat12* member, const AxialForceField& axial) {
  if (!member) return bar_geometric_local(em, axial);
  Mat12 negated;
  for (std::size_t k = 0; k < 144; ++k) negated[k] = -(*member)[k];
  return negated;
}

Mat12 geometric_at_nodes(const ElementMatrices& em, const Mat12& local, const BarGeometricForces& forces,
                         const SupportTransforms& transforms) {
  return rotate_element_to_supports(bar_geometric_global(em, local, forces), transforms, em.node_or, em.node_ex);
}

}  // namespace detail

using detail::geometric_at_nodes;
using detail::member_geometric_local;
using detail::kChunk;

namespace detail {

void check_forces_per_bar(const std::vector<ElementMatrices>& elements, std::span<const BarGeometricForces> forces) {
  for (const ElementMatrices& em : elements)
    if (em.bar_index >= forces.size())
      throw std::logic_error("assemble_geometric_stiffness: fewer axial forces than bars");
}

Mat12 element_geometric(const ElementMatrices& em, const BarGeometricForces& x, const SupportTransforms& transforms,
                        const Mat12* member) {
  const BarGeometricForces f = -x;
  return geometric_at_nodes(em, member_geometric_local(em, member, f.axial), f, transforms);
}

}  // namespace detail

using detail::check_forces_per_bar;
using detail::element_geometric;

namespace {

// The terms of phi_e^T a phi_e at free DOFs (the equations of row and
// column and the coefficient), zeros left out; an exactly symmetric matrix
// gives each pair off the diagonal once, doubled (exactly).
struct FormTerm {
  std::size_t row, col;
  double coef;
};
void form_terms(const Mat12& a, const std::array<std::optional<std::size_t>, 12>& f, std::vector<FormTerm>& out) {
  out.clear();
  bool symmetric = true;
  for (int i = 0; i < 12 && symmetric; ++i)
    for (int j = 0; j < i; ++j)
      if (f[i] && f[j] && !(a[12 * i + j] == a[12 * j + i])) symmetric = false;
  for (int i = 0; i < 12; ++i) {
    if (!f[i]) continue;
    for (int j = symmetric ? i : 0; j < 12; ++j) {
      const double v = a[12 * i + j];
      if (!f[j] || v == 0.0) continue;
      out.push_back({*f[i], *f[j], symmetric && j != i ? 2.0 * v : v});
    }
  }
}
void add_form(TwicePreciseSum& s, const std::vector<FormTerm>& terms, const std::vector<double>& phi) {
  for (const FormTerm& t : terms) s.add_product(phi[t.row], t.coef, phi[t.col]);
}

}  // namespace

Result<SparseMatrix, AssemblyError> assemble_geometric_stiffness(const std::vector<ElementMatrices>& elements,
                                                                 const DofMap& map,
                                                                 std::span<const BarGeometricForces> forces,
                                                                 const SupportTransforms& transforms) {
  return assemble_geometric_stiffness(elements, map, forces, transforms, {});
}

Result<SparseMatrix, AssemblyError> assemble_geometric_stiffness(const std::vector<ElementMatrices>& elements,
                                                                 const DofMap& map,
                                                                 std::span<const BarGeometricForces> forces,
                                                                 const SupportTransforms& transforms,
                                                                 std::span<const Mat12* const> members) {
  check_forces_per_bar(elements, forces);
  auto chunks = element_triplets(elements, map, [&](const ElementMatrices& em) {
    return element_geometric(em, forces[em.bar_index], transforms,
                             em.bar_index < members.size() ? members[em.bar_index] : nullptr);
  });
  return compress(map, chunks);
}

std::vector<std::pair<double, double>> frame_mode_energies(const std::vector<ElementMatrices>& elements,
                                                           const DofMap& map, std::span<const Triplet> springs,
                                                           const SupportTransforms& transforms,
                                                           std::span<const BarGeometricForces> work,
                                                           std::span<const BarGeometricForces> softening,
                                                           const std::vector<std::vector<double>>& modes) {
  check_forces_per_bar(elements, work);
  if (!softening.empty()) check_forces_per_bar(elements, softening);
  const std::size_t n = elements.size(), m = modes.size();
  const std::size_t nchunks = (n + kChunk - 1) / kChunk;
  // Per chunk and mode: the energy, then the work.
  std::vector<TwicePreciseSum> part(nchunks * m * 2);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nchunks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t c = r.begin(); c != r.end(); ++c) {
        TwicePreciseSum* sums = part.data() + c * m * 2;
        std::vector<FormTerm> k_terms, g_terms;
        for (std::size_t e = c * kChunk; e < std::min(n, (c + 1) * kChunk); ++e) {
          const ElementMatrices& em = elements[e];
          const auto f = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
          form_terms(em.k_global, f, k_terms);
          if (!softening.empty()) {
            // K - KG(softening): its terms after the stiffness's, negated.
            form_terms(element_geometric(em, softening[em.bar_index], transforms), f, g_terms);
            for (FormTerm& t : g_terms) k_terms.push_back({t.row, t.col, -t.coef});
          }
          form_terms(element_geometric(em, work[em.bar_index], transforms), f, g_terms);
          for (std::size_t j = 0; j < m; ++j) {
            add_form(sums[2 * j], k_terms, modes[j]);
            add_form(sums[2 * j + 1], g_terms, modes[j]);
          }
        }
      }
    });
  });
  std::vector<std::pair<double, double>> out(m);
  for (std::size_t j = 0; j < m; ++j) {
    TwicePreciseSum energy, work;
    for (std::size_t c = 0; c < nchunks; ++c) {
      energy.add(part[(c * m + j) * 2]);
      work.add(part[(c * m + j) * 2 + 1]);
    }
    for (const Triplet& t : springs) {
      const auto r = map.dofs[t.row], col = map.dofs[t.col];
      if (r && col) energy.add_product(modes[j][*r], t.value, modes[j][*col]);
    }
    out[j] = {energy.value(), work.value()};
  }
  return out;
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

namespace detail {

namespace {

// rho I on the turn of the cubic, the slope of its deflection: the consistent
// rotary inertia of a slender plane (sign as add_consistent_mass_plane's).
void add_slope_rotary_plane(Mat12& m, const PlaneDofs& dofs, double ri, double length, double sign) {
  if (ri == 0.0) return;
  const int t1 = dofs[0], r1 = dofs[1], t2 = dofs[2], r2 = dofs[3];
  const double q = ri / (30.0 * length), l = length, s = sign;
  const auto add = [&](int i, int j, double v) {
    m[12 * i + j] += v * q;
    if (i != j) m[12 * j + i] += v * q;
  };
  add(t1, t1, 36.0);
  add(t2, t2, 36.0);
  add(t1, t2, -36.0);
  add(r1, r1, 4.0 * l * l);
  add(r2, r2, 4.0 * l * l);
  add(r1, r2, -l * l);
  add(t1, r1, 3.0 * l * s);
  add(t1, r2, 3.0 * l * s);
  add(t2, r1, -3.0 * l * s);
  add(t2, r2, -3.0 * l * s);
}

}  // namespace

Mat12 plain_mass_local(const ElementMatrices& em) {
  const double len = em.frame.length;
  const double phi_y = shear_flexibility_ratio(em.e, em.g, em.iz, em.sy, len);
  const double phi_z = shear_flexibility_ratio(em.e, em.g, em.iy, em.sz, len);
  if (!em.varying && phi_y == 0.0 && phi_z == 0.0) {
    // The section turns with the slope of the cubic it deflects on, not
    // linearly between its end rotations: the linear turn misses the chord's
    // rotation, and a chunky member cut fine would converge only as the
    // square of its bars' length.
    Mat12 m = element_mass_matrix(em.rho, em.sx, em.ipol > 0.0 ? em.ipol : em.iy + em.iz, 0.0, 0.0, len);
    add_slope_rotary_plane(m, kPlaneY, em.rho * em.iz, len, 1.0);
    add_slope_rotary_plane(m, kPlaneZ, em.rho * em.iy, len, -1.0);
    return m;
  }
  Mat12 plain = em.varying ? varying_section_mass(em.section_kind, em.rho, len)
                           : element_mass_matrix(em.rho, em.sx, em.ipol, em.iy, em.iz, len);
  if (!(em.rho != 0.0)) return plain;
  if (em.varying) {
    // A varying section stretches and twists on its own end field too (its
    // static one, not linear): the mass of that field, so that the members'
    // interior motion, which does no elastic work on it, condenses out of
    // the modes exactly as a constant section's does.
    const AlongBar along = along_bar(em, {true, true});
    plain = with_member_axis(plain, along, InteriorPart{{}, {}, along_end_mass(along)});
  }
  // A shear area or a varying section bends on its own end field: the mass
  // of that field, its deflection and its section's turn, in both planes.
  InteriorBar bar;
  bar.kind = &em.section_kind;
  bar.length = len;
  bar.e = em.e;
  bar.g = em.g;
  bar.rho = em.rho;
  bar.phi_y = phi_y;
  bar.phi_z = phi_z;
  bar.plane_y = em.iz > 0.0;
  bar.plane_z = em.iy > 0.0;
  return with_member_planes(plain, bar, interior_mass(bar));
}

Mat12 mass_at_nodes(const ElementMatrices& em, const Mat12& local, const SupportTransforms& transforms) {
  return rotate_element_to_supports(offset_stiffness_of(em, element_to_global(local, em.frame)), transforms,
                                    em.node_or, em.node_ex);
}

}  // namespace detail

using detail::mass_at_nodes;
using detail::plain_mass_local;

Mat12 bar_mass_local(const ElementMatrices& em) {
  // The same kinematics as the bar's stiffness and geometric stiffness: with
  // the plain bar's mass a hinge would still hand the node the inertia of
  // the bar's end turning with it, and a hinge drawn on one bar or the next
  // would vibrate differently.
  const Mat12 m = plain_mass_local(em);
  if (em.condensed.empty()) return m;
  return condense_matrix_kinematic(m, em.condensed);
}

Mat12 bar_mass_at_nodes(const ElementMatrices& em, const SupportTransforms& transforms) {
  return mass_at_nodes(em, bar_mass_local(em), transforms);
}

Result<SparseMatrix, AssemblyError> assemble_mass(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                                  const SupportTransforms& transforms) {
  auto chunks = element_triplets(elements, map, [&](const ElementMatrices& em) {
    return bar_mass_at_nodes(em, transforms);
  });
  return compress(map, chunks);
}

Result<DenseMatrix, AssemblyError> assemble_dense_mass(const std::vector<ElementMatrices>& elements,
                                                       const DofMap& map, const SupportTransforms& transforms) {
  TAVO_TRY(SparseMatrix m, assemble_mass(elements, map, transforms));
  return to_dense(m);
}

}  // namespace tavo
