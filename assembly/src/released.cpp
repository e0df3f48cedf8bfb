#include "tavo/assembly/released.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "element_parts.hpp"
#include "tavo/assembly/own_axial.hpp"
#include "tavo/elements/interior.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/twice_precise.hpp"

namespace tavo {

using detail::emit;
using detail::geometric_at_nodes;
using detail::mass_at_nodes;
using detail::member_geometric_local;
using detail::plain_geometric_local;
using detail::plain_mass_local;

namespace {

// The plane of a condensed release: plane y's end rotations are rz.
bool in_plane_y(const CondensedDof& c) { return c.dof == kPlaneY[1] || c.dof == kPlaneY[3]; }

// The bar as its interior modes see it: modes in each plane taken with a
// condensed release, and in each plane bent.
InteriorBar interior_bar(const ElementMatrices& em, BarPlanes planes, BarPlanes bent = {false, false},
                         BarKept kept = {0, 0}) {
  InteriorBar b;
  b.kind = &em.section_kind;
  b.length = em.frame.length;
  b.e = em.e;
  b.g = em.g;
  b.rho = em.rho;
  b.phi_y = shear_flexibility_ratio(em.e, em.g, em.iz, em.sy, b.length);
  b.phi_z = shear_flexibility_ratio(em.e, em.g, em.iy, em.sz, b.length);
  for (const CondensedDof& c : em.condensed) {
    if (in_plane_y(c)) b.plane_y = b.plane_y || planes[0];
    else b.plane_z = b.plane_z || planes[1];
  }
  b.plane_y = b.plane_y || bent[0];
  b.plane_z = b.plane_z || bent[1];
  for (std::size_t p = 0; p < 2; ++p) b.kept[p] = bent[p] ? kept[p] : 0;
  b.bed = em.soil;
  return b;
}

// The law of a released bar's axial force where it has one.
std::optional<AxialLaw> law_of(const BarGeometricForces& f) {
  if (!f.along) return std::nullopt;
  std::shared_ptr<const AxialAlong> along = f.along;
  AxialLaw law;
  law.breaks.assign(along->ends.begin(), along->ends.end() - 1);
  law.at = [along](double xi) { return along->at(xi); };
  return law;
}

// The condensed records whose released rotations are unknowns: those in the
// planes taken, in record order.
std::vector<std::size_t> taken_records(const ElementMatrices& em, BarPlanes planes) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < em.condensed.size(); ++k)
    if (planes[in_plane_y(em.condensed[k]) ? 0 : 1]) out.push_back(k);
  return out;
}

// A coupling over every released rotation of the bar (m of them) and the
// interior modes, kept on the records taken and the modes (those of the
// planes taken). The two planes bend apart: one plane's unknowns leave the
// other to whatever solves it.
ReleasedCoupling restricted(ReleasedCoupling c, std::size_t m, const std::vector<std::size_t>& records) {
  if (records.size() == m) return c;
  const std::size_t n = c.columns.size();
  std::vector<std::size_t> kept = records;
  for (std::size_t j = m; j < n; ++j) kept.push_back(j);
  ReleasedCoupling out{std::vector<Vec12>(kept.size()), std::vector<double>(kept.size() * kept.size(), 0.0)};
  for (std::size_t k = 0; k < kept.size(); ++k) {
    out.columns[k] = c.columns[kept[k]];
    for (std::size_t l = 0; l < kept.size(); ++l) out.own[k * kept.size() + l] = c.own[kept[k] * n + kept[l]];
  }
  return out;
}

// A bar's unknowns of its motions along its axis, after its others: they
// couple to its end DOFs on the axis alone (a release turns the bar's ends
// about axes across it), to none of its other unknowns.
void append_along(ReleasedCoupling& c, const ElementMatrices& em, const InteriorPart& part) {
  const std::size_t n0 = c.columns.size(), na = part.cross.size(), n = n0 + na;
  if (na == 0) return;
  std::vector<double> own(n * n, 0.0);
  for (std::size_t k = 0; k < n0; ++k)
    for (std::size_t l = 0; l < n0; ++l) own[k * n + l] = c.own[k * n0 + l];
  for (std::size_t j = 0; j < na; ++j) {
    c.columns.push_back(em.condensed.empty() ? part.cross[j] : condense_release_forces(em.condensed, part.cross[j]));
    for (std::size_t l = 0; l < na; ++l) own[(n0 + j) * n + n0 + l] = part.own[j * na + l];
  }
  c.own = std::move(own);
}

