#include "tavo/analysis/cables/cable_static.hpp"

#include "coupled_tangent.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <stdexcept>

#include "tavo/analysis/nonlinear/newton_options.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/words.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/rigid_body.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/model/services/finite.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo {

namespace cse = cable_static_error;

namespace {

using cables_detail::coupled_residual;
using cables_detail::max_abs;

constexpr double kMinNormal = std::numeric_limits<double>::min();

CableStaticError analysis(AnalysisError e) { return cse::Analysis{std::move(e)}; }
CableStaticError assembly(const AssemblyError& e) { return analysis(assembly_failure_of(e)); }
CableStaticError solver(const SolverError& e) { return analysis(solver_failure_of(e)); }
CableStaticError bad_options(const char* msg) { return cse::BadOptions{msg}; }

// Everything one run works on; the buffers are sized once so that the
// Newton loop and its line search allocate nothing.
struct Run : cables_detail::CableFrame {
  Run(const Model& m, const CableStaticOptions& o) : model(m), opt(o) {}
  const Model& model;
  const CableStaticOptions& opt;
  std::vector<Vec3> positions;
  std::vector<ResolvedCable> cables;
  IdMaps maps;

  // The tangent: the pattern of K plus every cable slot, fixed for the run.
  cables_detail::CableTangent tangent;

