#pragma once
// What the modulus and the strength of a steel can be. Every law that reads
// a steel refuses a number outside these, which is in another unit: a
// modulus in GPa or Pa given for MPa, a strength in MPa given for Pa.
#include <optional>
#include <string_view>

#include "tavo/model/text/range.hpp"

namespace tavo::steel {

// The moduli of steels, MPa, near 195,000 to 210,000, and of the carbon,
// aramid and glass fibre tendons that take their place, down to some 50,000.
inline constexpr double kMinModulus = 50000.0, kMaxModulus = 300000.0;
// The strengths of steels, MPa: mild steel yields near 200, the strongest
// wires break near 2,500; no steel yields below 10.
inline constexpr double kMinStrength = 10.0, kMaxStrength = 3000.0;

// A modulus, or a yield or tensile strength, of a law stated in Pa (the
// fibre and fire laws): nothing when finite and within the ranges above,
// else the refusal of `field`, its range worded in Pa and in MPa.
std::optional<RangeRefusal> modulus_in_pa_refusal(std::string_view field, double v);
std::optional<RangeRefusal> strength_in_pa_refusal(std::string_view field, double v);

}  // namespace tavo::steel
