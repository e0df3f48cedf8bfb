#include "tavo/model/materials/steel.hpp"

#include "tavo/model/text/format.hpp"

namespace tavo::steel {

namespace {
constexpr double kPaPerMPa = 1e6;

std::optional<RangeRefusal> in_pa(std::string_view field, double v, double lo, double hi, const char* what) {
  auto r = refuse_unless_within(field, v, lo * kPaPerMPa, hi * kPaPerMPa, "Pa");
  if (r) r->range += std::string(", ") + what + " (" + fmt::shortest(lo) + " to " + fmt::shortest(hi) + " MPa) in Pa";
  return r;
}
}  // namespace

std::optional<RangeRefusal> modulus_in_pa_refusal(std::string_view field, double v) {
  return in_pa(field, v, kMinModulus, kMaxModulus, "the moduli of steels");
}

std::optional<RangeRefusal> strength_in_pa_refusal(std::string_view field, double v) {
  return in_pa(field, v, kMinStrength, kMaxStrength, "the strengths of steels");
}

}  // namespace tavo::steel
