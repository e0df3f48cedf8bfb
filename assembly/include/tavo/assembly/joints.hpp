#pragma once
// Joint rotations that nothing holds. A truss drawn the natural way pins every
// bar at both ends: the rotation of its joints is then held by no bar, and
// would be a zero pivot of the stiffness, a mechanism in the factor's eyes,
// although turning the joint moves nothing. These turns are found from the
// geometry of what holds each joint (its bars' unreleased bending, their
// torsion, its springs), left out of the equations and checked to carry no
// load and no mass.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavo/assembly/dofs.hpp"

namespace tavo {

// A joint's rotation about an axis that leaves what holds it by less than
// this angle (rad) is held by no stiffness a factor can tell from rounding:
// its pivot would be this squared (1e-12) of its diagonal term.
inline constexpr double kJointHoldResolution = 1e-6;

// The unheld turns of the joint rotations of `m`, `blocked` its full-layout
// DOFs held by the structure option and the supports. At each bar end a
// bending not released holds the node's rotation about that axis, the
// torsion ties the rotations of the bar's two ends along its axis, a
// torsional bed holds them; a spring holds along its rows; a rigid arm or a
// spring that couples a rotation to a translation holds them all. Each
// node's own turn about an axis none of these holds (a pinned joint of a
// truss) is one unheld rotation, left out at its support-frame component
// nearest that axis. Nodes whose torsion ties them only to one another (the
// joints of a space truss, with the twist of members cut into bars between
// them) may still turn together about the bars' axes: each such turn is
// one more, `tied`, left out at a component it moves. The turns a group of
// joints makes as one body in rotation space (the six of a space truss) are
// built outright and checked on every tie, at any span and in any drawing;
// any other is found by factoring the torsion ties, an equation whose pivot
// is small checked by the turn it would leave. Local turns in model order
// of their nodes, then the tied ones; empty for a structure without end
// releases.
std::vector<UnheldRotation> unheld_joint_rotations(const Model& m, const IdMaps& maps, const std::vector<bool>& blocked);

// The first unheld rotation of `map` that the nodal actions `full` (full
// layout, global axes) load: its share of them, beyond rounding against
// their size on its DOFs. Nothing when none is loaded.
const UnheldRotation* loaded_unheld_rotation(const DofMap& map, const SupportTransforms& transforms,
                                             std::span<const double> full);
// The same for nodal actions given as their entries (full-layout index,
// value), ascending.
const UnheldRotation* loaded_unheld_rotation(const DofMap& map, const SupportTransforms& transforms,
                                             std::span<const std::pair<std::uint32_t, double>> full);

// The same for loads over the free equations (support-frame components),
// as a force history gives them: their share of an unheld rotation is what
// they put on its free DOFs.
const UnheldRotation* loaded_unheld_rotation_on_equations(const DofMap& map, std::span<const double> rhs);

// The first unheld rotation that a unit global action along `comp` (0..5)
// at node position `node` loads: a unit moment there, for the drivers that
// place unit loads node by node.
const UnheldRotation* unheld_under_unit_load(const DofMap& map, const SupportTransforms& transforms, std::size_t node,
                                             std::size_t comp);

// Why a load is refused on an unheld rotation, `subject` the load's owner
// ("load case 2"): what the turn is and how to hold it.
std::string unheld_load_text(const std::string& subject, const UnheldRotation& r);

// What an unheld rotation is, in words: "the rotation rz of node 13, which
// no bar holds (every bar at the joint is pinned about it)", or the common
// turn of the joints tied only by torsion, named by its left-out DOF.
std::string unheld_rotation_words(const UnheldRotation& r);
// How to hold it: "hold the rotation rz of node 13 with a support or a spring".
std::string unheld_hold_advice(const UnheldRotation& r);

}  // namespace tavo
