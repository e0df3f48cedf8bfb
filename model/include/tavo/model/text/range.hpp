#pragma once
// A number outside the range its field keeps, as every input check names
// it: the field, the range in words and the value found, in one text,
// "<field> must be finite and <range> (got <value>)". The checks of the
// material and loss records build these; the callers say where the field
// came from (an argument, a save point's path).
#include <optional>
#include <string>
#include <string_view>

namespace tavo {

struct RangeRefusal {
  std::string field;  // "sigma_pi", "rh"
  std::string range;  // "> 0", ">= 0 and <= 100", ">= 0 and <= fpk = 1860"
  double value = 0.0;
};

// "<field> must be finite and <range> (got <value>)".
std::string to_string(const RangeRefusal& r);

// ">= lo and <= hi", then " <unit>" when one is given: a closed range as a
// refusal words it.
std::string within_text(double lo, double hi, std::string_view unit = {});

// Nothing when v is finite and inside, else the refusal of `field`.
std::optional<RangeRefusal> refuse_unless_above(std::string_view field, double v, double lo);     // v > lo
std::optional<RangeRefusal> refuse_unless_at_least(std::string_view field, double v, double lo);  // v >= lo
std::optional<RangeRefusal> refuse_unless_within(std::string_view field, double v, double lo, double hi,
                                                 std::string_view unit = {});  // lo <= v <= hi
std::optional<RangeRefusal> refuse_unless_at_most(std::string_view field, double v, double hi,
                                                  std::string_view unit = {});  // v <= hi
// An open end where the bound itself is no value of the field: a length
// above 0, a ratio of critical damping below 1.
std::optional<RangeRefusal> refuse_unless_above_and_at_most(std::string_view field, double v, double lo, double hi,
                                                            std::string_view unit = {});  // lo < v <= hi
std::optional<RangeRefusal> refuse_unless_at_least_and_below(std::string_view field, double v, double lo, double hi,
                                                             std::string_view unit = {});  // lo <= v < hi
// A field whose 0 means "not given" (a default, or no such term): 0, or
// within [lo, hi]; refused as "0 (not given) or >= lo and <= hi <unit>".
std::optional<RangeRefusal> refuse_unless_unset_or_within(std::string_view field, double v, double lo, double hi,
                                                          std::string_view unit);
std::optional<RangeRefusal> refuse_unless_finite(std::string_view field, double v);
// The refusal with what the range stands for after it, ", <why>": the
// values of that quantity in that unit, so a number in another unit reads
// as the slip it is.
std::optional<RangeRefusal> explained(std::optional<RangeRefusal> r, std::string_view why);
// A stress or modulus of a law stated in Pa, kept within [lo, hi] MPa: the
// refusal words the range in Pa, then "<what> (lo to hi MPa) in Pa", so a
// value typed in MPa reads as the million-fold slip it is.
std::optional<RangeRefusal> refuse_unless_within_mpa_in_pa(std::string_view field, double v, double lo, double hi,
                                                           std::string_view what);

}  // namespace tavo
