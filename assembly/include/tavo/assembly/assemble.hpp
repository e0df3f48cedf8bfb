#pragma once
// Sparse assembly of the free equations: stiffness K with the elastic support
// springs, geometric stiffness KG and consistent mass M. Element contributions
// are computed on the worker pool and always joined in bar order, then
// compressed with duplicates summed in that order, so the matrices are
// identical whatever the number of worker threads.
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "tavo/assembly/beam_column.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo {

// Elastic support stiffness in full-layout numbering, in the support frame:
// ElasticDiag gives each present spring on the diagonal (zeros included),
// ElasticFull the non-zero entries of its symmetric 6 x 6 (both triangles).
Result<std::vector<Triplet>, AssemblyError> support_spring_triplets(const Model& m, const IdMaps& maps);

// The linear frame of a model whose DOFs are numbered: its support frames,
// its element matrices in them, its support springs and the stiffness K
// they sum to over the free equations. The part every linear, cable and
// tangent driver builds the same way before its own work.
struct FrameOperator {
  SupportTransforms transforms;
  std::vector<ElementMatrices> elements;
  std::vector<Triplet> springs;
  SparseMatrix k;
};
Result<FrameOperator, AssemblyError> frame_operator(const Model& m, const IdMaps& maps, const DofMap& map,
                                                    BedModel bed = BedModel::Exact);

// K over the free equations: the non-zero entries of every k_global at free
// DOFs, then the extra triplets (full layout; zero values and blocked DOFs
// dropped).
Result<SparseMatrix, AssemblyError> assemble_stiffness(const std::vector<ElementMatrices>& elements,
                                                       const DofMap& map, std::span<const Triplet> extra);

// Per free equation, the stiffness the bars' end releases took out of K's
// diagonal before it was summed: what each released bar's condensation
// subtracted there (its eliminated columns, c c^T / pivot), in the axes K is
// assembled in. A diagonal term that releases emptied keeps their rounding,
// not a stiffness: a pivot is told from zero against the term with this.
// Zero at every equation of a structure without releases.
std::vector<double> released_diagonal(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                      const SupportTransforms& transforms);
// One bar's share, at its twelve node DOFs (support frames applied), blocked
// ones included.
Vec12 released_diagonal(const ElementMatrices& em, const SupportTransforms& transforms);

// The forces one bar's geometric stiffness is built from: the member's axial
// force along it (tension positive) and what its end forces work along its
// rigid arms (zero without arms).
struct BarGeometricForces {
  AxialForceField axial;
  ArmWorks arms{};
  // Along a released bar where it varies, the force's own law (its steps
  // at forces inside the bar, its pieces between): its interior modes bend
  // under it, where the moments alone carry the cubic's work only. Null
  // elsewhere.
  std::shared_ptr<const AxialAlong> along;
};
// A member in constant tension n: end forces -n and +n along it.
BarGeometricForces uniform_tension(const ElementMatrices& em, double n);
BarGeometricForces operator-(const BarGeometricForces& f);
// No geometric stiffness at all: no axial force and no work along an arm
// (a NaN counts as a force).
bool is_zero(const BarGeometricForces& f);
// What the end forces f_local of the member (local axes, the nodes' actions
// on it at its offset ends, origin then extremity) work along its arms.
ArmWorks arm_works(const ElementMatrices& em, const Vec12& f_local);

// The geometric stiffness of the member under the axial force `axial`,
// consistent with its elastic element: the shear flexibility of each plane
// (phi from the mid-span section), released rotations following the bar.
// Local axes of the member, between its offset ends.
Mat12 bar_geometric_local(const ElementMatrices& em, const AxialForceField& axial);
// The bar's at its node DOFs in global axes (support frames not applied):
// the arms carry the member's to the nodes and add their own turn under the
// end forces.
Mat12 bar_geometric_global(const ElementMatrices& em, const BarGeometricForces& forces);
// bar_geometric_global from the member's own matrix, bar_geometric_local(em, forces.axial).
Mat12 bar_geometric_global(const ElementMatrices& em, const Mat12& local, const BarGeometricForces& forces);

