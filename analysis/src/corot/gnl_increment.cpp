// Nonlinear stage increments of the working structure, and the sparse
// bookkeeping that keeps the second-order tangent on one fixed pattern (so
// that its symbolic LDLT analysis is made once per increment).
#include "tavo/analysis/gnl_increment.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "tavo/model/format.hpp"

namespace tavo {

namespace {

constexpr double kTiny = 2.2250738585072014e-308;

// Fixed settings of the stage increments (not options of the run).
constexpr double kSecondOrderTolDu = 1e-12;
constexpr double kSecondOrderTolRes = 1e-10;
constexpr std::uint64_t kSecondOrderMaxIterations = 30;
constexpr CorotOptions kCorotStage{50, 1e-12, 0.0, 1e-12, 0.0, 10, 40};

AnalysisError model_failure(ModelError e) { return analysis_error::ModelFailure{std::move(e)}; }
AnalysisError assembly_failure(const AssemblyError& e) { return analysis_error::AssemblyFailure{to_string(e)}; }
AnalysisError solver_failure(const SolverError& e) { return analysis_error::SolverFailure{to_string(e)}; }
AnalysisError non_finite(const char* what) { return solver_failure(SolverError{SolverError::Kind::NonFinite, what}); }
AnalysisError second_order_failure(const char* label, std::string message) {
  return analysis_error::SecondOrderStageFailure{label, std::move(message)};
}

std::optional<Id> target_bar(const Load& l) {
  return std::visit(
      [](const auto& x) -> std::optional<Id> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, NodalForce> || std::is_same_v<T, SupportDisp> ||
                      std::is_same_v<T, SelfWeight>)
          return std::nullopt;
        else
          return x.bar;
      },
      l);
}

GnlIncrement zero_increment(const Model& working) {
  GnlIncrement z;
  z.u_full.assign(6 * working.nodes.size(), 0.0);
  z.reactions.assign(6 * working.nodes.size(), 0.0);
  return z;
}

double max_abs(std::span<const double> v) {
  double m = 0;
  for (double x : v)
    if (std::abs(x) > m) m = std::abs(x);
  return m;
}

Vec12 bar_nodes_slice(std::span<const double> u_full, const ElementMatrices& em) {
  Vec12 u;
  for (int k = 0; k < 6; ++k) {
    u[k] = u_full[6 * em.node_or + k];
    u[6 + k] = u_full[6 * em.node_ex + k];
  }
  return u;
}

// ---------------------------------------------------------------- second order

