/*
 * Checks numbers against bounds and words the refusals. A check returns nothing when the value
 * passes, or a RangeRefusal holding the field's name, the allowed range as text and the value,
 * which to_string turns into one sentence. Finiteness is tested along with the bounds, so NaN and
 * both infinities are refused even where one side is open. Where a unit is given, it follows the
 * last bound.
 */
#include "tavo/model/text/range.hpp"

#include <cmath>

#include "tavo/model/text/format.hpp"

namespace tavo {

// An empty range, as from refuse_unless_finite, leaves just "must be finite"; otherwise the bounds
// follow after "and".
std::string to_string(const RangeRefusal& r) {
  return r.field + " must be finite" + (r.range.empty() ? "" : " and " + r.range) + " (got " +
         fmt::shortest(r.value) + ")";
}

namespace {
std::optional<RangeRefusal> refusal(std::string_view field, std::string range, double v) {
  return RangeRefusal{std::string(field), std::move(range), v};
}
std::string with_unit(std::string range, std::string_view unit) {
  if (!unit.empty()) range += " " + std::string(unit);
  return range;
}
}  // namespace

std::optional<RangeRefusal> refuse_unless_above(std::string_view field, double v, double lo) {
  if (std::isfinite(v) && v > lo) return std::nullopt;
  return refusal(field, "> " + fmt::shortest(lo), v);
}

std::optional<RangeRefusal> refuse_unless_at_least(std::string_view field, double v, double lo) {
  if (std::isfinite(v) && v >= lo) return std::nullopt;
  return refusal(field, ">= " + fmt::shortest(lo), v);
}

std::string within_text(double lo, double hi, std::string_view unit) {
  return with_unit(">= " + fmt::shortest(lo) + " and <= " + fmt::shortest(hi), unit);
}

std::optional<RangeRefusal> refuse_unless_within(std::string_view field, double v, double lo, double hi,
                                                 std::string_view unit) {
  if (std::isfinite(v) && v >= lo && v <= hi) return std::nullopt;
  return refusal(field, within_text(lo, hi, unit), v);
}

std::optional<RangeRefusal> refuse_unless_at_most(std::string_view field, double v, double hi,
                                                  std::string_view unit) {
  // With no lower bound a finite negative value passes however large, but isfinite still stops
  // minus infinity.
  if (std::isfinite(v) && v <= hi) return std::nullopt;
  return refusal(field, with_unit("<= " + fmt::shortest(hi), unit), v);
}

std::optional<RangeRefusal> refuse_unless_above_and_at_most(std::string_view field, double v, double lo, double hi,
                                                            std::string_view unit) {
  if (std::isfinite(v) && v > lo && v <= hi) return std::nullopt;
  return refusal(field, with_unit("> " + fmt::shortest(lo) + " and <= " + fmt::shortest(hi), unit), v);
}

std::optional<RangeRefusal> refuse_unless_at_least_and_below(std::string_view field, double v, double lo, double hi,
                                                             std::string_view unit) {
  if (std::isfinite(v) && v >= lo && v < hi) return std::nullopt;
  return refusal(field, with_unit(">= " + fmt::shortest(lo) + " and < " + fmt::shortest(hi), unit), v);
}

std::optional<RangeRefusal> refuse_unless_unset_or_within(std::string_view field, double v, double lo, double hi,
                                                          std::string_view unit) {
  // Zero passes even when it lies outside lo to hi, since it stands for a value not given; -0.0
  // compares equal and passes too.
  if (std::isfinite(v) && (v == 0.0 || (v >= lo && v <= hi))) return std::nullopt;
  return refusal(field, "0 (not given) or " + within_text(lo, hi, unit), v);
}

std::optional<RangeRefusal> refuse_unless_finite(std::string_view field, double v) {
  if (std::isfinite(v)) return std::nullopt;
  return refusal(field, "", v);
}

std::optional<RangeRefusal> explained(std::optional<RangeRefusal> r, std::string_view why) {
  // The reason joins the range text, so to_string prints it before the "(got ...)" part. A passing
  // check stays empty.
  if (r) r->range += ", " + std::string(why);
  return r;
}

std::optional<RangeRefusal> refuse_unless_within_mpa_in_pa(std::string_view field, double v, double lo, double hi,
                                                           std::string_view what) {
  constexpr double kPaPerMPa = 1e6;
  // v is in Pa but lo and hi are in MPa. With lo = 20 and hi = 90 the bounds become 2e7 and 9e7,
  // so a v of 30, typed in MPa, is refused and the message shows the range in both units.
  return explained(refuse_unless_within(field, v, lo * kPaPerMPa, hi * kPaPerMPa, "Pa"),
                   std::string(what) + " (" + fmt::shortest(lo) + " to " + fmt::shortest(hi) + " MPa) in Pa");
}

}  // namespace tavo
