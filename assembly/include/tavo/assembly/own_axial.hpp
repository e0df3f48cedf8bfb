#pragma once
// Which members stretch and twist between their ends on their own in
// vibration.
//
// A bar's matrices stretch it and twist it on the field its end values give
// (linear along a constant section). Its member, clamped at its ends, has
// axial and torsional frequencies of its own, the first pi / L sqrt(E / rho)
// and pi / L sqrt(G J / (rho I_p)) along a constant section: a mode whose
// omega^2 nears them is too high by about pi^2 / 12 omega^2 nu of the share
// of its kinetic energy the bar's motion takes, nu the reciprocal of the
// member's first own one (the linear field's consistent mass, h^2 in the
// bar's length). A motion whose omega^2 nu passes kOwnAlongReach at the
// top of the range sought carries its member's interior modes as unknowns
// (interior_along.hpp, numbered with the bars' released unknowns), as a
// bending plane does; a bed along the bar (kfx, kmx) always does, the end
// field on it being stiff at any frequency. Buckling takes none: neither
// motion has a geometric stiffness.
//
// Twelve polynomial modes resolve a motion's first four own frequencies to
// parts in 1e9: the range stops short of kResolvedShare of the fourth. A
// constant section far below its own frequencies at the top of the range
// needs fewer (stretch_within): the range then stops short of
// kResolvedShare of the omega^2 they hold.
#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "tavo/assembly/dofs.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/elements/interior_along.hpp"
#include "tavo/model/model.hpp"

namespace tavo {

// omega^2 nu past which a motion moves on its own at the top of the range:
// a bar left on its end values errs by under 4e-3 of its share. Above the
// bending planes' reach, so that the twist of a grillage's bars (2.4e-3 at
// the 200th mode of the 24k-DOF one, 1.2e-5 of its frequencies) keeps its
// cost.
inline constexpr double kOwnAlongReach = 5e-3;
// The own eigenvalue of a motion whose share kResolvedShare bounds the range.
inline constexpr std::size_t kAlongResolvedOwn = 4;

struct OwnAlong {
  // Per element and motion (axial, twist): nu, the reciprocal of the
  // member's first own omega^2 (zero where the motion has no mass, no
  // rigidity or is not analysed), and the
  // own omega^2 that bounds the range (infinite where it has none).
  std::vector<std::array<double, 2>> reach;
  std::vector<std::array<double, 2>> resolved;
  // Per element and motion, whether a bed acts along it, and whether it
  // obeys the wave equation (a constant section; its interior modes are
  // then counted by the range, stretch_within).
  std::vector<std::array<bool, 2>> bedded;
  std::vector<std::array<bool, 2>> wave;
  // Per element, whether its twist turns with joints tied by torsion alone
  // (DofMap::unheld, tied): their common spin, which no mode holds, is set
  // apart from the mass, and interior twist unknowns would keep their share
  // of it. Such a twist never moves on its own; past the dense path it
  // condenses into the modes with the spin set apart (end_field_inertia).
  std::vector<bool> spun;
};

// A turn of joints tied by torsion alone (DofMap::unheld, tied) and the
// bars' mass times it over the full layout (6 node + component): the turns
// whose bars give them energy, in the map's order.
struct TiedTurnMass {
  const UnheldRotation* turn = nullptr;
  std::vector<double> mass;
};
std::vector<TiedTurnMass> tied_turn_masses(const std::vector<ElementMatrices>& elements, const DofMap& map,
                                           const SupportTransforms& transforms);

// The bar as its axial and torsional interior modes see it, in the motions
// taken.
AlongBar along_bar(const ElementMatrices& em, BarAlong motions);

// The members' own axial and torsional pencils with their mass, in the
// motions the model's option analyses (a twist spun with tied joints
// marked `spun`).
OwnAlong own_along(const std::vector<ElementMatrices>& elements, const DofMap& map, ModelOption option);

// Marks in `along` the motions that pass `reach` at `top`, and the bedded
// ones (unless `beds` is false: a time history, which keeps a bed on its
// bar's end values), never a spun twist, each with the interior modes that
// hold its frequencies up to `counted` (or `top` where higher; the full set
// by default and along a bed), and raises the count of a motion taken
// before where `top` asks for more; whether any was added or raised.
bool stretch_within(const OwnAlong& own, double top, double reach, std::vector<BarAlong>& along, bool beds = true,
                    double counted = std::numeric_limits<double>::infinity());

// The top of the range that the pencil resolves: below kResolvedShare of
// the bounding own eigenvalue of every motion taken.
double resolved_along(const OwnAlong& own, std::span<const BarAlong> along);

}  // namespace tavo