Result<GnlIncrement, AnalysisError> second_order_increment(const Model& working, std::span<const double> n_acc,
                                                           const LoadCase& lc) {
  for (const Load& l : lc.loads)
    if (std::holds_alternative<SupportDisp>(l))
      return fail(second_order_failure(
          "unsupported",
          "imposed support displacements in the increment loads: the geometric K_fp.u_p fold is not implemented (the "
          "elastic one is), so a settlement would be inconsistently split (the E1 gate verbatim; the jack events are "
          "rejected at dispatch under GNL regimes anyway)"));
  for (const Support& s : working.supports)
    if (std::holds_alternative<SupportUnilateral>(s.kind))
      return fail(second_order_failure("unsupported", "DECOL unilateral support at node " + std::to_string(s.node) +
                                                          ": the active-set x geometric-stiffness interplay is not "
                                                          "represented in K_T (the E1 gate verbatim)"));
  for (const Bar& b : working.bars) {
    const EndReleases& r = b.releases;
    if (r.ry_or || r.rz_or || r.ry_ex || r.rz_ex)
      return fail(second_order_failure(
          "unsupported", "bar " + std::to_string(b.id) +
                             " carries ART end releases (static or D5 phase-hinge overlay): the bare beam-column KG "
                             "would couple a rotation the elastic element condensed out (the E1 gate verbatim; open "
                             "phase hinges also reject at SetRegime)"));
  }
  for (const Bar& b : working.bars)
    if (b.ecc_or || b.ecc_ex)
      return fail(second_order_failure(
          "unsupported", "bar " + std::to_string(b.id) +
                             " carries EXC eccentric (rigid-link) offsets: KG is scattered at the node DOFs without "
                             "the T_exc congruence the elastic matrix went through (the E1 gate verbatim)"));

  auto maps = validate_model(working);
  if (!maps) return fail(model_failure(maps.error()));
  TAVO_TRY(const StaticSystem sys, build_static_system(working, *maps));
  if (auto ok = check_case_loads(working, sys.id_maps, lc); !ok) return fail(model_failure(ok.error()));
  TAVO_TRY(SolvedCase solved, solve_case_on_system(sys, lc));

  const std::size_t nf = sys.dof_map.n_free;
  std::vector<double> fixed_axial(sys.elements.size(), 0.0);
  for (std::size_t b = 0; b < solved.loads.fixed_end.size() && b < fixed_axial.size(); ++b)
    fixed_axial[b] = solved.loads.fixed_end[b][0];
  std::vector<double> n_tot = increment_axial_forces(sys, fixed_axial, n_acc, solved.u_full);

  // NaN counts as non-zero: it must surface, not be mistaken for no load.
  if (!std::all_of(n_tot.begin(), n_tot.end(), [](double x) { return x == 0.0; })) {
    // In this assembly KG takes compression as positive and is added to K;
    // given the tension-positive N as its argument it returns the matrix
    // that K_T subtracts: K_T = K_e - KG(N), stiffer in tension.
    auto kg_of = [&](std::span<const double> n) {
      return assemble_geometric_stiffness(sys.elements, sys.dof_map, n, sys.support_transforms);
    };
    const std::vector<double> ones(sys.elements.size(), 1.0);
    auto tmpl = kg_of(ones);
    if (!tmpl) return fail(assembly_failure(tmpl.error()));
    std::vector<Triplet> trip = csc_triplets(sys.k);
    const std::size_t slots = trip.size();
    for (Triplet t : csc_triplets(*tmpl)) {
      t.value = 0.0;
      trip.push_back(t);
    }
    auto kg = kg_of(n_tot);
    if (!kg) return fail(assembly_failure(kg.error()));
    const std::vector<double>& F = solved.loads.rhs;
    std::vector<double> u_prev = solved.solution, u_new(nf), ke_u, kg_u;
    std::shared_ptr<const LdltSymbolic> symbolic;
    std::optional<LdltFactor> factor;
    DenseMatrix col = DenseMatrix::zeros(nf, 1);
    for (std::uint64_t k = 1;; ++k) {
      if (auto ok = template_negated_values(*tmpl, *kg, std::span<Triplet>(trip).subspan(slots)); !ok)
        return fail(std::move(ok).error());
      auto kt = build_csc(nf, nf, trip);
      if (!kt) return fail(assembly_failure(assembly_error::SparseBuild{kt.error()}));
      if (symbolic && factor) {
        if (auto st = ldlt_refactor(symbolic, *factor, *kt); !st) return fail(solver_failure(st.error()));
      } else {
        auto s = ldlt_symbolic(*kt);
        if (!s) return fail(solver_failure(s.error()));
        symbolic = std::move(*s);
        auto f = ldlt_numeric(symbolic, *kt);
        if (!f) return fail(solver_failure(f.error()));
        factor = std::move(*f);
      }
      if (const auto neg = ldlt_inertia(*factor).negative; neg > 0)
        return fail(second_order_failure(
            "beyond_critical", "tangent K_e - KG(N_acc + N(du)) went indefinite at iteration " + std::to_string(k) +
                                   " (" + std::to_string(neg) +
                                   " negative pivots): the stage load exceeds the critical load of the accumulated + "
                                   "increment axial state; reduce the stage load or run a buckling analysis for the "
                                   "critical multiplier"));
      std::copy(F.begin(), F.end(), col.data.begin());
      solve_ldlt_in_place(*factor, col);
      u_new = collect_column_range(col, 0, nf);
      if (!std::all_of(u_new.begin(), u_new.end(), [](double x) { return std::isfinite(x); }))
        return fail(non_finite("second-order stage-increment iterate"));
      double du_max = 0;
      for (std::size_t i = 0; i < nf; ++i) du_max = std::max(du_max, std::abs(u_new[i] - u_prev[i]));
      const double rel_du = du_max / std::max(max_abs(u_new), kTiny);

      const std::vector<double> full =
          full_displacement_vector(sys.dof_map, sys.support_transforms, u_new.data(), solved.loads.prescribed);
      n_tot = increment_axial_forces(sys, fixed_axial, n_acc, full);
      kg = kg_of(n_tot);
      if (!kg) return fail(assembly_failure(kg.error()));
      sparse_mat_vec(sys.k, u_new.data(), ke_u);
      sparse_mat_vec(*kg, u_new.data(), kg_u);
      double r_max = 0;
      for (std::size_t i = 0; i < nf; ++i) r_max = std::max(r_max, std::abs(F[i] - ke_u[i] + kg_u[i]));
      const double rel_res = r_max / std::max({max_abs(F), max_abs(ke_u), max_abs(kg_u), kTiny});
      if (rel_du <= kSecondOrderTolDu && rel_res <= kSecondOrderTolRes) break;
      if (k >= kSecondOrderMaxIterations)
        return fail(second_order_failure(
            "not_converged", "P-Delta fixed point: no convergence after " + std::to_string(k) +
                                 " iterations (last rel_du " + fmt::exp3(rel_du) + " vs tol " +
                                 fmt::exp3(kSecondOrderTolDu) + ", last rel_res " + fmt::exp3(rel_res) + " vs tol " +
                                 fmt::exp3(kSecondOrderTolRes) + ")"));
      u_prev.swap(u_new);
    }
    solved.solution = std::move(u_new);
    solved.u_full = full_displacement_vector(sys.dof_map, sys.support_transforms, solved.solution.data(),
                                             solved.loads.prescribed);
  }

  TAVO_TRY(CaseResults cr, solve_case_results(sys, working, lc, std::move(solved)));
  // Second-order reactions: K_e u - F - KG(N) u, bar by bar in global axes.
  for (std::size_t e = 0; e < sys.elements.size() && e < n_tot.size(); ++e) {
    if (n_tot[e] == 0.0) continue;
    const ElementMatrices& em = sys.elements[e];
    const Mat12 kg = element_to_global(element_geometric_stiffness(n_tot[e], em.frame.length), em.frame);
    const Vec12 f = mat12_mul_vec(kg, bar_nodes_slice(cr.u_full, em));
    for (int k = 0; k < 6; ++k) {
      cr.reactions[6 * em.node_or + k] += f[k];
      cr.reactions[6 * em.node_ex + k] += f[6 + k];
    }
  }
  if (!std::all_of(cr.reactions.begin(), cr.reactions.end(), [](double x) { return std::isfinite(x); }))
    return fail(non_finite("second-order stage-increment corrected reactions"));

  GnlIncrement out;
  out.solved = true;
  out.u_full = std::move(cr.u_full);
  out.reactions = std::move(cr.reactions);
  out.bars.reserve(cr.bar_forces.size());
  for (const BarForces& b : cr.bar_forces) out.bars.push_back({b.bar, b.f_local, b.d_local});
  return out;
}

