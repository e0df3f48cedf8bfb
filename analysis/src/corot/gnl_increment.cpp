// Nonlinear stage increments of the working structure, and the sparse
// bookkeeping that keeps the second-order tangent on one fixed pattern (so
// that its symbolic LDLT analysis is made once per increment).
#include "tavo/analysis/corot/gnl_increment.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "tavo/analysis/nonlinear/second_order.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/queries.hpp"

namespace tavo {

namespace {

// Fixed settings of the stage increments (not options of the run).
constexpr double kSecondOrderTolDu = 1e-12;
constexpr double kSecondOrderTolRes = 1e-10;
constexpr std::uint64_t kSecondOrderMaxIterations = 30;
// The values go by position and so depend on the member order of CorotOptions. solve_nonlinear
// checks them on each call, and a value it refuses would make every co-rotational stage fail with
// BadOptions.
constexpr CorotOptions kCorotStage{50, 1e-12, 0.0, 1e-12, 0.0, 10, 40};

// These helpers wrap the errors of the lower layers, so that both kinds of increment fail with the
// one type AnalysisError.
AnalysisError model_failure(ModelError e) { return analysis_error::ModelFailure{std::move(e)}; }
AnalysisError assembly_failure(const AssemblyError& e) { return assembly_failure_of(e); }
AnalysisError solver_failure(const SolverError& e) { return solver_failure_of(e); }
AnalysisError non_finite(const char* what) { return solver_failure(SolverError{SolverError::Kind::NonFinite, what}); }
// The label is a short fixed word for the kind of failure, such as beyond_critical; the message is
// the sentence for the user.
AnalysisError second_order_failure(const char* label, std::string message) {
  return analysis_error::SecondOrderStageFailure{label, std::move(message)};
}

// Full-size zero vectors, six values per node, let a caller add this increment like a computed
// one. The bar list stays empty and solved is not set, which tells it from the result of a real
// solve.
GnlIncrement zero_increment(const Model& working) {
  GnlIncrement z;
  z.u_full.assign(6 * working.nodes.size(), 0.0);
  z.reactions.assign(6 * working.nodes.size(), 0.0);
  return z;
}

// ---------------------------------------------------------------- second order

Result<GnlIncrement, AnalysisError> second_order_increment(const Model& working, std::span<const BarForces> acc_bars,
                                                           const LoadCase& lc) {
  // Both refusals come before validation and assembly, so an unsupported input is reported first
  // even if the model has other errors.
  for (const Load& l : lc.loads)
    if (std::holds_alternative<SupportDisp>(l))
      return fail(second_order_failure(
          "unsupported",
          "support displacements in a load increment under a geometrically nonlinear regime are not taken (their "
          "share through the geometric stiffness is not formed): impose them in a stage under "
          "set_regime(\"linear\")"));
  for (const Support& s : working.supports)
    if (std::holds_alternative<SupportUnilateral>(s.kind))
      return fail(second_order_failure("unsupported", "unilateral support at node " + std::to_string(s.node) +
                                                          ": a support that may lift off is not taken under a "
                                                          "geometrically nonlinear regime; make it rigid for the "
                                                          "stage, or run the stage under set_regime(\"linear\")"));
  // Released ends (the bar's own or an open phase hinge) need no gate: the
  // beam-columns turn there, and elsewhere their rotations and their
  // members' bending are unknowns of the fixed point.
  auto maps = validate_model(working);
  if (!maps) return fail(model_failure(maps.error()));
  TAVO_TRY(const StaticSystem sys, build_static_system(working, *maps));
  if (auto ok = check_case_loads(working, sys.id_maps, lc); !ok) return fail(model_failure(ok.error()));
  // The linear solution is worked out first: it is handed to the fixed point below, and its load
  // vectors serve there as right-hand side and prescribed values.
  TAVO_TRY(SolvedCase solved, solve_case_on_system(sys, lc));

  // The accumulated state's forces, which the increment's add to.
  std::vector<BarGeometricForces> acc(sys.elements.size());
  std::vector<AxialAlong> acc_axial(sys.elements.size());
  // Accumulated forces are matched to elements by bar index, so acc_bars must be in the bar order
  // of the working model. A bar beyond its end, say index 4 with three entries, keeps the default
  // forces and starts without a history.
  for (const ElementMatrices& em : sys.elements)
    if (em.bar_index < acc_bars.size()) {
      acc[em.bar_index] = acc_bars[em.bar_index].geometric_forces(em);
      acc_axial[em.bar_index] = acc_bars[em.bar_index].axial_along();
    }
  // The problem holds pointers into sys, lc and solved, so none of them may be moved from or
  // changed until the fixed point has returned.
  PDeltaProblem pb;
  pb.sys = &sys;
  pb.rhs = solved.loads.rhs;
  pb.loads = &lc;
  // The accumulated forces enter the geometric stiffness together with those of the increment.
  // Without them the stage would be solved as if the structure were unloaded, and the critical
  // load would be judged on the increment alone.
  pb.base = acc;
  pb.base_axial = acc_axial;
  pb.prescribed = &solved.loads.prescribed;
  pb.max_iterations = kSecondOrderMaxIterations;
  pb.tol_rel_du = kSecondOrderTolDu;
  pb.tol_rel_res = kSecondOrderTolRes;
  pb.iterate_label = "second-order stage-increment iterate";
  pb.option = working.option;
  auto fp = pdelta_fixed_point(pb, solved.solution);
  if (!fp) {
    struct V {
      AnalysisError operator()(const pdelta_failure::Indefinite& x) const {
        return second_order_failure(
            "beyond_critical", "tangent K_e - KG(N_acc + N(du)) went indefinite at iteration " +
                                   std::to_string(x.iteration) + " (" + std::to_string(x.negative) +
                                   " negative pivots): the stage load exceeds the critical load of the accumulated + "
                                   "increment axial state; reduce the stage load or run a buckling analysis for the "
                                   "critical multiplier");
      }
      AnalysisError operator()(const pdelta_failure::NoConvergence& x) const {
        return second_order_failure("not_converged",
                                    "P-Delta fixed point: " + pdelta_no_convergence_text(x.iterations, x.trace,
                                                                                         kSecondOrderTolDu,
                                                                                         kSecondOrderTolRes));
      }
      // An error of the analysis layer is passed on as it is, without a second-order label.
      AnalysisError operator()(const pdelta_failure::Analysis& x) const { return x.error; }
    };
    return fail(std::visit(V{}, fp.error()));
  }
  // An empty trace means the fixed point recorded no iteration; the linear solution then stands
  // and no geometric terms are added.
  const bool moved = !fp->trace.empty();
  if (moved) {
    solved.solution = std::move(fp->u);
    // The full vector still holds the linear displacements and has to be rebuilt from the new
    // solution before the results are recovered from it.
    solved.u_full = full_displacement_vector(sys.dof_map, sys.support_transforms, solved.solution.data(),
                                             solved.loads.prescribed);
  }

  TAVO_TRY(CaseResults cr, solve_case_results(sys, working, lc, std::move(solved)));
  if (moved) add_geometric_terms(sys, *fp, cr);
  // The test follows add_geometric_terms so that it sees the corrected reactions rather than the
  // ones first recovered.
  if (!std::all_of(cr.reactions.begin(), cr.reactions.end(), [](double x) { return std::isfinite(x); }))
    return fail(non_finite("second-order stage-increment corrected reactions"));

  GnlIncrement out;
  out.solved = true;
  out.u_full = std::move(cr.u_full);
  out.reactions = std::move(cr.reactions);
  out.bars.reserve(cr.bar_forces.size());
  for (BarForces& b : cr.bar_forces)
    out.bars.push_back({b.bar, b.f_local, b.d_local, b.span_load, std::move(b.point_forces),
                        std::move(b.dislocations), std::move(b.strains), std::move(b.beam_column)});
  return out;
}

// ---------------------------------------------------------------- co-rotational

Result<GnlIncrement, AnalysisError> corotational_increment(const Model& working, std::span<const double> acc_u_full,
                                                           LoadCase lc) {
  // The increment starts stress-free in the accumulated configuration.
  Model moved = working;
  // Only the three translations of each node are applied; the rotations at 6i+3 to 6i+5 are not
  // read. The size test leaves nodes beyond the accumulated vector where they were drawn: with 12
  // values nodes 0 and 1 move, and node 2 would need index 14.
  for (std::size_t i = 0; i < moved.nodes.size() && 6 * i + 2 < acc_u_full.size(); ++i) {
    moved.nodes[i].pos.x += acc_u_full[6 * i];
    moved.nodes[i].pos.y += acc_u_full[6 * i + 1];
    moved.nodes[i].pos.z += acc_u_full[6 * i + 2];
  }
  // The co-rotational solver takes exactly one load case, so the increment replaces whatever cases
  // the model carried.
  moved.load_cases.assign(1, std::move(lc));
  auto nl = solve_nonlinear(moved, kCorotStage);
  if (!nl) {
    // An analysis error is unwrapped so the caller sees the original; the other kinds are carried
    // as their code and sentence.
    if (auto* a = std::get_if<corot_error::Analysis>(&nl.error())) return fail(a->error);
    return fail(AnalysisError{analysis_error::CorotationalStageFailure{kind_code(nl.error()), to_string(nl.error())}});
  }
  // The elements are formed again only to express the end displacements in bar axes, which the
  // nonlinear result does not give. They must come from the moved model, as the displacements are
  // measured from that geometry.
  auto maps = validate_model(moved);
  if (!maps) return fail(model_failure(maps.error()));
  const SupportTransforms transforms = support_node_transforms(moved, *maps);
  auto elements = element_matrices(moved, *maps, transforms);
  if (!elements) return fail(assembly_failure(elements.error()));

  GnlIncrement out;
  out.solved = true;
  // Forces and elements are paired by position, and the smaller count keeps both indices in range.
  const std::size_t nb = std::min(nl->bar_local_forces.size(), elements->size());
  out.bars.reserve(nb);
  for (std::size_t k = 0; k < nb; ++k) {
    const ElementMatrices& em = (*elements)[k];
    const BarEndState s = bar_local_end_forces(em, bar_node_displacements(em, nl->displacements));
    // The forces are those of the nonlinear solve; from the linear recovery only the displacements
    // s.d are used. The load fields stay empty because this analysis takes nodal forces only.
    out.bars.push_back({nl->bar_local_forces[k].bar, nl->bar_local_forces[k].f, s.d, {}, {}, {}, {}, nullptr});
  }
  const auto not_finite = [](double x) { return !std::isfinite(x); };
  // Tested before the vectors are moved into the result, so a non-finite state never leaves as an
  // increment.
  if (std::any_of(nl->displacements.begin(), nl->displacements.end(), not_finite) ||
      std::any_of(nl->reactions.begin(), nl->reactions.end(), not_finite))
    return fail(non_finite("corotational stage-increment converged state"));
  out.u_full = std::move(nl->displacements);
  out.reactions = std::move(nl->reactions);
  return out;
}

}  // namespace

// Start and end are offsets into the flat storage, not column numbers, and end is excluded: 6 and
// 12 copy the six values at 6 to 11. The caller must keep start <= end <= the size of the data, as
// nothing is checked here.
std::vector<double> collect_column_range(const DenseMatrix& m, std::size_t start, std::size_t end) {
  return std::vector<double>(m.data.begin() + static_cast<std::ptrdiff_t>(start),
                             m.data.begin() + static_cast<std::ptrdiff_t>(end));
}

Status<AnalysisError> check_increment_load_targets(const std::vector<Load>& loads, std::span<const Id> active_bars) {
  if (loads.empty()) return Unit{};
  const std::unordered_set<Id> active(active_bars.begin(), active_bars.end());
  // Loads for which load_bar gives no bar pass unchecked. The first load on a bar outside the
  // active set ends the search and is the one reported.
  for (const Load& l : loads)
    if (auto bar = load_bar(l); bar && !active.count(*bar))
      return fail(AnalysisError{analysis_error::LoadOnInactiveBar{*bar}});
  return Unit{};
}

Result<GnlIncrement, AnalysisError> gnl_working_increment(const Model& working, AnalysisRegime regime,
                                                          std::span<const double> acc_u_full,
                                                          std::span<const BarForces> acc_bars,
                                                          std::vector<Load> loads) {
  // A linear regime here is a mistake of the calling code, not of the user's input, hence an
  // exception instead of an error result. It is thrown even when there are no loads.
  if (regime == AnalysisRegime::Linear)
    throw std::logic_error("gnl_working_increment: called under the linear regime");
  // With nothing to load or nothing to carry it, the increment is zero and the model is not
  // validated at all.
  if (loads.empty() || working.bars.empty()) return zero_increment(working);
  LoadCase lc{kIncrementCaseId, std::nullopt, std::move(loads)};
  if (regime == AnalysisRegime::SecondOrder) return second_order_increment(working, acc_bars, lc);
  // Only this path starts from accumulated displacements; the second-order path takes accumulated
  // bar forces instead. The load case is moved because it becomes part of the solver's own copy of
  // the model.
  return corotational_increment(working, acc_u_full, std::move(lc));
}

}  // namespace tavo
