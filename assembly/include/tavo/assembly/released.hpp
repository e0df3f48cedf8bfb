#pragma once
#include <cstdint>
// The bars' released rotations and their members' own bending as unknowns of
// the analyses where the axial force or the mass acts along the bar
// (buckling, vibration, second order). Linear statics condense a release out
// exactly, but a condensation with the elastic stiffness alone ties a pinned
// member's end rotation to its chord, and the member would neither buckle
// nor vibrate in its own bow, nor amplify the bending of its own load. A
// released bar brings its released rotations, each the released end's turn
// beyond the one the elastic bar dictates, and the interior modes of the
// planes of its releases (interior.hpp), numbered after the nodes' free
// equations, bar after bar.
#include <array>
#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/bar_loads.hpp"
#include "tavo/elements/interior_along.hpp"

namespace tavo {

// A bar's two bending planes: plane y (dy, rz), plane z (dz, ry).
using BarPlanes = std::array<bool, 2>;
inline constexpr BarPlanes kBothPlanes{true, true};
// Per plane, the leading interior modes a bent plane keeps (zero: all).
using BarKept = std::array<std::uint8_t, 2>;

struct ReleasedUnknowns {
  std::size_t nodes = 0;           // the nodes' free equations
  std::vector<std::size_t> first;  // per element, its first unknown; then the size
  // Per element, the planes whose released rotations and bending are
  // unknowns (empty: every plane of its releases).
  std::vector<BarPlanes> planes;
  // Per element, the planes whose member bends between its ends on its own
  // without a release there (empty: none): a member near its own buckling
  // load or frequency, which its end values alone bend on too stiff a shape.
  std::vector<BarPlanes> bent;
  // Per element, the motions on its axis (along it, its twist) whose member
  // moves between its ends on its own (empty: none), their interior modes
  // numbered after the bar's others: a member near its own axial or
  // torsional frequencies (own_axial.hpp).
  std::vector<BarAlong> along;
  // Per element, the interior modes each bent plane keeps (empty: all).
  std::vector<BarKept> kept;
  std::size_t count = 0;
  std::size_t size() const { return nodes + count; }
  BarPlanes of(std::size_t e) const { return e < planes.size() ? planes[e] : kBothPlanes; }
  BarPlanes bends(std::size_t e) const { return e < bent.size() ? bent[e] : BarPlanes{false, false}; }
  BarAlong stretches(std::size_t e) const { return e < along.size() ? along[e] : kNoAlong; }
  BarKept keeps(std::size_t e) const { return e < kept.size() ? kept[e] : BarKept{0, 0}; }
};
ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map);
// The same without the planes `apart` marks (per element): planes a caller
// solves exactly in its own way, whose released rotations and bending
// between the ends its own element already holds (second order's
// beam-columns); unknowns there would count that bending twice.
ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                   std::span<const BarPlanes> apart);
// The same with the interior modes of the planes `bent` marks (per element)
// as unknowns too, released there or not.
ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                   std::span<const BarPlanes> apart, std::span<const BarPlanes> bent);
// The same with the axial and torsional interior modes of the motions
// `along` marks (per element) after them.
ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                   std::span<const BarPlanes> apart, std::span<const BarPlanes> bent,
                                   std::span<const BarAlong> along);
// The same with the bent planes keeping the interior modes `kept` says.
ReleasedUnknowns released_unknowns(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                   std::span<const BarPlanes> apart, std::span<const BarPlanes> bent,
                                   std::span<const BarAlong> along, std::span<const BarKept> kept);
// How many a bar brings in the planes taken (none without a condensed
// release in them), with the interior modes of the planes bent and of the
// motions along its axis taken.
std::size_t released_count(const ElementMatrices& em, BarPlanes planes, BarPlanes bent = {false, false},
                           BarAlong along = kNoAlong, BarKept kept = {0, 0});

// The member of one plane clamped at its ends, over its interior modes:
// their stiffness (bed included) and their geometric stiffness under the
// bar's axial field `forces` (as assemble_geometric_stiffness takes it), or
// their mass without one, with each mode's coupling of that matrix to the
// twelve end DOFs (local axes, as released_coupling takes it). Row major,
// n x n; n zero where the bar has no bending of that plane.
struct OwnPencil {
  std::size_t n = 0;
  std::vector<double> k, b;
  std::vector<Vec12> cross;
};
OwnPencil own_bending_pencil(const ElementMatrices& em, bool plane_y, const BarGeometricForces* forces);

// An unknown's coupling column over the bar's end DOFs (local axes) as
// actions at its nodes: through the arms, then into the support frames.
Vec12 coupling_at_nodes(const ElementMatrices& em, const Vec12& local, const SupportTransforms& transforms);

// K over the nodes' equations and the released unknowns: K's own entries
// unchanged, and each released bar's stiffness on its unknowns, which the
// elastic bar couples to nothing else (its bed, to its nodes). Without
// released unknowns, K itself.
Result<SparseMatrix, AssemblyError> with_released_stiffness(const SparseMatrix& k,
                                                            const std::vector<ElementMatrices>& elements,
                                                            const DofMap& map, const SupportTransforms& transforms,
                                                            const ReleasedUnknowns& x);
