#pragma once
// How a staged increment is solved: linear superposition, second order
// (P-Delta about the accumulated state) or co-rotational. One word for the
// phasing events that switch it and the kernels that solve under it.
#include <cstdint>
#include <string_view>

namespace tavo {

enum class AnalysisRegime : std::uint8_t { Linear, SecondOrder, Corotational };

// "linear", "second_order", "corotational".
std::string_view regime_word(AnalysisRegime r);

}  // namespace tavo
