#pragma once
// Working storage of the path-following drivers, allocated once per run:
// one tangent on the fixed pattern with its LDLT slot, the solve column and
// the assembly buffers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tavo/analysis/corot/corot.hpp"

namespace tavo::corot_detail {

inline constexpr double kTiny = 2.2250738585072014e-308;

// Refusals of the drivers that scale one load case (arc length, ruin load)
// before their first step; `who` opens the text.
inline std::string zero_load_text(const char* who) {
  return std::string(who) +
         ": the load case assembles to a zero free-DOF vector \xE2\x80\x94 there is no load direction to scale";
}
inline std::string unstable_start_text(const char* who, std::uint64_t negative, const char* consequence) {
  return std::string(who) + ": the tangent at zero load is not positive-definite (" + std::to_string(negative) +
         " negative pivots) \xE2\x80\x94 " + consequence;
}

// A state of the structure: free and full displacements and the element
// forces there.
struct CorotPoint {
  std::vector<double> u, u_full;
  std::vector<CorotForces> forces;
  std::vector<double> turns{};  // per node base angle about its turn axis; empty: none
  // For an equilibrium: how far, as a step norm, the exact equilibrium may
  // lie from it, its residual tolerance and the rounding of its forces
  // allowing (measure_equilibrium); 0 for the unloaded start, exact.
  double resolution = 0;
};

// Outcome of one line-search trial.
enum class TrialVerdict {
  Rejected,
  Accepted,          // the tangent at the trial is not factored yet
  AcceptedFactored,  // the trial's tangent is factored and its Newton step solved
};

struct CorotWork {
  explicit CorotWork(const CorotSystem& s)
      : sys(s),
        k(s.pattern),
        col(DenseMatrix::zeros(s.n_free, 1)),
        residual(s.n_free),
        load(s.n_free),
        weight(s.weights.displacement) {
    for (std::size_t i = 0; i < s.n_free; ++i)
      if (const double f = std::abs(s.loads.rhs[i]) * s.weights.force[i]; f > load_norm) load_norm = f;
  }

  const CorotSystem& sys;
  SparseMatrix k;
  LdltSlot slot;
  DenseMatrix col;
  std::vector<double> f_int_full, residual, load;
  // Step norms read translations as they are and rotations as the
  // displacement they make at the structure's size, whatever the units.
  const std::vector<double>& weight;
  double load_norm = 0;  // |F|inf, moments weighted as forces
  std::vector<Mat12> tangents;

  // Element forces at p.u (p.u_full and p.forces filled).
  Result<Unit, BarFailure> evaluate(CorotPoint& p) {
    corot_full_vector(sys, p.u.data(), p.u_full);
    return evaluate_bar_forces(sys, p.u_full, p.forces, p.turns);
  }
  // Residual of `p` under lambda F into `residual`.
  ResidualNorm residual_at(const CorotPoint& p, double lambda) {
    for (std::size_t i = 0; i < sys.n_free; ++i) load[i] = lambda * sys.loads.rhs[i];
    return residual_and_scale(sys, p.forces, load, f_int_full, residual);
  }
  // Tangent of `p` scattered into k and factored on the run's analysis.
  Result<Unit, BarFailure> scatter_at(const CorotPoint& p) {
    auto t = evaluate_bar_tangents(sys, p.u_full, tangents, p.turns);
    if (!t) return t;
    scatter_symmetric_tangent(sys, tangents, k);
    return Unit{};
  }
  Status<SolverError> factor() { return factor_or_reuse(k, slot); }
  // out = K^-1 rhs with the factor held.
  void solve(const std::vector<double>& rhs, std::vector<double>& out) {
    std::copy(rhs.begin(), rhs.end(), col.data.begin());
    solve_ldlt_in_place(*slot.factor, col);
    out.assign(col.data.begin(), col.data.end());
  }
  // Largest weighted component of a step (NaN when one is NaN).
  double step_norm(const std::vector<double>& v) const {
    double m = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const double a = std::abs(v[i]) * weight[i];
      if (!(a <= m)) m = a;
    }
    return m;
  }

