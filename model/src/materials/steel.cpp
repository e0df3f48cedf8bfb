/*
 * Checks that a modulus or strength given in pascals lies within the steel limits, by handing the
 * shared range check its bounds and wording.
 */
#include "tavo/model/materials/steel.hpp"

namespace tavo::steel {

std::optional<RangeRefusal> modulus_in_pa_refusal(std::string_view field, double v) {
  return refuse_unless_within_mpa_in_pa(field, v, kMinModulus, kMaxModulus, "the moduli of steels");
}

std::optional<RangeRefusal> strength_in_pa_refusal(std::string_view field, double v) {
  return refuse_unless_within_mpa_in_pa(field, v, kMinStrength, kMaxStrength, "the strengths of steels");
}

}  // namespace tavo::steel
