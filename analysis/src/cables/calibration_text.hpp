#pragma once
// Refusals shared by the two drivers that solve for unknowns (unstrained
// cable lengths, case factors) against targets on the structure: form
// finding and the reglage. One wording for the engineer whichever driver
// refuses the same set-up.
#include <string>

namespace tavo::calibration_text {

template <class I>
std::string duplicate_unknown(I index) {
  return "duplicate unknown at index " + std::to_string(index);
}

template <class I>
std::string unknown_missing_cable(I id) {
  return "unknown references missing cable element " + std::to_string(id);
}

template <class I>
std::string target_missing_node(I node) {
  return "target references missing node " + std::to_string(node);
}

// The rank test of the target rows found no singular values.
template <class I>
std::string svd_no_convergence(I sweeps) {
  return "Jacobi SVD did not converge in " + std::to_string(sweeps) + " sweeps";
}

}  // namespace tavo::calibration_text
