/*
 * Maps an analysis regime to its text word; a value outside the named cases reads "linear".
 */
#include "tavo/analysis/nonlinear/regime.hpp"

namespace tavo {

std::string_view regime_word(AnalysisRegime r) {
  switch (r) {
    case AnalysisRegime::Linear: return "linear";
    case AnalysisRegime::SecondOrder: return "second_order";
    case AnalysisRegime::Corotational: return "corotational";
  }
  return "linear";
}

}  // namespace tavo