  // With the tangent of equilibrium `p` factored (at load factor lambda, its
  // residual within the tolerances tol_rel, tol_abs): the path rate
  // du/dlambda = K^-1 F there into `rate`, and p.resolution, the step the
  // state may still be off: the Newton correction its own residual asks for,
  // plus what a residual of the tolerance's size moves along the load.
  void measure_equilibrium(CorotPoint& p, double lambda, double tol_rel, double tol_abs, std::vector<double>& rate) {
    solve(sys.loads.rhs, rate);
    const ResidualNorm rn = residual_at(p, lambda);
    const double tol = corot_residual_tolerance(rn, tol_rel, tol_abs);
    std::vector<double> correction;
    solve(residual, correction);
    p.resolution = step_norm(correction) + (load_norm > 0.0 ? tol / load_norm : 0.0) * step_norm(rate);
  }

  // Judges the trial t = u + alpha du of a Newton step du (step norm
  // du_norm) from a state whose residual norm is r_norm; t's forces and its
  // residual `rt` (in `residual`) are evaluated, tol_t is its tolerance.
  //
  // A trial that meets its tolerance or lowers the residual is taken as is.
  // When the residual grows, the step is judged by what Newton makes of the
  // trial (the natural monotonicity test of damped Newton): it is taken when
  // the next Newton correction, solved on the trial's own tangent, is
  // smaller than the step that led there, shrunk by a quarter of the damping
  // (|du_next| <= (1 - alpha / 4) |du|). The residual alone cannot judge a
  // full step: its first iterate stretches every bent bar along a straight
  // tangent, the axial forces EA (slope^2 / 2) dwarf the applied load, and
  // yet the next correction is small and Newton converges quadratically from
  // there; cut down to a lower residual, the iteration crawls instead. On
  // AcceptedFactored the factor held and `du_next` belong to the trial.
  TrialVerdict judge_trial(const CorotPoint& t, const ResidualNorm& rt, double tol_t, double r_norm, double alpha,
                           double du_norm, std::vector<double>& du_next) {
    if (!rt.finite) return TrialVerdict::Rejected;
    if (rt.norm <= tol_t || rt.norm < r_norm) return TrialVerdict::Accepted;
    if (!scatter_at(t)) return TrialVerdict::Rejected;
    if (!factor()) return TrialVerdict::Rejected;
    const std::vector<double> rhs = residual;
    solve(rhs, du_next);
    return step_norm(du_next) <= (1.0 - 0.25 * alpha) * du_norm ? TrialVerdict::AcceptedFactored
                                                                 : TrialVerdict::Rejected;
  }
};

// Whether the increment from equilibrium `from` to equilibrium `to`,
// dlambda apart in load factor, follows on along the path whose rate
// du/dlambda at one of its ends is `rate`: the increment departs from the
// rate's prediction dlambda * rate by no more than the prediction itself,
// give or take the resolution of the two states. Along one branch the
// increment follows the rate to first order in the step; approaching a limit
// point, where the branch turns as sqrt(lambda* - lambda), the secant lies
// between the rates at the two ends, within twice the first and below the
// second. A state on another branch (snapped through, or the unstable one) is
// a finite distance away however short the step, so it departs from both
// predictions by more than the predictions themselves once the step is
// refined. Callers check the rates at both ends: next to a limit point the
// rate at the start is unbounded and alone would let any jump through. An
// increment whose load change is of the order of the residual tolerance, or
// of the rounding of the model's forces, moves the structure no more than
// its states are resolved, so the resolution keeps noise from being read as
// a jump.
inline constexpr double kResolutionMargin = 2.0;
inline bool follows_path(const CorotWork& w, const CorotPoint& from, const CorotPoint& to, double dlambda,
                         const std::vector<double>& rate) {
  std::vector<double> predicted(rate.size()), departure(rate.size());
  for (std::size_t i = 0; i < rate.size(); ++i) {
    predicted[i] = dlambda * rate[i];
    departure[i] = (to.u[i] - from.u[i]) - predicted[i];
  }
  return w.step_norm(departure) <= w.step_norm(predicted) + kResolutionMargin * (from.resolution + to.resolution);
}

