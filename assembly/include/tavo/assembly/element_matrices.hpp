#pragma once
// One record per bar, computed once per structure: everything the assembly,
// the load vectors and the recovery of bar forces read about a bar.
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavo/assembly/dofs.hpp"
#include "tavo/elements/bar.hpp"
#include "tavo/elements/bed.hpp"

namespace tavo {

// How a bar takes its Winkler bed. Statics take the bar on its bed as the
// beam on an elastic foundation it is, exactly whatever its length. The
// eigen analyses (modes, response spectra, time histories, buckling) keep
// the bed on the cubic interpolation of the end values, the field their mass
// and geometric stiffness are read on: together they make one Ritz
// approximation, which converges as the bar is cut, while the exact static
// fields of a long bar, which decay away from its ends, would pair with
// them into none (a bar of beta L = 5 would find its first mode 50 % off
// instead of 0.4 %).
enum class BedModel { Exact, Interpolated };

struct ElementMatrices {
  std::size_t bar_index = 0;  // position in the model's bars
  Id bar_id = 0;
  std::size_t node_or = 0;    // positions in the model's nodes
  std::size_t node_ex = 0;
  BarFrame frame;
  SectionKind section_kind;
  // The same section with the moduli when it varies along the bar (null for
  // a constant section), handed to the bar's states for their values along it.
  std::shared_ptr<const VaryingSection> varying;
  // A varying section's flexibilities over the bar, whose inverse is its
  // stiffness: the force method of its load integrals reads them again,
  // once per bar rather than per plane and per load.
  std::optional<VaryingFlexibility> flexibility;
  // Section at mid-span (relative abscissa 0.5).
  double sx = 0, ix = 0, iy = 0, iz = 0;
  std::optional<double> sy, sz;
  double ipol = 0;  // 0 when absent
  double e = 0;
  double g = 0;           // E / (2 (1 + nu))
  double rho = 0;         // 0 when the material has none
  double alpha_temp = 0;  // 0 when the material has none
  // Released DOFs, empty without releases. On a bar with a Winkler bed the
  // release is condensed out of the bar and its bed together: the bed presses
  // on the bar's own field, whose end rotation at a hinge is not the node's.
  CondensedList condensed;
  // Rigid end offsets, present exactly when ecc_or or ecc_ex is given; the
  // transform itself is offset_matrix(*offset_transform), applied cheaply by
  // offset_to_ends / offset_to_nodes / offset_congruence.
  std::optional<RigidOffset> offset_transform;
  Mat12 k_local{};   // local axes, releases condensed; no offsets, no soil
  // The bed's share of the element stiffness, local axes: what the bar on
  // its bed (a beam on an elastic foundation) adds to the plain bar, or at a
  // release (k_local + bed condensed together) - k_local. Zero and `soil`
  // empty without soil. k_local d gives the bar's own forces,
  // (k_local + soil_local) d the element end forces, which the nodes hand
  // the bar and its bed together. Null without soil (most bars), so that
  // the element list of a large structure does not carry a zero matrix per
  // bar.
  std::shared_ptr<const Mat12> soil_local;
  std::vector<SoilSegment> soil;
  BedModel bed = BedModel::Exact;
  Mat12 k_global{};  // global (support-frame) axes, offsets applied, soil added
};

// The rigidities of the bar's axes, which its bed reads along it.
BarRigidities bar_rigidities(const ElementMatrices& e);

// The bar's twelve node displacements (global axes at its origin node, then
// at its extremity node) read from a full-layout vector of `dofs_per_node`
// entries a node.
Vec12 bar_node_displacements(const ElementMatrices& e, std::span<const double> full, std::size_t dofs_per_node = 6);
// Adds the bar's twelve node actions (global axes) into a full-layout vector.
void add_bar_node_forces(const ElementMatrices& e, const Vec12& f, std::span<double> full);

// Rigid-offset transport. The bar's ends move with their nodes as rigid
// bodies: node displacements to end displacements (D u), end forces to node
// forces (D^T f, adding the moment of each arm), an end stiffness to the
// nodes (D^T k D). Each is the identity on a bar without offsets.
Vec12 offset_ends_of(const ElementMatrices& e, const Vec12& u_nodes);
Vec12 offset_nodes_of(const ElementMatrices& e, const Vec12& f_ends);
Mat12 offset_stiffness_of(const ElementMatrices& e, const Mat12& k_ends);

// The element of the bar a load names, or null when the model has no such
// bar (the caller says which refusal, if any, that is).
const ElementMatrices* element_of_bar(const std::vector<ElementMatrices>& elements, const IdMaps& maps, Id bar);

// Resolution in bar order (origin node, extremity node, section, material,
// length), then the per-bar build in parallel, collected in bar order.
Result<std::vector<ElementMatrices>, AssemblyError> element_matrices(const Model& m, const IdMaps& maps,
                                                                     const SupportTransforms& transforms,
                                                                     BedModel bed = BedModel::Exact);
// The matrices of the bar at position `bar` of the model's bars alone, the
// same as element_matrices gives it: for a caller that reads one bar of a
// large structure.
Result<ElementMatrices, AssemblyError> bar_element_matrices(const Model& m, const IdMaps& maps,
                                                           const SupportTransforms& transforms, std::size_t bar,
                                                           BedModel bed = BedModel::Exact);

}  // namespace tavo