// How many of a bar's unknowns bend it (its released rotations and its
// bending modes): those before its motions along its axis.
std::size_t bending_unknowns(const ElementMatrices& em, std::size_t e, const ReleasedUnknowns& x) {
  return x.first[e + 1] - x.first[e] - along_bar(em, x.stretches(e)).count();
}

// One bar's matrix over its node DOFs and its unknowns: the node block as the
// plain assembly scatters it, each unknown's coupling column at the node DOFs
// (support frames) and the unknowns' own block.
struct ReleasedBlocks {
  Mat12 nodes{};
  ReleasedCoupling unknowns;
};

ReleasedBlocks at_nodes(const ElementMatrices& em, const Mat12& nodes, ReleasedCoupling local,
                        const SupportTransforms& transforms) {
  for (Vec12& c : local.columns) c = coupling_at_nodes(em, c, transforms);
  return {nodes, std::move(local)};
}

// The triplets of one bar's unknowns: their coupling columns at its free
// node DOFs (both triangles) and their own block.
void emit_unknowns(const ReleasedCoupling& u, const std::array<std::optional<std::size_t>, 12>& f, std::size_t first,
                   std::vector<Triplet>& out) {
  const std::size_t n = u.columns.size();
  for (std::size_t k = 0; k < n; ++k) {
    for (int i = 0; i < 12; ++i) {
      const double v = u.columns[k][i];
      if (!f[i] || v == 0.0) continue;
      out.push_back({*f[i], first + k, v});
      out.push_back({first + k, *f[i], v});
    }
    for (std::size_t l = 0; l < n; ++l)
      if (!(u.own[k * n + l] == 0.0)) out.push_back({first + k, first + l, u.own[k * n + l]});
  }
}

// The first equation of each node, then each released bar's first unknown,
// then the size: a bar's unknowns are one vertex of the ordering's graph.
std::vector<std::size_t> released_runs(const DofMap& map, const ReleasedUnknowns& x) {
  std::vector<std::size_t> runs = node_equation_runs(map);
  runs.pop_back();
  for (std::size_t e = 0; e + 1 < x.first.size(); ++e)
    if (x.first[e + 1] > x.first[e]) runs.push_back(x.first[e]);
  runs.push_back(x.size());
  return runs;
}

Result<SparseMatrix, AssemblyError> compress_released(const DofMap& map, const ReleasedUnknowns& x,
                                                      const std::vector<std::vector<Triplet>>& chunks) {
  poll_interrupt();
  auto a = build_csc(x.size(), x.size(), std::span<const std::vector<Triplet>>(chunks));
  if (!a.ok()) return fail(sparse_build_failure(std::move(a).error()));
  SparseMatrix k = std::move(a).value();
  k.node_ptr = released_runs(map, x);
  return k;
}

// One bar's matrix in its local axes, before its arms and support frames:
// over its end DOFs (none where it adds nothing there) and its unknowns.
struct LocalBlocks {
  std::optional<Mat12> ends;
  ReleasedCoupling unknowns;
};

// What a bar with unknowns adds to K: its unknowns' stiffness and, at its
// ends, the bed on the member's own end field beyond the cubic's that K
// holds (none without a bed).
LocalBlocks local_stiffness_blocks(const ElementMatrices& em, std::size_t e, const ReleasedUnknowns& x) {
  const BarPlanes planes = x.of(e);
  const InteriorPart modes = interior_stiffness(interior_bar(em, planes, x.bends(e), x.keeps(e)));
  ReleasedCoupling local =
      restricted(released_stiffness_coupling(em.condensed, modes), em.condensed.size(), taken_records(em, planes));
  std::optional<Mat12> ends = modes.ends;
  if (const AlongBar along = along_bar(em, x.stretches(e)); along.count() > 0) {
    const InteriorPart axis = along_stiffness(along);
    append_along(local, em, axis);
    if (axis.ends) {
      if (!ends) ends = Mat12{};
      for (std::size_t k = 0; k < 144; ++k) (*ends)[k] += (*axis.ends)[k];
    }
  }
  if (ends) ends = condense_matrix_kinematic(*ends, em.condensed);
  return {ends, std::move(local)};
}

