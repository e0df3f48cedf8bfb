#pragma once
// Which members bend between their ends on their own in an eigenproblem.
//
// A bar's matrices bend it on the shape its end values give (the cubic of a
// constant section). Its member, clamped at its ends, has buckling loads and
// frequencies of its own: a multiplier or an eigenvalue lambda of the
// structure that comes near them is too high by about 2 (lambda nu)^2 of
// the share the bar takes, nu the reciprocal of the member's first own one.
// A plane whose lambda nu passes its reach at the top of the range sought
// carries its member's interior modes as unknowns (released.hpp), which
// bend it as the member does: its error is then parts in 1e8 up to 0.9 of
// the member's third own eigenvalue (parts in 1e10 well below it, 6e-8 at
// 0.75 of it: a propped column's third load; 2e-6 at that eigenvalue
// itself, which the range therefore stops short of).
//
// In buckling the geometric stiffness acts on the slopes, whose end field
// a smooth mode fits to second order: a plane below kOwnBucklingReach errs
// by under 2e-9 of its share. The mass acts on the deflections themselves,
// and a plane errs by about lambda nu of its share (the cubic's consistent
// mass, h^4 in the bar's length): kOwnVibrationReach keeps the bars of a
// grillage or a truss cut fine, far below their own frequencies, as they
// are, within about 1e-3 of their share at the top of the range.
#include <array>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "tavo/assembly/released.hpp"
#include "tavo/model/model.hpp"

namespace tavo {

inline constexpr double kOwnBucklingReach = 3e-5;
inline constexpr double kOwnVibrationReach = 1e-3;
// The share of a member's third own eigenvalue up to which its interior
// modes resolve the structure's.
inline constexpr double kResolvedShare = 0.9;

struct OwnBending {
  // Per element and plane (y, z): |nu| of the member's first own eigenvalue
  // (zero where the plane carries no force, no mass or is not analysed),
  // and its third positive own eigenvalue (infinite where it has none).
  std::vector<std::array<double, 2>> reach;
  std::vector<std::array<double, 2>> third;
  // Per element and plane, whether its interior modes are unknowns already
  // (a release there).
  std::vector<BarPlanes> released;
  // Per element and plane, whether a bed acts across it: the bed on the
  // cubic is stiff at any frequency or load (its static field dies out
  // along the bar), so such a plane always bends on its own.
  std::vector<BarPlanes> bedded;
  // Per element and plane, whether it is a constant slender section without
  // a bed: its interior modes' series converges as the rule of kept_modes
  // says (its nu read under its own force's distribution).
  std::vector<BarPlanes> plain;
  // Per element and plane, whether its axial force varies along it (its own
  // weight, a load along it, a force stepping inside it).
  std::vector<BarPlanes> force_varies;
};

// The members' own pencils under the bars' axial forces (buckling), or with
// their mass when `forces` is empty (vibration), in the planes the model's
// option analyses.
OwnBending own_bending(const std::vector<ElementMatrices>& elements, ModelOption option,
                       std::span<const BarGeometricForces> forces);

// Marks in `bent` the planes that pass `reach` at `top`, and the bedded
// ones, that carry no interior modes yet; whether any was added. Without
// `beds`, a bedded plane is left on its end values whatever it reaches
// (a time history, which keeps a bed on its bar's end values).
bool bend_within(const OwnBending& own, double top, double reach, std::vector<BarPlanes>& bent, bool beds = true);

// The leading interior modes a plain plane bent at lambda nu = `reached`
// keeps (zero: all of them), under a force constant along it or varying.
std::uint8_t kept_modes(double reached, bool force_varies = false);

// bend_within, with the interior modes each plain bent plane keeps at `top`
// in `kept` (growing only); whether any plane was added or keeps more.
bool bend_within(const OwnBending& own, double top, double reach, std::vector<BarPlanes>& bent,
                 std::vector<BarKept>& kept);

// A structure whose every DOF is held buckles between its nodes alone: its
// members' own loads are the whole range, so every plane a force bends
// bends on its own. Whether any was added (none: no bar carries a force).
inline bool bend_between_held_nodes(const OwnBending& own, std::vector<BarPlanes>& bent) {
  return bend_within(own, std::numeric_limits<double>::infinity(), kOwnBucklingReach, bent);
}

// The top of the range that the pencil resolves: below kResolvedShare of
// the third own eigenvalue of every plane that bends on its own, released
// or bent.
double resolved_limit(const OwnBending& own, std::span<const BarPlanes> bent);

}  // namespace tavo
