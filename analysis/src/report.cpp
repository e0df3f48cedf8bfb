/*
 * Builds one report row from a quantity, its value, unit and entity, and reads a verdict word as
 * pass or fail, refusing words outside its short list.
 */
#include "tavo/analysis/report.hpp"

#include <utility>

#include "tavo/model/format.hpp"

namespace tavo::analysis {

ReportRow report_row(std::string_view quantity, double value, std::string_view unit,
                     std::string entity) {
  ReportRow r;
  r.quantity = std::string(quantity);
  r.value = value;
  r.unit = std::string(unit);
  r.entity = std::move(entity);
  return r;
}

Result<Verdict, std::string> parse_verdict(std::string_view word) {
  const std::string w = fmt::ascii_lower(std::string(word));
  if (w == "pass" || w == "ok") return Verdict::Pass;
  if (w == "fail" || w == "ko" || w == "notok" || w == "not ok") return Verdict::Fail;
  // The message quotes the lowered word, so "Maybe" is reported as 'maybe'.
  return fail("verdict must be 'pass'/'ok' or 'fail' (got '" + w + "')");
}

}  // namespace tavo::analysis
