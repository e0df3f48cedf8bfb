// Suspension structures from Python: deck camber, initial-state form finding
// and the two-stage suspension solver, with their result classes.
#include <string>
#include <tuple>
#include <vector>

#include "bind_model.hpp"
#include "bind_shared.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/tangent/cable.hpp"
#include "tavo/analysis/cables/form_finding.hpp"
#include "tavo/analysis/cables/suspension.hpp"
#include "tavo/analysis/tangent/tangent.hpp"

namespace tavo::py {
namespace {

// Connects Python to the suspension analyses: deck camber, initial-state form finding, the
// two-stage span solver and the uses of a cable tangent. Small converters turn Python tuples and
// positional arguments into typed inputs, the Model methods add fixed solver settings to the
// caller's, and the solve runs inside released. Its record is then wrapped in one of the result
// classes, whose getters read it and whose state or results methods hand out copies. The tangent
// from tangent_of_cable_state is the input of linearized_increment_about and
// cable_influence_about, so it comes first.
CamberTarget camber_target(PyObject* o) {
  const auto it = as_tuple(o, 2);
  return {static_cast<Id>(as_u64(it[0])), as_f64(it[1])};
}

// Options of the catenary evaluations of a saved cable tangent.
constexpr CatenaryOptions kCatenary{100, 1e-12, 200, 1e-13};

// Options of every catenary solve: the Newton tolerance is the caller's.
constexpr CatenaryOptions catenary_options(double newton_tol) { return {100, newton_tol, 200, 1e-13}; }

// An unknown as Python wrote it, with the kind still a word. It separates conversion of the tuple
// from interpretation of the word, which solve_initial_state leaves to
// parse_initial_state_unknown.
struct RawUnknown {
  std::string kind;
  std::int64_t id;
};

// Checks the shape and types of the pair but not the word: ("cable", 7) becomes kind "cable" and
// id 7, and a misspelt kind passes through here to be judged when the unknowns are parsed.
RawUnknown raw_unknown(PyObject* o) {
  const auto it = as_tuple(o, 2);
  return {as_str(it[0]), as_i64(it[1])};
}

// Reads (node, comp, value) in that order: (12, 2, 35.0) asks for node 12 to end at z = 35.0. The
// value is an absolute final coordinate, not a displacement.
FormFindingTarget form_target(PyObject* o) {
  const auto it = as_tuple(o, 3);
  return {as_i64(it[0]), as_u64(it[1]), as_f64(it[2])};
}

// Reads arguments 0 to 9 for both uelm_stage1 and solve_uelm, so the two signatures must begin
// with the same ten names in the same order. The arguments that solve_uelm adds start at 10; a new
// span input placed among the first ten shifts those numbers too.
UelmInput uelm_input(Call& c) {
  UelmInput in;
  in.x_left = c.f64(0);
  in.z_left = c.f64(1);
  in.x_right = c.f64(2);
  in.z_right = c.f64(3);
  in.hanger_x = c.f64_seq(4);
  in.hanger_load = c.f64_seq(5);
  in.sag_node = c.u64(6);
  in.sag = c.f64(7);
  in.ea = c.f64(8);
  in.w = c.f64(9);
  return in;
}

// Converts element by element, keeping order and repeats; order matters because solve_uelm's cable
// lists run along the span. The braces select the iterator-range constructor, as an iterator is
// not itself an Id.
std::vector<Id> ids(const std::vector<std::uint64_t>& v) { return {v.begin(), v.end()}; }

}  // namespace

// The getters expose the last pass, apart from target_z, which stays the first-pass profile that
// later passes are measured against. deviations has one entry more than there are cable nodes:
// five nodes give five z values and then the x value of the sag node. Three passes leave four
// trace entries, as the first equilibrium comes before any correction. state() copies the
// equilibrium on each call, so the copy can outlive this object.
TAVO_CLASS(
    UelmResults, "UelmResults",
    "tavo.UelmResults: the converged two-stage result from `Model.solve_uelm`: the segment unstrained "
    "lengths that put the main cable on the funicular profile, and the equilibrium at them.",

    attribute("h", "Stage-1 horizontal force of the last pass (N).",
              [](Call& c) -> PyObject* { return to_py(c.self<UelmResults>().h); }),
    attribute("segment_l0", "Converged segment unstrained lengths, left to right (m).",
              [](Call& c) -> PyObject* { return to_py(c.self<UelmResults>().segment_l0); }),
    attribute("target_z", "Target profile: the first-pass funicular elevations of the cable nodes (m).",
              [](Call& c) -> PyObject* { return to_py(c.self<UelmResults>().target_z); }),
    attribute("deviations", "Final deviations: the z deviation of every cable node, then the x deviation of the "
                            "sag node (m).",
              [](Call& c) -> PyObject* { return to_py(c.self<UelmResults>().deviations); }),
    attribute("max_deviation", "Largest absolute deviation of the last pass (m).",
              [](Call& c) -> PyObject* { return to_py(c.self<UelmResults>().max_deviation); }),
    attribute("span_scale", "Span scale (model bounding-box diagonal, at least 1) the tolerance was taken against.",
              [](Call& c) -> PyObject* { return to_py(c.self<UelmResults>().span_scale); }),
    attribute("passes", "Outer correction passes performed.",
              [](Call& c) -> PyObject* { return to_py(c.self<UelmResults>().passes); }),
    attribute("deviation_trace", "Largest absolute deviation after each equilibrium solve (length `passes + 1`).",
              [](Call& c) -> PyObject* { return to_py(c.self<UelmResults>().deviation_trace); }),
    method_noargs("state($self)", "The converged equilibrium at the final segment lengths.",
                  [](Call& c) -> PyObject* { return new_object(CableStaticResults(c.self<UelmResults>().state)); }));

// Works without a Model and without an equilibrium solve, which makes it a way to look at the
// starting profile and lengths before running solve_uelm with the same first ten arguments.
TAVO_FUNCTION("uelm_stage1(x_left, z_left, x_right, z_right, hanger_x, hanger_load, sag_node, sag, ea, w)",
              "Stage one of the two-stage suspension solver alone: the hanger loads (N, positive downward) at "
              "hanger_x act on a simple beam between the anchors (x_left, z_left) and (x_right, z_right); the "
              "horizontal force is H = M(sag node) / sag; the cable nodes follow the funicular of the beam "
              "moment, and each segment's unstrained length inverts the elastic catenary (ea, weight w per "
              "length) at that H. Returns (h, node_z, segment_l0).",
              [](Call& c) -> PyObject* {
                const UelmInput in = uelm_input(c);
                // For example, a single 100 N hanger at the middle of a level 100 m span gives a
                // beam moment of 2500 N m there; with a sag of 10 m the horizontal force is 250 N.
                // The Newton tolerance is fixed at 1e-12, while solve_uelm takes its own and
                // defaults to 1e-13, so the last digits of the lengths can differ between the two.
                const UelmStageOne s =
                    unwrap(uelm_stage_one(in, nullptr, catenary_options(1e-12)), "UELM stage 1 failed: ");
                // The tuple is built member by member in the documented order, so that order does
                // not depend on how UelmStageOne declares its fields.
                return to_py(std::tuple<double, std::vector<double>, std::vector<double>>{s.h, s.node_z,
                                                                                          s.segment_l0});
              });

// values and deviations carry no ids; they are matched by position to the unknowns and targets the
// caller passed, who has to keep those lists. A deviation is positive when the node ends beyond
// its target: position 10.0, displacement -0.3 and target 9.5 give 0.2. Dividing max_deviation by
// span_scale gives the number that tol_dev_rel bounds.
TAVO_CLASS(
    FormFindingResults, "FormFindingResults",
    "Converged initial state from `Model.solve_initial_state` (initial-state form finding).",

    attribute("values", "Converged unknown values, in `unknowns` order (cable L0 / bar delta).",
              [](Call& c) -> PyObject* { return to_py(c.self<FormFindingResults>().values); }),
    attribute("deviations", "Final per-target deviations (`position + u - value`), in `targets` order.",
              [](Call& c) -> PyObject* { return to_py(c.self<FormFindingResults>().deviations); }),
    attribute("max_deviation", "`max |deviation|`.",
              [](Call& c) -> PyObject* { return to_py(c.self<FormFindingResults>().max_deviation); }),
    attribute("span_scale", "Span scale (model bounding-box diagonal) the tolerance was taken against.",
              [](Call& c) -> PyObject* { return to_py(c.self<FormFindingResults>().span_scale); }),
    attribute("iterations", "Gauss-Newton iterations performed.",
              [](Call& c) -> PyObject* { return to_py(c.self<FormFindingResults>().iterations); }),
    attribute("deviation_trace", "Max deviation after each equilibrium solve (length `iterations + 1`).",
              [](Call& c) -> PyObject* { return to_py(c.self<FormFindingResults>().deviation_trace); }),
    attribute("sigma_ratio", "`sigma_min/sigma_max` of the last deviation Jacobian.",
              [](Call& c) -> PyObject* { return to_py(c.self<FormFindingResults>().sigma_ratio); }),
    method_noargs("state($self)", "The converged equilibrium (frame + per-cable channel) at the found values.",
                  [](Call& c) -> PyObject* {
                    // Copies the equilibrium, so the returned object stays valid after the
                    // form-finding result is gone, and a second call gives another object.
                    return new_object(CableStaticResults(c.self<FormFindingResults>().state));
                  }));

// camber and deviations are matched by position to the targets passed in. A positive deviation
// means that the deformed node ends above its target: a deformed z of 20.02 against a target of
// 20.00 gives 0.02. The dead-load state comes from a member function of the record, where
// leading_results_copy expects a data member, so results() makes its copy here instead of using
// that shared body.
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
              [](Call& c) -> PyObject* { return iteration_count<CamberResults>(c); }),
    attribute("deviation_trace", "Largest absolute deviation (m) of the uncambered structure, then after each camber "
                                 "update (length `iterations + 1`); the equilibria that only measure the "
                                 "Jacobian are not listed.",
              [](Call& c) -> PyObject* { return to_py(c.self<CamberResults>().deviation_trace); }),
    attribute("state_kind", "\"cable\" (coupled cable statics) or \"linear\" (linear statics): the dead-load solver.",
              [](Call& c) -> PyObject* {
                // Python sees the word and not the enumerator's number, so scripts compare against
                // "cable" or "linear" and do not depend on the order of the enumeration.
                return to_py(camber_state_kind_name(c.self<CamberResults>().state_kind));
              }),
    method_noargs("results($self)", "The dead-load state at the camber as a new one-case Results.",
                  [](Call& c) -> PyObject* { return new_object(Results(c.self<CamberResults>().results())); }));

