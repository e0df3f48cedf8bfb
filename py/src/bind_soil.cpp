// Model.solve_uplift, Model.solve_plastic_soil, Model.solve_plastic_soil_bars:
// static analyses with one-way bearings and bounded soil.
#include "bind_model.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/statics/soil.hpp"

namespace tavo::py {

// Adds three static solves to the Python Model, for supports and soil that can react only within
// limits. They share one path: the model held by PyModel goes to a solver inside released, unwrap
// reports a failure under that analysis's own prefix, and the outcome becomes a new Python object.
// The uplift solve works from the model alone, while the two soil solves also take limits kept
// beside it on PyModel.
TAVO_EXTEND("Model",
            method_noargs("solve_uplift($self)",
                          "Static analysis with one-way supports (unilateral_support): a unilateral support DOF "
                          "whose reaction would have the wrong sign lifts off. Each load case is resolved by itself; "
                          "the cases are flagged non-superposable.",
                          [](Call& c) -> PyObject* {
                            auto computed = released([&] { return uplift_solve(c.self<PyModel>().model, {}); });
                            auto out = unwrap(std::move(computed), "uplift analysis failed: ");
                            // Hands Python the results member alone; the rest of the uplift record
                            // ends with this call.
                            return new_object(std::move(out.results));
                          }),
            method_noargs("solve_plastic_soil($self)",
                          "Static analysis with the soil springs of Model.soil_spring: the reaction of each spring "
                          "stays within [f_lo, f_hi]. Each load case is resolved by itself; the cases are flagged "
                          "non-superposable.",
                          [](Call& c) -> PyObject* {
                            const auto& pm = c.self<PyModel>();
                            // The spring list sits on PyModel beside model, not inside it, so it
                            // is passed as a separate argument; a solver given pm.model alone does
                            // not receive this list.
                            auto computed = released([&] { return plastic_soil_solve(pm.model, pm.soil_springs); });
                            return new_object(unwrap(std::move(computed), "plastic-soil analysis failed: "));
                          }),
            method_noargs("solve_plastic_soil_bars($self)",
                          "Static analysis with the Winkler beds capped by Model.bar_soil_plastic: the mean soil "
                          "pressure of each capped bar (-k times its deflection along it, averaged over the bar) "
                          "stays within its admitted range, a uniform correction along the bar holding it there. "
                          "Each load case is resolved by itself; the cases are flagged non-superposable.",
                          [](Call& c) -> PyObject* {
                            const auto& pm = c.self<PyModel>();
                            auto computed = released([&] {
                              // Takes the bar caps where solve_plastic_soil takes the springs;
                              // neither method passes the other's list on.
                              return plastic_soil_bars_solve(pm.model, pm.bar_soil_caps);
                            });
                            return new_object(unwrap(std::move(computed),
                                                     "distributed plastic-soil analysis failed: "));
                          }));

}  // namespace tavo::py
