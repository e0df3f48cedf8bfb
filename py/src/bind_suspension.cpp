// Deck camber from Python: Model.solve_deck_camber and its result class.
#include <vector>

#include "bind_model.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/suspension.hpp"

namespace tavo::py {
namespace {

CamberTarget camber_target(PyObject* o) {
  const auto it = as_tuple(o, 2);
  return {as_u64(it[0]), as_f64(it[1])};
}

}  // namespace

TAVO_CLASS(
    CamberResults, "CamberResults",
    "tavo.CamberResults: the converged camber result from `Model.solve_deck_camber`: the fabrication "
    "camber per target node and the dead-load state of the cambered structure.",

    attribute("camber", "Camber per target, in `targets` order: the offset added to the node's z (m, positive = "
                        "fabricated high).",
              [](Call& c) -> PyObject* { return to_py(c.self<CamberResults>().camber); }),
    attribute("deviations", "Final deviations per target: deformed z minus target (m).",
              [](Call& c) -> PyObject* { return to_py(c.self<CamberResults>().deviations); }),
    attribute("max_deviation", "Largest absolute deviation of the converged pass (m).",
              [](Call& c) -> PyObject* { return to_py(c.self<CamberResults>().max_deviation); }),
    attribute("span_scale", "Span scale (model bounding-box diagonal, at least 1) the tolerance was taken against.",
              [](Call& c) -> PyObject* { return to_py(c.self<CamberResults>().span_scale); }),
    attribute("iterations", "Camber updates performed (0 when the uncambered model already meets the targets).",
              [](Call& c) -> PyObject* { return to_py(c.self<CamberResults>().iterations); }),
    attribute("deviation_trace", "Largest absolute deviation after each equilibrium solve (length `iterations + 1`).",
              [](Call& c) -> PyObject* { return to_py(c.self<CamberResults>().deviation_trace); }),
    attribute("state_kind", "\"cable\" (coupled cable statics) or \"linear\" (linear statics): the dead-load solver.",
              [](Call& c) -> PyObject* {
                return to_py(camber_state_kind_name(c.self<CamberResults>().state_kind));
              }),
    method_noargs("results($self)", "The dead-load state at the camber as a new one-case Results.",
                  [](Call& c) -> PyObject* { return new_object(Results(c.self<CamberResults>().results())); }));

TAVO_EXTEND(
    "Model",
    method("solve_deck_camber($self, targets, max_iterations=30, tol_dev_rel=1e-9, inner_max_iterations=60, "
           "inner_tol_rel=1e-10, inner_substeps=1)",
           "Fabrication camber: the vertical offsets of the target nodes such that, under the model's one "
           "combined dead-load case, each deformed node reaches its target elevation. targets: (node id, "
           "target z) pairs. A fixed point on the profile: every pass solves the cambered structure (coupled "
           "cable statics when the model has cables, with the inner_* settings; linear statics otherwise) and "
           "takes the deviation off the camber, until the largest deviation is at most tol_dev_rel times the "
           "span scale. The model is not changed. Returns CamberResults.",
           [](Call& c) -> PyObject* {
             const std::vector<CamberTarget> targets = c.seq(0, camber_target);
             CamberOptions o;
             o.max_iterations = c.u64(1);
             o.tol_dev_rel = c.f64(2);
             o.cable.catenary = {100, 1e-12, 200, 1e-13};
             o.cable.max_iterations = c.u64(3);
             o.cable.tol_rel = c.f64(4);
             o.cable.substeps = c.u64(5);
             o.cable.max_backtracks = 40;
             return new_object(unwrap(solve_deck_camber(c.self<PyModel>().model, targets, o), "camber failed: "));
           }));

}  // namespace tavo::py