// The same at its nodes (a plain matrix of the bar there, as its mass is).
ReleasedBlocks stiffness_blocks(const ElementMatrices& em, std::size_t e, const SupportTransforms& transforms,
                                const ReleasedUnknowns& x) {
  LocalBlocks b = local_stiffness_blocks(em, e, x);
  const Mat12 nodes = b.ends ? mass_at_nodes(em, *b.ends, transforms) : Mat12{};
  return at_nodes(em, nodes, std::move(b.unknowns), transforms);
}

// A bar's consistent mass in its local axes over its ends and its unknowns:
// its member's field with the interior modes the unknowns x take.
LocalBlocks local_mass_blocks(const ElementMatrices& em, std::size_t e, const ReleasedUnknowns& x) {
  if (em.condensed.empty() && x.first[e + 1] == x.first[e]) return {bar_mass_local(em), {}};
  const AlongBar along = along_bar(em, x.stretches(e));
  const InteriorPart axis = along.count() > 0 ? along_mass(along) : InteriorPart{};
  const Mat12 on_axis = with_member_axis(plain_mass_local(em), along, axis);
  if (em.condensed.empty() && bending_unknowns(em, e, x) == 0) {
    ReleasedCoupling own;
    append_along(own, em, axis);
    return {on_axis, std::move(own)};
  }
  const BarPlanes planes = x.of(e);
  const InteriorBar bar = interior_bar(em, planes, x.bends(e), x.keeps(e));
  const InteriorPart modes = interior_mass(bar);
  const Mat12 plain = with_member_planes(on_axis, bar, modes);
  ReleasedCoupling own =
      restricted(released_coupling(plain, em.condensed, modes), em.condensed.size(), taken_records(em, planes));
  append_along(own, em, axis);
  return {condense_matrix_kinematic(plain, em.condensed), std::move(own)};
}

// A bar's geometric stiffness over its nodes and its unknowns, the bar's
// forces as the caller has them (turned to tension positive here).
ReleasedBlocks geometric_blocks(const ElementMatrices& em, std::size_t e, const BarGeometricForces& forces,
                                const SupportTransforms& transforms, const ReleasedUnknowns& x, const Mat12* member) {
  const BarGeometricForces f = -forces;
  // The motions along the axis have no geometric stiffness.
  if (bending_unknowns(em, e, x) == 0)
    return ReleasedBlocks{detail::element_geometric(em, forces, transforms, member), {}};
  // A bar with unknowns: its matrix over the member's field, built once,
  // gives both its condensed node block and its unknowns' coupling.
  const BarPlanes planes = x.of(e);
  const InteriorBar bar = interior_bar(em, planes, x.bends(e), x.keeps(e));
  const std::optional<AxialLaw> law = law_of(f);
  const InteriorPart modes = interior_geometric(bar, f.axial, law ? &*law : nullptr);
  const Mat12 plain = with_member_planes(plain_geometric_local(em, f.axial), bar, modes);
  const Mat12 local =
      member ? member_geometric_local(em, member, f.axial) : condense_matrix_kinematic(plain, em.condensed);
  const ReleasedCoupling own = released_coupling(plain, em.condensed, modes);
  return at_nodes(em, geometric_at_nodes(em, local, f, transforms),
                  restricted(own, em.condensed.size(), taken_records(em, planes)), transforms);
}

