#include "tavo/assembly/element_matrices.hpp"
#include "tavo/elements/bed.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/model/services/out_of_memory.hpp"
#include "tavo/solver/workers.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

namespace tavo {

namespace {

struct Resolved {
  std::size_t node_or, node_ex, section, material;
  BarFrame frame;
};

// The bar's nodes, section, material and frame, each reference checked.
Result<Resolved, AssemblyError> resolve_bar(const Model& m, const IdMaps& maps, std::size_t b) {
  const Bar& bar = m.bars[b];
  const std::string who = "bar " + std::to_string(bar.id);
  const auto n1 = maps.nodes.find(bar.n1);
  if (!n1) return fail(assembly_error::BadReference{who + " node " + std::to_string(bar.n1)});
  const auto n2 = maps.nodes.find(bar.n2);
  if (!n2) return fail(assembly_error::BadReference{who + " node " + std::to_string(bar.n2)});
  const auto sec = maps.sections.find(bar.section);
  if (!sec) return fail(assembly_error::BadReference{who + " section"});
  const auto mat = maps.materials.find(bar.material);
  if (!mat) return fail(assembly_error::BadReference{who + " material"});
  auto frame = bar_member_frame(m.nodes[*n1].pos, m.nodes[*n2].pos, bar);
  if (!frame) return fail(assembly_error::BadReference{who + ": " + to_string(frame.error())});
  return Resolved{*n1, *n2, *sec, *mat, *frame};
}

// The matrices of bar b.
void fill_element(ElementMatrices& em, const Model& m, std::size_t b, const Resolved& rv,
                  const SupportTransforms& transforms, BedModel bed) {
  const Bar& bar = m.bars[b];
  const Material& mat = m.materials[rv.material];
  const SectionKind& kind = m.sections[rv.section].kind;
  em.bar_index = b;
  em.bar_id = bar.id;
  em.node_or = rv.node_or;
  em.node_ex = rv.node_ex;
  em.frame = rv.frame;
  em.section_kind = kind;
  const double L = rv.frame.length;
  em.e = mat.e;
  em.g = mat.e / (2.0 * (1.0 + mat.nu));
  em.rho = mat.rho.value_or(0.0);
  em.alpha_temp = mat.alpha_temp.value_or(0.0);
  em.varying = varying_section(kind, em.e, em.g);

  const auto* constant = std::get_if<SectionConstant>(&kind);
  if (!constant) em.flexibility = varying_section_flexibility(kind, em.e, em.g, L);
  const Mat12 k0 = constant ? element_local_stiffness(constant->props, em.e, em.g, L)
                            : stiffness_of_flexibility(*em.flexibility, L);
  const Props mid = section_props_at(kind, 0.5);
  em.sx = mid.sx;
  em.ix = mid.ix;
  em.iy = mid.iy;
  em.iz = mid.iz;
  em.sy = mid.sy;
  em.sz = mid.sz;
  em.ipol = mid.ipol.value_or(0.0);

  const bool bedded = has_winkler_soil(bar);
  Mat12 soil_local{};
  if (bedded) {
    // Statics: the bar on its bed is a beam on an elastic foundation,
    // its stiffness that beam's whatever its length, the plain bar's
    // plus what the bed adds to it.
    em.soil = bar_soil_segments(bar.soil, bar.soil_zones, L);
    em.bed = bed;
    soil_local = bar.soil_zones.empty() ? uniform_soil_stiffness(*bar.soil, L)
                                        : bar_soil_stiffness(bar.soil_zones, L);
    if (bed == BedModel::Exact)
      soil_local = building("building the stiffness of bar " + std::to_string(bar.id) + " on its Winkler bed",
                            [&] { return bed_stiffness_share(soil_local, em.soil, L, bar_rigidities(em)); });
  }
  const ReleaseDofs rel = release_dofs(bar.releases);
  if (rel.count > 0) {
    Condensation c = condense_releases(k0, rel.list());
    em.k_local = c.k;
    em.condensed = std::move(c.condensed);
    if (bedded) {
      // The hinge frees the bar end from its node, bed included: the bed
      // must not hold the released rotation through the node.
      Mat12 kb = k0;
      for (int i = 0; i < 144; ++i) kb[i] += soil_local[i];
      Condensation cb = condense_releases(kb, rel.list());
      for (int i = 0; i < 144; ++i) soil_local[i] = cb.k[i] - em.k_local[i];
      em.condensed = std::move(cb.condensed);
    }
  } else {
    em.k_local = k0;
  }
  if (has_rigid_offset(bar)) em.offset_transform = bar_rigid_offset(bar);
  Mat12 k = offset_stiffness_of(em, element_to_global(em.k_local, rv.frame));
  // Winkler soil bears on the node line (validation refuses it with
  // offsets): added in global axes after the offsets.
  if (bedded) {
    const Mat12 sg = element_to_global(soil_local, rv.frame);
    for (int i = 0; i < 144; ++i) k[i] += sg[i];
    em.soil_local = std::make_shared<const Mat12>(soil_local);
  }
  em.k_global = rotate_element_to_supports(k, transforms, rv.node_or, rv.node_ex);
}

Result<std::vector<ElementMatrices>, AssemblyError> compute_element_matrices(const Model& m, const IdMaps& maps,
                                                                             const SupportTransforms& transforms,
                                                                             BedModel bed) {
  const std::size_t nb = m.bars.size();
  std::vector<Resolved> res;
  res.reserve(nb);
  for (std::size_t b = 0; b < nb; ++b) {
    TAVO_TRY(Resolved rv, resolve_bar(m, maps, b));
    res.push_back(rv);
  }

  // Two 12 x 12 matrices a bar, cleared before they are filled: hundreds of
  // megabytes for a large structure, a second's clearing, made a slice at a
  // time so that the caller may stop between slices.
  std::vector<ElementMatrices> out;
  out.reserve(nb);
  constexpr std::size_t kSlice = 4096;
  while (out.size() < nb) {
    poll_interrupt();
    out.resize(std::min(nb, out.size() + kSlice));
  }
  within_address_space([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, nb, 64), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t b = r.begin(); b != r.end(); ++b) {
        // The matrices of a large structure take seconds: the caller may
        // stop every 64 bars.
        if ((b - r.begin()) % 64 == 0) poll_interrupt();
        fill_element(out[b], m, b, res[b], transforms, bed);
      }
    });
  });
  return out;
}

}  // namespace

