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

// The residual double precision cannot resolve when its terms reach `term`.
inline double rounding_allowance(double term) {
  return kResidualRoundingUlps * std::numeric_limits<double>::epsilon() * term;
}

}  // namespace tavo