// phi^T a phi of one bar's blocks over its free node DOFs f and its
// unknowns from `first`, each product added in twice the precision, for G
// modes at once: each mode's sum takes the same terms in the same order as
// alone, and the modes' independent sums keep the pipeline full.
template <std::size_t G>
void add_bar_forms(std::array<TwicePreciseSum, G>& s, const ReleasedBlocks& b,
                   const std::array<std::optional<std::size_t>, 12>& f, std::size_t first, double sign,
                   const std::array<const double*, G>& phi) {
  const auto each = [&](std::size_t r, double coef, std::size_t c) {
    for (std::size_t g = 0; g < G; ++g) s[g].add_product(phi[g][r], coef, phi[g][c]);
  };
  for (int i = 0; i < 12; ++i) {
    if (!f[i]) continue;
    for (int j = 0; j < 12; ++j)
      if (f[j] && b.nodes[12 * i + j] != 0.0) each(*f[i], sign * b.nodes[12 * i + j], *f[j]);
  }
  const std::size_t n = b.unknowns.columns.size();
  for (std::size_t k = 0; k < n; ++k) {
    for (int i = 0; i < 12; ++i)
      if (f[i] && b.unknowns.columns[k][i] != 0.0) each(*f[i], 2.0 * sign * b.unknowns.columns[k][i], first + k);
    for (std::size_t l = 0; l < n; ++l)
      if (b.unknowns.own[k * n + l] != 0.0) each(first + k, sign * b.unknowns.own[k * n + l], first + l);
  }
}

template <class BlocksOf>
Result<SparseMatrix, AssemblyError> assemble_released(const std::vector<ElementMatrices>& els, const DofMap& map,
                                                      const ReleasedUnknowns& x, BlocksOf&& blocks_of) {
  const auto chunks =
      detail::element_chunks(els, map, 0, [&](std::size_t e, const auto& f, std::vector<Triplet>& out) {
        const ReleasedBlocks b = blocks_of(e);
        emit(b.nodes, f, out);
        emit_unknowns(b.unknowns, f, x.first[e], out);
      });
  return compress_released(map, x, chunks);
}

// Each element's value of `each`, worked out side by side: a bar's blocks
// are its own (a released one solves its member's interior modes).
template <class T, class Each>
std::vector<T> bar_by_bar(std::size_t n, Each&& each) {
  std::vector<T> out(n);
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 16), [&](const tbb::blocked_range<std::size_t>& r) {
      poll_interrupt();
      for (std::size_t e = r.begin(); e != r.end(); ++e) out[e] = each(e);
    });
  });
  return out;
}

}  // namespace

Vec12 coupling_at_nodes(const ElementMatrices& em, const Vec12& local, const SupportTransforms& transforms) {
  const Vec12 g = offset_nodes_of(em, vec_to_global(local, em.frame));
  const std::array<double, 6> a = to_support_axes(transforms, em.node_or, g.data());
  const std::array<double, 6> b = to_support_axes(transforms, em.node_ex, g.data() + 6);
  Vec12 out;
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + 6);
  return out;
}

std::size_t released_count(const ElementMatrices& em, BarPlanes planes, BarPlanes bent, BarAlong along,
                           BarKept kept) {
  const std::size_t records = taken_records(em, planes).size();
  const std::size_t stretched = along_bar(em, along).count();
  if (records == 0 && !bent[0] && !bent[1]) return stretched;
  return records + interior_bar(em, planes, bent, kept).count() + stretched;
}

OwnPencil own_bending_pencil(const ElementMatrices& em, bool plane_y, const BarGeometricForces* forces) {
  const InteriorBar bar = interior_bar(em, {false, false}, {plane_y, !plane_y});
  const InteriorPart k = interior_stiffness(bar);
  OwnPencil out;
  out.n = k.cross.size();
  out.k = k.own;
  if (forces) {
    // Tension positive, as the assembly turns the bar's forces.
    const BarGeometricForces f = -*forces;
    const std::optional<AxialLaw> law = law_of(f);
    InteriorPart kg = interior_geometric(bar, f.axial, law ? &*law : nullptr);
    out.b = std::move(kg.own);
    out.cross = std::move(kg.cross);
  } else {
    InteriorPart mass = interior_mass(bar);
    out.b = std::move(mass.own);
    out.cross = std::move(mass.cross);
  }
  return out;
}

ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map) {
  return released_unknowns(elements, map, {});
}

ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                   std::span<const BarPlanes> apart) {
  return released_unknowns(elements, map, apart, {});
}

ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                   std::span<const BarPlanes> apart, std::span<const BarPlanes> bent) {
  return released_unknowns(elements, map, apart, bent, {});
}

ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                   std::span<const BarPlanes> apart, std::span<const BarPlanes> bent,
                                   std::span<const BarAlong> along) {
  return released_unknowns(elements, map, apart, bent, along, {});
}

ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                   std::span<const BarPlanes> apart, std::span<const BarPlanes> bent,
                                   std::span<const BarAlong> along, std::span<const BarKept> kept) {
  ReleasedUnknowns x;
  x.nodes = map.n_free;
  x.first.assign(1, map.n_free);
  if (!apart.empty())
    for (std::size_t e = 0; e < elements.size(); ++e)
      x.planes.push_back(e < apart.size() ? BarPlanes{!apart[e][0], !apart[e][1]} : kBothPlanes);
  x.bent.assign(bent.begin(), bent.end());
  x.along.assign(along.begin(), along.end());
  x.kept.assign(kept.begin(), kept.end());
  for (std::size_t e = 0; e < elements.size(); ++e)
    x.first.push_back(x.first.back() +
                      released_count(elements[e], x.of(e), x.bends(e), x.stretches(e), x.keeps(e)));
  x.count = x.first.back() - map.n_free;
  return x;
}

