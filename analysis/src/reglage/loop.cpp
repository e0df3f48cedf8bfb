// The outer loop shared by both paths: measure, linearise, test the equality
// rows for dependence, optimise, re-analyse; stop when the factors have
// stopped moving and every goal is met on the re-analysed state.
#include <cmath>
#include <limits>

#include "reglage/reglage_internal.hpp"
#include "tavo/model/services/finite.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::reglage {

namespace re = reglage_error;
using Kind = ReglageConstraintLabel::Kind;

double max_scaled_violation(const std::vector<ResolvedTarget>& targets, const std::vector<double>& observables) {
  double vmax = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const ResolvedTarget& t = targets[i];
    const double x = observables[i];
    double v = 0;
    if (!t.is_range) {
      v = std::fabs(x - t.lower);
    } else {
      if (std::isfinite(t.lower) && t.lower - x > 0) v = t.lower - x;
      if (std::isfinite(t.upper) && x - t.upper > v) v = x - t.upper;
    }
    vmax = std::fmax(vmax, v / t.scale);  // fmax skips NaN
  }
  return vmax;
}

double observable_in(const CaseResults& c, const ResolvedTarget& t) {
  switch (t.kind) {
    case Observable::Displacement: return c.u_full[t.index];
    case Observable::Reaction: return c.reactions[t.index];
    case Observable::BarForce: return c.bar_forces[t.index].f_local[t.component];
    case Observable::CableTension: break;
  }
  return 0.0;
}

Problem constraint_rows(std::size_t n, const std::vector<double>& weights,
                        const std::vector<std::pair<double, double>>& bounds, const Sensitivities& rows,
                        const std::vector<ResolvedTarget>& targets, const std::vector<double>& observables,
                        const std::vector<double>& factors) {
  Problem p;
  p.n = n;
  p.weights = weights;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const ResolvedTarget& t = targets[i];
    const std::vector<double>& r = rows[i];
    double b = 0;
    for (std::size_t j = 0; j < n; ++j) b += r[j] * factors[j];
    const double x = observables[i];
    if (!t.is_range) {
      p.eq_rows.push_back({{Kind::TargetEquality, i}, r, t.lower - x + b});
      continue;
    }
    if (std::isfinite(t.upper)) p.ineq_rows.push_back({{Kind::TargetUpper, i}, r, t.upper - x + b});
    if (std::isfinite(t.lower)) {
      std::vector<double> neg(r);
      for (double& v : neg) v = -v;
      p.ineq_rows.push_back({{Kind::TargetLower, i}, std::move(neg), -(t.lower - x + b)});
    }
  }
  for (std::size_t j = 0; j < n; ++j) {
    const auto [lo, hi] = bounds[j];
    if (std::isfinite(hi)) {
      std::vector<double> e(n, 0.0);
      e[j] = 1.0;
      p.ineq_rows.push_back({{Kind::UnknownUpper, j}, std::move(e), hi});
    }
    if (std::isfinite(lo)) {
      std::vector<double> e(n, 0.0);
      e[j] = -1.0;
      p.ineq_rows.push_back({{Kind::UnknownLower, j}, std::move(e), -lo});
    }
  }
  return p;
}

Status<ReglageError> rank_test(const std::vector<EqualityRow>& rows, double svd_rank_tol) {
  const std::size_t m = rows.size();
  if (m <= 1) return Unit{};
  std::vector<std::vector<double>> cols(m);
  std::vector<double> w(m);
  for (std::size_t r = 0; r < m; ++r) {
    double s = 0;
    for (double a : rows[r].coeffs) s = std::fmax(s, std::fabs(a));
    w[r] = std::fmax(s, 1e-300);
    cols[r] = rows[r].coeffs;
    for (double& a : cols[r]) a /= w[r];
  }
  std::vector<std::vector<double>> v;
  auto sigma = jacobi_svd(cols, v);
  if (!sigma) return fail(ReglageError(re::SvdNoConvergence{sigma.error()}));
  double s_max = 0;
  std::size_t e = 0;
  for (std::size_t j = 0; j < m; ++j) {
    s_max = std::fmax(s_max, (*sigma)[j]);
    if ((*sigma)[j] < (*sigma)[e]) e = j;
  }
  const double s_min = (*sigma)[e];
  if (s_max > 0 && !(svd_rank_tol > s_min / s_max)) return Unit{};

  // Column e of V holds the combination of rows that comes nearest to zero:
  // its significant entries name the dependent targets.
  const std::vector<double>& c = v[e];
  double cmax = 0;
  for (double x : c) cmax = std::fmax(cmax, std::fabs(x));
  const double threshold = 0.1 * cmax;
  std::vector<std::uint64_t> list;
  for (std::size_t r = 0; r < m; ++r)
    if (std::fabs(c[r]) > threshold) list.push_back(rows[r].target);
  // The same combination applied to the right-hand sides: zero when the
  // dependent rows ask for compatible things. The right-hand sides are those
  // of the linearised rows, so a difference already present in the current
  // state (a base load that moves one target and not the other) counts.
  double d = 0, smax = 1;
  for (std::size_t r = 0; r < m; ++r) {
    d += c[r] * rows[r].rhs / w[r];
    smax = std::fmax(smax, std::fabs(rows[r].rhs / w[r]));
  }
  if (std::fabs(d) > 1e-8 * smax) return fail(ReglageError(re::ContradictoryEqualities{std::move(list)}));
  return fail(ReglageError(re::DependentEqualities{std::move(list)}));
}