  // Working state.
  double lambda = 0;
  std::vector<double> u;       // free displacements
  std::vector<double> u_full;  // full layout, global axes
  std::vector<CatenaryState> states;
  std::vector<double> f;        // lambda F0
  std::vector<double> ku;       // K u
  std::vector<double> cfv;      // minus the cable forces, full layout
  std::vector<double> r;        // residual at the free equations
  std::vector<double> sums;     // magnitudes of the terms of each residual entry
  double rho = 0, tau = 0;
  double chord_rounding = 0;  // force the rounding of the node coordinates leaves in the cable forces
  std::vector<double> released;  // what the bars' end releases condensed out of K's diagonal
};

// u_full from the free vector: free values, prescribed values scaled by
// lambda written over, then every node with a support frame rotated to
// global axes.
void fill_full(const Run& run, std::span<const double> u, double lambda, std::vector<double>& out) {
  const DofMap& map = run.map;
  out.assign(6 * map.n_nodes, 0.0);
  for (std::size_t g = 0; g < map.dofs.size() && g < out.size(); ++g)
    if (map.dofs[g]) out[g] = u[*map.dofs[g]];
  for (const auto& [dof, value] : run.loads.prescribed)
    if (dof < out.size()) out[dof] = lambda * value;
  full_to_global_axes(run.transforms, map.n_nodes, out);
}

// r = lambda F0 - K u + the cable forces at the free equations; rho is its
// largest entry (NaN when any entry is NaN, so that it never passes as
// converged) and tau the tolerance on the scale of the largest force, plus
// what the rounding of the terms r is summed from leaves in it.
void residual(Run& run, std::span<const double> u, const std::vector<CatenaryState>& states, double& rho,
              double& tau) {
  sparse_mat_vec(run.k, u.data(), run.ku);
  cable_force_vector(run.cables, states, run.transforms, run.cfv);
  rho = coupled_residual(run.map, run.f, run.ku, run.cfv, run.r);
  const double scale = std::fmax(std::fmax(max_abs(run.f), max_abs(run.ku)), std::fmax(max_abs(run.cfv), kMinNormal));
  tau = run.opt.tol_rel * scale +
        cables_detail::residual_rounding(run.k, u, run.map, run.f, run.cfv, run.chord_rounding, run.sums);
}

Status<CableStaticError> check_options(const CableStaticOptions& o) {
  if (const char* fault = newton_options_fault(o.max_iterations, o.substeps, o.max_backtracks, o.tol_rel))
    return fail(bad_options(fault));
  return Unit{};
}

Status<CableStaticError> build_tangent_pattern(Run& run) {
  auto t = cables_detail::tangent_pattern(run.k, run.map, run.cables);
  if (!t) return fail(assembly(assembly_error::SparseBuild{std::move(t).error()}));
  run.tangent = std::move(*t);
  return Unit{};
}

Status<CableStaticError> check_stiffness_sources(const Run& run) {
  if (auto g = cables_detail::free_dof_without_stiffness(run.map, run.elements, run.springs, run.cables))
    return fail(CableStaticError(cse::UnrestrainedDof{run.model.nodes[g->first].id, g->second}));
  return Unit{};
}

void assemble_tangent(Run& run) {
  cables_detail::assemble_tangent(run.tangent, run.cables, run.states, run.transforms);
}

Status<CableStaticError> factor_tangent(Run& run) {
  // A node that released bars leave free keeps their rounding for a pivot,
  // which no cable tangent can tell from stiffness at some turns in plan.
  if (auto st = cables_detail::factor_structure_tangent(run.tangent, run.model, run.map, run.released); !st)
    return fail(analysis(std::move(st).error()));
  return Unit{};
}

Status<CableStaticError> evaluate_or_fail(Run& run) {
  if (auto err = evaluate_cables(run.positions, run.u_full, run.cables, run.opt.catenary, run.states))
    return fail(CableStaticError(cse::Cable{err->first, std::move(err->second)}));
  return Unit{};
}

Status<CableStaticError> set_up(Run& run) {
  const Model& m = run.model;
  auto maps = validate_model(m);
  if (!maps) return fail(analysis(analysis_error::ModelFailure{maps.error()}));
  run.maps = std::move(*maps);
  // The frame stays linear here, so a part free to turn as a rigid body
  // stretches any cable between two of its own nodes to second order only:
  // that spurious tension would hold the turn. Such a cable adds nothing to
  // the part's restraint, and the part is refused as the linear drivers
  // refuse it; a cable to another part (a stay from a held pylon, a tie to
  // a ground anchor) joins the two and holds as a tie.
  if (auto held = check_rigid_body_restraint(m, run.maps); !held)
    return fail(analysis(analysis_error::ModelFailure{std::move(held).error()}));
  auto map = number_dofs(m, run.maps);
  if (!map) return fail(assembly(map.error()));
  run.map = std::move(*map);
  if (auto st = cables_detail::assemble_cable_frame(run, m, run.maps, m.load_cases.front()); !st)
    return fail(assembly(st.error()));
  run.positions.reserve(m.nodes.size());
  for (const Node& n : m.nodes) run.positions.push_back(n.pos);
  run.cables = resolve_cables(m, run.maps);
  run.chord_rounding = cables_detail::chord_rounding(run.positions, run.cables);
  run.released = released_diagonal(run.elements, run.map, run.transforms);
  return Unit{};
}

Status<CableStaticError> warm_start(Run& run, std::span<const double> u0) {
  const std::size_t expected = 6 * run.map.n_nodes;
  if (u0.size() != expected) return fail(CableStaticError(cse::WarmStartLength{u0.size(), expected}));
  for (double x : u0)
    if (!std::isfinite(x)) return fail(bad_options("warm-start displacement vector must be finite"));
  for (std::size_t n = 0; n < run.map.n_nodes; ++n) {
    // Global components into the support frame, as for nodal loads.
    const std::array<double, 6> v = to_support_axes(run.transforms, n, &u0[6 * n]);
    for (std::size_t c = 0; c < 6; ++c)
      if (const auto f = run.map.dofs[6 * n + c]) run.u[*f] = v[c];
  }
  return Unit{};
}

Result<CableStaticResults, CableStaticError> results_of(Run& run) {
  StaticSystem sys;
  sys.dof_map = run.map;
  sys.support_transforms = run.transforms;
  sys.elements = std::move(run.elements);
  sys.id_maps = std::move(run.maps);
  const LoadCase& lc = run.model.load_cases.front();
  CaseResults cr = recover_column(sys, run.model, lc, run.loads, run.u.data());
  // The reactions balance the cables' pull on the anchors too. Reactions are
  // global, so the cable forces are added in global axes.
  for (std::size_t ci = 0; ci < run.cables.size(); ++ci) {
    const ResolvedCable& c = run.cables[ci];
    const CatenaryState& s = run.states[ci];
    for (std::size_t k = 0; k < 3; ++k) {
      cr.reactions[6 * c.n1 + k] -= s.f1[k];
      cr.reactions[6 * c.n2 + k] -= s.f2[k];
    }
  }
  cr.non_superposable = true;
  if (!all_finite(cr.u_full) || !all_finite(cr.reactions))
    return fail(solver(SolverError{SolverError::Kind::NonFinite, "cable-static converged state"}));
  CableStaticResults out;
  out.cable_forces = cable_channel(run.cables, run.states);
  out.results.cases.push_back(std::move(cr));
  out.results.node_index.reserve(run.model.nodes.size());
  for (std::size_t i = 0; i < run.model.nodes.size(); ++i) out.results.node_index.emplace(run.model.nodes[i].id, i);
  out.results.dofs_per_node = 6;
  out.results.index_bars();
  return out;
}

}  // namespace