Result<SparseMatrix, AssemblyError> with_released_stiffness(const SparseMatrix& k,
                                                            const std::vector<ElementMatrices>& elements,
                                                            const DofMap& map, const SupportTransforms& transforms,
                                                            const ReleasedUnknowns& x) {
  if (x.count == 0) return k;
  if (k.cols != x.nodes || k.rows != x.nodes || x.first.size() != elements.size() + 1)
    throw std::logic_error("with_released_stiffness: K or the unknowns are not the elements'");
  // Each bar's blocks side by side (a bar solves its member's interior
  // modes), then written bar after bar: the same triplets in the same order.
  const auto blocks = bar_by_bar<std::optional<ReleasedBlocks>>(
      elements.size(), [&](std::size_t e) -> std::optional<ReleasedBlocks> {
        if (x.first[e + 1] == x.first[e]) return std::nullopt;
        return stiffness_blocks(elements[e], e, transforms, x);
      });
  std::vector<std::vector<Triplet>> chunks;
  chunks.push_back(csc_triplets(k));
  std::vector<Triplet>& out = chunks.front();
  for (std::size_t e = 0; e < elements.size(); ++e) {
    if (!blocks[e]) continue;
    const ElementMatrices& em = elements[e];
    const auto f = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
    emit(blocks[e]->nodes, f, out);
    emit_unknowns(blocks[e]->unknowns, f, x.first[e], out);
  }
  return compress_released(map, x, chunks);
}

Result<SparseMatrix, AssemblyError> assemble_geometric_stiffness(const std::vector<ElementMatrices>& elements,
                                                                 const DofMap& map,
                                                                 std::span<const BarGeometricForces> forces,
                                                                 const SupportTransforms& transforms,
                                                                 const ReleasedUnknowns& x) {
  return assemble_geometric_stiffness(elements, map, forces, transforms, x, {});
}

Result<SparseMatrix, AssemblyError> assemble_geometric_stiffness(const std::vector<ElementMatrices>& elements,
                                                                 const DofMap& map,
                                                                 std::span<const BarGeometricForces> forces,
                                                                 const SupportTransforms& transforms,
                                                                 const ReleasedUnknowns& x,
                                                                 std::span<const Mat12* const> members) {
  if (x.count == 0) return assemble_geometric_stiffness(elements, map, forces, transforms, members);
  detail::check_forces_per_bar(elements, forces);
  return assemble_released(elements, map, x, [&](std::size_t e) {
    const ElementMatrices& em = elements[e];
    const Mat12* member = em.bar_index < members.size() ? members[em.bar_index] : nullptr;
    return geometric_blocks(em, e, forces[em.bar_index], transforms, x, member);
  });
}

Result<SparseMatrix, AssemblyError> assemble_mass(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                                  const SupportTransforms& transforms, const ReleasedUnknowns& x) {
  if (x.count == 0) return assemble_mass(elements, map, transforms);
  return assemble_released(elements, map, x, [&](std::size_t e) {
    LocalBlocks b = local_mass_blocks(elements[e], e, x);
    return at_nodes(elements[e], mass_at_nodes(elements[e], *b.ends, transforms), std::move(b.unknowns), transforms);
  });
}