// KG and the consistent mass over the same equations: the nodes' entries are
// those of assemble_geometric_stiffness and assemble_mass, bit for bit; a
// released bar adds its couplings to its unknowns and their own block.
Result<SparseMatrix, AssemblyError> assemble_geometric_stiffness(const std::vector<ElementMatrices>& elements,
                                                                 const DofMap& map,
                                                                 std::span<const BarGeometricForces> forces,
                                                                 const SupportTransforms& transforms,
                                                                 const ReleasedUnknowns& x);
// The same with the member matrix of some bars given, as assemble.hpp's
// overload takes them (second order's beam-columns): such a bar's node
// block is that matrix's, its unknowns (in the planes x takes) couple as
// above.
Result<SparseMatrix, AssemblyError> assemble_geometric_stiffness(const std::vector<ElementMatrices>& elements,
                                                                 const DofMap& map,
                                                                 std::span<const BarGeometricForces> forces,
                                                                 const SupportTransforms& transforms,
                                                                 const ReleasedUnknowns& x,
                                                                 std::span<const Mat12* const> members);
Result<SparseMatrix, AssemblyError> assemble_mass(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                                  const SupportTransforms& transforms, const ReleasedUnknowns& x);
// Every position those matrices can reach (values zero): each bar's block
// at its free node DOFs, its unknowns' couplings and their own block, for a
// matrix refilled in place (element_block_pattern's, with the unknowns).
Result<SparseMatrix, AssemblyError> element_block_pattern(const std::vector<ElementMatrices>& elements,
                                                          const DofMap& map, const ReleasedUnknowns& x);

// frame_mode_energies over the nodes' equations and the unknowns x (modes
// over x.size() equations): a bar with unknowns adds its whole matrices over
// its node DOFs and its unknowns, bar by bar, so that a smooth mode of a
// member cut fine keeps the digits its bars' own matrices hold. The bars'
// blocks are built once, for every call of the function returned, summed
// bar by bar in a fixed order. Without unknowns, frame_mode_energies itself.
// The function reads the arguments: they must outlive it.
std::function<std::vector<std::pair<double, double>>(const std::vector<std::vector<double>>& modes)>
released_mode_energies(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                    std::span<const Triplet> springs, const SupportTransforms& transforms,
                                    std::span<const BarGeometricForces> work,
                                    std::span<const BarGeometricForces> softening, const ReleasedUnknowns& x);

// A buckling pencil over the unknowns x: K (with_released_stiffness of the
// nodes' k), KG of the bars' forces `work` (assemble_geometric_stiffness)
// and released_mode_energies of that work, bit for bit as those give them,
// each bar's blocks built once for the three. The energies read the
// arguments: they must outlive them.
struct ReleasedBucklingPencil {
  SparseMatrix k, kg;
  std::function<std::vector<std::pair<double, double>>(const std::vector<std::vector<double>>& modes)> energies;
};
Result<ReleasedBucklingPencil, AssemblyError> released_buckling_pencil(
    const SparseMatrix& k, const std::vector<ElementMatrices>& elements, const DofMap& map,
    std::span<const Triplet> springs, const SupportTransforms& transforms, std::span<const BarGeometricForces> work,
    const ReleasedUnknowns& x);

// One bar's matrices as the modes and histories hold it (element e of the
// unknowns x), in its local axes at its ends, before the rigid arms and the
// support frames: its consistent mass over its end DOFs and its unknowns
// (the blocks assemble_mass scatters), and what its unknowns add to its
// stiffness (with_released_stiffness): their coupling and own block, and at
// its ends the bed on the member's own field beyond the cubic's that
// k_local + soil_local hold (zero without a bed or without unknowns).
struct BarOwnMatrices {
  Mat12 m_ends{};
  ReleasedCoupling m;
  Mat12 k_ends{};
  ReleasedCoupling k;
};
BarOwnMatrices bar_own_matrices(const ElementMatrices& em, std::size_t e, const ReleasedUnknowns& x);

// The bar's own functions below read its unknowns in the planes it takes
// (`planes`, ReleasedUnknowns::of).
//
// What a case's loads inside a released bar put on its unknowns: on each
// released rotation the moment its equivalent nodal loads had there before
// the condensation took it out (`eliminated`, as condense_release_forces
// returns them); on each interior mode the work of the loads across the bar
// (the distributed ones, the concentrated ones) and of the curvatures
// imposed along it. Dislocations do not bend the bar between its ends (the
// end forces hold what they leave in it). One value per unknown.
std::vector<double> released_loads(const ElementMatrices& em, BarPlanes planes,
                                   const std::array<double, 4>& eliminated, const SpanTerms& span,
                                   std::span<const SpanPointForce> points, std::span<const SpanStrain> strains);

// The actions of the nodes on a released bar's ends (local axes) that its
// unknowns' values carry: through the geometric stiffness of the axial field
// `axial` (tension positive) and through its bed. Zero on the released DOFs.
Vec12 released_end_forces(const ElementMatrices& em, BarPlanes planes, const AxialForceField& axial,
                          std::span<const double> values);

// The bar's end displacements with its released rotations turned as its
// unknowns say: what the elastic bar dictates from the other end DOFs, plus
// each released rotation's own turn.
Vec12 with_released_rotations(const ElementMatrices& em, BarPlanes planes, const Vec12& d_local,
                              std::span<const double> values);

}  // namespace tavo