Result<std::vector<ElementMatrices>, AssemblyError> element_matrices(const Model& m, const IdMaps& maps,
                                                                     const SupportTransforms& transforms,
                                                                     BedModel bed) {
  // Every bar's matrices are held together for the whole analysis: a
  // structure whose matrices do not fit is told so, with what they take.
  const double held = static_cast<double>(m.bars.size()) * static_cast<double>(sizeof(ElementMatrices));
  return building("holding the element matrices of " + std::to_string(m.bars.size()) + " bars (" +
                      memory_amount(held) + ")",
                  [&] { return compute_element_matrices(m, maps, transforms, bed); });
}

BarRigidities bar_rigidities(const ElementMatrices& e) {
  return {e.e * e.sx, e.g * e.ix, e.e * e.iy, e.e * e.iz, e.sy ? e.g * *e.sy : 0.0, e.sz ? e.g * *e.sz : 0.0,
          e.varying};
}

Vec12 bar_node_displacements(const ElementMatrices& e, std::span<const double> full, std::size_t dofs_per_node) {
  return bar_node_values(full, e.node_or, e.node_ex, dofs_per_node);
}

void add_bar_node_forces(const ElementMatrices& e, const Vec12& f, std::span<double> full) {
  add_bar_node_values(full, e.node_or, e.node_ex, f);
}

Vec12 offset_ends_of(const ElementMatrices& e, const Vec12& u_nodes) {
  return e.offset_transform ? offset_to_ends(*e.offset_transform, u_nodes) : u_nodes;
}

Vec12 offset_nodes_of(const ElementMatrices& e, const Vec12& f_ends) {
  return e.offset_transform ? offset_to_nodes(*e.offset_transform, f_ends) : f_ends;
}

Mat12 offset_stiffness_of(const ElementMatrices& e, const Mat12& k_ends) {
  return e.offset_transform ? offset_congruence(k_ends, *e.offset_transform) : k_ends;
}

Result<ElementMatrices, AssemblyError> bar_element_matrices(const Model& m, const IdMaps& maps,
                                                           const SupportTransforms& transforms, std::size_t bar,
                                                           BedModel bed) {
  TAVO_TRY(const Resolved rv, resolve_bar(m, maps, bar));
  ElementMatrices em;
  fill_element(em, m, bar, rv, transforms, bed);
  return em;
}

const ElementMatrices* element_of_bar(const std::vector<ElementMatrices>& elements, const IdMaps& maps, Id bar) {
  const auto pos = maps.bars.find(bar);
  return pos && *pos < elements.size() ? &elements[*pos] : nullptr;
}

}  // namespace tavo