// Trial acceptance of the backtracking line search along the Newton step du
// from a state with residual r (norm r_norm): a finite trial residual r_t is
// accepted when its infinity norm drops or passes the tolerance, or when its
// work along du is at most half that of r (the energy test of a conservative
// system). The norm test alone mixes forces and moments: on a frame whose
// axial stiffness dwarfs its bending stiffness, every full Newton step
// briefly raises the axial residual and would be cut to crawling steps.
inline constexpr double kLineSearchEnergyRatio = 0.5;
inline bool line_search_accepts(const ResidualNorm& trial, double r_norm, double tol_trial, const std::vector<double>& du,
                                const std::vector<double>& r, const std::vector<double>& r_trial) {
  if (!trial.finite) return false;
  if (trial.norm < r_norm || trial.norm <= tol_trial) return true;
  double w = 0, w_trial = 0;
  for (std::size_t i = 0; i < du.size(); ++i) {
    w += du[i] * r[i];
    w_trial += du[i] * r_trial[i];
  }
  return std::abs(w_trial) <= kLineSearchEnergyRatio * std::abs(w);
}

inline bool is_singular(const SolverError& e) { return e.kind == SolverError::Kind::Singular; }

inline CorotError corot_solver_failure(const SolverError& e) {
  return corot_error::Analysis{solver_failure_of(e)};
}
inline CorotError corot_invalid_state(const BarFailure& f) { return corot_error::InvalidState{f.bar, f.error}; }

// A node that turns about one fixed axis carries its turn so far as a base
// angle once its rotation vector passes a quarter turn, and restarts that
// vector from zero: rotations about one axis add up exactly, so nothing
// changes but the chart, and the node can turn any number of times (a
// cantilever rolled into a full circle by its end moment) without its
// rotation vector ever nearing the chart's limit.
inline constexpr double kRebaseAngle = 1.5707963267948966;

// Returns whether any node was rebased (its forces are then evaluated anew).
inline Result<bool, CorotError> rebase_turns(CorotWork& w, CorotPoint& state) {
  const CorotSystem& sys = w.sys;
  bool moved = false;
  for (std::size_t n = 0; n < sys.turn_axis.size(); ++n) {
    if (sys.turn_axis[n] < 0) continue;
    const std::size_t eq = *sys.dof_map.dofs[6 * n + 3 + static_cast<std::size_t>(sys.turn_axis[n])];
    if (!(std::abs(state.u[eq]) > kRebaseAngle)) continue;
    if (state.turns.empty()) state.turns.assign(sys.turn_axis.size(), 0.0);
    state.turns[n] += state.u[eq];
    state.u[eq] = 0.0;
    moved = true;
  }
  if (!moved) return false;
  if (auto ok = w.evaluate(state); !ok) return fail(corot_invalid_state(ok.error()));
  return true;
}

// The full-layout displacements of a state as reported: rotations about a
// fixed axis whole, base angle plus vector, and every node in global axes.
inline std::vector<double> reported_displacements(const CorotSystem& sys, const CorotPoint& p) {
  std::vector<double> d = p.u_full;
  for (std::size_t n = 0; n < p.turns.size(); ++n)
    if (sys.turn_axis[n] >= 0) d[6 * n + 3 + static_cast<std::size_t>(sys.turn_axis[n])] += p.turns[n];
  if (!sys.frames.empty()) full_to_global_axes(sys.frames, sys.frames.size(), d);
  return d;
}

}  // namespace tavo::corot_detail