std::string to_string(const CableStaticError& e) {
  struct V {
    std::string operator()(const cse::BadOptions& x) const { return "bad cable-static options: " + x.message; }
    std::string operator()(const cse::NoCables&) const {
      return "model has no cable elements: use solve (the linear path) \u2014 the geometric-NL driver is not "
             "a silent linear fallback";
    }
    std::string operator()(const cse::NotOneCase& x) const {
      return "cable statics is nonlinear: exactly one combined load case is required (got " +
             std::to_string(x.cases) + "; no superposition)";
    }
    std::string operator()(const cse::UnrestrainedDof& x) const {
      return "node " + std::to_string(x.node) + " DOF " + dof_word(x.component) +
             " is free but carries no stiffness source (no bar, no spring; cables carry no moment and no "
             "rotational stiffness) \u2014 block it with a support";
    }
    std::string operator()(const cse::Cable& x) const {
      return "cable element " + std::to_string(x.cable) + ": " + to_string(x.error);
    }
    std::string operator()(const cse::Analysis& x) const { return "analysis layer failed: " + to_string(x.error); }
    std::string operator()(const cse::WarmStartLength& x) const {
      return "warm-start displacement vector has length " + std::to_string(x.given) + " but the model has " +
             std::to_string(x.expected) +
             " full DOFs (6 per node) \u2014 the state does not belong to this model";
    }
    std::string operator()(const cse::NoConvergence& x) const {
      const std::string head = "cable-static Newton: no convergence in substep " + std::to_string(x.substep) + "/" +
                               std::to_string(x.substeps) + " after " + std::to_string(x.iterations) +
                               " iterations (residual " + fmt::exp3(x.residual) + " > tol " + fmt::exp3(x.tol) + ")";
      return head + coupled_no_convergence_cause(
                        x.refused, "try more substeps or check for a slack-degenerate (e.g. weightless compressed) cable");
    }
  };
  return std::visit(V{}, e);
}

std::vector<ResolvedCable> resolve_cables(const Model& m, const IdMaps& maps) {
  std::vector<ResolvedCable> out;
  out.reserve(m.cables.size());
  for (const CableElement& c : m.cables) {
    const auto n1 = maps.nodes.find(c.n1);
    const auto n2 = maps.nodes.find(c.n2);
    // Validation has checked both anchors.
    if (!n1 || !n2) throw std::logic_error("cable anchor missing from a validated model");
    out.push_back({c.id, *n1, *n2, c.l0, c.ea, c.w});
  }
  return out;
}

std::optional<std::pair<Id, CatenaryError>> evaluate_cables(const std::vector<Vec3>& positions,
                                                            std::span<const double> u_full,
                                                            const std::vector<ResolvedCable>& cables,
                                                            const CatenaryOptions& opt,
                                                            std::vector<CatenaryState>& out) {
  out.resize(cables.size());
  for (std::size_t i = 0; i < cables.size(); ++i) {
    const ResolvedCable& c = cables[i];
    const Vec3& a = positions[c.n1];
    const Vec3& b = positions[c.n2];
    const Vec3 p1{a.x + u_full[6 * c.n1], a.y + u_full[6 * c.n1 + 1], a.z + u_full[6 * c.n1 + 2]};
    const Vec3 p2{b.x + u_full[6 * c.n2], b.y + u_full[6 * c.n2 + 1], b.z + u_full[6 * c.n2 + 2]};
    auto s = catenary_state_3d(p1, p2, c.l0, c.ea, c.w, opt);
    if (!s) return std::pair<Id, CatenaryError>{c.id, s.error()};
    out[i] = *s;
  }
  return std::nullopt;
}

void subtract_node_force(std::span<double> v, const SupportTransforms& transforms, std::size_t node,
                         const std::array<double, 3>& f) {
  const double f6[6] = {f[0], f[1], f[2], 0.0, 0.0, 0.0};
  const std::array<double, 6> g = to_support_axes(transforms, node, f6);
  for (std::size_t k = 0; k < 3; ++k) v[6 * node + k] -= g[k];
}

void cable_force_vector(const std::vector<ResolvedCable>& cables, const std::vector<CatenaryState>& states,
                        const SupportTransforms& transforms, std::vector<double>& out) {
  out.assign(6 * transforms.size(), 0.0);
  for (std::size_t i = 0; i < cables.size(); ++i) {
    subtract_node_force(out, transforms, cables[i].n1, states[i].f1);
    subtract_node_force(out, transforms, cables[i].n2, states[i].f2);
  }
}

