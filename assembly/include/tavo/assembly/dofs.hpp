#pragma once
// Equation numbering and support frames.
//
// Full layout: six DOFs per node in node order, number 6 * node position +
// component (dx, dy, dz, rx, ry, rz). At a node with a support frame all six
// components are in that frame, in every assembled matrix and vector.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tavo/elements/mat12.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo {

namespace assembly_error {
struct BadReference {
  std::string text;
};
struct Unsupported {
  std::string text;
};
struct SparseBuild {
  std::string text;
  SparseBuildError::Kind kind = SparseBuildError::Kind::OutOfRange;
};
}  // namespace assembly_error

using AssemblyError =
    std::variant<assembly_error::BadReference, assembly_error::Unsupported, assembly_error::SparseBuild>;

// "bad reference: ...", "unsupported: ...", "sparse build failed: ...".
std::string to_string(const AssemblyError& e);
// The compression failure as the assembly reports it, keeping why it failed.
assembly_error::SparseBuild sparse_build_failure(SparseBuildError e);
// True when the assembly stopped because memory ran out.
bool memory_exhausted(const AssemblyError& e);
// Lets a call on the variant find its display by argument-dependent lookup.
namespace assembly_error {
using ::tavo::memory_exhausted;
using ::tavo::to_string;
}

// A turn of joint rotations that nothing holds: at a joint where every bar
// is pinned in bending (and no spring or support holds the rotation), the
// joint turns about an axis no bar holds, or joints whose bars hold their
// rotations only by torsion, tying them to one another, turn together with
// those bars about the bars' axes. Such a turn moves nothing and strains
// nothing; the numbering leaves one DOF of it out of the equations (it reads
// zero, like a held DOF, but it is no support's: it has no reaction), and
// a load or a mass on it is refused where it is given.
struct UnheldRotation {
  Id node = 0;          // the node of `dof`, by id, for the refusals
  std::size_t dof = 0;  // the full-layout DOF left out for it (6 node + component, support frame)
  // Its shape, of unit length: full-layout DOFs (support-frame components)
  // and their share. `tied`: joints tied by torsion alone (the shape spans
  // them all); otherwise one joint's own turn.
  std::vector<std::pair<std::size_t, double>> shape;
  bool tied = false;
};

struct DofMap {
  // One entry per full-layout DOF: its free-equation index, or none (blocked).
  std::vector<std::optional<std::size_t>> dofs;
  std::size_t dofs_per_node = 6;
  std::size_t n_nodes = 0;
  std::size_t n_free = 0;
  // The turns of joint rotations that nothing holds, each with the DOF left
  // out for it; empty for a structure without pinned joints.
  std::vector<UnheldRotation> unheld;
};

// True when full-layout DOF `g` is left out for an unheld joint rotation.
bool is_unheld(const DofMap& map, std::size_t g);

// One optional 6 x 6 rotation per node (row-major), mapping support-frame
// components to global ones (u_global = R u_support), translations and
// rotations alike.
using SupportTransforms = std::vector<std::optional<Mat6>>;

// The structure option blocks three components at every node (Plane keeps dx,
// dy, rz; Grill keeps dz, rx, ry); supports block their `blocked` flags.
// Free indices follow the full layout. A structure held at every DOF has no
// free equation (n_free 0): every displacement is then the imposed one. The
// joint rotations nothing holds (unheld_joint_rotations) leave a DOF each
// out of the equations.
Result<DofMap, AssemblyError> number_dofs(const Model& m, const IdMaps& maps);

// The numbering of every DOF a ground motion moves: the free ones and those
// the supports hold (in their frames), in full-layout order; the structure
// option's DOFs and the turns left out for unheld joint rotations stay out,
// as they move nothing of the structure. `map` is number_dofs' of the same
// model, whose unheld turns the result keeps.
Result<DofMap, AssemblyError> number_dofs_with_supports(const Model& m, const IdMaps& maps, const DofMap& map);

// The first free equation of each node that has one, then the number of
// free equations: the node runs a stiffness carries for its ordering.
std::vector<std::size_t> node_equation_runs(const DofMap& map);

// The frame of a support turned by rot_alpha about global Z: blockdiag(Rz,
// Rz), frame components to global ones.
Mat6 support_frame_rotation(double rot_alpha);

// A support with a non-zero rot_alpha gives its node its frame
// (support_frame_rotation); a later support on the same node replaces an
// earlier one. Never fails.
SupportTransforms support_node_transforms(const Model& m, const IdMaps& maps);

// A node's six components between global axes and its support frame; a plain
// copy at a node without one (or beyond the transforms). Loads, imposed
// displacements and observed global components reach the equations through
// to_support_axes (R^T g); solved displacements and reactions come back
// global through to_global_axes (R v).
std::array<double, 6> to_support_axes(const SupportTransforms& transforms, std::size_t node, const double* global);
std::array<double, 6> to_global_axes(const SupportTransforms& transforms, std::size_t node, const double* support);
// Every node of a full-layout vector (six a node) from support-frame
// components to global ones, in place.
void full_to_global_axes(const SupportTransforms& transforms, std::size_t n_nodes, std::span<double> full);
// The support-frame components of a unit global action along component
// `comp` at `node` (row `comp` of R): the share each of the node's equations
// takes of it. The unit vector itself at a node without a frame.
std::array<double, 6> support_share(const SupportTransforms& transforms, std::size_t node, std::size_t comp);
// The global components of the node's support-frame axis `comp` (column
// `comp` of R): the direction of a spring or a blocked DOF of that frame.
std::array<double, 6> support_axis(const SupportTransforms& transforms, std::size_t node, std::size_t comp);

// T^T k T with T = blockdiag(T_or, T_ex); unchanged when neither end node has
// a support frame.
Mat12 rotate_element_to_supports(const Mat12& k, const SupportTransforms& transforms, std::size_t node_or,
                                 std::size_t node_ex);

// The free-equation entries of twelve full-layout DOF numbers.
std::array<std::optional<std::size_t>, 12> element_dof_entries(const std::vector<std::optional<std::size_t>>& dofs,
                                                               const std::array<std::size_t, 12>& global);

// The twelve full-layout numbers of a bar between two node positions.
std::array<std::size_t, 12> bar_global_dofs(std::size_t node_or, std::size_t node_ex);

// The twelve values of a bar between two node positions in a full-layout
// vector of `dofs_per_node` entries a node (origin node first), and the
// scatter that adds a bar's twelve node actions back.
Vec12 bar_node_values(std::span<const double> full, std::size_t node_or, std::size_t node_ex,
                      std::size_t dofs_per_node = 6);
void add_bar_node_values(std::span<double> full, std::size_t node_or, std::size_t node_ex, const Vec12& f);

}  // namespace tavo
