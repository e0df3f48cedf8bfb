// Load-controlled co-rotational Newton: equal load substeps, full Newton on
// the consistent tangent, backtracking line search, and a substep accepted
// only when both the residual and the energy tests pass.
#include <algorithm>
#include <cmath>

#include "corot/work.hpp"
#include "tavo/analysis/corot.hpp"

namespace tavo {

namespace {

using corot_detail::kTiny;
using corot_detail::line_search_accepts;

bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }
// Zero of either sign, or a positive finite number.
bool zero_or_positive_finite(double x) { return x == 0.0 || positive_finite(x); }

CorotError solver_failure(const SolverError& e) {
  return corot_error::Analysis{analysis_error::SolverFailure{to_string(e)}};
}

}  // namespace

std::optional<std::string> corot_options_fault(const CorotOptions& o) {
  if (o.max_iterations == 0) return "max_iterations must be >= 1";
  if (o.substeps == 0) return "substeps must be >= 1";
  if (o.max_backtracks == 0) return "max_backtracks must be >= 1";
  if (!positive_finite(o.tol_rel)) return "tol_rel must be finite and > 0";
  if (!zero_or_positive_finite(o.tol_abs)) return "tol_abs must be finite and >= 0";
  if (!positive_finite(o.tol_energy_rel)) return "tol_energy_rel must be finite and > 0";
  if (!zero_or_positive_finite(o.tol_energy_abs)) return "tol_energy_abs must be finite and >= 0";
  return std::nullopt;
}

Result<NonlinearResults, CorotError> solve_nonlinear(const Model& m, const CorotOptions& o) {
  if (auto fault = corot_options_fault(o)) return fail(CorotError{corot_error::BadOptions{*fault}});
  TAVO_TRY(const CorotSystem sys, corot_check_surface(m));
  const std::size_t nf = sys.n_free;

  std::vector<double> u(nf, 0.0), u_trial(nf), u_full, u_full_trial, f_int_full;
  std::vector<double> r, r_trial, r_step, du(nf), load(nf);
  std::vector<CorotForces> forces, forces_trial;
  std::vector<Mat12> tangents;
  corot_full_vector(sys, u.data(), u_full);
  if (auto ok = evaluate_bar_forces(sys, u_full, forces); !ok)
    return fail(CorotError{corot_error::InvalidState{ok.error().bar, ok.error().error}});

  NonlinearResults out;
  LdltSlot slot;
  SparseMatrix k = sys.pattern;
  DenseMatrix step = DenseMatrix::zeros(nf, 1);

  for (std::uint64_t sub = 1; sub <= o.substeps; ++sub) {
    const double lambda = static_cast<double>(sub) / static_cast<double>(o.substeps);
    for (std::size_t i = 0; i < nf; ++i) load[i] = lambda * sys.loads.rhs[i];
    ResidualNorm rn = residual_and_scale(sys, forces, load, f_int_full, r);
    double tol = std::max(o.tol_rel * rn.scale, o.tol_abs);
    out.residual_trace.push_back(rn.norm);
    if (rn.norm <= tol) continue;

    double e0 = 0;
    for (std::uint64_t k_it = 1;; ++k_it) {
      if (auto ok = evaluate_bar_tangents(sys, u_full, tangents); !ok)
        return fail(CorotError{corot_error::InvalidState{ok.error().bar, ok.error().error}});
      scatter_symmetric_tangent(sys, tangents, k);
      if (auto st = factor_or_reuse(k, slot); !st) return fail(solver_failure(st.error()));
      std::copy(r.begin(), r.end(), step.data.begin());
      solve_ldlt_in_place(*slot.factor, step);
      std::copy(step.data.begin(), step.data.end(), du.begin());
      r_step = r;
      ++out.iterations;

      // Backtracking: halve the step until the trial is acceptable. A trial
      // whose residual is not finite is rejected like a failed element
      // update: accepting it would poison every later iterate.
      double alpha = 1.0;
      bool accepted = false;
      ResidualNorm rt;
      double tol_t = 0;
      for (std::uint64_t j = 0; j < o.max_backtracks; ++j, alpha *= 0.5) {
        for (std::size_t i = 0; i < nf; ++i) u_trial[i] = u[i] + alpha * du[i];
        corot_full_vector(sys, u_trial.data(), u_full_trial);
        if (!evaluate_bar_forces(sys, u_full_trial, forces_trial)) continue;
        rt = residual_and_scale(sys, forces_trial, load, f_int_full, r_trial);
        tol_t = std::max(o.tol_rel * rt.scale, o.tol_abs);
        if (line_search_accepts(rt, rn.norm, tol_t, du, r_step, r_trial)) {
          accepted = true;
          break;
        }
      }
      if (!accepted)
        return fail(CorotError{corot_error::NotConverged{std::move(out.residual_trace), sub, o.substeps, k_it,
                                                         rn.norm, tol}});
      u.swap(u_trial);
      u_full.swap(u_full_trial);
      forces.swap(forces_trial);
      r.swap(r_trial);
      rn = rt;
      tol = tol_t;

      double e = 0;
      for (std::size_t i = 0; i < nf; ++i) e += alpha * du[i] * r_step[i];
      e = std::abs(e);
      if (k_it == 1) e0 = std::max(e, kTiny);
      out.residual_trace.push_back(rn.norm);
      if (rn.norm <= tol && e <= std::max(o.tol_energy_rel * e0, o.tol_energy_abs)) break;
      if (k_it >= o.max_iterations)
        return fail(CorotError{corot_error::NotConverged{std::move(out.residual_trace), sub, o.substeps, k_it,
                                                         rn.norm, tol}});
    }
  }

  out.displacements = u_full;
  assemble_internal_force(sys, forces, f_int_full);
  const std::size_t nr = std::min(f_int_full.size(), sys.loads.full.size());
  out.reactions.resize(nr);
  for (std::size_t g = 0; g < nr; ++g) out.reactions[g] = f_int_full[g] - sys.loads.full[g];
  const auto not_finite = [](double x) { return !std::isfinite(x); };
  if (std::any_of(out.displacements.begin(), out.displacements.end(), not_finite) ||
      std::any_of(out.reactions.begin(), out.reactions.end(), not_finite))
    return fail(solver_failure(SolverError{SolverError::Kind::NonFinite, "corot converged state"}));

  out.bar_local_forces.reserve(sys.bars.size());
  out.bar_deformations.reserve(sys.bars.size());
  for (std::size_t b = 0; b < sys.bars.size(); ++b) {
    out.bar_local_forces.push_back({sys.bars[b].bar, forces[b].f_local});
    out.bar_deformations.push_back({sys.bars[b].bar, forces[b].natural});
  }
  out.node_ids = sys.node_ids;
  return out;
}

}  // namespace tavo
