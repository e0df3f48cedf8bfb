// Co-rotational large-displacement statics, arc-length path following and
// the certified ruin load: the Model entry points and their result classes.
#include <limits>

#include "bind_model.hpp"
#include "bind_shared.hpp"
#include "frame/bind.hpp"
#include "tavo/analysis/corot/corot.hpp"
#include "tavo/analysis/corot/path.hpp"
#include "tavo/model/words.hpp"

namespace tavo::py {
namespace {

// Position of a node's six-value block; the first match wins.
std::optional<std::size_t> node_position(const std::vector<Id>& ids, Id node) {
  // Linear scan, so a lookup costs time in proportion to the number of nodes. The result counts
  // nodes, not values: position 2 means the block at entries 12 to 17 of a displacement vector,
  // and the caller does the multiplication by six.
  for (std::size_t p = 0; p < ids.size(); ++p)
    if (ids[p] == node) return p;
  // An unknown id or an empty list ends here. Position 0 is a valid answer, so callers must test
  // the optional itself and not the number in it.
  return std::nullopt;
}

}  // namespace

// Read-only view of one solved state. The nodal readers pass the stored id list, value vector and
// structure option to full_layout_value, while the bar readers walk their own per-bar lists. The
// position of each c.i64(n) argument follows the order in the signature string beside it, so the
// two must change together.
TAVO_CLASS(NonlinearResults, "NonlinearResults",
           "tavo.NonlinearResults: the converged co-rotational state of Model.solve_nonlinear (large displacements "
           "and rotations): an equilibrium whose tangent is positive-definite, reached along the loaded branch. "
           "Not superposable: it offers no combinations or envelopes.",
           method("node_disp($self, node, dof)",
                  "Displacement component (\"dx\"..\"rz\") of a node at the converged state. Rotation entries are "
                  "the components of the node's total rotation vector (axis times angle), not angles about fixed "
                  "axes; for small rotations they equal the linear rotations. A node that can turn about one axis "
                  "only (every node of a plane model) reports its whole angle, beyond a full turn if need be. A "
                  "DOF the structure option leaves out (dz of a \"plane\" model) is refused, naming those it keeps.",
                  [](Call& c) -> PyObject* {
                    // Bound by reference, so reading one component does not copy the whole result.
                    const auto& r = c.self<NonlinearResults>();
                    // The node and dof arguments are not read here: the helper receives the call
                    // object and takes them from it. The option goes along because the vector
                    // alone does not tell which DOFs the structure keeps.
                    return full_layout_value(c, r.node_ids, r.displacements, r.option, NodalRead::Displacement);
                  }),
           method("reaction($self, node, dof)",
                  "Internal force minus applied load at a node DOF (\"dx\"..\"rz\"): the support reaction at a "
                  "blocked DOF, the (near-zero) equilibrium residual at a free one.",
                  [](Call& c) -> PyObject* {
                    // Same path as node_disp, with two differences: the reactions vector is read,
                    // and the tag passed is NodalRead::Reaction. Both have to change together, or
                    // values of one kind would be handled as the other.
                    const auto& r = c.self<NonlinearResults>();
                    return full_layout_value(c, r.node_ids, r.reactions, r.option, NodalRead::Reaction);
                  }),
           method("bar_force_local($self, bar)",
                  "The 12 end forces of bar `bar` in its co-rotated frame, local DOF order (origin then extremity; "
                  "index 6 is the axial force N, tension-positive).",
                  [](Call& c) -> PyObject* {
                    // This is the bar's id in the model, not its index in the list, so it is
                    // compared with b.bar below and never used as a subscript.
                    const Id bar = c.i64(0);
                    // The first entry with a matching id wins. The end forces are copied into a
                    // vector for the conversion, so the stored result is left untouched.
                    for (const BarLocalForces& b : c.self<NonlinearResults>().bar_local_forces)
                      if (b.bar == bar) return to_py(std::vector<double>(b.f.begin(), b.f.end()));
                    // Reached only when no entry matched, an empty list included. No return
                    // follows, so the lambda relies on this call leaving by an exception.
                    raise_value_error("unknown bar " + std::to_string(bar));
                  }),
           method_noargs("bar_deformations($self)",
                         "One (bar id, [ubar, s1x, s1y, s1z, s2x, s2y, s2z]) per bar, model bar order: the chord "
                         "stretch and the local end rotations left after the rigid-body motion.",
                         [](Call& c) -> PyObject* {
                           // The entries keep their stored order, and the converter runs on one
                           // entry at a time.
                           return list_of(c.self<NonlinearResults>().bar_deformations,
                                          [](const BarNaturalDeformations& b) {
                                             // The id travels with its values, so a caller can
                                             // match entries to bars without relying on list
                                             // positions.
                                             return to_py(std::make_tuple(b.bar, std::vector<double>(b.d.begin(), b.d.end())));
                                           });
                         }),
           attribute("iterations", "Total Newton iterations over all substeps (line-search trials not counted).",
                     [](Call& c) -> PyObject* { return to_py(c.self<NonlinearResults>().iterations); }),
           attribute("residual_trace",
                     "Residual infinity norms (a moment counted as the force that makes it at the structure's "
                     "size): each substep's entry residual, then one per iteration, substeps concatenated.",
                     [](Call& c) -> PyObject* { return to_py(c.self<NonlinearResults>().residual_trace); }));

// Holds one list of points plus a node id list and an option shared by them all; each point
// carries its own load factor, pivot count and displacement vector. Because the accessors read
// that same list, one index means the same point throughout: lambdas()[3], n_neg()[3] and
// node_disp(3, ...) belong together, and crossings() gives indices of this kind.
TAVO_CLASS(ArcTrace, "ArcTrace",
           "tavo.ArcTrace: the equilibrium path traced by Model.arc_length_trace through limit points, with the "
           "LDLT inertia (negative-pivot count) of the tangent at every point. len() is the number of points, the "
           "unloaded start included.",
           method_noargs("lambdas($self)", "Load factor of every path point, in trace order.",
                         [](Call& c) -> PyObject* {
                           return list_of(c.self<ArcTrace>().points, [](const ArcPoint& p) { return to_py(p.lambda); });
                         }),
           method_noargs("n_neg($self)", "Negative-pivot count of the tangent at every path point.",
                         [](Call& c) -> PyObject* {
                           return list_of(c.self<ArcTrace>().points, [](const ArcPoint& p) { return to_py(p.n_neg); });
                         }),
           method_noargs("crossings($self)",
                         "Indices i of the points whose negative-pivot count differs from point i - 1: a critical "
                         "point (fold or bifurcation) was passed just before them.",
                         [](Call& c) -> PyObject* { return to_py(c.self<ArcTrace>().crossings); }),
           method("node_disp($self, point, node, dof)",
                  "Displacement component (\"dx\"..\"rz\") of a node at path point `point` (rotation-vector "
                  "components for rotations; a node that can turn about one axis only, every node of a plane "
                  "model, reports its whole angle, beyond half a turn if need be); a DOF the structure option "
                  "leaves out is refused, as by NonlinearResults.node_disp.",
                  [](Call& c) -> PyObject* {
                    // Read as unsigned, so the upper bound tested below is the only range check
                    // the point index needs.
                    const std::uint64_t point = c.u64(0);
                    const Id node = c.i64(1);
                    const ArcTrace& t = c.self<ArcTrace>();
                    // Resolved before the node and point are looked up, so a refused DOF word is
                    // reported first even when the node is unknown too. The 2 is the argument's
                    // place in the signature, and d is the offset inside the node's six-value
                    // block.
                    const std::size_t d = kept_dof_word(c, t.option, 2);
                    // Folds two checks into one optional: a point past the end gives nullopt
                    // without searching the ids. With 5 points, index 4 is the last accepted and 5
                    // is refused.
                    const auto p = point < t.points.size() ? node_position(t.node_ids, node) : std::nullopt;
                    // Either check may have failed by now, and the optional does not say which, so
                    // the message names both values. The dereference on the next line depends on
                    // this call not returning.
                    if (!p) raise_value_error("unknown node " + std::to_string(node) + " or point " + std::to_string(point));
                    // Blocks of six follow the order of node_ids. For a node at position 2 and d =
                    // 1 the entry read is 6 * 2 + 1 = 13.
                    return to_py(t.points[point].displacements[6 * *p + d]);
                  }),
           attribute("total_iterations", "Corrector iterations over the whole trace, failed attempts included.",
                     [](Call& c) -> PyObject* { return to_py(c.self<ArcTrace>().total_iterations); }),
           attribute("total_cuts", "Step cuts (halvings of the arc length) over the whole trace.",
                     [](Call& c) -> PyObject* { return to_py(c.self<ArcTrace>().total_cuts); }),
           attribute("stopped",
                     "None when the trace ended at one of the caller's bounds (stop_lambda, stop_disp_inf, "
                     "max_steps); otherwise a str saying why it could not go on past its last point: the limit "
                     "met (an element guard, with its node or bar), the load factor it was met from, and the last "
                     "attempt. The points before it are converged equilibria all the same.",
                     [](Call& c) -> PyObject* {
                       // An optional text: the empty state becomes Python's None, and it is
                       // dereferenced only after that test.
                       const auto& s = c.self<ArcTrace>().stopped;
                       if (!s) return none();
                       return to_py(*s);
                     }),
           len_slot([](Call& c) -> PyObject* {
             // Counts points, not steps: a start followed by 10 accepted steps gives 11. It equals
             // the length of lambdas() and of n_neg().
             return to_py(static_cast<std::uint64_t>(c.self<ArcTrace>().points.size()));
           }));

// Carries two load factors but only one displacement state, the one belonging to lambda_lower. No
// displacements are offered for lambda_upper, where the evidence may be a failed solve with no
// equilibrium to report.
TAVO_CLASS(RuinLoad, "RuinLoad",
           "tavo.RuinLoad: the certified ruin-load bracket of Model.ruin_load: lambda_lower is the largest "
           "multiplier reached with a converged equilibrium and a positive-definite tangent, lambda_upper the "
           "smallest where the evidence named by `oracle` fired.",
           attribute("lambda_lower", "Largest multiplier certified stable.",
                     [](Call& c) -> PyObject* { return to_py(c.self<RuinLoad>().lambda_lower); }),
           attribute("lambda_upper", "Smallest multiplier certified beyond the limit.",
                     [](Call& c) -> PyObject* { return to_py(c.self<RuinLoad>().lambda_upper); }),
           attribute("probes", "Probe solves performed (bracket growth and bisection).",
                     [](Call& c) -> PyObject* { return to_py(c.self<RuinLoad>().probes); }),
           attribute("oracle",
                     "The evidence at lambda_upper: \"tangent_indefinite(...)\" or \"singular_tangent(...)\" mark a "
                     "limit point of the structure; \"snap_through(...)\" an equilibrium found only on another "
                     "branch (past a snap-through) however finely the load step was cut, so the loaded branch "
                     "ends below it; \"diverged(...)\" a bound where Newton failed however finely the load step "
                     "was cut.",
                     [](Call& c) -> PyObject* { return to_py(ruin_oracle_tag(c.self<RuinLoad>().oracle)); }),
           method("node_disp($self, node, dof)",
                  "Displacement component (\"dx\"..\"rz\") of a node at the certified lambda_lower state; a DOF the "
                  "structure option leaves out is refused, as by NonlinearResults.node_disp.",
                  [](Call& c) -> PyObject* {
                    // Uses the same helper and layout as NonlinearResults.node_disp, so a change
                    // to the six-value layout has to reach both result classes.
                    const auto& r = c.self<RuinLoad>();
                    return full_layout_value(c, r.node_ids, r.displacements, r.option, NodalRead::Displacement);
                  }));

// The three entry points share one shape: copy the arguments into an options struct, run the
// solver inside released, then unwrap the outcome and wrap it as a Python object. Arguments are
// fetched by position, so inserting one in the middle of a signature string shifts every index
// after it.
TAVO_EXTEND(
    "Model",
    method("solve_nonlinear($self, max_iterations=30, tol_rel=1e-10, tol_abs=0.0, tol_energy_rel=1e-12, "
           "tol_energy_abs=0.0, substeps=1, max_backtracks=40)",
           "Co-rotational large-displacement statics of the model's single load case of nodal forces: the load is "
           "applied in `substeps` equal increments, each solved by Newton on the consistent tangent with a "
           "backtracking line search, accepted when both the residual and the energy tests pass; an increment on "
           "which Newton stalls is halved (down to 1/1024 of it) before the analysis reports no convergence. "
           "Each increment is accepted only when its equilibrium's tangent is positive-definite (LDLT without "
           "negative pivot) and it follows on along the path's tangent: what it moves departs from what the "
           "tangents at its start and at its end predict for its load by no more than that prediction, beyond "
           "the resolution of the two equilibria (the rule ruin_load certifies by). An increment that fails is "
           "halved likewise; at the same bound ValueError names the "
           "load factors (fractions of the load case) of the last stable equilibrium and of the refused one, "
           "with the negative-pivot count of an unstable equilibrium: a limit point or bifurcation lies there, "
           "for ruin_load or arc_length_trace. ValueError also refuses substeps >= 1e9 (a run no machine "
           "finishes). Ctrl-C raises KeyboardInterrupt between increments. "
           "Tolerances include the rounding of the model's largest element forces. Residual norms count a "
           "moment as the force that makes it at the structure's size (the diagonal of the box of its nodes), "
           "so a consistent change of units changes no result beyond rounding. Rejects releases, "
           "offsets, variable sections, soil, elastic, unilateral and coupled supports, cables and non-nodal "
           "loads. A rigid support turned in plan (rot_alpha) holds its own directions, fixed in space; "
           "displacements and reactions are reported in global axes. Rotation "
           "DOFs are total rotation vectors; a nodal moment acts as the generalized force of the node's rotation "
           "vector (a conservative moment), which is the fixed-axis moment while the node turns about the moment's "
           "axis (always so in a plane model).",
           [](Call& c) -> PyObject* {
             // Filled completely from the call before the solver starts, so argument conversion
             // errors surface before any computation.
             CorotOptions o;
             o.max_iterations = c.u64(0);
             o.tol_rel = c.f64(1);
             o.tol_abs = c.f64(2);
             o.tol_energy_rel = c.f64(3);
             o.tol_energy_abs = c.f64(4);
             // With substeps = 4 the increments end at 0.25, 0.5, 0.75 and 1 of the load. Halving
             // a stalled one down to 1/1024 leaves a smallest increment of 0.25 / 1024, about
             // 0.00024 of the load case.
             o.substeps = c.u64(5);
             o.max_backtracks = c.u64(6);
             // The lambda captures the options and the call by reference, so both must outlive the
             // solve; they do, since the result is already in hand when this statement ends.
             auto computed = released([&] { return solve_nonlinear(c.self<PyModel>().model, o); });
             // A failed outcome leaves through unwrap with this prefix in front of its message, so
             // new_object only ever receives a finished result. The move spends computed, which
             // must not be read afterwards.
             return new_object(unwrap(std::move(computed), "nonlinear analysis failed: "));
           }),
    method("ruin_load($self, lambda_init=1.0, growth=2.0, lambda_max=1e12, lambda_tol_rel=1e-6, substeps=4, "
           "max_iterations=30, tol_rel=1e-10, max_backtracks=40)",
           "Certified bracket `RuinLoad` of the first limit point of the single load case under a growing "
           "multiplier, on the co-rotational kernel: geometric growth from lambda_init (the last step lands on "
           "lambda_max itself), then bisection down to lambda_tol_rel. lambda_lower is a multiplier reached on the "
           "branch loaded from zero, each of the `substeps` load increments following on from the last certified "
           "state along the path's tangent, with a converged equilibrium whose tangent has no zero or negative "
           "pivot. The upper end is an indefinite or singular tangent on that branch, an equilibrium found only on "
           "another branch (past a snap-through), or a Newton failure that persists as the load step is cut down "
           "to that resolution. Raises ValueError when lambda_max itself is certified (no limit point up to the "
           "cap), for substeps of 1e9 or more, and when the path reaches an element's rotation guard first (the "
           "kernel's limit, not a collapse); Ctrl-C raises KeyboardInterrupt between load increments.",
           [](Call& c) -> PyObject* {
             // The order differs from solve_nonlinear: substeps comes before max_iterations here,
             // at 4 and 5, whereas there they sit at 5 and 0. Lines copied between the two need
             // their indices redone.
             RuinLoadOptions o;
             o.lambda_init = c.f64(0);
             // With the defaults the multipliers tried run 1, 2, 4, 8 and so on. If all were
             // certified, 2^39 (about 5.5e11) would be the last doubling below the cap, and the
             // next step would land on 1e12 instead of 2^40.
             o.growth = c.f64(1);
             o.lambda_max = c.f64(2);
             // Sets how long the bisection runs: a bracket from 4 to 8 needs about twenty halvings
             // to shrink to one millionth of its load.
             o.lambda_tol_rel = c.f64(3);
             o.corot.substeps = c.u64(4);
             o.corot.max_iterations = c.u64(5);
             o.corot.tol_rel = c.f64(6);
             o.corot.max_backtracks = c.u64(7);
             // These three tolerances are not arguments of ruin_load. They are pinned to the
             // values solve_nonlinear has as defaults (0, 1e-12, 0); changing one place alone
             // would make the two methods accept equilibria by different tests.
             o.corot.tol_abs = 0.0;
             o.corot.tol_energy_rel = 1e-12;
             o.corot.tol_energy_abs = 0.0;
             auto computed = released([&] { return ruin_load(c.self<PyModel>().model, o); });
             return new_object(unwrap(std::move(computed), "ruin-load failed: "));
           }),
    method("arc_length_trace($self, arc_length, max_steps=100, max_iterations=20, tol_rel=1e-10, tol_abs=0.0, "
           "max_cuts=8, desired_iterations=0, stop_lambda=None, stop_disp_inf=None)",
           "Cylindrical arc-length trace of the single load case on the co-rotational kernel, through limit "
           "points, with the LDLT inertia of every converged point. Each step advances the free displacements by "
           "`arc_length`, a length in the model's units: a rotation counts as the displacement it makes at the "
           "structure's size (the diagonal of the box of its nodes), so the same structure in other consistent "
           "units traces the same points. `stop_lambda` (on |lambda|) and `stop_disp_inf` (largest translation "
           "of a node, rotations not read) stop the trace once exceeded; None sets no limit. A failed step is "
           "retried at half the "
           "arc length, at most max_cuts times and never below arc_length / 2**max_cuts; the length grows back "
           "after converged steps. A trace that cannot advance past a converged point returns the points so far "
           "with `stopped` saying why (None when it ended at its bounds); one that cannot leave the unloaded start "
           "raises ValueError. The points' negative-pivot counts are reported, not judged: a point after a "
           "crossing is an unstable equilibrium. Ctrl-C raises KeyboardInterrupt between steps.",
           [](Call& c) -> PyObject* {
             // Stands for "no limit": no finite load factor or displacement exceeds infinity, so
             // the solver needs no separate flag for an absent bound.
             const double inf = std::numeric_limits<double>::infinity();
             ArcLengthOptions o;
             // The one argument without a default, because a sensible length depends on the
             // model's units and size.
             o.arc_length = c.f64(0);
             o.max_steps = c.u64(1);
             o.max_iterations = c.u64(2);
             o.tol_rel = c.f64(3);
             o.tol_abs = c.f64(4);
             // Also fixes the shortest step: with 8 cuts an arc length of 1.0 can fall to 1 / 256,
             // about 0.0039, and no further.
             o.max_cuts = c.u64(5);
             o.desired_iterations = c.u64(6);
             // An omitted or None bound takes the fallback. The limit applies to the magnitude, so
             // 2.0 also stops a trace whose load factor falls below -2.0.
             o.stop_lambda = c.f64_or(7, inf);
             o.stop_disp_inf = c.f64_or(8, inf);
             // A trace that stalls after leaving the start still counts as a success here and
             // reaches Python as an ArcTrace with stopped set. Callers therefore have to look at
             // that attribute, since no exception tells them.
             auto computed = released([&] { return arc_length_trace(c.self<PyModel>().model, o); });
             return new_object(unwrap(std::move(computed), "arc-length trace failed: "));
           }));

}  // namespace tavo::py
