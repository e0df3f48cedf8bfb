// Frame-only reglage: every observable is linear in the case amplitudes, so
// one static analysis of all load cases gives the base state (the cases no
// unknown names, each with factor 1) and one sensitivity column per unknown
// (its template case's response to a unit amplitude). The loop then works
// by superposition and stops as soon as the optimiser's answer repeats.
#include "reglage/reglage_internal.hpp"
#include "tavo/analysis/statics/statics.hpp"

namespace tavo::reglage {

Result<ReglageResults, ReglageError> linear_path(const SetUp& s) {
  auto results = solve_static(s.model);
  if (!results) return fail(ReglageError(reglage_error::LinearAnalysis{std::move(results).error()}));
  const std::vector<CaseResults>& cases = results->cases;
  const std::size_t nt = s.resolved_targets.size(), nu = s.resolved_unknowns.size();

  std::vector<char> is_template(cases.size(), 0);
  for (const ResolvedUnknown& u : s.resolved_unknowns) is_template[u.index] = 1;
  std::vector<double> base(nt, 0.0);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    if (is_template[c]) continue;
    for (std::size_t i = 0; i < nt; ++i) base[i] += observable_in(cases[c], s.resolved_targets[i]);
  }
  Sensitivities rows(nt, std::vector<double>(nu, 0.0));
  for (std::size_t i = 0; i < nt; ++i)
    for (std::size_t j = 0; j < nu; ++j)
      rows[i][j] = observable_in(cases[s.resolved_unknowns[j].index], s.resolved_targets[i]);

  PathOps ops;
  ops.evaluate = [&](const std::vector<double>& f, std::vector<double>& obs) -> Status<ReglageError> {
    obs.assign(nt, 0.0);
    for (std::size_t i = 0; i < nt; ++i) {
      double x = base[i];
      for (std::size_t j = 0; j < nu; ++j) x += rows[i][j] * f[j];
      obs[i] = x;
    }
    return Unit{};
  };
  ops.sensitivities = [&](const std::vector<double>&, Sensitivities& out) -> Status<ReglageError> {
    out = rows;
    return Unit{};
  };
  return run_outer_loop(s, ops);
}

}  // namespace tavo::reglage
