#pragma once
// The first check of every cable kernel: a NaN or infinite chord, length,
// rigidity, weight or tension has no catenary, and the engineer is told
// which input it is (the first in the kernel's parameter order).
#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>

#include "tavo/elements/catenary.hpp"

namespace tavo::cable_inputs {

inline std::optional<CatenaryError> first_non_finite(std::initializer_list<std::pair<const char*, double>> inputs) {
  for (const auto& [name, value] : inputs)
    if (!std::isfinite(value)) return CatenaryError(catenary_error::NonFinite{name});
  return std::nullopt;
}

}  // namespace tavo::cable_inputs
