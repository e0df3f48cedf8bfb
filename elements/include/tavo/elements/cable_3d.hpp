#pragma once
// A cable element between two anchors anywhere in space, reduced to the
// plane catenary in the vertical plane through its chord. Global axes: X, Y
// horizontal, Z vertical and up-positive; the weight acts along -Z.
#include <array>

#include "tavo/elements/catenary.hpp"
#include "tavo/model/model.hpp"

namespace tavo {

using Mat3x3 = std::array<double, 9>;   // row-major
using Mat6x6 = std::array<double, 36>;  // row-major, (anchor 1: X, Y, Z; anchor 2: X, Y, Z)

struct CatenaryState {
  std::array<double, 3> f1{};   // force of the cable on anchor 1: (H ex, H ey, V1)
  std::array<double, 3> f2{};   // force on anchor 2: (-H ex, -H ey, -(V1 + w L0))
  std::array<double, 3> e_h{};  // horizontal unit vector of the chord, anchor 1 to 2
  std::array<double, 3> n{};    // horizontal unit normal of the cable plane: (-ey, ex, 0)
  double lx = 0;                // horizontal projection of the chord
  CableEndForces ends;          // the plane solution (dx = lx, dz = height of anchor 2 above 1)

  double t1() const;  // hypot(H, V1)
  double t2() const;  // hypot(H, V1 + w L0)
};

// The state of a cable of unstrained length L0 between the current anchor
// positions p1 and p2.
Result<CatenaryState, CatenaryError> catenary_state_3d(const Vec3& p1, const Vec3& p2, double l0, double ea,
                                                       double w, const CatenaryOptions& opt);

// K3 (3x3, symmetric): the change of f1 per relative translation u2 - u1 of
// the anchors at fixed L0, including the string stiffness H / lx of a
// sideways movement that turns the cable's plane.
Mat3x3 cable_tangent_stiffness(const CatenaryState& s);

// [[K3, -K3], [-K3, K3]]: the stiffness the cable adds to the translations of
// its two anchors.
Mat6x6 cable_element_tangent(const CatenaryState& s);

}  // namespace tavo
