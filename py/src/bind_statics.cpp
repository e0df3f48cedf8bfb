// Model.solve: the linear static analysis of every load case.
#include "bind_model.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/statics/statics.hpp"

namespace tavo::py {

// Adds Model.solve, which runs the linear static analysis of the model's load cases inside
// released and returns the outcome as a new Results object.
TAVO_EXTEND("Model",
            method_noargs("solve($self)", "Run the linear-static analysis (factor once, solve all cases). Returns Results. "
                          "Raises ValueError when the model is refused; a part of the structure free to move as a "
                          "rigid body, and a mechanism, are named by a node and DOF of the motion (\"... at node 3, "
                          "DOF dx\"). Raises MemoryError when memory runs out.",
                          [](Call& c) -> PyObject* {
                            const Model& m = c.self<PyModel>().model;
                            auto r = released([&] { return solve_static(m, BarRecords::OnDemand); });
                            // A refused model raises in unwrap, before new_object runs, so Python
                            // receives either a complete Results or an error.
                            return new_object(unwrap(std::move(r), "analysis failed: "));
                          }));

}  // namespace tavo::py
