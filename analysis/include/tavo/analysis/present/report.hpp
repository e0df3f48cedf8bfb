#pragma once
// The auditable calculation report: a title, sections of rows, each row one
// quantity with its value, unit and entity, an optional clause citation held
// verbatim from the user, and an optional verdict with its margin. The report
// presents what it is given: it checks nothing and never invents a clause.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/analysis/present/resu.hpp"
#include "tavo/model/services/result.hpp"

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

struct ReportSection {
  std::string heading;
  std::vector<ReportRow> rows;
};

struct Report {
  std::string title;
  std::vector<ReportSection> sections;
};

// A row with no citation, no verdict and margin 0.0; checks fill in the rest.
ReportRow report_row(std::string_view quantity, double value, std::string_view unit,
                     std::string entity);

// "pass"/"ok" or "fail"/"ko"/"notok"/"not ok", any ASCII letter case.
Result<Verdict, std::string> parse_verdict(std::string_view word);

// Plain text, every user text verbatim. Byte-stable: no clock, no locale.
std::string render_text(const Report& report);

// Markdown: a heading per section over a five-column table. User texts are
// escaped so that no cell, heading or title can close its cell or line: a
// "|" or "\" is backslash-escaped, "<" too (so no raw HTML reaches the
// reader), and a line break (LF, CR or CRLF) becomes "<br>".
std::string render_markdown(const Report& report);

// The held clause text, verbatim, or CitationMissing naming `code` when none
// is held or it is blank in the Unicode sense.
Result<std::string, ResuError> require_citation(std::string_view code,
                                                const std::optional<std::string>& held);

}  // namespace tavo::analysis