// ---------------------------------------------------------------- co-rotational

Result<GnlIncrement, AnalysisError> corotational_increment(const Model& working, std::span<const double> acc_u_full,
                                                           LoadCase lc) {
  // The increment starts stress-free in the accumulated configuration.
  Model moved = working;
  for (std::size_t i = 0; i < moved.nodes.size() && 6 * i + 2 < acc_u_full.size(); ++i) {
    moved.nodes[i].pos.x += acc_u_full[6 * i];
    moved.nodes[i].pos.y += acc_u_full[6 * i + 1];
    moved.nodes[i].pos.z += acc_u_full[6 * i + 2];
  }
  moved.load_cases.assign(1, std::move(lc));
  auto nl = solve_nonlinear(moved, kCorotStage);
  if (!nl) {
    if (auto* a = std::get_if<corot_error::Analysis>(&nl.error())) return fail(a->error);
    return fail(AnalysisError{analysis_error::CorotationalStageFailure{kind_code(nl.error()), to_string(nl.error())}});
  }
  auto maps = validate_model(moved);
  if (!maps) return fail(model_failure(maps.error()));
  const SupportTransforms transforms = support_node_transforms(moved, *maps);
  auto elements = element_matrices(moved, *maps, transforms);
  if (!elements) return fail(assembly_failure(elements.error()));

  GnlIncrement out;
  out.solved = true;
  const std::size_t nb = std::min(nl->bar_local_forces.size(), elements->size());
  out.bars.reserve(nb);
  for (std::size_t k = 0; k < nb; ++k) {
    const ElementMatrices& em = (*elements)[k];
    const BarEndState s = bar_local_end_forces(em, bar_nodes_slice(nl->displacements, em));
    out.bars.push_back({nl->bar_local_forces[k].bar, nl->bar_local_forces[k].f, s.d});
  }
  const auto not_finite = [](double x) { return !std::isfinite(x); };
  if (std::any_of(nl->displacements.begin(), nl->displacements.end(), not_finite) ||
      std::any_of(nl->reactions.begin(), nl->reactions.end(), not_finite))
    return fail(non_finite("corotational stage-increment converged state"));
  out.u_full = std::move(nl->displacements);
  out.reactions = std::move(nl->reactions);
  return out;
}

}  // namespace

