// Load-controlled co-rotational Newton: equal load substeps, full Newton on
// the consistent tangent, backtracking line search, and a substep accepted
// only when both the residual and the energy tests pass. A substep on which
// Newton stalls is reached in smaller load increments.
#include <algorithm>
#include <cmath>

#include "corot/work.hpp"
#include "tavo/analysis/corot/corot.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/analysis/nonlinear/newton_options.hpp"
#include "tavo/model/services/run_count.hpp"

namespace tavo {

namespace {

using corot_detail::corot_invalid_state;
using corot_detail::corot_solver_failure;
using corot_detail::CorotPoint;
using corot_detail::CorotWork;
using corot_detail::kTiny;
using corot_detail::TrialVerdict;

bool positive_finite(double x) { return x > 0.0 && std::isfinite(x); }
// Zero of either sign, or a positive finite number.
bool zero_or_positive_finite(double x) { return x == 0.0 || positive_finite(x); }

}  // namespace

std::optional<std::string> corot_options_fault(const CorotOptions& o) {
  if (const char* fault = newton_options_fault(o.max_iterations, o.substeps, o.max_backtracks, o.tol_rel, o.tol_abs))
    return fault;
  if (auto fault = run_count_fault("substeps", o.substeps, "run", "load increments")) return fault;
  if (!positive_finite(o.tol_energy_rel)) return "tol_energy_rel must be finite and > 0";
  if (!zero_or_positive_finite(o.tol_energy_abs)) return "tol_energy_abs must be finite and >= 0";
  return std::nullopt;
}

namespace {

// Halvings of a substep's load increment tried before the substep is given
// up: down to 1/1024 of it.
constexpr int kMaxLoadCuts = 10;
// Iterations without a new lowest residual after which a correction is
// taken for cycling.
constexpr std::uint64_t kCyclingIterations = 10;
// Why one Newton correction stopped short of equilibrium.
struct Stalled {
  std::uint64_t iterations;
  double residual, tolerance;
};

// What one correction met on its way: the largest negative-pivot count of
// the tangents factored at its iterates, and whether it iterated at all.
struct Course {
  std::uint64_t negative = 0;
  bool moved = false;
};

// The tangent of `p` scattered and factored into the slot; an element guard
// or a factorisation failure there is an error of the run.
Status<CorotError> factor_tangent(CorotWork& w, const CorotPoint& p) {
  if (auto ok = w.scatter_at(p); !ok) return fail(corot_invalid_state(ok.error()));
  if (auto st = w.factor(); !st) return fail(corot_solver_failure(st.error()));
  return Unit{};
}

// Full Newton with the line search of `judge_trial` from `state` to
// equilibrium under lambda F. On success `state` is the equilibrium; on
// failure it is left as it was. Appends to the residual trace and counts
// the iterations in `out`. A factorisation failure of an accepted state's
// tangent is an error of the run. `state_factored`: the slot holds the
// factor of `state`'s tangent already.
Result<std::optional<Stalled>, CorotError> correct(CorotWork& w, CorotPoint& state, double lambda,
                                                   const CorotOptions& o, NonlinearResults& out, bool state_factored,
                                                   Course& course) {
  std::uint64_t& negative = course.negative;
  const std::size_t nf = w.sys.n_free;
  CorotPoint cur = state, trial;
  trial.turns = cur.turns;
  std::vector<double> r, du, du_next;
  ResidualNorm rn = w.residual_at(cur, lambda);
  double tol = corot_residual_tolerance(rn, o.tol_rel, o.tol_abs);
  out.residual_trace.push_back(rn.norm);
  if (rn.norm <= tol) return std::optional<Stalled>{};

  double e0 = 0, best = 0;
  std::uint64_t since_best = 0;
  bool factored = state_factored;  // the tangent at `cur` is factored and du solved
  if (factored) w.solve(w.residual, du_next);
  for (std::uint64_t k_it = 1;; ++k_it) {
    poll_interrupt();
    r = w.residual;
    if (!factored) {
      if (auto ok = factor_tangent(w, cur); !ok) return fail(std::move(ok).error());
      negative = std::max(negative, negative_pivots(w.slot));
      w.solve(r, du);
    } else {
      du.swap(du_next);
    }
    ++out.iterations;
    course.moved = true;

    // Backtracking: halve the step until the trial is acceptable. A trial
    // whose residual is not finite is rejected like a failed element
    // update: accepting it would poison every later iterate.
    const double du_norm = w.step_norm(du);
    double alpha = 1.0;
    TrialVerdict verdict = TrialVerdict::Rejected;
    ResidualNorm rt;
    double tol_t = 0;
    for (std::uint64_t j = 0; j < o.max_backtracks; ++j, alpha *= 0.5) {
      trial.u.resize(nf);
      for (std::size_t i = 0; i < nf; ++i) trial.u[i] = cur.u[i] + alpha * du[i];
      if (!w.evaluate(trial)) continue;
      rt = w.residual_at(trial, lambda);
      tol_t = corot_residual_tolerance(rt, o.tol_rel, o.tol_abs);
      verdict = w.judge_trial(trial, rt, tol_t, rn.norm, alpha, du_norm, du_next);
      if (verdict != TrialVerdict::Rejected) break;
    }
    if (verdict == TrialVerdict::Rejected) return std::optional<Stalled>{Stalled{k_it, rn.norm, tol}};
    std::swap(cur, trial);
    factored = verdict == TrialVerdict::AcceptedFactored;
    if (factored) negative = std::max(negative, negative_pivots(w.slot));
    // The work of the step against the residual it set out to remove, and
    // the part of it rounding alone can produce.
    double e = 0, e_round = 0;
    for (std::size_t i = 0; i < nf; ++i) {
      e += alpha * du[i] * r[i];
      e_round += std::abs(alpha * du[i]) * w.weight[i];  // the rounding is a force: rotations at the structure's size
    }
    e = std::abs(e);
    e_round *= rn.rounding;
    rn = rt;
    tol = tol_t;
    if (k_it == 1) e0 = std::max(e, kTiny);
    out.residual_trace.push_back(rn.norm);
    if (rn.norm <= tol && e <= std::max(o.tol_energy_rel * e0, o.tol_energy_abs) + e_round) break;
    if (k_it >= o.max_iterations) return std::optional<Stalled>{Stalled{k_it, rn.norm, tol}};
    // Newton that has not bettered its best residual for a while is cycling
    // between overshoots; a smaller increment serves better than the rest of
    // the iteration budget. (The first iterate is left out: a full first step
    // stretches the bent bars and raises the residual by design.)
    if (k_it == 1 || rn.norm < best) {
      best = rn.norm;
      since_best = 0;
    } else if (++since_best >= kCyclingIterations) {
      return std::optional<Stalled>{Stalled{k_it, rn.norm, tol}};
    }
  }
  std::swap(state, cur);
  return std::optional<Stalled>{};
}

}  // namespace

Result<NonlinearResults, CorotError> solve_nonlinear(const Model& m, const CorotOptions& o) {
  if (auto fault = corot_options_fault(o)) return fail(CorotError{corot_error::BadOptions{*fault}});
  TAVO_TRY(const CorotSystem sys, corot_check_surface(m));
  const std::size_t nf = sys.n_free;

  CorotWork w(sys);
  CorotPoint state{std::vector<double>(nf, 0.0), {}, {}};
  if (auto ok = w.evaluate(state); !ok) return fail(corot_invalid_state(ok.error()));

  // Each substep ends in equilibrium at exactly its load factor. When Newton
  // stalls on a substep's load increment, the increment is halved from the
  // last equilibrium (and lengthened again after each success), as an
  // engineer would add substeps: a stall on a large increment says nothing
  // about the structure, only the increment bounded by 1/1024 of a substep
  // does.
  //
  // An equilibrium is accepted only when it continues the loaded branch: its
  // tangent is positive-definite (an unstable equilibrium, a straight column
  // above its buckling load, is no answer) and the increment that reached it
  // follows on along the path's tangent at both its ends (follows_path), the
  // rule the ruin load certifies its multipliers by. Such an increment is
  // halved like a stall: a short one keeps to a stable branch, and at the
  // same bound the two load factors bracket the critical point.
  NonlinearResults out;
  out.option = m.option;
  double lambda_done = 0.0;
  bool state_factored = false;  // the slot holds the factor of `state`'s tangent
  CorotPoint before;
  // The path rate du/dlambda at the accepted state, and at the state reached.
  std::vector<double> rate, rate_reached;
  if (auto ok = factor_tangent(w, state); !ok) return fail(std::move(ok).error());
  state_factored = true;
  w.solve(sys.loads.rhs, rate);
  for (std::uint64_t sub = 1; sub <= o.substeps; ++sub) {
    const double target = static_cast<double>(sub) / static_cast<double>(o.substeps);
    double piece = target - lambda_done;
    int cuts = 0;
    while (true) {
      poll_interrupt();
      const bool last = lambda_done + piece >= target;
      const double lambda = last ? target : lambda_done + piece;
      before = state;
      Course course;
      TAVO_TRY(const std::optional<Stalled> stalled, correct(w, state, lambda, o, out, state_factored, course));
      if (stalled) {
        state_factored = false;
        if (++cuts <= kMaxLoadCuts) {
          piece *= 0.5;
          continue;
        }
        // Iterates through indefinite tangents on the smallest increment: the
        // branch ends or forks there, more substeps would not help.
        if (course.negative > 0)
          return fail(CorotError{corot_error::CriticalPointPassed{lambda_done, lambda, course.negative}});
        return fail(CorotError{corot_error::NotConverged{std::move(out.residual_trace), sub, o.substeps,
                                                         stalled->iterations, stalled->residual,
                                                         stalled->tolerance}});
      }
      // A state in equilibrium at the new load as it stood has not moved: it
      // is the accepted one, with its tangent.
      std::uint64_t at_state = 0;
      bool continues = true;
      if (course.moved) {
        state_factored = false;
        if (auto ok = factor_tangent(w, state); !ok) return fail(std::move(ok).error());
        at_state = negative_pivots(w.slot);
        if (at_state == 0) {
          w.measure_equilibrium(state, lambda, o.tol_rel, o.tol_abs, rate_reached);
          const double dlambda = lambda - lambda_done;
          continues = corot_detail::follows_path(w, before, state, dlambda, rate) &&
                      corot_detail::follows_path(w, before, state, dlambda, rate_reached);
          if (continues) {
            rate.swap(rate_reached);
            TAVO_TRY(const bool rebased, rebase_turns(w, state));
            // The slot holds the factor of the state the next increment starts from.
            if (rebased)
              if (auto ok = factor_tangent(w, state); !ok) return fail(std::move(ok).error());
            state_factored = true;
          }
        }
      } else if (!state_factored) {
        // Accepted before, its factor since overwritten.
        if (auto ok = factor_tangent(w, state); !ok) return fail(std::move(ok).error());
        state_factored = true;
      }
      if (at_state == 0 && continues) {
        lambda_done = lambda;
        if (last) break;
        piece = std::min(2.0 * piece, target - lambda_done);
        cuts = std::max(cuts - 1, 0);
        continue;
      }
      state_factored = false;
      std::swap(state, before);
      if (++cuts > kMaxLoadCuts) {
        if (at_state > 0) return fail(CorotError{corot_error::UnstableEquilibrium{lambda_done, lambda, at_state}});
        return fail(CorotError{corot_error::CriticalPointPassed{lambda_done, lambda, course.negative}});
      }
      piece *= 0.5;
    }
  }

  const std::vector<CorotForces>& forces = state.forces;
  std::vector<double> f_int_full;
  out.displacements = corot_detail::reported_displacements(sys, state);
  assemble_internal_force(sys, forces, f_int_full);
  const std::size_t nr = std::min(f_int_full.size(), sys.loads.full.size());
  out.reactions.resize(nr);
  for (std::size_t g = 0; g < nr; ++g) out.reactions[g] = f_int_full[g] - sys.loads.full[g];
  const auto not_finite = [](double x) { return !std::isfinite(x); };
  if (std::any_of(out.displacements.begin(), out.displacements.end(), not_finite) ||
      std::any_of(out.reactions.begin(), out.reactions.end(), not_finite))
    return fail(corot_solver_failure(SolverError{SolverError::Kind::NonFinite, "corot converged state"}));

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
