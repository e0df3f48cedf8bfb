#include "tavo/analysis/cable_increment.hpp"

#include <cmath>
#include <limits>
#include <memory>

#include "tavo/analysis/cable_static.hpp"
#include "tavo/analysis/statics.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/solver/factor.hpp"

namespace tavo {

namespace {

namespace ae = analysis_error;

constexpr double kMinNormal = std::numeric_limits<double>::min();
constexpr double kTolRel = 1e-10;
constexpr std::uint64_t kMaxIterations = 60;
constexpr std::uint64_t kMaxTrials = 40;
constexpr Id kIncrementCase = std::numeric_limits<Id>::max();

AnalysisError assembly(const AssemblyError& e) { return ae::AssemblyFailure{to_string(e)}; }
AnalysisError solver(const SolverError& e) { return ae::SolverFailure{to_string(e)}; }
AnalysisError cable_refused(const std::pair<Id, CatenaryError>& e) {
  return ae::CoupledCableFailure{e.first, to_string(e.second)};
}

double max_abs_skip_nan(std::span<const double> v) {
  double m = 0;
  for (double x : v) m = std::fmax(m, std::fabs(x));  // fmax skips NaN
  return m;
}

// Minus the forces of the cables on their anchors, full layout, in the
// frames of `transforms` (support frames, or none for global axes).
Status<AnalysisError> scattered_forces(const std::vector<Vec3>& positions, std::span<const double> u_full,
                                       const std::vector<ResolvedCable>& cables, const CatenaryOptions& opt,
                                       const SupportTransforms& transforms, std::vector<CatenaryState>& states,
                                       std::vector<double>& out) {
  if (auto err = evaluate_cables(positions, u_full, cables, opt, states)) return fail(cable_refused(*err));
  cable_force_vector(cables, states, transforms, out);
  return Unit{};
}

}  // namespace

CablePhaseState cable_phase_state(Id cable, double l0, const CatenaryState& s) {
  return {cable, l0, s.ends.h, s.t1(), s.t2(), s.f1, s.f2};
}

Result<CaseResults, AnalysisError> cable_increment(const Model& working, const std::vector<Load>& loads,
                                                   std::span<const double> u_acc,
                                                   const std::vector<CableIncrementItem>& items,
                                                   const CatenaryOptions& opt) {
  // 1. The working model and the increment's loads.
  auto maps_r = validate_model(working);
  if (!maps_r) return fail(AnalysisError(ae::ModelFailure{maps_r.error()}));
  IdMaps maps = std::move(*maps_r);
  const LoadCase lc{kIncrementCase, std::nullopt, loads};
  if (auto st = check_case_loads(working, maps, lc); !st) return fail(AnalysisError(ae::ModelFailure{st.error()}));

  // The cables as the increment sees them: after the event, and before it
  // (the cables that were already active, at their prior length).
  std::vector<ResolvedCable> now, prior;
  now.reserve(items.size());
  for (const CableIncrementItem& it : items) {
    now.push_back({it.cable, it.n1, it.n2, it.l0, it.ea, it.w});
    if (it.prior_l0) prior.push_back({it.cable, it.n1, it.n2, *it.prior_l0, it.ea, it.w});
  }
  std::vector<Vec3> positions;
  positions.reserve(working.nodes.size());
  for (const Node& n : working.nodes) positions.push_back(n.pos);
  const std::size_t n_full = 6 * working.nodes.size();
  // Reactions are reported in global axes, as the linear pipeline recovers
  // them, so the change of the cable pull enters them unrotated.
  const SupportTransforms global_axes(working.nodes.size());

  // 2-3. Support frames and numbering; a structure with nothing free.
  const SupportTransforms transforms = support_node_transforms(working, maps);
  auto map_r = number_dofs(working, maps);
  if (!map_r) {
    if (!std::holds_alternative<assembly_error::NoFreeDofs>(map_r.error()) || !loads.empty())
      return fail(assembly(map_r.error()));
    // Nothing can move: the anchors stay where they are and the supports
    // take the whole change of the cable pull.
    std::vector<CatenaryState> states;
    std::vector<double> s_new, s_prior;
    TAVO_TRY(auto a, scattered_forces(positions, u_acc, now, opt, global_axes, states, s_new));
    TAVO_TRY(auto b, scattered_forces(positions, u_acc, prior, opt, global_axes, states, s_prior));
    (void)a;
    (void)b;
    CaseResults out;
    out.u_full.assign(n_full, 0.0);
    out.reactions.resize(n_full);
    for (std::size_t g = 0; g < n_full; ++g) {
      out.reactions[g] = s_new[g] - s_prior[g];
      if (!std::isfinite(out.reactions[g]))
        return fail(solver(SolverError{SolverError::Kind::NonFinite, "cable-increment fully-blocked state"}));
    }
    out.case_id = kIncrementCase;
    out.non_superposable = true;
    return out;
  }
  const DofMap map = std::move(*map_r);
  const std::size_t nf = map.n_free;

  // 4. The frame and the increment's load vector.
  auto elements_r = element_matrices(working, maps, transforms);
  if (!elements_r) return fail(assembly(elements_r.error()));
  auto springs_r = support_spring_triplets(working, maps);
  if (!springs_r) return fail(assembly(springs_r.error()));
  auto k_r = assemble_stiffness(*elements_r, map, *springs_r);
  if (!k_r) return fail(assembly(k_r.error()));
  const SparseMatrix k = std::move(*k_r);
  auto lv_r = assemble_load_vector(lc, maps, *elements_r, map, transforms);
  if (!lv_r) return fail(assembly(lv_r.error()));
  LoadVector lv = std::move(*lv_r);
  std::vector<double> f_inc = lv.rhs;
  f_inc.resize(nf, 0.0);
  if (!lv.prescribed.empty() && !springs_r->empty())
    fold_prescribed_displacements(*springs_r, map, lv.prescribed, f_inc);

  // 5. Every free DOF needs a stiffness source.
  if (const auto g = first_unrestrained_dof(map, *elements_r, *springs_r, now)) {
    const CableStaticError unrestrained = cable_static_error::UnrestrainedDof{working.nodes[*g / 6].id, *g % 6};
    return fail(AnalysisError(ae::CableEventRejected{to_string(unrestrained)}));
  }

  // 6. The tangent pattern, fixed for the call.
  auto tangent_r = cable_tangent_pattern(k, map, now);
  if (!tangent_r) return fail(assembly(tangent_r.error()));
  CableTangent tangent = std::move(*tangent_r);

  // 7. Prior forces once; the cables at the accumulated state plus the
  // prescribed part of the increment.
  std::vector<CatenaryState> prior_states, states, states_trial;
  std::vector<double> prior_s;
  TAVO_TRY(auto p, scattered_forces(positions, u_acc, prior, opt, transforms, prior_states, prior_s));
  (void)p;

  std::vector<double> du(nf, 0.0), du_trial(nf), step(nf);
  std::vector<double> inc_full, u_total(n_full), s_vec, y, r(nf), r_trial(nf);
  auto total_of = [&](std::span<const double> d) {
    fill_full_displacement(map, transforms, d, lv.prescribed, 1.0, inc_full);
    for (std::size_t g = 0; g < n_full; ++g) u_total[g] = u_acc[g] + inc_full[g];
  };
  // 8. Residual F_inc - K du - (change of the cable pull), with its
  // tolerance on the scale of the largest force involved.
  auto residual = [&](std::span<const double> d, const std::vector<CatenaryState>& cs, std::vector<double>& rr,
                      double& res, double& tol) {
    sparse_mat_vec(k, d.data(), y);
    cable_force_vector(now, cs, transforms, s_vec);
    for (std::size_t g = 0; g < n_full; ++g) s_vec[g] -= prior_s[g];
    for (std::size_t i = 0; i < nf; ++i) rr[i] = f_inc[i] - y[i];
    for (std::size_t g = 0; g < n_full; ++g)
      if (s_vec[g] != 0.0)
        if (const auto e = map.dofs[g]) rr[*e] -= s_vec[g];
    bool nan = false;
    double m = 0;
    for (double x : rr) {
      nan = nan || std::isnan(x);
      m = std::fmax(m, std::fabs(x));
    }
    // A NaN residual never passes as converged.
    res = nan ? std::numeric_limits<double>::quiet_NaN() : m;
    const double scale = std::fmax(std::fmax(max_abs_skip_nan(f_inc), max_abs_skip_nan(y)), max_abs_skip_nan(s_vec));
    tol = kTolRel * std::fmax(scale, kMinNormal);
  };

  total_of(du);
  if (auto err = evaluate_cables(positions, u_total, now, opt, states)) return fail(cable_refused(*err));
  double res = 0, tol = 0;
  residual(du, states, r, res, tol);

  // 9. Newton with a backtracking line search.
  std::shared_ptr<const LdltSymbolic> symbolic;
  std::optional<LdltFactor> factor;
  DenseMatrix rhs = DenseMatrix::zeros(nf, 1);
  std::uint64_t k_it = 0;
  while (!(res <= tol)) {
    if (k_it >= kMaxIterations) return fail(AnalysisError(ae::CoupledNotConverged{k_it, res, tol}));
    write_cable_tangent(tangent, now, states, transforms);
    if (!symbolic) {
      auto sym = ldlt_symbolic(tangent.kt);
      if (!sym) return fail(solver(sym.error()));
      symbolic = std::move(*sym);
      auto f = ldlt_numeric(symbolic, tangent.kt);
      if (!f) return fail(solver(f.error()));
      factor = std::move(*f);
    } else if (auto st = ldlt_refactor(symbolic, *factor, tangent.kt); !st) {
      return fail(solver(st.error()));
    }
    std::copy(r.begin(), r.end(), rhs.data.begin());
    solve_ldlt_in_place(*factor, rhs);
    std::copy(rhs.data.begin(), rhs.data.end(), step.begin());

    bool accepted = false;
    double a = 1.0;
    for (std::uint64_t m = 0; m < kMaxTrials; ++m, a *= 0.5) {
      for (std::size_t i = 0; i < nf; ++i) du_trial[i] = du[i] + a * step[i];
      total_of(du_trial);
      // A cable the kernel cannot solve at the trial point only shortens the step.
      if (evaluate_cables(positions, u_total, now, opt, states_trial)) continue;
      double res_t = 0, tol_t = 0;
      residual(du_trial, states_trial, r_trial, res_t, tol_t);
      if (res_t < res || res_t <= tol_t) {
        du.swap(du_trial);
        states.swap(states_trial);
        r.swap(r_trial);
        res = res_t;
        tol = tol_t;
        accepted = true;
        break;
      }
    }
    if (!accepted) return fail(AnalysisError(ae::CoupledNotConverged{k_it + 1, res, tol}));
    ++k_it;
  }

  // 10. The increment as the linear pipeline recovers a solved case; the
  // reactions also lose the change of the cable pull on their anchors.
  StaticSystem sys;
  sys.dof_map = map;
  sys.support_transforms = transforms;
  sys.elements = std::move(*elements_r);
  sys.id_maps = std::move(maps);
  CaseResults out = recover_column(sys, working, lc, lv, du.data());
  std::vector<double> s_now, s_before;
  cable_force_vector(now, states, global_axes, s_now);
  cable_force_vector(prior, prior_states, global_axes, s_before);
  for (std::size_t g = 0; g < n_full && g < out.reactions.size(); ++g) out.reactions[g] += s_now[g] - s_before[g];
  out.case_id = kIncrementCase;
  out.non_superposable = true;
  for (double x : out.u_full)
    if (!std::isfinite(x))
      return fail(solver(SolverError{SolverError::Kind::NonFinite, "cable-increment converged state"}));
  for (double x : out.reactions)
    if (!std::isfinite(x))
      return fail(solver(SolverError{SolverError::Kind::NonFinite, "cable-increment converged state"}));
  return out;
}

}  // namespace tavo