TAVO_EXTEND(
    "Model",
    method("tangent_of_cable_state($self, results)",
           "Saved tangent of a converged cable statics (a CableStaticResults of this model): the frame "
           "stiffness plus the tangent stiffness of every cable at the converged geometry, tied to the model "
           "by its structural fingerprint. Returns TangentState. Refused: results of another model, whose "
           "cables at the results' displacements with this model's L0, EA and w pull otherwise than the "
           "results say (the state of a tuning or a form finding given to the bridge it started from, not to "
           "the one with the lengths found), naming the first such cable with both pulls.",
           [](Call& c) -> PyObject* {
             const CableStaticResults& r = c.ref<CableStaticResults>(0);
             // The cables are evaluated again at the displacements in r to compare their pulls
             // with the recorded ones. This method takes no tolerance from the caller, so the
             // fixed catenary options apply, whatever tolerance the statics were run with.
             auto computed = released([&] { return tangent_of_cable_state(c.self<PyModel>().model, r, kCatenary); });
             return new_object(unwrap(std::move(computed), "cable tangent failed: "));
           }),
    method("linearized_increment_about($self, tangent, case)",
           "First-order increment of load case `case` (an index into the model's load cases) about a cable "
           "tangent: one solve of the saved coupled operator. Returns the displacements, six per node in node "
           "creation order, global axes.",
           [](Call& c) -> PyObject* {
             const TangentState& t = c.ref<TangentState>(0);
             const std::uint64_t index = c.u64(1);
             const Model& m = c.self<PyModel>().model;
             // The check belongs here because the solver is given the load case itself, not its
             // index, so it could not detect a bad one, and the subscript below must stay in
             // range. With three cases, index 2 is the last accepted and 3 raises; a model without
             // load cases refuses every index.
             if (index >= m.load_cases.size())
               raise_value_error("case index " + std::to_string(index) + " out of range (" +
                                 std::to_string(m.load_cases.size()) + " cases)");
             // The model is passed along with the saved state although the case was picked from
             // it, and the increment is first order: doubling the loads of the case doubles the
             // returned displacements.
             return to_py(unwrap(released([&] { return linearized_increment_about(m, t, m.load_cases[index]); }),
                                 "linearized increment failed: "));
           }),
    method("cable_influence_about($self, tangent, node, comp, load_nodes, load_comp=2)",
           "Influence line, about a cable tangent, of the global translation `comp` (0 x, 1 y, 2 z) of `node` "
           "for a unit global force in direction `load_comp` moved over `load_nodes`: one adjoint solve of the "
           "saved coupled operator for the whole sweep (Maxwell reciprocity). Returns InfluenceLine.",
           [](Call& c) -> PyObject* {
             const TangentState& t = c.ref<TangentState>(0);
             const Id node = c.i64(1);
             const std::uint64_t comp = c.u64(2);
             const std::vector<std::int64_t> nodes = c.i64_seq(3);
             const std::uint64_t load_comp = c.u64(4);
             auto computed = released([&] {
               // The load nodes become Ids in the order given, which is the order of the sweep. By
               // reciprocity, the displacement at node under a unit force at a load node equals
               // the displacement at that load node under a unit force at node, so one solution
               // holds the values for the whole list and a longer sweep needs no further solve.
               return cable_influence_about(c.self<PyModel>().model, t, node, comp,
                                            std::vector<Id>(nodes.begin(), nodes.end()), load_comp);
             });
             return new_object(unwrap(std::move(computed), "cable influence failed: "));
           }),
    method("solve_deck_camber($self, targets, max_iterations=30, tol_dev_rel=1e-9, inner_max_iterations=60, "
           "inner_tol_rel=1e-10, inner_substeps=1)",
           "Fabrication camber: the vertical offsets of the target nodes such that, under the model's one "
           "combined dead-load case, each deformed node reaches its target elevation. targets: (node id, "
           "target z) pairs. Every pass solves the cambered structure (coupled cable statics when the model "
           "has cables, with the inner_* settings; linear statics otherwise), until the largest deviation is at "
           "most tol_dev_rel times the span scale. A fixed point on the profile takes the deviation off the "
           "camber; where it would not get there within max_iterations passes (stays whose chords shorten as "
           "their anchorages rise give back much of the camber), Newton steps on the deviations take over, "
           "their Jacobian by finite differences (one more equilibrium per target) and then updated from the "
           "steps taken. max_iterations counts the camber updates of both. The model is not changed. Returns "
           "CamberResults. Refused, naming the target of the largest deviation: no convergence within "
           "max_iterations, and a deviation that no change of the camber lowers any further above the "
           "tolerance (equilibria not solved that closely, or levels camber cannot meet together).",
           [](Call& c) -> PyObject* {
             // Each item goes through camber_target, so the whole list is converted before any
             // solve starts, and an item that is not a pair stops the call there.
             const std::vector<CamberTarget> targets = c.seq(0, camber_target);
             CamberOptions o;
             o.max_iterations = c.u64(1);
             // Relative to the span scale: the default 1e-9 on a model whose bounding-box diagonal
             // is 200 m accepts a largest deviation of 2e-7 m.
             o.tol_dev_rel = c.f64(2);
             // The same four values as kCatenary, written out again; the caller can set the
             // coupled tolerance but not that of the catenary solves. A change to the constant
             // does not reach this line.
             o.cable.catenary = {100, 1e-12, 200, 1e-13};
             // Arguments 3 to 5 steer the equilibrium inside each pass, while 1 and 2 steer the
             // camber loop around it. The two iteration limits are separate, so raising one does
             // not raise the other.
             o.cable.max_iterations = c.u64(3);
             o.cable.tol_rel = c.f64(4);
             o.cable.substeps = c.u64(5);
             o.cable.max_backtracks = 40;
             auto computed = released([&] { return solve_deck_camber(c.self<PyModel>().model, targets, o); });
             return new_object(unwrap(std::move(computed), "camber failed: "));
           }),
    method("solve_initial_state($self, unknowns, targets, init, max_iterations=30, tol_dev_rel=1e-9, "
           "least_squares=False, inner_tol_rel=1e-12, inner_newton_tol_rel=1e-13)",
           "Initial-state form finding: a symmetric Schur-complement Gauss-Newton on the reduced residual "
           "r(L0) = target-node deviations, every evaluation a full coupled cable-and-frame equilibrium of the "
           "model's one load case.\n\n"
           "unknowns: (kind, id) pairs; \"cable\" with an element id is the cable's unstrained length L0; "
           "\"bar\" with a bar id is the shortening delta of the bar's unstrained length, applied as an exact "
           "initial-strain lack of fit (girder and tower unknowns of self-anchored spatial problems).\n"
           "targets: (node, comp, value) absolute final coordinates, comp 0 = x, 1 = y, 2 = z.\n"
           "init: the starting value of every unknown.\n"
           "Square problems by default; more targets than unknowns only with least_squares=True. A deviation "
           "Jacobian whose sigma_min/sigma_max falls below 1e-10 is refused as rank-deficient. Keep "
           "inner_tol_rel (the coupled Newton tolerance) about 1e-3 below tol_dev_rel so that the reduced map "
           "stays clean; inner_newton_tol_rel is the tolerance of every catenary solve. Returns "
           "FormFindingResults.",
           [](Call& c) -> PyObject* {
             // The pairs are kept raw at first, so all the arguments are converted before any kind
             // word is judged. A wrongly typed target or starting value is therefore reported
             // ahead of a misspelt kind.
             const auto raw = c.seq(0, raw_unknown);
             const std::vector<FormFindingTarget> targets = c.seq(1, form_target);
             // Matched by position: init[0] starts unknowns[0]. It is a length for a cable and a
             // shortening for a bar, so reordering one list without the other mixes the two
             // quantities.
             const std::vector<double> init = c.f64_seq(2);
             FormFindingOptions o;
             o.max_iterations = c.u64(3);
             o.tol_dev_rel = c.f64(4);
             o.least_squares = c.boolean(5);
             // The tolerances are nested: deviations are judged at 1e-9 by default, the coupled
             // equilibrium behind them at 1e-12, and the catenary solves inside that at 1e-13.
             // Loosening an inner one alone puts noise into the deviations and into the Jacobian
             // formed from them.
             o.cable.tol_rel = c.f64(6);
             o.cable.catenary = catenary_options(c.f64(7));
             // The rank limit that the docstring quotes as 1e-10; it has no argument, so the text
             // and this value have to change together.
             o.svd_rank_tol = 1e-10;
             // Two separate limits share this name: this one belongs to the outer Gauss-Newton
             // loop, and the one on o.cable, set to 40, to the equilibrium solve inside it.
             o.max_backtracks = 8;
             o.cable.max_iterations = 60;
             o.cable.substeps = 1;
             o.cable.max_backtracks = 40;
             std::vector<FormFindingUnknown> unknowns;
             unknowns.reserve(raw.size());
             // Interprets the kind words one by one, so the first bad one raises before any
             // equilibrium is solved. Appending in input order keeps the unknowns in step with
             // init and with the values returned later.
             for (const RawUnknown& u : raw) unknowns.push_back(unwrap(parse_initial_state_unknown(u.kind, u.id)));
             auto computed = released([&] {
               return solve_initial_state(c.self<PyModel>().model, unknowns, targets, init, o);
             });
             return new_object(unwrap(std::move(computed), "form finding failed: "));
           }),
    method("solve_uelm($self, x_left, z_left, x_right, z_right, hanger_x, hanger_load, sag_node, sag, ea, w, "
           "segment_cables, cable_nodes, max_passes=30, tol_dev_rel=1e-9, inner_tol_rel=1e-12, "
           "inner_newton_tol_rel=1e-13)",
           "Two-stage (UELM) solver of a plane suspension span anchored at both ends, in the global X-Z "
           "plane: stage 1 (as uelm_stage1) gives the segment unstrained lengths of the funicular profile; "
           "stage 2 sets them on the cable elements segment_cables (left to right) and solves the coupled "
           "equilibrium under the model's one load case; the deviations of the cable nodes cable_nodes from "
           "the first-pass profile (and of the sag node's abscissa) are fed back into stage 1 until the largest "
           "is at most tol_dev_rel times the span scale, within max_passes corrections. inner_tol_rel is the "
           "coupled Newton tolerance, inner_newton_tol_rel that of every catenary solve. The model is not "
           "changed. Returns UelmResults.",
           [](Call& c) -> PyObject* {
             // Takes arguments 0 to 9; the reads below continue at 10 with the lists that tie the
             // plane span to elements and nodes of the model.
             const UelmInput in = uelm_input(c);
             UelmLayout lay;
             // Position gives the link: the first stage-one length goes to the first cable listed,
             // and so on from left to right. A list in another order would set lengths on the
             // wrong elements, which the ids alone do not reveal.
             lay.segment_cables = ids(c.u64_seq(10));
             lay.cable_nodes = ids(c.u64_seq(11));
             FormFindingOptions o;
             // The pass limit travels in the iteration limit of the form-finding options, since
             // this solver shares that options type; Python sees the count of passes made as
             // passes, not iterations.
             o.max_iterations = c.u64(12);
             o.tol_dev_rel = c.f64(13);
             o.cable.tol_rel = c.f64(14);
             o.cable.catenary = catenary_options(c.f64(15));
             // From here to the cable backtrack limit the fixed values equal those in
             // solve_initial_state but are set separately, so a change meant for both has to be
             // made twice.
             o.svd_rank_tol = 1e-10;
             o.max_backtracks = 8;
             o.cable.max_iterations = 60;
             o.cable.substeps = 1;
             o.cable.max_backtracks = 40;
             // Set explicitly because the shared options type carries the switch while this method
             // offers no argument for it.
             o.least_squares = false;
             // The layout and the span input go in beside the model, and the lengths found come
             // back in the result's segment_l0. To use them afterwards, the caller has to put them
             // on the cables, as the model keeps its own.
             auto computed = released([&] { return solve_uelm(c.self<PyModel>().model, in, lay, o); });
             return new_object(unwrap(std::move(computed), "UELM form finding failed: "));
           }));

}  // namespace tavo::py