std::pair<std::vector<double>, std::vector<double>> net_multipliers(const Problem& p, const Solution& s,
                                                                    std::size_t n_targets) {
  std::vector<double> targets(n_targets, 0.0), bounds(p.n, 0.0);
  for (std::size_t e = 0; e < p.eq_rows.size(); ++e) targets[p.eq_rows[e].label.index] = s.eq_multipliers[e];
  for (std::size_t k = 0; k < p.ineq_rows.size(); ++k) {
    const ReglageConstraintLabel& l = p.ineq_rows[k].label;
    const double mu = s.ineq_multipliers[k];
    switch (l.kind) {
      case Kind::TargetUpper: targets[l.index] += mu; break;
      case Kind::TargetLower: targets[l.index] -= mu; break;
      case Kind::UnknownUpper: bounds[l.index] += mu; break;
      case Kind::UnknownLower: bounds[l.index] -= mu; break;
      case Kind::TargetEquality: break;
    }
  }
  return {std::move(targets), std::move(bounds)};
}

std::string constraint_text(const ReglageConstraintLabel& l, const std::vector<ReglageUnknown>& unknowns,
                            const std::vector<ReglageTargetGoal>& targets) {
  // The row as the script wrote it: the tuple in its words and the side
  // that cannot be met, with its value.
  const std::string i = std::to_string(l.index);
  const auto side = [&](const char* op, double value) { return std::string(" ") + op + " " + fmt::shortest(value); };
  const auto goal = [&](bool upper) {
    const ReglageGoal& g = targets[l.index].goal;
    if (const auto* e = std::get_if<reglage_goal::Equality>(&g)) return side("=", e->value);
    const auto& r = std::get<reglage_goal::Range>(g);
    return upper ? side("<=", r.upper) : side(">=", r.lower);
  };
  const std::string target = "target " + i + " " + reglage_words(targets[l.index].target);
  switch (l.kind) {
    case Kind::TargetEquality: return target + goal(false);
    case Kind::TargetUpper: return target + goal(true);
    case Kind::TargetLower: return target + goal(false);
    case Kind::UnknownUpper: return "unknown " + i + " " + reglage_words(unknowns[l.index]) + side("<=", unknowns[l.index].upper);
    case Kind::UnknownLower: return "unknown " + i + " " + reglage_words(unknowns[l.index]) + side(">=", unknowns[l.index].lower);
  }
  return {};
}

namespace {

}  // namespace

Result<ReglageResults, ReglageError> run_outer_loop(const SetUp& s, const PathOps& ops) {
  const std::size_t n = s.resolved_unknowns.size();
  const std::vector<ResolvedTarget>& targets = s.resolved_targets;
  std::vector<double> f(n, 0.0), obs;
  TAVO_TRY(auto first, ops.evaluate(f, obs));
  (void)first;
  double drift = std::numeric_limits<double>::infinity();
  // Passes in a row that did not halve the drift: once the targets are met,
  // two of them mean the factors move only by the evaluations' own noise
  // (measured sensitivities, inner cable solves), a floor that further
  // passes cannot lower.
  std::uint64_t stalled = 0;
  std::vector<double> trace;
  std::uint64_t passes = 0;
  Sensitivities rows;
  std::vector<EqualityRow> eq;
  WarmStart warm;  // each pass starts where the last ended
  for (;;) {
    if (passes >= s.options.max_outer)
      return fail(ReglageError(re::NoConvergence{passes, max_scaled_violation(targets, obs), drift, trace}));
    TAVO_TRY(auto sens, ops.sensitivities(f, rows));
    (void)sens;

    Problem problem = constraint_rows(n, s.weights, s.bounds, rows, targets, obs, f);
    eq.clear();
    for (const Row& r : problem.eq_rows) eq.push_back({r.coeffs, r.label.index, r.rhs});
    TAVO_TRY(auto rank, rank_test(eq, s.options.svd_rank_tol));
    (void)rank;

    auto sol = optimize(problem, s.objective, OptimRoute::Auto, &warm);
    if (!sol) {
      if (const auto* inf = std::get_if<kkt_error::Infeasible>(&sol.error())) {
        std::vector<std::string> texts;
        for (const ReglageConstraintLabel& l : inf->labels) texts.push_back(constraint_text(l, s.unknowns, s.targets));
        return fail(ReglageError(re::Infeasible{std::move(texts)}));
      }
      return fail(ReglageError(re::Optimizer{std::move(sol).error()}));
    }

    const std::vector<double>& g = sol->factors;
    double dmax = 0, gmax = 1;
    for (std::size_t j = 0; j < n; ++j) {
      dmax = std::fmax(dmax, std::fabs(g[j] - f[j]));
      gmax = std::fmax(gmax, std::fabs(g[j]));
    }
    const double previous = drift;
    drift = dmax / gmax;
    stalled = drift <= 0.5 * previous ? 0 : stalled + 1;
    f = g;
    TAVO_TRY(auto ev, ops.evaluate(f, obs));
    (void)ev;
    const double v = max_scaled_violation(targets, obs);
    trace.push_back(v);
    ++passes;
    // A non-finite observable never counts as met, whatever the maximum
    // (which skips NaN) says.
    const bool settled =
        drift <= s.options.tol_drift_rel || (stalled >= 2 && drift <= std::sqrt(s.options.tol_drift_rel));
    if (settled && v <= s.options.tol_feas_rel && all_finite(obs)) {
      ReglageResults out;
      out.factors = f;
      out.objective = sol->objective;
      out.iterations = passes;
      out.observables = obs;
      out.max_violation = v;
      out.violation_trace = std::move(trace);
      out.kkt = sol->kkt;
      auto [tm, bm] = net_multipliers(problem, *sol, targets.size());
      out.target_multipliers = std::move(tm);
      out.bound_multipliers = std::move(bm);
      return out;
    }
  }
}

}  // namespace tavo::reglage
