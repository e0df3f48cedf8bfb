#include "tavo/analysis/cables/cable_increment.hpp"

#include <cmath>
#include <limits>

#include "coupled_tangent.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/words.hpp"
#include "tavo/model/services/finite.hpp"

namespace tavo {

namespace ae = analysis_error;

namespace {

using cables_detail::coupled_residual;
using cables_detail::max_abs;

constexpr double kTolRel = 1e-10;
constexpr std::uint64_t kMaxIterations = 60;
constexpr std::uint64_t kMaxTrials = 40;
constexpr Id kIncrementCaseId = -1;

AnalysisError assembly(const AssemblyError& e) { return assembly_failure_of(e); }
AnalysisError solver(const SolverError& e) { return solver_failure_of(e); }
AnalysisError kernel(const std::pair<Id, CatenaryError>& e) {
  return ae::CoupledCableFailure{e.first, to_string(e.second)};
}

// The work data of one increment, sized once so that the Newton loop and its
// line search allocate nothing.
struct Work : cables_detail::CableFrame {  // f0: F_inc on the free equations
  std::vector<Vec3> positions;
  std::vector<ResolvedCable> cables;  // at the new lengths
  std::vector<double> prior;          // the accumulated cables' pull, scattered (minus the forces)
  std::vector<double> y, s, r, u_tot;
  std::vector<double> pull;   // magnitude of the pull before and after, to round its change on
  std::vector<double> sums;   // magnitudes of the terms of each residual entry
  double chord_rounding = 0;  // force the rounding of the anchors' coordinates leaves in the cable pull
};

// u_acc plus the full-layout form of a free increment (prescribed values
// written over, support frames turned back to global axes).
void total_displacement(const Work& w, std::span<const double> u_acc, const std::vector<double>& du,
                        std::vector<double>& out) {
  fill_full_displacement(w.map, w.transforms, du.data(), w.loads.prescribed, out);
  for (std::size_t i = 0; i < out.size() && i < u_acc.size(); ++i) out[i] += u_acc[i];
}

// r = F_inc - K du - (s - prior); the largest |r| (NaN when any entry is
// NaN, so that it never passes as converged) and the tolerance on the scale
// of the largest force, plus what the rounding of the terms r is summed from
// leaves in it.
void residual(Work& w, const std::vector<double>& du, const std::vector<CatenaryState>& states, double& rho,
              double& tau) {
  sparse_mat_vec(w.k, du.data(), w.y);
  cable_force_vector(w.cables, states, w.transforms, w.s);
  // The change of the pull is rounded on the scale of the two pulls.
  w.pull.resize(w.s.size());
  for (std::size_t g = 0; g < w.s.size(); ++g) {
    w.pull[g] = std::fabs(w.s[g]) + std::fabs(w.prior[g]);
    w.s[g] -= w.prior[g];  // d
  }
  rho = coupled_residual(w.map, w.f0, w.y, w.s, w.r);
  const double scale = std::fmax(std::fmax(max_abs(w.f0), max_abs(w.y)), max_abs(w.s));
  tau = kTolRel * std::fmax(scale, std::numeric_limits<double>::min()) +
        cables_detail::residual_rounding(w.k, du, w.map, w.f0, w.pull, w.chord_rounding, w.sums);
}

std::vector<ResolvedCable> prior_cables(const std::vector<CableIncrementItem>& items) {
  std::vector<ResolvedCable> prior;
  for (const CableIncrementItem& it : items)
    if (it.prior_l0) prior.push_back({it.cable, it.n1, it.n2, *it.prior_l0, it.ea, it.w});
  return prior;
}

// The pull of the cables that were already in the accumulated state, at
// their previous lengths and the accumulated anchor positions, scattered
// into the equations (minus the forces, support frames).
std::optional<std::pair<Id, CatenaryError>> prior_cable_forces(const std::vector<Vec3>& positions,
                                                                std::span<const double> u_acc,
                                                                const std::vector<CableIncrementItem>& items,
                                                                const SupportTransforms& transforms,
                                                                const CatenaryOptions& opt, std::vector<double>& out) {
  const std::vector<ResolvedCable> prior = prior_cables(items);
  std::vector<CatenaryState> states;
  if (auto err = evaluate_cables(positions, u_acc, prior, opt, states)) return err;
  cable_force_vector(prior, states, transforms, out);
  return std::nullopt;
}

// Minus the change of the cables' forces on their anchors, global axes (the
// frame of the reactions): what the supports give up when the pull grows.
std::optional<std::pair<Id, CatenaryError>> pull_change(const std::vector<Vec3>& positions,
                                                         std::span<const double> u_acc,
                                                         const std::vector<CableIncrementItem>& items,
                                                         const std::vector<ResolvedCable>& cables,
                                                         const std::vector<CatenaryState>& states,
                                                         const CatenaryOptions& opt, std::vector<double>& delta) {
  const std::vector<ResolvedCable> prior = prior_cables(items);
  std::vector<CatenaryState> prior_states;
  if (auto err = evaluate_cables(positions, u_acc, prior, opt, prior_states)) return err;
  for (std::size_t i = 0; i < prior.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      delta[6 * prior[i].n1 + c] += prior_states[i].f1[c];
      delta[6 * prior[i].n2 + c] += prior_states[i].f2[c];
    }
  for (std::size_t i = 0; i < cables.size(); ++i)
    for (std::size_t c = 0; c < 3; ++c) {
      delta[6 * cables[i].n1 + c] -= states[i].f1[c];
      delta[6 * cables[i].n2 + c] -= states[i].f2[c];
    }
  return std::nullopt;
}

}  // namespace

Result<CaseResults, AnalysisError> cable_increment(const Model& working, std::vector<Load> loads,
                                                   std::span<const double> u_acc,
                                                   const std::vector<CableIncrementItem>& items,
                                                   const CatenaryOptions& opt) {
  auto maps = validate_model(working);
  if (!maps) return fail(AnalysisError(ae::ModelFailure{maps.error()}));
  const LoadCase lc{kIncrementCaseId, std::nullopt, std::move(loads)};
  if (auto chk = check_case_loads(working, *maps, lc); !chk) return fail(AnalysisError(ae::ModelFailure{chk.error()}));

  Work w;
  w.positions.reserve(working.nodes.size());
  for (const Node& n : working.nodes) w.positions.push_back(n.pos);
  w.cables.reserve(items.size());
  for (const CableIncrementItem& it : items) w.cables.push_back({it.cable, it.n1, it.n2, it.l0, it.ea, it.w});
  w.chord_rounding = cables_detail::chord_rounding(w.positions, w.cables);
  const std::size_t n_full = 6 * working.nodes.size();

  auto map = number_dofs(working, *maps);
  if (!map) return fail(assembly(map.error()));
  w.map = std::move(*map);
  if (auto st = cables_detail::assemble_cable_frame(w, working, *maps, lc); !st) return fail(assembly(st.error()));
  const std::size_t nf = w.map.n_free;

  if (auto g = cables_detail::free_dof_without_stiffness(w.map, w.elements, w.springs, w.cables))
    return fail(AnalysisError(ae::CableEventRejected{
        "node " + std::to_string(working.nodes[g->first].id) + " DOF " + dof_word(g->second) +
        " is free but carries no stiffness source (no bar, no spring; cables carry no moment and no rotational "
        "stiffness) \xE2\x80\x94 block it with a support"}));

  auto pattern = cables_detail::tangent_pattern(w.k, w.map, w.cables);
  if (!pattern) return fail(assembly(assembly_error::SparseBuild{std::move(pattern).error()}));
  cables_detail::CableTangent tangent = std::move(*pattern);
  const std::vector<double> released = released_diagonal(w.elements, w.map, w.transforms);

  // The initial state: no displacement increment beyond the prescribed
  // values, the cables at their new lengths between the accumulated anchors.
  std::vector<double> du(nf, 0.0), step(nf), du_trial(nf), u_trial;
  std::vector<CatenaryState> states, states_trial;
  if (auto err = prior_cable_forces(w.positions, u_acc, items, w.transforms, opt, w.prior)) return fail(kernel(*err));
  w.prior.resize(n_full, 0.0);
  total_displacement(w, u_acc, du, w.u_tot);
  if (auto err = evaluate_cables(w.positions, w.u_tot, w.cables, opt, states)) return fail(kernel(*err));
  double rho = 0, tau = 0;
  residual(w, du, states, rho, tau);

  DenseMatrix rhs = DenseMatrix::zeros(nf, 1);
  std::uint64_t iterations = 0;
  // The refusal of the last whole Newton step by a cable's catenary, if any:
  // the cause to name if no step succeeds.
  std::optional<ae::RefusedCableStep> refused;
  while (!(rho <= tau)) {
    if (iterations >= kMaxIterations)
      return fail(AnalysisError(ae::CoupledNotConverged{iterations, rho, tau, refused}));
    cables_detail::assemble_tangent(tangent, w.cables, states, w.transforms);
    if (auto f = cables_detail::factor_structure_tangent(tangent, working, w.map, released); !f)
      return fail(std::move(f).error());
    std::copy(w.r.begin(), w.r.end(), rhs.data.begin());
    solve_ldlt_in_place(*tangent.factor, rhs);
    std::copy(rhs.data.begin(), rhs.data.end(), step.begin());
    bool accepted = false;
    double a = 1.0;
    for (std::uint64_t trial = 0; trial < kMaxTrials; ++trial, a *= 0.5) {
      for (std::size_t i = 0; i < nf; ++i) du_trial[i] = du[i] + a * step[i];
      total_displacement(w, u_acc, du_trial, u_trial);
      // A cable the kernel cannot solve at a trial point only shortens the step.
      if (auto bad = evaluate_cables(w.positions, u_trial, w.cables, opt, states_trial)) {
        if (trial == 0) refused = cables_detail::refused_step(w.cables, *bad);
        continue;
      }
      if (trial == 0) refused.reset();
      double rho_t, tau_t;
      residual(w, du_trial, states_trial, rho_t, tau_t);
      if (rho_t < rho || rho_t <= tau_t) {
        du.swap(du_trial);
        states.swap(states_trial);
        rho = rho_t;
        tau = tau_t;
        accepted = true;
        break;
      }
    }
    if (!accepted) return fail(AnalysisError(ae::CoupledNotConverged{iterations + 1, rho, tau, refused}));
    ++iterations;
  }

  // Recovered as the linear pipeline recovers a solved case; the reactions
  // (global axes) then lose the change of the cables' pull on their anchors.
  StaticSystem sys;
  sys.dof_map = w.map;
  sys.support_transforms = w.transforms;
  sys.elements = std::move(w.elements);
  sys.id_maps = std::move(*maps);
  CaseResults out = recover_column(sys, working, lc, w.loads, du.data());
  std::vector<double> delta(n_full, 0.0);
  if (auto err = pull_change(w.positions, u_acc, items, w.cables, states, opt, delta)) return fail(kernel(*err));
  for (std::size_t g = 0; g < n_full && g < out.reactions.size(); ++g) out.reactions[g] += delta[g];
  out.case_id = kIncrementCaseId;
  out.non_superposable = true;
  if (!all_finite(out.u_full) || !all_finite(out.reactions))
    return fail(solver(SolverError{SolverError::Kind::NonFinite, "cable-increment converged state"}));
  return out;
}

}  // namespace tavo
