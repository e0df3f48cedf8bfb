// Reglage from Python: Model.solve_reglage and its result class.
#include <string>
#include <tuple>
#include <vector>

#include "bind_model.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/reglage/reglage.hpp"

namespace tavo::py {
namespace {

// Options of every catenary solve of the cable path; the Newton tolerance
// is the caller's.
constexpr CatenaryOptions catenary_options(double newton_tol) { return {100, newton_tol, 200, 1e-13}; }

// One item of the `unknowns` argument as plain C++ values, with the kind still a word. Reading
// Python objects and interpreting the words are two separate steps: raw_unknown does the first,
// parse_reglage_unknown the second. The fields stand in the order of the Python tuple, which the
// braced return in raw_unknown relies on.
struct RawUnknown {
  std::string kind;
  std::int64_t id;
  double weight, lower, upper;
};

// The same intermediate step for `targets`. What a, b and c mean depends on the kind, so they stay
// plain integers here and all three go to parse_reglage_target whatever the kind is. A
// "cable_tension" goal therefore still needs a tuple of six items, although it uses only a.
struct RawTarget {
  std::string kind;
  std::int64_t a, b, c;
  double lower, upper;
};

// A braced list is evaluated from left to right, so the items convert in tuple order and the first
// one of a wrong type is the one reported.
RawUnknown raw_unknown(PyObject* o) {
  const auto it = as_tuple(o, 5);
  return {as_str(it[0]), as_i64(it[1]), as_f64(it[2]), as_f64(it[3]), as_f64(it[4])};
}

RawTarget raw_target(PyObject* o) {
  const auto it = as_tuple(o, 6);
  return {as_str(it[0]), as_i64(it[1]), as_i64(it[2]), as_i64(it[3]), as_f64(it[4]), as_f64(it[5])};
}

}  // namespace

// No constructor is listed: instances are made by solve_reglage through new_object. Each getter
// converts the stored C++ field at the time it is called.
TAVO_CLASS(
    ReglageResults, "ReglageResults", "Converged reglage result from `Model.solve_reglage` (constrained tuning).",

    attribute("factors", "Converged factors, in `unknowns` order (case amplitudes / cable L0 deltas).",
              [](Call& c) -> PyObject* { return to_py(c.self<ReglageResults>().factors); }),
    attribute("observables", "Final measured observables (on the re-analyzed state), in `targets` order.",
              [](Call& c) -> PyObject* { return to_py(c.self<ReglageResults>().observables); }),
    attribute("objective", "Objective value (the chosen norm of the weighted factors).",
              [](Call& c) -> PyObject* { return to_py(c.self<ReglageResults>().objective); }),
    attribute("iterations", "Outer passes performed (each = one optimize + one re-analysis).",
              [](Call& c) -> PyObject* { return to_py(c.self<ReglageResults>().iterations); }),
    attribute("max_violation", "Final max scaled constraint violation.",
              [](Call& c) -> PyObject* { return to_py(c.self<ReglageResults>().max_violation); }),
    attribute("violation_trace", "Max scaled violation after each re-analysis.",
              [](Call& c) -> PyObject* { return to_py(c.self<ReglageResults>().violation_trace); }),
    attribute("target_multipliers",
              "Per-target net multipliers of the last optimization (equality multiplier, or\n"
              "`mu_upper - mu_lower` for ranges; positive = upper side active).",
              [](Call& c) -> PyObject* { return to_py(c.self<ReglageResults>().target_multipliers); }),
    attribute("bound_multipliers", "Per-unknown net bound multipliers (positive = upper bound active).",
              [](Call& c) -> PyObject* { return to_py(c.self<ReglageResults>().bound_multipliers); }),
    attribute("kkt",
              "KKT residuals of the last optimization as `(stationarity, primal, dual,\n"
              "complementarity)` \u2014 each `<= 1e-9` by construction.",
              [](Call& c) -> PyObject* {
                // The entries are copied by position, so index 0 must stay the stationarity
                // residual and index 3 the complementarity one for the tuple to match its
                // description.
                const auto& k = c.self<ReglageResults>().kkt;
                return to_py(std::tuple<double, double, double, double>{k[0], k[1], k[2], k[3]});
              }),
    method_noargs("state($self)", "The final converged equilibrium (cable path; `None` on the linear path).",
                  [](Call& c) -> PyObject* {
                    // The state may be absent, so it is tested before it is dereferenced. Each
                    // call builds a new CableStaticResults object, so two calls return two
                    // distinct Python objects.
                    const auto& s = c.self<ReglageResults>().state;
                    if (!s) return none();
                    return new_object(CableStaticResults(*s));
                  }));

// The call runs in stages: Python arguments become raw structs and options, the words are parsed
// into typed unknowns, targets and objective, the solver runs inside `released`, and its result is
// wrapped. Argument slots 0 to 7 follow the signature, so moving a parameter there means
// renumbering the reads below.
TAVO_EXTEND(
    "Model",
    method("solve_reglage($self, unknowns, targets, objective=\"l2\", max_outer=30, tol_drift_rel=1e-10, "
           "tol_feas_rel=1e-9, inner_tol_rel=1e-10, inner_newton_tol_rel=1e-12)",
           "Constrained tuning (reglage): finds the factors of `unknowns` that bring every observable of "
           "`targets` into its goal while the chosen weighted norm of the factors is least.\n\n"
           "unknowns: tuples (kind, id, weight, lower, upper); kind \"case\" is the amplitude of load case "
           "`id` (a template case, left out of the base state), \"cable_l0\" an additive change (m) of the "
           "unstrained length of cable element `id`. Infinite bounds are open.\n"
           "targets: tuples (kind, a, b, c, lower, upper); \"disp\" and \"reaction\": a = node id, b = DOF "
           "0..5 (dx, dy, dz, rx, ry, rz); \"bar_force\": a = bar id, b = end (0 origin, 1 extremity), c = "
           "component 0..5 (N, Ty, Tz, Mx, My, Mz) of the local end forces; \"cable_tension\": a = cable id, "
           "the horizontal tension H (N), > 0 in every state (a goal with no side above 0 is refused). "
           "lower == upper is an equality, otherwise a range (an infinite side "
           "is open).\n"
           "objective: \"l1\", \"l2\" (sum of squared weighted factors) or \"linf\".\n"
           "A model without cables is solved by superposition of one linear analysis; with cables every "
           "outer pass re-solves cable statics (inner_tol_rel: coupled Newton tolerance, "
           "inner_newton_tol_rel: per-catenary Newton tolerance). The loop stops when the targets are met "
           "(tol_feas_rel) and the factors moved by at most tol_drift_rel in the last pass, or, once they no "
           "longer settle further (two passes without halving the drift, the cable solves' own noise), moved by "
           "at most sqrt(tol_drift_rel); after max_outer passes it raises. A goal the unknowns cannot reach "
           "within their bounds is refused naming each row that binds as written, with its side: "
           "'target 0 (\"disp\", node 13, dz) = 0'. Returns ReglageResults.",
           [](Call& c) -> PyObject* {
             const auto raw_unknowns = c.seq(0, raw_unknown);
             const auto raw_targets = c.seq(1, raw_target);
             const std::string objective_word = c.str(2);
             ReglageOptions o;
             o.max_outer = c.u64(3);
             o.tol_drift_rel = c.f64(4);
             o.tol_feas_rel = c.f64(5);
             // Slots 6 and 7 reach the inner cable solves, while slots 3 to 5 steer the outer
             // loop.
             o.cable_static.tol_rel = c.f64(6);
             o.cable_static.catenary = catenary_options(c.f64(7));
             // These settings are fixed here: the signature has no argument for them.
             o.cable_static.max_iterations = 60;
             o.cable_static.substeps = 1;
             o.cable_static.max_backtracks = 40;
             o.svd_rank_tol = 1e-10;

             // List order is kept and nothing is skipped or merged, because the factors and bound
             // multipliers are reported in the order of the unknowns. The same holds for the
             // targets and their observables below. Parsing stops at the first entry refused.
             std::vector<ReglageUnknown> unknowns;
             unknowns.reserve(raw_unknowns.size());
             for (const RawUnknown& u : raw_unknowns)
               unknowns.push_back(unwrap(parse_reglage_unknown(u.kind, u.id, u.weight, u.lower, u.upper)));
             std::vector<ReglageTargetGoal> targets;
             targets.reserve(raw_targets.size());
             for (const RawTarget& t : raw_targets)
               targets.push_back(unwrap(parse_reglage_target(t.kind, t.a, t.b, t.c, t.lower, t.upper)));
             // The objective word is parsed last, so a bad unknown or target is reported before a
             // bad objective.
             const ReglageObjective objective = unwrap(parse_reglage_objective(objective_word));
             // The lambda hands the solver's outcome back as a value. Turning it into a Python
             // object or error is left to the statement after it, outside `released`. The captures
             // are by reference, which holds because the locals outlive the call.
             auto computed = released([&] {
               return solve_reglage(c.self<PyModel>().model, unknowns, targets, objective, o);
             });
             // The prefix sets a failure of the solve apart from a refusal of the arguments, which
             // is raised above without it.
             return new_object(unwrap(std::move(computed), "reglage failed: "));
           }));

}  // namespace tavo::py
