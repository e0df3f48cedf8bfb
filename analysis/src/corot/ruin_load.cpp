// The certified ruin load: the first limit point of one load case under a
// growing multiplier, bracketed between a multiplier certified stable (a
// converged equilibrium whose tangent factors with neither a zero nor a
// negative pivot) and one where the evidence of failure fired. The bracket
// grows geometrically, then bisects; every probe warm-starts from the
// certified lower state and ramps its load in substeps of load-controlled
// Newton with a backtracking line search. A multiplier is certified only on
// the branch loaded from zero: each converged substep must follow on from the
// last certified state along the path's tangent, so a state found past a
// snap-through (stable again, inverted) is no certificate.
#include <cmath>
#include <optional>

#include "corot/work.hpp"
#include "tavo/analysis/corot/path.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_fixed.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/model/services/run_count.hpp"

namespace tavo {

namespace {

using namespace corot_detail;
using namespace ruin_load_error;

std::optional<std::string> options_fault(const RuinLoadOptions& o) {
  if (auto f = corot_options_fault(o.corot)) return f;
  if (!(o.lambda_init > 0.0 && std::isfinite(o.lambda_init))) return "lambda_init must be finite and > 0";
  if (!(o.growth > 1.0 && std::isfinite(o.growth))) return "growth must be finite and > 1";
  if (!(std::isfinite(o.lambda_max) && o.lambda_max >= o.lambda_init)) return "lambda_max must be finite and >= lambda_init";
  if (!(o.lambda_tol_rel > 0.0 && o.lambda_tol_rel < 1.0)) return "lambda_tol_rel must be finite, > 0 and < 1";
  return std::nullopt;
}

RuinLoadError corot(CorotError e) { return Corot{std::move(e)}; }

// Stable: `state` is the equilibrium at the target. Otherwise `oracle` fired
// and `state` is the probe's last certified substep, at load factor
// `certified`, if any (else the state it started from). `rate` is the path
// rate du/dlambda at `state`, so that the next probe from it leaves along its
// branch without factoring its tangent again.
struct ProbeOutcome {
  std::optional<RuinOracle> oracle;
  CorotPoint state;
  std::vector<double> rate;
  std::optional<double> certified;
};

struct NewtonOutcome {
  bool converged = false;
  std::uint64_t iterations = 0;
  double residual = 0;
  std::optional<BarFailure> guard;  // the last element guard met by a trial
};

// Load-controlled Newton from `state` to equilibrium under lambda F; `state`
// holds the last accepted iterate on return. The residual tolerance is the
// Newton driver's, rounding allowance included. The line search takes a
// trial only when the residual or its work along the step drops: a probe
// certifies the path it climbs, and a full step taken on the strength of the
// next correction alone can land on another branch (past a limit point, on
// the snapped-through side) whose tangent is positive-definite again.
Result<NewtonOutcome, RuinLoadError> newton_at(CorotWork& w, CorotPoint& state, double lambda, const CorotOptions& o) {
  const std::size_t nf = w.sys.n_free;
  NewtonOutcome out;
  CorotPoint trial;
  std::vector<double> du, residual;
  ResidualNorm rn = w.residual_at(state, lambda);
  double r = rn.finite ? rn.norm : std::numeric_limits<double>::quiet_NaN();
  double tau = corot_residual_tolerance(rn, o.tol_rel, o.tol_abs);
  while (!(r <= tau)) {
    out.residual = r;
    if (out.iterations >= o.max_iterations) return out;
    poll_interrupt();
    if (auto ok = w.scatter_at(state); !ok) return fail(corot(corot_invalid_state(ok.error())));
    auto st = w.factor();
    ++out.iterations;
    if (!st) {
      if (is_singular(st.error())) return out;
      return fail(corot(corot_solver_failure(st.error())));
    }
    residual = w.residual;
    w.solve(residual, du);
    double alpha = 1.0;
    bool accepted = false;
    for (std::uint64_t j = 0; j < o.max_backtracks; ++j, alpha *= 0.5) {
      trial.u.resize(nf);
      for (std::size_t i = 0; i < nf; ++i) trial.u[i] = state.u[i] + alpha * du[i];
      if (auto ok = w.evaluate(trial); !ok) {
        out.guard = ok.error();
        continue;
      }
      const ResidualNorm rt = w.residual_at(trial, lambda);
      const double tau_t = corot_residual_tolerance(rt, o.tol_rel, o.tol_abs);
      if (line_search_accepts(rt, r, tau_t, du, residual, w.residual)) {
        accepted = true;
        r = rt.norm;
        tau = tau_t;
        break;
      }
    }
    if (!accepted) return out;
    std::swap(state, trial);
  }
  out.converged = true;
  out.residual = r;
  return out;
}

// Largest local deformational rotation and nodal rotation of a state, as
// fractions of the element's guards. The refinement leaves the last certified
// state within the bracket's resolution of where the path leaves the guards,
// so a state this close to one has reached it.
constexpr double kGuardReached = 0.99;
double guard_fraction(const CorotPoint& p) {
  double f = 0;
  for (const CorotForces& b : p.forces) {
    const double s1 = std::hypot(b.natural[1], b.natural[2], b.natural[3]);
    const double s2 = std::hypot(b.natural[4], b.natural[5], b.natural[6]);
    f = std::max(f, std::max(s1, s2) / kCorotLocalRotationLimit);
  }
  for (std::size_t n = 0; 6 * n + 5 < p.u_full.size(); ++n)
    f = std::max(f, std::hypot(p.u_full[6 * n + 3], p.u_full[6 * n + 4], p.u_full[6 * n + 5]) / kCorotChartLimit);
  return f;
}

// Ramps the load from the certified state at lambda_lo to lambda_t in
// `substeps` levels. A level whose Newton fails, or converges off the branch
// it continues, is no evidence yet: the step from the last certified level is
// halved and retried, and only a failure that persists down to the
// bisection's resolution (half of lambda_tol_rel of the level) fires the
// Diverged or SnapThrough oracle. A failure that persists because the path
// has reached an element's guard is the kernel's limit, not the structure's:
// it is returned as the element error.
Result<ProbeOutcome, RuinLoadError> probe(CorotWork& w, CorotPoint state, std::vector<double> rate, double lambda_lo,
                                          double lambda_t, const RuinLoadOptions& opts) {
  const CorotOptions& o = opts.corot;
  ProbeOutcome out;
  auto oracle = [&](RuinOracle r) {
    out.oracle = r;
    out.state = std::move(state);
    out.rate = std::move(rate);
    return std::move(out);
  };
  // `rate`: the certified state's, the direction its branch leaves in.
  std::vector<double> rate_end;
  double lambda_cur = lambda_lo;
  CorotPoint trial;
  for (std::uint64_t s = 1; s <= o.substeps; ++s) {
    poll_interrupt();  // once per increment, even when each converges at once
    const double level = s == o.substeps ? lambda_t
                                         : lambda_lo + (static_cast<double>(s) / static_cast<double>(o.substeps)) *
                                                           (lambda_t - lambda_lo);
    double target = level;
    for (;;) {
      trial = state;
      TAVO_TRY(const NewtonOutcome nw, newton_at(w, trial, target, o));
      // A converged level is judged by its tangent: factored to count its
      // negative pivots and to give the path rate there.
      Status<SolverError> factored = Unit{};
      bool jumped = false;
      if (nw.converged) {
        if (auto ok = w.scatter_at(trial); !ok) return fail(corot(corot_invalid_state(ok.error())));
        factored = w.factor();
        if (factored) w.measure_equilibrium(trial, target, o.tol_rel, o.tol_abs, rate_end);
        const double dlambda = target - lambda_cur;
        jumped = !follows_path(w, state, trial, dlambda, rate) ||
                 (factored && !follows_path(w, state, trial, dlambda, rate_end));
      }
      if (!nw.converged || jumped) {
        const double step = 0.5 * (target - lambda_cur);
        if (!(std::abs(step) > 0.5 * opts.lambda_tol_rel * std::abs(target)) || lambda_cur + step == lambda_cur) {
          if (jumped) return oracle(ruin_oracle::SnapThrough{target});
          if (nw.guard && guard_fraction(state) >= kGuardReached)
            return fail(corot(corot_invalid_state(*nw.guard)));
          return oracle(ruin_oracle::Diverged{target, nw.iterations, nw.residual});
        }
        target = lambda_cur + step;
        continue;
      }
      // Converged level on the branch: certified only with a
      // positive-definite tangent.
      if (!factored) {
        if (is_singular(factored.error())) return oracle(ruin_oracle::SingularTangent{target});
        return fail(corot(corot_solver_failure(factored.error())));
      }
      if (const auto negative = negative_pivots(w.slot); negative > 0)
        return oracle(ruin_oracle::TangentIndefinite{target, negative});
      std::swap(state, trial);
      std::swap(rate, rate_end);
      out.certified = target;
      const double step = target - lambda_cur;
      lambda_cur = target;
      if (target == level) break;
      // After a cut, grow back towards the level.
      target = std::abs(level - lambda_cur) <= std::abs(2.0 * step) ? level : lambda_cur + 2.0 * step;
    }
  }
  out.state = std::move(state);
  out.rate = std::move(rate);
  return out;
}

}  // namespace

double oracle_lambda(const RuinOracle& o) {
  return std::visit([](const auto& v) { return v.lambda; }, o);
}

Result<RuinLoad, RuinLoadError> ruin_load(const Model& m, const RuinLoadOptions& o) {
  if (auto fault = options_fault(o)) return fail(RuinLoadError{BadOptions{*fault}});
  auto prepared = corot_check_surface(m);
  if (!prepared) return fail(corot(std::move(prepared).error()));
  const CorotSystem& sys = *prepared;
  const std::vector<double>& F = sys.loads.rhs;
  if (std::all_of(F.begin(), F.end(), [](double x) { return x == 0.0; })) return fail(RuinLoadError{ZeroLoad{}});

  CorotWork w(sys);
  CorotPoint lower{std::vector<double>(sys.n_free, 0.0), {}, {}};
  if (auto ok = w.evaluate(lower); !ok) return fail(corot(corot_invalid_state(ok.error())));
  if (auto ok = w.scatter_at(lower); !ok) return fail(corot(corot_invalid_state(ok.error())));
  if (auto st = w.factor(); !st) {
    if (is_singular(st.error())) return fail(RuinLoadError{TangentNotPositiveDefinite{0}});
    return fail(corot(corot_solver_failure(st.error())));
  }
  if (const auto neg = negative_pivots(w.slot); neg > 0)
    return fail(RuinLoadError{TangentNotPositiveDefinite{neg}});
  std::vector<double> lower_rate;
  w.solve(F, lower_rate);  // the path rate du/dlambda at the unloaded state

  double lambda_lo = 0.0, lambda_up = 0.0;
  std::uint64_t probes = 0;
  std::optional<RuinOracle> oracle;
  // An oracle moves the upper end; a certified substep of the failed probe
  // tightens the lower end for free.
  auto take_failure = [&](ProbeOutcome& p) {
    oracle = *p.oracle;
    lambda_up = oracle_lambda(*oracle);
    if (p.certified) {
      lower = std::move(p.state);
      lower_rate = std::move(p.rate);
      lambda_lo = *p.certified;
    }
  };

  for (double target = o.lambda_init;;) {
    TAVO_TRY(ProbeOutcome p, probe(w, lower, lower_rate, lambda_lo, target, o));
    ++probes;
    if (p.oracle) {
      take_failure(p);
      break;
    }
    lower = std::move(p.state);
    lower_rate = std::move(p.rate);
    lambda_lo = target;
    // Stability up to the cap is claimed only once the cap itself was
    // reached on the branch: the last growth step stops at lambda_max rather
    // than short of it.
    if (target >= o.lambda_max) return fail(RuinLoadError{StableUpToLambdaMax{o.lambda_max}});
    target = std::min(o.growth * target, o.lambda_max);
  }

  while (lambda_up - lambda_lo > o.lambda_tol_rel * lambda_up) {
    const double mid = (lambda_up + lambda_lo) * 0.5;
    if (lambda_lo >= mid || mid >= lambda_up) break;
    TAVO_TRY(ProbeOutcome p, probe(w, lower, lower_rate, lambda_lo, mid, o));
    ++probes;
    if (p.oracle) {
      take_failure(p);
    } else {
      lower = std::move(p.state);
      lower_rate = std::move(p.rate);
      lambda_lo = mid;
    }
  }

  RuinLoad out{*oracle, reported_displacements(sys, lower), sys.node_ids, lambda_lo, lambda_up, probes, m.option};
  return out;
}

namespace {

struct Display {
  std::string operator()(const BadOptions& e) const { return "bad ruin-load options: " + e.message; }
  std::string operator()(const Corot& e) const { return "ruin-load: " + to_string(e.error); }
  std::string operator()(const ZeroLoad&) const { return corot_detail::zero_load_text("ruin-load"); }
  std::string operator()(const TangentNotPositiveDefinite& e) const {
    return corot_detail::unstable_start_text("ruin-load", e.negative, "the unloaded structure is already unstable");
  }
  std::string operator()(const StableUpToLambdaMax& e) const {
    return "ruin-load: stable at every certified multiplier up to lambda_max = " + fmt::exp3(e.lambda_max) +
           " \xE2\x80\x94 this load direction does not fail below the cap";
  }
};

// One rendering of the oracle, with the number forms passed in.
template <class Lambda, class Residual>
std::string render_oracle(const RuinOracle& o, Lambda lam, Residual res) {
  struct V {
    Lambda lam;
    Residual res;
    std::string operator()(const ruin_oracle::TangentIndefinite& t) const {
      return "tangent_indefinite(lambda=" + lam(t.lambda) + ", n_neg=" + std::to_string(t.n_neg) + ")";
    }
    std::string operator()(const ruin_oracle::SingularTangent& t) const {
      return "singular_tangent(lambda=" + lam(t.lambda) + ")";
    }
    std::string operator()(const ruin_oracle::Diverged& t) const {
      return "diverged(lambda=" + lam(t.lambda) + ", iters=" + std::to_string(t.iters) + ", residual=" + res(t.residual) +
             ")";
    }
    std::string operator()(const ruin_oracle::SnapThrough& t) const {
      return "snap_through(lambda=" + lam(t.lambda) + ")";
    }
  };
  return std::visit(V{lam, res}, o);
}

}  // namespace

std::string to_string(const RuinLoadError& e) { return std::visit(Display{}, e); }

std::string to_string(const RuinOracle& o) {
  return render_oracle(
      o, [](double x) { return fmt::exp_digits(x, 12); }, [](double x) { return fmt::exp3(x); });
}

std::string ruin_oracle_tag(const RuinOracle& o) {
  return render_oracle(
      o, [](double x) { return fmt::fixed(x, 12); }, [](double x) { return fmt::fixed(x, 3); });
}

}  // namespace tavo
