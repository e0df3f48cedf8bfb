/*
 * Turns time-history response into ductility and residual-displacement demands and compares them
 * with capacities that the caller must supply. Ductility takes the largest absolute sample over
 * the yield value, while the residual is the last displacement sample, optionally accepted only
 * once the velocity has died down. Bad input comes back as a typed error that `to_string` words
 * for the user. The finished checks can then be laid out as report rows, with the verdict, margin
 * and citation on the capacity row.
 */
#include "tavo/analysis/dynamics/seismic_checks.hpp"

#include <cmath>
#include <cstdio>

#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_value.hpp"

namespace tavo::analysis {
namespace {

using fmt::shortest;

constexpr std::string_view kNote =
    "NOTE: JRA Part V capacity (ductility mu_a = delta_ls2/(alpha*delta_y); residual allowable "
    "delta_Ra) is not built in: it is given by the user, with no default. Demand is computed from "
    "the time-history response.";

constexpr std::string_view kDisplacement = "displacement";
constexpr std::string_view kVelocity = "velocity";

// The finiteness test is needed beside the sign test because positive infinity is also greater
// than zero.
bool finite_pos(double v) { return std::isfinite(v) && v > 0.0; }

struct Peak {
  double value;
  std::uint64_t step;
};

// Keeps the first step at which the peak is reached, because the comparison is strict: -3, 2, 3
// gives 3 at step 0. A history of zeros gives 0 at step 0. Finiteness is tested before comparing,
// since a NaN compares false and would otherwise be passed over silently.
CheckResult<Peak> peak_scan(std::span<const double> h, std::string_view word) {
  Peak p{0.0, 0};
  for (std::size_t k = 0; k < h.size(); ++k) {
    if (!std::isfinite(h[k])) return fail(SeismicCheckError{NonFiniteSample{k, word}});
    const double a = std::fabs(h[k]);
    if (a > p.value) {
      p.step = k;
      p.value = a;
    }
  }
  return p;
}

// The yield value is checked first, so a bad one is reported even when the history is empty too.
// Both callers divide by it afterwards.
CheckResult<Peak> demand(std::span<const double> h, double yield_value, std::string_view word) {
  if (!finite_pos(yield_value)) return fail(SeismicCheckError{NonPositiveYield{yield_value, word}});
  if (h.empty()) return fail(SeismicCheckError{EmptyHistory{word}});
  return peak_scan(h, word);
}

// The empty test must come before `back()`. Only the last sample is examined, and its sign is
// kept.
CheckResult<double> final_sample(std::span<const double> h) {
  if (h.empty()) return fail(SeismicCheckError{EmptyHistory{kDisplacement}});
  if (!std::isfinite(h.back()))
    return fail(SeismicCheckError{NonFiniteSample{h.size() - 1, kDisplacement}});
  return h.back();
}

}  // namespace

// Matching ignores case, but the error quotes the word as it was typed.
Result<ResponseQuantity, std::string> parse_response_quantity(std::string_view word) {
  const std::string w = fmt::ascii_lower(std::string(word));
  if (w == "displacement" || w == "depla" || w == "delta") return ResponseQuantity::Displacement;
  if (w == "curvature" || w == "phi") return ResponseQuantity::Curvature;
  return fail("quantity must be 'displacement' or 'curvature' (got '" + std::string(word) + "')");
}

std::string_view quantity_word(ResponseQuantity q) {
  return q == ResponseQuantity::Displacement ? kDisplacement : "curvature";
}

// `std::visit` needs a matching overload for each alternative, so a new error kind will not
// compile until its text is added here.
std::string to_string(const SeismicCheckError& e) {
  struct V {
    std::string operator()(const EmptyHistory& x) const {
      return "seismic check: empty " + std::string(x.word) +
             " history - not a time-history result (a per-step check needs at least one "
             "response step)";
    }
    std::string operator()(const NonPositiveYield& x) const {
      return "seismic check: " + std::string(x.word) + " yield datum must be > 0 (got " +
             shortest(x.value) + "); mu = response/yield is undefined for a non-positive yield";
    }
    std::string operator()(const CapacityNotPositive& x) const {
      return "seismic check: capacity '" + std::string(x.name) +
             "' must be a finite positive value (got " + shortest(x.value) +
             ") - the JRA Part V capacity is not built in and has no default; give it from the "
             "code for the member at hand";
    }
    std::string operator()(const NonFiniteSample& x) const {
      return "seismic check: non-finite " + std::string(x.word) + " sample at step " +
             std::to_string(x.step) + " - a poisoned response cannot be checked";
    }
    std::string operator()(const NotSettled& x) const {
      // The ratio is rounded to three decimals while the tolerance is printed in its shortest
      // form, so 0.0504 against a tolerance of 0.05 reads as 0.050.
      char ratio[64];
      std::snprintf(ratio, sizeof ratio, "%.3f", x.ratio);
      return std::string("seismic check: residual displacement not settled - final speed is ") +
             ratio + " of the peak (> tol " + shortest(x.tol) +
             "); the history was truncated mid-oscillation, so the final offset is not the "
             "permanent residual (extend the history or relax tol)";
    }
    std::string operator()(const LengthMismatch& x) const {
      return "seismic check: displacement history (" + std::to_string(x.disp_len) +
             ") and velocity history (" + std::to_string(x.vel_len) +
             ") differ in length - they must be the paired output of one time integration";
    }
  };
  return std::visit(V{}, e);
}

// The yield value must be in the unit of the history. A peak of -0.06 with a yield of 0.02 gives a
// ductility of 3, as both directions are measured against the same yield.
CheckResult<DuctilityDemand> ductility_demand(std::span<const double> history, double yield_value,
                                              ResponseQuantity q) {
  TAVO_TRY(const Peak p, demand(history, yield_value, quantity_word(q)));
  return DuctilityDemand{p.value / yield_value, p.value, p.step};
}

CheckResult<DuctilityCheck> ductility_check(std::span<const double> history, double yield_value,
                                            double mu_capacity, ResponseQuantity q) {
  if (!finite_pos(mu_capacity))
    return fail(SeismicCheckError{CapacityNotPositive{mu_capacity, "mu_a"}});
  TAVO_TRY(const Peak p, demand(history, yield_value, quantity_word(q)));
  const double mu = p.value / yield_value;
  // A demand of 3 against a capacity of 4 leaves a margin of 0.25, and a demand of 5 gives -0.25
  // and fails. Equality passes with zero margin. The values are positional and must follow the
  // field order of the struct.
  return DuctilityCheck{p.value,
                        p.step,
                        yield_value,
                        mu,
                        mu_capacity,
                        1.0 - mu / mu_capacity,
                        mu_capacity < mu ? Verdict::Fail : Verdict::Pass};
}

// Returns the last sample without asking whether the motion has stopped;
// `residual_displacement_settled` adds that test.
CheckResult<double> residual_displacement(std::span<const double> history) {
  return final_sample(history);
}

CheckResult<ResidualCheck> residual_displacement_check(std::span<const double> history,
                                                       double delta_ra) {
  if (!finite_pos(delta_ra))
    return fail(SeismicCheckError{CapacityNotPositive{delta_ra, "delta_Ra"}});
  TAVO_TRY(const double r, final_sample(history));
  // The residual keeps its sign in the result, while margin and verdict use its size: -0.03
  // against an allowable 0.1 passes with a margin of 0.7.
  return ResidualCheck{r, delta_ra, 1.0 - std::fabs(r) / delta_ra,
                       delta_ra < std::fabs(r) ? Verdict::Fail : Verdict::Pass};
}

// Accepts the last displacement as permanent only if the final speed is a small enough fraction of
// the peak speed. Being relative, the test does not depend on the velocity unit.
CheckResult<double> residual_displacement_settled(std::span<const double> disp,
                                                  std::span<const double> vel, double tol) {
  if (disp.empty()) return fail(SeismicCheckError{EmptyHistory{kDisplacement}});
  // Equal lengths also guarantee that `vel` is not empty, which `vel.back()` below relies on.
  if (disp.size() != vel.size())
    return fail(SeismicCheckError{LengthMismatch{disp.size(), vel.size()}});
  // Zero is accepted here, unlike for the capacities: it lets through only a final speed of
  // exactly zero.
  if (!(std::isfinite(tol) && tol >= 0.0))
    return fail(SeismicCheckError{CapacityNotPositive{tol, "tol"}});
  double v_max = 0.0;
  for (std::size_t k = 0; k < vel.size(); ++k) {
    // This must precede `fmax`, which ignores a NaN operand and would hide the bad sample.
    if (!std::isfinite(vel[k])) return fail(SeismicCheckError{NonFiniteSample{k, kVelocity}});
    v_max = std::fmax(v_max, std::fabs(vel[k]));
  }
  if (!std::isfinite(disp.back()))
    return fail(SeismicCheckError{NonFiniteSample{disp.size() - 1, kDisplacement}});
  // A structure that never moved has settled. Without this exit the ratio would be 0/0, a NaN that
  // fails the comparison below and would be refused.
  if (v_max == 0.0) return disp.back();
  const double ratio = std::fabs(vel.back()) / v_max;
  // With a peak speed of 0.5 and a final speed of 0.01 the ratio is 0.02, which passes a tolerance
  // of 0.05 and is refused at 0.01.
  if (ratio <= tol) return disp.back();
  return fail(SeismicCheckError{NotSettled{ratio, tol}});
}

std::string_view jra_note() { return kNote; }

// The demand row only states the value and where it peaked; the judgement goes on the capacity
// row. The unit is blank because ductility is a ratio.
std::vector<ReportRow> ductility_check_report_rows(const DuctilityCheck& c,
                                                   const std::string& entity) {
  std::vector<ReportRow> rows;
  rows.push_back(report_row("mu (ductility demand)", c.mu, "",
                            entity + ", peak |delta| = " + fmt::format_value(c.peak_abs) +
                                " @ step " + std::to_string(c.peak_step)));
  ReportRow cap = report_row("mu_a (capacity)", c.mu_capacity, "", entity);
  cap.citation = std::string(kNote);
  cap.verdict = c.verdict;
  cap.margin = c.margin;
  rows.push_back(std::move(cap));
  return rows;
}

// The residual has a dimension, so the caller passes its unit, which must be that of the checked
// history and allowable.
std::vector<ReportRow> residual_check_report_rows(const ResidualCheck& c,
                                                  const std::string& entity,
                                                  const std::string& unit) {
  std::vector<ReportRow> rows;
  rows.push_back(report_row("delta_R (residual displacement)", c.residual, unit, entity));
  ReportRow allow = report_row("delta_Ra (allowable)", c.allowable, unit, entity);
  allow.citation = std::string(kNote);
  allow.verdict = c.verdict;
  allow.margin = c.margin;
  rows.push_back(std::move(allow));
  return rows;
}

}  // namespace tavo::analysis
