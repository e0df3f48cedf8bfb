#pragma once
// One row of the auditable calculation report: a quantity with its value,
// unit and entity, an optional clause citation held verbatim from the user,
// and an optional verdict with its margin.
#include <optional>
#include <string>
#include <string_view>

#include "tavo/model/result.hpp"

namespace tavo::analysis {

enum class Verdict { Pass, Fail };

struct ReportRow {
  std::string quantity;
  double value = 0.0;
  std::string unit;
  std::string entity;
  std::optional<std::string> citation;
  std::optional<Verdict> verdict;
  double margin = 0.0;  // shown only together with a verdict
};

// A row with no citation, no verdict and margin 0.0; checks fill in the rest.
ReportRow report_row(std::string_view quantity, double value, std::string_view unit,
                     std::string entity);

// "pass"/"ok" or "fail"/"ko"/"notok"/"not ok", any ASCII letter case.
Result<Verdict, std::string> parse_verdict(std::string_view word);

}  // namespace tavo::analysis
