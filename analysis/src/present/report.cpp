#include "tavo/analysis/present/report.hpp"

#include <utility>

#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_value.hpp"
#include "tavo/model/text/text.hpp"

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
  return fail("verdict must be 'pass'/'ok' or 'fail' (got '" + std::string(word) + "')");
}

namespace {

// "<value>" or "<value> <unit>".
std::string value_text(const ReportRow& r) {
  std::string s = fmt::format_value(r.value);
  if (!r.unit.empty()) {
    s += ' ';
    s += r.unit;
  }
  return s;
}

std::string verdict_text(Verdict v, double margin) {
  return std::string(v == Verdict::Pass ? "OK" : "NOT OK") + " (margin " + fmt::format_value(margin) + ")";
}

// A user text made inert inside one Markdown line or table cell. The pipe
// splits cells and a line break ends the row, so either would let one text
// forge further rows; the backslash is escaped so that an escaped pipe can
// only come from here, and "<" so that the "<br>" standing for a line break
// can only come from here (and no raw HTML reaches the renderer).
void append_md(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '|': out += "\\|"; break;
      case '<': out += "\\<"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;  // CRLF is one break
        out += "<br>";
        break;
      case '\n': out += "<br>"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::string render_text(const Report& report) {
  std::string out = "===== " + report.title + " =====\n";
  for (const auto& sec : report.sections) {
    out += "\n## ";
    out += sec.heading;
    out += '\n';
    for (const auto& r : sec.rows) {
      out += "  " + r.quantity + " = " + value_text(r) + "  [" + r.entity + "]";
      if (r.citation) out += "  (" + *r.citation + ")";
      if (r.verdict) out += "  -> " + verdict_text(*r.verdict, r.margin);
      out += '\n';
    }
  }
  return out;
}

std::string render_markdown(const Report& report) {
  std::string out = "# ";
  append_md(out, report.title);
  out += '\n';
  for (const auto& sec : report.sections) {
    out += "\n## ";
    append_md(out, sec.heading);
    out += "\n\n| Quantity | Value | Entity | Clause | Verdict |\n|---|---|---|---|---|\n";
    for (const auto& r : sec.rows) {
      out += "| ";
      append_md(out, r.quantity);
      out += " | ";
      append_md(out, value_text(r));
      out += " | ";
      append_md(out, r.entity);
      out += " | ";
      if (r.citation)
        append_md(out, *r.citation);
      else
        out += '-';
      out += " | ";
      out += r.verdict ? verdict_text(*r.verdict, r.margin) : "-";
      out += " |\n";
    }
  }
  return out;
}

Result<std::string, ResuError> require_citation(std::string_view code,
                                                const std::optional<std::string>& held) {
  if (!held || fmt::is_blank(*held)) return fail(ResuError{resu_error::CitationMissing{std::string(code)}});
  return *held;
}

}  // namespace tavo::analysis