// KG for one record x per bar (indexed by bar_index): each bar contributes
// the geometric stiffness of the forces -x. Read x as compressions and add
// KG to K (compression softens), or as the tension-positive forces of a
// state and use K - KG(x): the same matrix. Each bar's geometric stiffness
// follows the kinematics of its elastic stiffness: released rotations are
// condensed (condense_matrix_kinematic) and rigid offsets applied, then the
// support frames. The eigenproblems and second order add the released bars'
// own unknowns (released.hpp).
Result<SparseMatrix, AssemblyError> assemble_geometric_stiffness(const std::vector<ElementMatrices>& elements,
                                                                 const DofMap& map,
                                                                 std::span<const BarGeometricForces> forces,
                                                                 const SupportTransforms& transforms);

// The same with the member matrix of some bars given: members[i] (bar
// index), where not null, is the tangent's increment over the member's
// elastic stiffness (a bar bent as a beam-column), taken in place of the
// geometric stiffness of its axial force; its arms turn as the forces say.
Result<SparseMatrix, AssemblyError> assemble_geometric_stiffness(const std::vector<ElementMatrices>& elements,
                                                                 const DofMap& map,
                                                                 std::span<const BarGeometricForces> forces,
                                                                 const SupportTransforms& transforms,
                                                                 std::span<const Mat12* const> members);

// For each mode phi (over the free equations), the energy phi^T (K -
// KG(softening)) phi, K that of the frame's elements (their k_global) and
// support springs (softening empty: K alone), and the work phi^T KG(work)
// phi, each KG as assemble_geometric_stiffness builds it: summed element by
// element in twice the working precision, before any bar's terms are
// rounded into a node's entry. A smooth mode, on which each bar of a finely
// cut member barely bends, cancels the assembled entries far below their
// size (to parts in (L/h)^4 over bars of length h): their rounding, each
// node's sum of its bars' terms rounded once, would be a part of its energy
// (1e7 of it at 400 bars a member, 1e5 at 1,000), while each bar's own
// matrix carries a rigid translation to exactly zero. Elements in fixed
// chunks whose sums join in order: the same bits whatever the number of
// threads.
std::vector<std::pair<double, double>> frame_mode_energies(const std::vector<ElementMatrices>& elements,
                                                           const DofMap& map, std::span<const Triplet> springs,
                                                           const SupportTransforms& transforms,
                                                           std::span<const BarGeometricForces> work,
                                                           std::span<const BarGeometricForces> softening,
                                                           const std::vector<std::vector<double>>& modes);

// Every position a bar can reach: the full 12 x 12 block of each bar on its
// free equations, values zero. A matrix refilled in place from element values
// (a second-order tangent) needs this pattern, not the one of a sample
// state: which entries of a turned bar's matrix round to zero depends on the
// last bits of its forces.
Result<SparseMatrix, AssemblyError> element_block_pattern(const std::vector<ElementMatrices>& elements,
                                                          const DofMap& map);

// The consistent mass of the member in its local axes (a varying section's
// from its own area and inertias along the bar), on the bar's own
// displacement shape: a released rotation follows the bar as its elastic
// condensation prescribes (the propped-cantilever cubic of a bar released at
// one end, the chord of one released at both), so the released end carries
// no mass to its node's rotation and its section turns with the bar. The
// modes add the released end's own turn and the member's bending
// (released.hpp).
Mat12 bar_mass_local(const ElementMatrices& em);

// That mass at the bar's twelve node DOFs, in the axes K is assembled in
// (rigid arms and support frames applied).
Mat12 bar_mass_at_nodes(const ElementMatrices& em, const SupportTransforms& transforms);

// Consistent mass of the bars over the free equations, sparse.
Result<SparseMatrix, AssemblyError> assemble_mass(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                                  const SupportTransforms& transforms);

// Dense view of the mass for consumers that need the whole n x n matrix
// (small models, dense eigen-solvers). n^2 memory: prefer assemble_mass.
Result<DenseMatrix, AssemblyError> assemble_dense_mass(const std::vector<ElementMatrices>& elements,
                                                       const DofMap& map, const SupportTransforms& transforms);

}  // namespace tavo
