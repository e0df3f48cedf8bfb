/*
 * Pins the exact bytes of the plain-text and Markdown report renderers and the outcome of
 * require_citation. The helpers build one report with a filled and an empty section, and each
 * renderer is compared with it as a whole string, so a changed blank, newline or column fails a
 * test. A further test feeds both renderers texts full of delimiters and line breaks.
 */
#include <gtest/gtest.h>

#include <string>

#include "tavo/analysis/present/report.hpp"

using namespace tavo::analysis;

namespace {

ReportRow row(std::string q, double v, std::string unit, std::string entity,
              std::optional<std::string> citation = std::nullopt,
              std::optional<Verdict> verdict = std::nullopt, double margin = 0.0) {
  ReportRow r = report_row(q, v, unit, std::move(entity));
  r.citation = std::move(citation);
  r.verdict = verdict;
  r.margin = margin;
  return r;
}

Report sample() {
  Report rep{"Pile P3", {}};
  // The two rows take opposite paths: the first fills every part, the second has an empty unit and
  // entity, no citation and a failing verdict.
  rep.sections.push_back({"ULS bending", {
      row("M_Ed", 1250.5, "kN.m", "bar 12", std::string("EN 1992-1-1 6.1"), Verdict::Pass, 0.125),
      row("mu", 2.0, "", "", std::nullopt, Verdict::Fail, -0.25),
  }});
  rep.sections.push_back({"Empty", {}});
  return rep;
}

}  // namespace

TEST(Report, PlainTextBytes) {
  // A missing citation drops its parentheses, while an empty entity still prints its brackets.
  EXPECT_EQ(render_text(sample()),
            "===== Pile P3 =====\n"
            "\n"
            "## ULS bending\n"
            "  M_Ed = 1250.5 kN.m  [bar 12]  (EN 1992-1-1 6.1)  -> OK (margin 0.125)\n"
            "  mu = 2.0  []  -> NOT OK (margin -0.25)\n"
            "\n"
            "## Empty\n");
  EXPECT_EQ(render_text(Report{"T", {}}), "===== T =====\n");
}

TEST(Report, MarkdownBytes) {
  // Here a missing citation becomes a dash, an empty entity stays a blank cell, and an empty
  // section still gets its table head.
  EXPECT_EQ(render_markdown(sample()),
            "# Pile P3\n"
            "\n## ULS bending\n\n"
            "| Quantity | Value | Entity | Clause | Verdict |\n"
            "|---|---|---|---|---|\n"
            "| M_Ed | 1250.5 kN.m | bar 12 | EN 1992-1-1 6.1 | OK (margin 0.125) |\n"
            "| mu | 2.0 |  | - | NOT OK (margin -0.25) |\n"
            "\n## Empty\n\n"
            "| Quantity | Value | Entity | Clause | Verdict |\n"
            "|---|---|---|---|---|\n");
  EXPECT_EQ(render_markdown(Report{"T", {}}), "# T\n");
}

// A text that tries to close its cell and append a forged row stays inside
// its own cell in Markdown; the plain render keeps every text verbatim.
TEST(Report, MarkdownTextsCannotForgeRows) {
  const std::string forged = "x | 1.0 | - | - | OK |\n| forged";
  Report rep{"T\r\n## S2", {}};
  rep.sections.push_back({"H\rx", {row(forged, 1.0, "m|<b>", "a\\|b", std::string("c\r\nd\\"))}});
  // CR LF, a lone CR and a lone LF each give one <br>. The backslash already in a\|b is escaped as
  // well as the pipe, giving a\\\|b; otherwise it would cancel the pipe's own escape.
  EXPECT_EQ(render_markdown(rep),
            "# T<br>## S2\n"
            "\n## H<br>x\n\n"
            "| Quantity | Value | Entity | Clause | Verdict |\n"
            "|---|---|---|---|---|\n"
            "| x \\| 1.0 \\| - \\| - \\| OK \\|<br>\\| forged | 1.0 m\\|\\<b> | a\\\\\\|b | c<br>d\\\\ | - |\n");
  EXPECT_EQ(render_text(rep),
            "===== T\r\n## S2 =====\n\n## H\rx\n  " + forged + " = 1.0 m|<b>  [a\\|b]  (c\r\nd\\)\n");
}

TEST(Report, RequireCitation) {
  auto kept = require_citation("EN 1998-2 4.1", std::string("  6.2.1 \xC2\xA0"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, "  6.2.1 \xC2\xA0");
  // Absent, empty and blank-only texts are all refused; the last mixes a space, a no-break space,
  // an ideographic space and a tab.
  for (const auto& held : {std::optional<std::string>{}, std::optional<std::string>{""},
                           std::optional<std::string>{" \xC2\xA0\xE3\x80\x80\t"}}) {
    auto r = require_citation("EN 1998-2 4.1", held);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(tavo::to_string(r.error()),
              "REPORT: refusing to cite 'EN 1998-2 4.1' \xE2\x80\x94 no held clause text was supplied (a "
              "report cites only the clause texts it is given; it does not make up clause numbers): pass "
              "the clause text as held");
  }
}