Result<SparseMatrix, AssemblyError> element_block_pattern(const std::vector<ElementMatrices>& elements,
                                                          const DofMap& map, const ReleasedUnknowns& x) {
  std::vector<std::vector<Triplet>> list(1);
  std::vector<Triplet>& out = list.front();
  for (std::size_t e = 0; e < elements.size(); ++e) {
    const ElementMatrices& em = elements[e];
    const auto f = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
    for (const auto& r : f)
      if (r)
        for (const auto& c : f)
          if (c) out.push_back({*r, *c, 0.0});
    const std::size_t first = x.first[e], count = x.first[e + 1] - first;
    for (std::size_t k = first; k < first + count; ++k) {
      for (const auto& r : f)
        if (r) {
          out.push_back({*r, k, 0.0});
          out.push_back({k, *r, 0.0});
        }
      for (std::size_t l = first; l < first + count; ++l) out.push_back({k, l, 0.0});
    }
  }
  return compress_released(map, x, list);
}

std::vector<double> released_loads(const ElementMatrices& em, BarPlanes planes,
                                   const std::array<double, 4>& eliminated, const SpanTerms& span,
                                   std::span<const SpanPointForce> points, std::span<const SpanStrain> strains) {
  const std::vector<std::size_t> records = taken_records(em, planes);
  const std::size_t m = records.size();
  const InteriorBar bar = interior_bar(em, planes);
  const std::size_t nm = m == 0 ? 0 : bar.count();
  std::vector<double> out(m + nm, 0.0);
  // The condensation's forward substitution undone: f_r(a) = e(a) + sum over
  // the records j before a of c_j(r_a) e(j) / p_j.
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t a = records[i];
    double f = eliminated[a];
    for (std::size_t j = 0; j < a; ++j)
      f += em.condensed[j].column[em.condensed[a].dof] * eliminated[j] / em.condensed[j].pivot;
    out[i] = f;
  }
  if (nm == 0) return out;
  std::vector<double> w(nm), kappa(nm);
  const double len = bar.length;
  const auto across = [&](std::size_t j) { return bar.in_plane_y(j) ? 1 : 2; };
  integrate_modes_along(bar, 0.0, 1.0, [&](double xi, double weight) {
    interior_values(bar, xi, w, kappa);
    for (std::size_t j = 0; j < nm; ++j) {
      const auto& q = span[across(j)];
      out[m + j] += weight * len * (q[0] + xi * (q[1] + xi * q[2])) * w[j];
    }
  });
  for (const SpanPointForce& p : points) {
    interior_values(bar, p.xi, w, kappa);
    for (std::size_t j = 0; j < nm; ++j) out[m + j] += p.f[across(j)] * w[j];
  }
  for (const SpanStrain& s : strains) {
    integrate_modes_along(bar, s.xi0, s.xi1, [&](double xi, double weight) {
      interior_values(bar, xi, w, kappa);
      const Props p = section_props_at(em.section_kind, xi);
      for (std::size_t j = 0; j < nm; ++j) {
        // kappa_z (component 3) bends plane y, kappa_y (component 2) plane z.
        const std::size_t c = bar.in_plane_y(j) ? 3 : 2;
        const double imposed = s.coef[3 * c] + xi * (s.coef[3 * c + 1] + xi * s.coef[3 * c + 2]);
        const double ei = em.e * (bar.in_plane_y(j) ? p.iz : p.iy);
        out[m + j] += weight * len * ei * imposed * kappa[j];
      }
    });
  }
  return out;
}

Vec12 released_end_forces(const ElementMatrices& em, BarPlanes planes, const AxialForceField& axial,
                          std::span<const double> values) {
  Vec12 f{};
  const std::vector<std::size_t> records = taken_records(em, planes);
  if (records.empty()) return f;
  const std::size_t m = em.condensed.size();
  const InteriorBar bar = interior_bar(em, planes);
  const InteriorPart modes = interior_geometric(bar, axial);
  const ReleasedCoupling geometric = restricted(
      released_coupling(with_member_planes(plain_geometric_local(em, axial), bar, modes), em.condensed, modes), m,
      records);
  const auto add = [&](const ReleasedCoupling& c) {
    for (std::size_t k = 0; k < c.columns.size() && k < values.size(); ++k)
      for (int i = 0; i < 12; ++i) f[i] += c.columns[k][i] * values[k];
  };
  add(geometric);
  if (!bar.bed.empty()) add(restricted(released_stiffness_coupling(em.condensed, interior_stiffness(bar)), m, records));
  return f;
}

