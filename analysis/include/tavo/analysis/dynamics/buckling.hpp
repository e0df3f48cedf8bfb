#pragma once
// Buckling multipliers by a dense generalized symmetric eigenproblem.
//
//   linear:  K phi = lambda KG(N_ref) phi, the loads of one reference case
//            scaled by lambda;
//   staged:  K_T phi = lambda KG(N_add) phi about a saved tangent state, with
//            K_T = K_state - KG(N_state): the locked-in state stays, only the
//            additional load pattern is scaled.
//
// Both solve KG phi = mu K phi (the stiffness in the Cholesky role) and keep
// lambda = 1/mu for every mu > 1e-9, ascending: tension-stiffened modes,
// null modes and multipliers of 1e9 or more are not reported, and an
// all-tension load gives the empty list. Up to 1000 free equations the
// pencils are dense and every multiplier is returned; beyond, a sparse
// shift-invert solve returns the 24 lowest (all of them when fewer lie below
// 1e9), the dense solve's n^3 cost being tens of seconds at a few thousand
// equations.
#include <cstdint>
#include <utility>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/tangent/tangent.hpp"
#include "tavo/model/model.hpp"

namespace tavo::analysis {

Result<std::vector<double>, AnalysisError> linear_buckling_multipliers(const Model& model, std::uint64_t ref_case);

// (mode in the full layout, normalised to +1 at its largest component;
// multiplier) per critical multiplier, ascending.
Result<std::vector<std::pair<std::vector<double>, double>>, AnalysisError> staged_buckling_multipliers(
    const Model& model, const TangentState& tangent, const std::vector<Load>& add_loads);

}  // namespace tavo::analysis