std::vector<CableChannel> cable_channel(const std::vector<ResolvedCable>& cables,
                                        const std::vector<CatenaryState>& states) {
  std::vector<CableChannel> out;
  out.reserve(cables.size());
  for (std::size_t i = 0; i < cables.size(); ++i) {
    const CatenaryState& s = states[i];
    out.push_back({cables[i].id, s.f1, s.f2, s.ends.h, s.t1(), s.t2(), s.ends.regime, s.ends.taut_series});
  }
  return out;
}

Result<CableStaticResults, CableStaticError> solve_cable_static(const Model& m, const CableStaticOptions& opt,
                                                                std::optional<std::span<const double>> u0) {
  TAVO_TRY(auto ok, check_options(opt));
  (void)ok;
  if (m.cables.empty()) return fail(CableStaticError(cse::NoCables{}));
  if (m.load_cases.size() != 1) return fail(CableStaticError(cse::NotOneCase{m.load_cases.size()}));

  Run run(m, opt);
  TAVO_TRY(auto set, set_up(run));
  (void)set;
  TAVO_TRY(auto pattern, build_tangent_pattern(run));
  (void)pattern;
  TAVO_TRY(auto sources, check_stiffness_sources(run));
  (void)sources;

  const std::size_t nf = run.map.n_free;
  run.u.assign(nf, 0.0);
  if (u0) {
    TAVO_TRY(auto warm, warm_start(run, *u0));
    (void)warm;
  }
  // The initial cable states hang from the undisplaced (or warm-start)
  // anchors, before any prescribed displacement is applied.
  fill_full(run, run.u, 0.0, run.u_full);
  TAVO_TRY(auto initial, evaluate_or_fail(run));
  (void)initial;

  std::vector<double> du(nf), u_trial(nf), u_full_trial;
  std::vector<CatenaryState> states_trial;
  DenseMatrix rhs = DenseMatrix::zeros(nf, 1);
  std::uint64_t total = 0;
  const std::uint64_t steps = opt.substeps;
  // The refusal of the last full Newton step by a cable's catenary, if any.
  std::optional<analysis_error::RefusedCableStep> refused;
  const auto no_convergence = [&](std::uint64_t s, std::uint64_t j) {
    return fail(CableStaticError(cse::NoConvergence{s, steps, j, run.rho, run.tau, refused}));
  };
  for (std::uint64_t s = 1; s <= steps; ++s) {
    run.lambda = static_cast<double>(s) / static_cast<double>(steps);
    run.f.resize(nf);
    for (std::size_t i = 0; i < nf; ++i) run.f[i] = run.lambda * run.f0[i];
    if (!run.loads.prescribed.empty()) {
      fill_full(run, run.u, run.lambda, run.u_full);
      TAVO_TRY(auto st, evaluate_or_fail(run));
      (void)st;
    }
    residual(run, run.u, run.states, run.rho, run.tau);
    std::uint64_t j = 0;
    while (!(run.rho <= run.tau)) {
      poll_interrupt();
      if (j == opt.max_iterations) return no_convergence(s, j);
      ++j;
      ++total;
      assemble_tangent(run);
      TAVO_TRY(auto fac, factor_tangent(run));
      (void)fac;
      std::copy(run.r.begin(), run.r.end(), rhs.data.begin());
      solve_ldlt_in_place(*run.tangent.factor, rhs);
      std::copy(rhs.data.begin(), rhs.data.end(), du.begin());

      bool accepted = false;
      double alpha = 1.0;
      for (std::uint64_t t = 0; t < opt.max_backtracks; ++t, alpha *= 0.5) {
        for (std::size_t i = 0; i < nf; ++i) u_trial[i] = run.u[i] + alpha * du[i];
        fill_full(run, u_trial, run.lambda, u_full_trial);
        // A catenary that cannot be solved at a trial point (a cable pushed
        // slack, a chord past the strain cap) only rejects that trial; the
        // refusal of the full step is kept to name if no step succeeds.
        if (auto bad = evaluate_cables(run.positions, u_full_trial, run.cables, opt.catenary, states_trial)) {
          if (t == 0) refused = cables_detail::refused_step(run.cables, *bad);
          continue;
        }
        if (t == 0) refused.reset();
        double rho_t, tau_t;
        residual(run, u_trial, states_trial, rho_t, tau_t);
        if (rho_t < run.rho || rho_t <= tau_t) {
          run.u.swap(u_trial);
          run.u_full.swap(u_full_trial);
          run.states.swap(states_trial);
          run.rho = rho_t;
          run.tau = tau_t;
          accepted = true;
          break;
        }
      }
      if (!accepted) return no_convergence(s, j);
    }
  }
  auto out = results_of(run);
  if (!out) return fail(std::move(out).error());
  out->iterations = total;
  return out;
}

}  // namespace tavo