namespace {

// A bar's blocks for the modes' energies: K's (its node block, and its
// unknowns' stiffness), and the work's and the softening's geometric
// stiffness.
struct EnergyBar {
  std::array<std::optional<std::size_t>, 12> f;
  std::size_t first = 0;
  std::vector<ReleasedBlocks> energy, work;
  std::vector<double> sign;
};

// Every bar's blocks, once for every call of the energies (and for the
// assemblies that read the same).
std::shared_ptr<const std::vector<EnergyBar>> energy_bars(const std::vector<ElementMatrices>& elements,
                                                          const DofMap& map, const SupportTransforms& transforms,
                                                          std::span<const BarGeometricForces> work,
                                                          std::span<const BarGeometricForces> softening,
                                                          const ReleasedUnknowns& x) {
  detail::check_forces_per_bar(elements, work);
  if (!softening.empty()) detail::check_forces_per_bar(elements, softening);
  return std::make_shared<const std::vector<EnergyBar>>(bar_by_bar<EnergyBar>(elements.size(), [&](std::size_t e) {
    const ElementMatrices& em = elements[e];
    EnergyBar b;
    b.f = element_dof_entries(map.dofs, bar_global_dofs(em.node_or, em.node_ex));
    b.first = x.first[e];
    b.energy.push_back(ReleasedBlocks{em.k_global, {}});
    b.sign.push_back(1.0);
    if (x.first[e + 1] > b.first) {
      b.energy.push_back(stiffness_blocks(em, e, transforms, x));
      b.sign.push_back(1.0);
    }
    if (!softening.empty()) {
      b.energy.push_back(geometric_blocks(em, e, softening[em.bar_index], transforms, x, nullptr));
      b.sign.push_back(-1.0);
    }
    b.work.push_back(geometric_blocks(em, e, work[em.bar_index], transforms, x, nullptr));
    return b;
  }));
}

std::function<std::vector<std::pair<double, double>>(const std::vector<std::vector<double>>& modes)> energies_of(
    std::shared_ptr<const std::vector<EnergyBar>> bars, std::span<const Triplet> springs, const DofMap& map) {
  std::vector<Triplet> held(springs.begin(), springs.end());
  // Each mode's two sums run over the bars in their order, whatever the
  // thread and the group of modes that take it: groups of modes side by side.
  return [bars, held, &map](const std::vector<std::vector<double>>& modes) {
    constexpr std::size_t kGroup = 4;
    const std::size_t m = modes.size();
    std::vector<std::pair<double, double>> out(m);
    const auto group_of = [&]<std::size_t G>(std::size_t lo) {
      std::array<const double*, G> phi{};
      for (std::size_t g = 0; g < G; ++g) phi[g] = modes[lo + g].data();
      std::array<TwicePreciseSum, G> energy{}, worked{};
      for (const EnergyBar& b : *bars) {
        for (std::size_t k = 0; k < b.energy.size(); ++k)
          add_bar_forms<G>(energy, b.energy[k], b.f, b.first, b.sign[k], phi);
        for (const ReleasedBlocks& w : b.work) add_bar_forms<G>(worked, w, b.f, b.first, 1.0, phi);
      }
      for (std::size_t g = 0; g < G; ++g) {
        for (const Triplet& t : held) {
          const auto r = map.dofs[t.row], col = map.dofs[t.col];
          if (r && col) energy[g].add_product(phi[g][*r], t.value, phi[g][*col]);
        }
        out[lo + g] = {energy[g].value(), worked[g].value()};
      }
    };
    within_address_space([&] {
      tbb::parallel_for(std::size_t{0}, (m + kGroup - 1) / kGroup, [&](std::size_t group) {
        poll_interrupt();
        const std::size_t lo = group * kGroup;
        switch (std::min(kGroup, m - lo)) {
          case 4: group_of.template operator()<4>(lo); break;
          case 3: group_of.template operator()<3>(lo); break;
          case 2: group_of.template operator()<2>(lo); break;
          default: group_of.template operator()<1>(lo); break;
        }
      });
    });
    return out;
  };
}

}  // namespace