const char* regime_option_text(AnalysisRegime r) {
  switch (r) {
    case AnalysisRegime::Linear: return "linear";
    case AnalysisRegime::SecondOrder: return "second_order";
    case AnalysisRegime::Corotational: break;
  }
  return "corotational";
}

std::vector<Triplet> csc_triplets(const SparseMatrix& m) {
  std::vector<Triplet> out;
  out.reserve(m.values.size());
  for (std::size_t c = 0; c < m.cols; ++c)
    for (std::size_t k = m.col_ptr[c]; k < m.col_ptr[c + 1]; ++k) out.push_back({m.row_idx[k], c, m.values[k]});
  return out;
}

Status<AnalysisError> template_negated_values(const SparseMatrix& tmpl, const SparseMatrix& kg, std::span<Triplet> out) {
  std::size_t i = 0;
  for (std::size_t j = 0; j < tmpl.cols; ++j) {
    std::size_t l = kg.col_ptr[j];
    const std::size_t l_end = kg.col_ptr[j + 1];
    for (std::size_t k = tmpl.col_ptr[j]; k < tmpl.col_ptr[j + 1]; ++k) {
      double v = 0.0;
      if (l < l_end && kg.row_idx[l] == tmpl.row_idx[k]) v = kg.values[l++];
      out[i++].value = -v;
    }
    if (l != l_end)
      return fail(AnalysisError{analysis_error::AssemblyFailure{to_string(AssemblyError{assembly_error::SparseBuild{
          "geometric pattern escaped the structural template (KG subset invariant violated)"}})}});
  }
  return Unit{};
}

std::vector<double> increment_axial_forces(const StaticSystem& sys, std::span<const double> fixed_end_axial,
                                           std::span<const double> base, std::span<const double> u) {
  const std::size_t s = sys.dof_map.dofs_per_node;
  const std::size_t n = std::min(sys.elements.size(), base.size());
  std::vector<double> r(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ElementMatrices& em = sys.elements[i];
    Vec12 ue;
    for (std::size_t k = 0; k < 6; ++k) {
      ue[k] = u[s * em.node_or + k];
      ue[6 + k] = u[s * em.node_ex + k];
    }
    const BarEndState st = bar_local_end_forces(em, ue);
    r[i] = (fixed_end_axial[em.bar_index] - st.f_kd[0]) + base[i];
  }
  return r;
}

std::vector<double> collect_column_range(const DenseMatrix& m, std::size_t start, std::size_t end) {
  return std::vector<double>(m.data.begin() + static_cast<std::ptrdiff_t>(start),
                             m.data.begin() + static_cast<std::ptrdiff_t>(end));
}

Status<AnalysisError> check_increment_load_targets(const std::vector<Load>& loads, std::span<const Id> active_bars) {
  if (loads.empty()) return Unit{};
  const std::unordered_set<Id> active(active_bars.begin(), active_bars.end());
  for (const Load& l : loads)
    if (auto bar = target_bar(l); bar && !active.count(*bar))
      return fail(AnalysisError{analysis_error::LoadOnInactiveBar{*bar}});
  return Unit{};
}

Result<GnlIncrement, AnalysisError> gnl_working_increment(const Model& working, AnalysisRegime regime,
                                                          std::span<const double> acc_u_full,
                                                          std::span<const double> n_acc, std::vector<Load> loads) {
  if (regime == AnalysisRegime::Linear)
    throw std::logic_error("gnl_working_increment: called under the linear regime");
  if (loads.empty() || working.bars.empty()) return zero_increment(working);
  LoadCase lc{kIncrementCaseId, std::nullopt, std::move(loads)};
  if (regime == AnalysisRegime::SecondOrder) return second_order_increment(working, n_acc, lc);
  return corotational_increment(working, acc_u_full, std::move(lc));
}

}  // namespace tavo
