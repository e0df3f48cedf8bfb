#pragma once
// The rounding floor of an equilibrium residual. A residual is a sum of
// force terms that cancel at equilibrium; double precision resolves it only
// to a small multiple of machine epsilon times the largest of those terms,
// however small the applied load. Every residual tolerance of the nonlinear
// drivers adds this allowance, so that no default asks for digits below what
// the model's own scale lets double precision reach.
#include <limits>

namespace tavo {

// The terms are bounded generously (stiffness rows times the magnitudes of
// the whole end displacements), so a few units in the last place of the
// largest cover the roundings of the element kinematics, the transformations
// to global axes and the sums at the nodes, without letting an iteration stop
// far above the residual it can still reach.
inline constexpr double kResidualRoundingUlps = 4;

// Forces that come out of nested state determinations (a force-based fibre
// element iterating on its basic forces, each section on its strains) carry
// the rounding of those iterations too: more units in the last place.
inline constexpr double kIteratedRoundingUlps = 64;

// The residual double precision cannot resolve when its terms reach `term`.
inline double rounding_allowance(double term, double ulps = kResidualRoundingUlps) {
  return ulps * std::numeric_limits<double>::epsilon() * term;
}

}  // namespace tavo
