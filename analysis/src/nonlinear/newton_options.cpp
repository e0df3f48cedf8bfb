/*
 * Checks Newton settings in a fixed order and returns the first fault's text, or null when all
 * pass.
 */
#include "tavo/analysis/nonlinear/newton_options.hpp"

#include <cmath>

namespace tavo {

const char* newton_options_fault(std::uint64_t max_iterations, std::uint64_t substeps, std::uint64_t max_backtracks,
                                 double tol_rel, double tol_abs) {
  if (max_iterations == 0) return "max_iterations must be >= 1";
  if (substeps == 0) return "substeps must be >= 1";
  if (max_backtracks == 0) return "max_backtracks must be >= 1";
  // The negated test also refuses NaN; tol_abs below differs only in that zero passes.
  if (!(tol_rel > 0.0 && std::isfinite(tol_rel))) return "tol_rel must be finite and > 0";
  if (!(tol_abs == 0.0 || (tol_abs > 0.0 && std::isfinite(tol_abs)))) return "tol_abs must be finite and >= 0";
  return nullptr;
}

}  // namespace tavo