std::function<std::vector<std::pair<double, double>>(const std::vector<std::vector<double>>& modes)>
released_mode_energies(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                    std::span<const Triplet> springs, const SupportTransforms& transforms,
                                    std::span<const BarGeometricForces> work,
                                    std::span<const BarGeometricForces> softening, const ReleasedUnknowns& x) {
  if (x.count == 0)
    return [&elements, &map, springs, &transforms, work, softening](const std::vector<std::vector<double>>& modes) {
      return frame_mode_energies(elements, map, springs, transforms, work, softening, modes);
    };
  auto bars = energy_bars(elements, map, transforms, work, softening, x);
  return energies_of(std::move(bars), springs, map);
}

Result<ReleasedBucklingPencil, AssemblyError> released_buckling_pencil(
    const SparseMatrix& k, const std::vector<ElementMatrices>& elements, const DofMap& map,
    std::span<const Triplet> springs, const SupportTransforms& transforms, std::span<const BarGeometricForces> work,
    const ReleasedUnknowns& x) {
  ReleasedBucklingPencil out;
  if (x.count == 0) {
    TAVO_TRY(out.kg, assemble_geometric_stiffness(elements, map, work, transforms, x));
    out.k = k;
    out.energies = released_mode_energies(elements, map, springs, transforms, work, {}, x);
    return out;
  }
  if (k.cols != x.nodes || k.rows != x.nodes || x.first.size() != elements.size() + 1)
    throw std::logic_error("released_buckling_pencil: K or the unknowns are not the elements'");
  // Each bar's blocks once: K's and KG's assemblies and the energies read
  // the same ones.
  auto bars = energy_bars(elements, map, transforms, work, {}, x);
  // K as with_released_stiffness gives it, KG as assemble_geometric_stiffness:
  // the same triplets in the same order.
  {
    std::vector<std::vector<Triplet>> chunks;
    chunks.push_back(csc_triplets(k));
    std::vector<Triplet>& list = chunks.front();
    for (std::size_t e = 0; e < elements.size(); ++e) {
      const EnergyBar& b = (*bars)[e];
      if (x.first[e + 1] == x.first[e]) continue;
      emit(b.energy[1].nodes, b.f, list);
      emit_unknowns(b.energy[1].unknowns, b.f, x.first[e], list);
    }
    TAVO_TRY(out.k, compress_released(map, x, chunks));
  }
  const auto chunks = detail::element_chunks(elements, map, 0, [&](std::size_t e, const auto& f, std::vector<Triplet>& list) {
    const ReleasedBlocks& b = (*bars)[e].work.front();
    emit(b.nodes, f, list);
    emit_unknowns(b.unknowns, f, x.first[e], list);
  });
  TAVO_TRY(out.kg, compress_released(map, x, chunks));
  out.energies = energies_of(std::move(bars), springs, map);
  return out;
}

BarOwnMatrices bar_own_matrices(const ElementMatrices& em, std::size_t e, const ReleasedUnknowns& x) {
  BarOwnMatrices out;
  // A bar without unknowns keeps the mass the nodes' assembly gives it.
  if (x.first[e + 1] == x.first[e]) {
    out.m_ends = bar_mass_local(em);
    return out;
  }
  LocalBlocks m = local_mass_blocks(em, e, x);
  out.m_ends = *m.ends;
  out.m = std::move(m.unknowns);
  LocalBlocks k = local_stiffness_blocks(em, e, x);
  if (k.ends) out.k_ends = *k.ends;
  out.k = std::move(k.unknowns);
  return out;
}

Vec12 with_released_rotations(const ElementMatrices& em, BarPlanes planes, const Vec12& d_local,
                              std::span<const double> values) {
  Vec12 d = restore_released_dofs(em.condensed, d_local, {});
  const std::vector<std::size_t> records = taken_records(em, planes);
  for (std::size_t k = 0; k < records.size() && k < values.size(); ++k)
    d[em.condensed[records[k]].dof] += values[k];
  return d;
}

}  // namespace tavo
