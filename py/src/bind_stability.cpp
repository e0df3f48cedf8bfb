// Second order, buckling and saved tangent states: the Model entry points and
// the classes SecondOrderResults and TangentState.
#include "bind_loads.hpp"
#include "bind_model.hpp"
#include "bind_shared.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/dynamics/buckling.hpp"
#include "tavo/analysis/nonlinear/second_order.hpp"
#include "tavo/analysis/tangent/tangent.hpp"
#include "tavo/io/snapshot.hpp"

namespace tavo::py {
namespace {

// Exposes second-order analysis, buckling and saved tangent states to Python. Two result classes
// read their fields from finished C++ records, and the Model methods produce those records or
// plain lists of multipliers. A tangent state comes from a solved static case or from a save
// point's JSON text, and buckling_on_state then takes it back as an argument, so it has to be
// built first. The methods read their arguments by position, run the analysis inside released, and
// let unwrap report a failure under a prefix naming the step.
const TangentState& tangent(Call& c) { return c.self<TangentState>(); }

// Serves both id lists through a pointer to the ActiveSet member to read. A state without an
// active set gives None, meaning the whole model; a set whose list is empty still goes through
// to_py, so a caller can tell "nothing active" from "not staged".
PyObject* active_ids(Call& c, std::vector<Id> ActiveSet::*field) {
  const auto& a = tangent(c).active;
  if (!a) return none();
  return to_py((*a).*field);
}

}  // namespace

// The getters convert from the saved record at the moment of access and keep nothing of their own.
// The two active lists differ only in the member pointer given to active_ids, and both are None or
// both are present, since they hang on the same optional set. The cast on n_free gives to_py one
// fixed integer type, whatever type the count has.
TAVO_CLASS(TangentState, "TangentState",
           "tavo.TangentState: a saved tangent state, the structure linearised at a solved static case (or a "
           "phasing save point) and tied to its model by the structural fingerprint. Built by "
           "Model.tangent_of_case; consumed by the on-state buckling, modal and influence-line analyses, which "
           "re-check the model fingerprint, the convergence and the regularisation flags on every call.",
           attribute("source", "Where the state was taken: \"static_case:<id>\", \"etat:<label>\" or "
                               "\"cable_state:<id>\".",
                     [](Call& c) -> PyObject* { return to_py(to_string(tangent(c).source)); }),
           attribute("converged", "Whether the state is a converged equilibrium.",
                     [](Call& c) -> PyObject* { return to_py(tangent(c).converged); }),
           attribute("regularized", "Whether a numerical regularisation was active in the saved operator.",
                     [](Call& c) -> PyObject* { return to_py(tangent(c).regularized); }),
           attribute("active_bars", "Active bar ids of a staged structure, None for the whole model.",
                     [](Call& c) -> PyObject* { return active_ids(c, &ActiveSet::bars); }),
           attribute("active_supports", "Active support node ids of a staged structure, None for the whole model.",
                     [](Call& c) -> PyObject* { return active_ids(c, &ActiveSet::supports); }),
           attribute("section_overrides", "(bar, section) rebindings of the staged structure, in order.",
                     [](Call& c) -> PyObject* { return to_py(tangent(c).section_overrides); }),
           attribute("n_free", "Free DOFs of the saved operator.",
                     [](Call& c) -> PyObject* { return to_py(static_cast<std::uint64_t>(tangent(c).n_free())); }));

// Python never gets a view into this record's frame solution: results() builds a separate Results
// by copy on each call, so two calls give two objects, and one that is kept does not depend on
// this record staying alive. The iteration count goes through the body shared with the camber
// results.
TAVO_CLASS(SecondOrderResults, "SecondOrderResults",
           "tavo.SecondOrderResults: a converged second-order (P-Delta) state: the frame solution as a one-case "
           "Results (displacements, second-order reactions, the bars' second-order end forces, and between their "
           "ends the field of each bar bent as a beam-column under its axial force) and the iteration trace. Not "
           "superposable: combinations refuse it.",
           method_noargs("results($self)",
                         "The frame results as a new one-case Results, flagged non-superposable so that "
                         "combinations refuse it.",
                         [](Call& c) -> PyObject* { return leading_results_copy<SecondOrderResults>(c); }),
           attribute("iterations",
                     "Tangent factorisations performed; 0 when the case gives no bar an axial force and no rigid "
                     "arm an end force to turn (the results are then the linear solution).",
                     [](Call& c) -> PyObject* { return iteration_count<SecondOrderResults>(c); }),
           method_noargs("trace($self)", "One (rel_du, rel_res) pair per iteration.",
                         [](Call& c) -> PyObject* { return to_py(c.self<SecondOrderResults>().trace); }));

// In the bodies below, argument numbers count from the first name after $self in the signature
// text: for solve_second_order, 0 is case and 3 is tol_rel_res. Inserting or moving a name in a
// signature therefore means renumbering the reads in its body, and the defaults live in that text
// alone.
TAVO_EXTEND(
    "Model",
    method("buckling_loads($self, ref_case=0)",
           "Linear buckling multipliers of load case `ref_case` (an index): the factors lambda at which its "
           "loads buckle the structure, from the pencil (K, KG(N_ref)) with the axial forces of its linear "
           "solution, each bar's as it varies along the bar (its weight, loads along its axis, forces inside it, "
           "an axial bed), and the end forces its rigid arms turn with their nodes. A bar released at an end "
           "turns there on its own and bends between its ends as its member does: its released rotations and "
           "its member's bending in each plane of its releases (its own elastic field, varying sections and shear "
           "areas included, and ten to forty modes vanishing at its ends) are unknowns of the pencil; so is the "
           "bending of every bar, released or not, whose axial force comes near a buckling load of its own "
           "within the multipliers found, so a member drawn as one bar buckles at its own loads (Euler's when "
           "pinned and prismatic), as the same member cut fine, and the first multiplier is the load past which "
           "solve_second_order refuses. Ascending; only positive multipliers below 1e9 and below 0.9 of the "
           "third own buckling load (clamped at its ends) of each bar bending on its own, past which one bar "
           "no longer resolves its member; an all-tension or unloaded case gives []. "
           "Up to 1000 unknowns (free DOFs, and those of the bars bending on their own) the dense solver returns "
           "every such multiplier; beyond, the sparse shift-invert "
           "solver returns the 24 lowest. A mechanism, or a part free to move as a rigid body, is refused "
           "(ValueError naming a node and DOF of the motion).",
           [](Call& c) -> PyObject* {
             const std::uint64_t ref = c.u64(0);
             // The lambda can capture by reference because its outcome is already in computed when
             // released returns, so ref and the call outlive its use. The failure is unwrapped
             // after that, outside the lambda.
             auto computed = released([&] {
               return analysis::linear_buckling_multipliers(c.self<PyModel>().model, ref);
             });
             return to_py(unwrap(std::move(computed), "buckling analysis failed: "));
           }),
    method("solve_second_order($self, case=0, max_iterations=30, tol_rel_du=1e-12, tol_rel_res=1e-10)",
           "Second-order elastic (P-Delta) analysis of load case `case` (an index): [K_e - KG(N(u))] u = F "
           "iterated to its fixed point with the axial forces of the displaced state, each tangent factored by "
           "LDLT and refused when it goes indefinite (the load exceeds the critical load of its own state). "
           "Each bar bends as the beam-column it is: the exact end stiffness and fixed-end loads of its bending "
           "under its axial force (as it varies along the bar) take the place of its geometric stiffness, so a "
           "member drawn as one bar has the nodes, end forces and values between its ends (bar_force_at, "
           "bar_disp_at) of the same member cut into many; a tangent is also refused when a bar held at its ends "
           "has passed a buckling load of its own. A bar on a Winkler bed bends on it exactly too, the beam on "
           "its elastic foundation of linear statics under its axial force. "
           "Converged when the relative change of u and the relative residual are within tol_rel_du and "
           "tol_rel_res, each widened by what double precision can resolve on the model's own scale (the "
           "rounding of the stiffness terms the residual sums, the rounding error of the solve). A bar with end "
           "releases is the beam-column free to turn there: its released end moments stay zero and its hinged "
           "end turns with its own field. Refuses cables, unilateral supports and imposed support displacements "
           "in the case, and a mechanism or a part free to move as a rigid body, naming a node and DOF of the "
           "motion. Returns SecondOrderResults.",
           [](Call& c) -> PyObject* {
             const std::uint64_t index = c.u64(0);
             SecondOrderOptions o;
             o.max_iterations = c.u64(1);
             o.tol_rel_du = c.f64(2);
             o.tol_rel_res = c.f64(3);
             // The options type is shared with buckling_lambda_bisection, so the two lambda
             // settings exist here without a Python argument. They are fixed at that method's
             // defaults, 1e-12 and 1e12; changing the defaults in its signature does not change
             // these.
             o.lambda_tol_rel = 1e-12;
             o.lambda_max = 1e12;
             auto computed = released([&] { return solve_second_order(c.self<PyModel>().model, index, o); });
             SecondOrderResults r = unwrap(std::move(computed), "second-order analysis failed: ");
             return new_object(std::move(r));
           }),
    method("buckling_lambda_bisection($self, var_case=0, cte_case=None, lambda_tol_rel=1e-12, lambda_max=1e12)",
           "Critical multiplier of load case `var_case` on top of the locked-in constant case `cte_case` (indices; "
           "None: no constant case): the smallest lambda > 0 at which K_e - KG(N_cte) - lambda KG(N_var) stops "
           "being positive-definite, bracketed by doubling up to lambda_max and bisected to lambda_tol_rel "
           "(relative), each trial an LDLT inertia count, bars bending on their own as in buckling_loads. No "
           "eigensolver: suited to large models.",
           [](Call& c) -> PyObject* {
             const std::uint64_t var_case = c.u64(0);
             // None and 0 mean different things: None is no constant case, while 0 is the first
             // load case locked in as the constant one. The optional keeps them apart all the way
             // to the solver.
             const std::optional<std::uint64_t> cte_case = c.opt_u64(1);
             SecondOrderOptions o;
             // The mirror of solve_second_order: the iteration settings have no argument in this
             // method and are fixed at that method's defaults, 30, 1e-12 and 1e-10, while the two
             // lambda settings come from the caller.
             o.max_iterations = 30;
             o.tol_rel_du = 1e-12;
             o.tol_rel_res = 1e-10;
             // The tolerance is relative to lambda. Starting from a bracket found by doubling,
             // such as 4 to 8, about 40 halvings reach 1e-12, since 2 to the power -40 is about
             // 9e-13; a looser tolerance saves one factorisation per halving dropped.
             o.lambda_tol_rel = c.f64(2);
             o.lambda_max = c.f64(3);
             auto computed = released([&] {
               // The constant case comes first here but second in the Python signature, so the two
               // are passed in the opposite order to the one they were read in.
               return buckling_lambda_bisection(c.self<PyModel>().model, cte_case, var_case, o);
             });
             return to_py(unwrap(std::move(computed), "lambda-bisection failed: "));
           }),
    method("tangent_of_case($self, results, case)",
           "Saves the tangent of case `case` (an index) of a static Results: the model's linear stiffness, the "
           "case's state (its axial forces enter the on-state analyses) and the model's structural fingerprint. "
           "Returns TangentState.",
           [](Call& c) -> PyObject* {
             const Results& results = c.ref<Results>(0);
             const std::uint64_t index = c.u64(1);
             // The three inputs have separate roles: the model supplies the stiffness and the
             // fingerprint, results the solved state, and index picks the case, counted from 0 and
             // not a load-case id.
             auto computed = released([&] { return tangent_of_static_case(c.self<PyModel>().model, results, index); });
             return new_object(unwrap(std::move(computed), "tangent snapshot failed: "));
           }),
    method("tangent_of_snapshot_json($self, snapshot_json)",
           "Saves the tangent of a SAUVER save point from its JSON text (as Phasage.snapshot_json returns it): "
           "the structure active at the save point, its accumulated state and the model's structural "
           "fingerprint, which must match this model. Returns TangentState.",
           [](Call& c) -> PyObject* {
             const std::string text = c.str(0);
             // Parsing is a step of its own with its own prefix, and it ends before the model is
             // used. Malformed text is thus reported as a parse failure, while a well-formed save
             // point that does not fit this model is reported by the next step.
             const phasing::SauverState saved =
                 unwrap(snapshot::read_snapshot_json(text), "snapshot parse failed: ");
             // A fingerprint that does not match this model surfaces here, under the staged
             // tangent prefix. The parsed save point is a local that lives until the tangent has
             // been built, so the lambda may refer to it.
             return new_object(unwrap(released([&] { return tangent_of_snapshot(c.self<PyModel>().model, saved); }),
                                      "staged tangent failed: "));
           }),
    method("buckling_on_state($self, tangent, add_loads)",
           "Buckling multipliers of the additional loads `add_loads` (a PhaseLoads) about a saved tangent state: "
           "the state stays locked in and only the additional pattern is scaled, from the pencil "
           "(K_T - KG(N_state), KG(N_add)) on the structure the state lived on, bars bending on their own as in "
           "buckling_loads. Ascending; [] when none. Up to 1000 unknowns (free DOFs, and those of the bars "
           "bending on their own) every multiplier below 1e9 that the bars resolve, as in buckling_loads; "
           "beyond, the 24 lowest (sparse shift-invert).",
           [](Call& c) -> PyObject* {
             const TangentState& t = c.ref<TangentState>(0);
             const PyPhaseLoads& loads = c.ref<PyPhaseLoads>(1);
             auto computed = released([&] {
               // Takes the load list inside the PyPhaseLoads wrapper, not the wrapper. The loads
               // are the part scaled by the multiplier; the forces already in t stay at their
               // saved values.
               return analysis::staged_buckling_multipliers(c.self<PyModel>().model, t, loads.loads);
             });
             const auto modes = unwrap(std::move(computed), "on-state buckling failed: ");
             // The analysis returns pairs, and Python gets just the second member of each, the
             // multiplier, in the order received. Pairs with second members 2.5 and 4.0 become
             // [2.5, 4.0], and no pairs become an empty list, not None or an error.
             std::vector<double> lambdas;
             lambdas.reserve(modes.size());
             for (const auto& m : modes) lambdas.push_back(m.second);
             return to_py(lambdas);
           }));

}  // namespace tavo::py
