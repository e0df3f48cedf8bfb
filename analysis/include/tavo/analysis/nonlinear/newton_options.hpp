#pragma once
// The options every load-stepped Newton driver shares: iterations per
// substep, substeps, line-search trials and the residual tolerances. One rule
// checks them, so each driver refuses the same value in the same words.
#include <cstdint>

namespace tavo {

// The first of these options out of range, as its message ("max_iterations
// must be >= 1", "substeps must be >= 1", "max_backtracks must be >= 1",
// "tol_rel must be finite and > 0", "tol_abs must be finite and >= 0"), or
// null when all are usable. A driver without an absolute tolerance leaves
// tol_abs at 0.
const char* newton_options_fault(std::uint64_t max_iterations, std::uint64_t substeps, std::uint64_t max_backtracks,
                                 double tol_rel, double tol_abs = 0.0);

}  // namespace tavo
