// The calculation report: rows, sections and the report itself, rendered as
// plain text and as Markdown, and the citation guard scripts use to obtain a
// held clause text or be refused. Containers store copies, so a row or
// section changed after it was added does not reach the report.
#include "frame/bind.hpp"
#include "tavo/analysis/present/report.hpp"

using namespace tavo::py;
namespace an = tavo::analysis;

// A report is filled from the inside out: rows go into a section, then the section into the
// report, since each add takes a copy. Both renders work from the sections held at the time of the
// call, so rendering twice with an add in between gives two different texts.
TAVO_CLASS(
    an::Report, "Report",
    "tavo.Report: an auditable note of calculation: a title and its sections, rendered as "
    "byte-stable plain text (`render`, `str()`) or Markdown (`render_markdown`). It presents "
    "what it is given and computes no check.",

    ctor("Report(title)",
         [](Call& c) -> PyObject* { return c.make_self(an::Report{c.str(0), {}}); }),
    method_mut("add_section($self, section)",
               "Appends a copy of `section` with the rows it holds now; rows added to the "
               "section later do not reach this report.",
               [](Call& c) -> PyObject* {
                 // The argument is only borrowed here; push_back makes the copy. Adding one
                 // section twice gives two independent entries, in the order added.
                 const auto& sec = c.ref<an::ReportSection>(0);
                 c.self<an::Report>().sections.push_back(sec);
                 return none();
               }),
    method_noargs("render($self)",
                  "The plain-text render: title line, then per section an empty line, its "
                  "heading and one line per row; texts verbatim.",
                  [](Call& c) -> PyObject* { return to_py(an::render_text(c.self<an::Report>())); }),
    method_noargs("render_markdown($self)",
                  "The Markdown render: a heading per section over a Quantity / Value / Entity / "
                  "Clause / Verdict table. Texts are escaped so that none can leave its cell: "
                  "\"|\", \"\\\" and \"<\" are backslash-escaped and a line break becomes <br>.",
                  [](Call& c) -> PyObject* {
                    return to_py(an::render_markdown(c.self<an::Report>()));
                  }),
    str_slot([](Call& c) -> PyObject* { return to_py(an::render_text(c.self<an::Report>())); }));

// A section has no render of its own; its rows show only through a report that holds it. Rows keep
// the order in which they were added, and equal rows are not merged.
TAVO_CLASS(
    an::ReportSection, "Section",
    "tavo.Section: one headed section of a calculation report, an ordered list of rows.",

    ctor("Section(heading)",
         [](Call& c) -> PyObject* { return c.make_self(an::ReportSection{c.str(0), {}}); }),
    method_mut("add_row($self, row)", "Appends a copy of `row` (a `ReportRow`).",
               [](Call& c) -> PyObject* {
                 const auto& row = c.ref<an::ReportRow>(0);
                 c.self<an::ReportSection>().rows.push_back(row);
                 return none();
               }));

TAVO_CLASS(
    an::ReportRow, "ReportRow",
    "tavo.ReportRow: one row of the calculation report: quantity, value, unit, entity, an "
    "optional verbatim clause citation supplied by the user, an optional pass/fail verdict "
    "(\"pass\"/\"ok\" or \"fail\"/\"ko\"/\"notok\"/\"not ok\") with its margin.",

    ctor("ReportRow(quantity, value, unit=\"\", entity=\"\", citation=None, verdict=None, margin=0.0)",
         [](Call& c) -> PyObject* {
           // The slots follow the constructor's signature. Every argument is read before the
           // verdict is parsed, so a margin of the wrong type is reported ahead of an unknown
           // verdict word.
           an::ReportRow r;
           r.quantity = c.str(0);
           r.value = c.f64(1);
           r.unit = c.str(2);
           r.entity = c.str(3);
           // None leaves the row without a citation. The text is stored as given: require_citation
           // is a separate function that a script calls first, passing on what it returns.
           r.citation = c.opt_str(4);
           const auto verdict = c.opt_str(5);
           r.margin = c.f64(6);
           // None leaves the verdict unset, whereas an empty string counts as given and goes to
           // parse_verdict. The margin is stored either way.
           if (verdict) r.verdict = unwrap(an::parse_verdict(*verdict));
           return c.make_self(std::move(r));
         }));

TAVO_FUNCTION("require_citation(code, held=None)",
              "Returns `held` verbatim when it holds a clause text; refuses (ValueError) when it "
              "is None or only Unicode white space. The report never mints clause numbers.",
              [](Call& c) -> PyObject* {
                const std::string code = c.str(0);
                // None stays distinct from an empty string up to the guard, which makes the
                // decision for both.
                const auto held = c.opt_str(1);
                auto cited = an::require_citation(code, held);
                // The error's display text is the whole message, named
                // explicitly: a variant alias is not found by ADL in tavo.
                if (!cited.ok()) raise_value_error(tavo::to_string(cited.error()));
                // Reached only with a held text, since raise_value_error does not return, so the
                // dereference is valid.
                return to_py(*cited);
              });
