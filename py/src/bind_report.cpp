// The calculation-report row. Rows are plain values: built here from Python or
// handed over by the checks that produce them (DuctilityCheck.report_rows).
#include "frame/bind.hpp"
#include "tavo/analysis/report.hpp"

using namespace tavo::py;
using tavo::analysis::ReportRow;

TAVO_CLASS(
    ReportRow, "ReportRow",
    "tavo.ReportRow: one row of the calculation report: quantity, value, unit, entity, an "
    "optional verbatim clause citation supplied by the user, an optional pass/fail verdict "
    "(\"pass\"/\"ok\" or \"fail\"/\"ko\"/\"notok\"/\"not ok\") with its margin.",

    ctor("ReportRow(quantity, value, unit=\"\", entity=\"\", citation=None, verdict=None, margin=0.0)",
         [](Call& c) -> PyObject* {
           ReportRow r;
           r.quantity = c.str(0);
           r.value = c.f64(1);
           r.unit = c.str(2);
           r.entity = c.str(3);
           r.citation = c.opt_str(4);
           const auto verdict = c.opt_str(5);
           r.margin = c.f64(6);
           if (verdict) r.verdict = unwrap(tavo::analysis::parse_verdict(*verdict));
           return c.make_self(std::move(r));
         }));
