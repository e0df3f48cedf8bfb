#include "tavo/analysis/dynamics/modal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/dynamics/mass_damping.hpp"
#include "tavo/assembly/own_axial.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"

namespace tavo::analysis {

namespace {

constexpr double kTwoPi = 6.283185307179586;

constexpr const char* kModalLift =
    "take the modes about the cables' state with tangent_of_cable_state of a solve_cable_static result, then "
    "modal_analysis_on_state";

// A mass matrix without mass, with a negative direction, or leaving a
// mechanism without mass is the model's: the refusal that says so. Any other
// failure is the solver's own.
AnalysisError modal_eigen_failure(const SparseEigenFailure& f, const std::string& not_pd_text, const char* solver) {
  if (f.kind == SparseEigenFailure::Kind::NotPositiveDefinite) return dynamics_refusal(not_pd_text);
  return sparse_eigen_refusal(solver, f);
}

Status<AnalysisError> refuse_cables(const Model& model, const char* driver) {
  if (model.cables.empty()) return Unit{};
  return fail(AnalysisError{analysis_error::CableModelRejected{driver, kModalLift}});
}

}  // namespace

const char* const kModalDriver = "modal";
const char* const kModalNotPdNodal = "modal: mass matrix not positive-definite (define \xCF\x81 or nodal mass)";
const char* const kModalNotPdMaterials = "modal: mass matrix not positive-definite (define \xCF\x81 on materials)";

double omega_of_eigenvalue(double mu) { return mu > 0.0 ? std::sqrt(mu) : 0.0; }

std::vector<double> influence_vector(const Model& model, const DofMap& map, const SupportTransforms& transforms,
                                     std::size_t d) {
  std::vector<double> r(map.n_free, 0.0);
  for (std::size_t i = 0; i < model.nodes.size() && i < map.n_nodes; ++i) {
    const std::array<double, 6> g = rigid_motion(model.nodes[i].pos, d);
    // At a node with a support frame the equations are in that frame: the
    // rigid-body motion is expressed there too (u_support = T^T u_global).
    const std::array<double, 6> s = to_support_axes(transforms, i, g.data());
    for (std::size_t k = 0; k < 6; ++k)
      if (const auto e = map.dofs[6 * i + k]) r[*e] = s[k];
  }
  return r;
}

namespace {

// Over the pencil's n equations: the released unknowns after the nodes' stay
// at zero, since the elastic bar's follower of a rigid motion is that motion.
std::vector<double> pencil_influence_vector(const Model& model, const DofMap& map, const SupportTransforms& transforms,
                                            std::size_t d, std::size_t n) {
  std::vector<double> r = influence_vector(model, map, transforms, d);
  r.resize(std::max(n, r.size()), 0.0);
  return r;
}

// The pairs below the limit the pencil resolves.
void keep_resolved(GeneralizedEigen& ge, double resolved) {
  std::size_t n = 0;
  while (n < ge.eigenvalues.size() && ge.eigenvalues[n] < resolved) ++n;
  ge.eigenvalues.resize(n);
  if (ge.modes.size() > n) ge.modes.resize(n);
}

// The modes of each repeated frequency turned onto the basis that the
// influence vectors of the six global directions fix, in that order: the
// participations of a symmetric structure's pairs are then the same on the
// dense and the sparse path and from run to run.
void settle_modes(const Model& model, const DofMap& map, const SupportTransforms& transforms, const SparseMatrix& m,
                  const SparseMatrix* spin, GeneralizedEigen& ge) {
  const std::size_t n = m.rows;
  std::vector<std::vector<double>> probes, b_probes;
  for (std::size_t d = 0; d < 6; ++d) {
    probes.push_back(pencil_influence_vector(model, map, transforms, d, n));
    b_probes.emplace_back(n);
    if (spin) mass_times(m, *spin, probes[d].data(), b_probes[d].data());
    else mat_vec(m, probes[d].data(), b_probes[d].data());
  }
  settle_repeated_modes(ge.eigenvalues, ge.modes, probes, b_probes);
}

}  // namespace

ModalResult modal_participation(const Model& model, const DofMap& map, const SupportTransforms& transforms,
                                const SparseMatrix& m, std::span<const double> eigenvalues,
                                const std::vector<std::vector<double>>& modes, const SparseMatrix* spin) {
  const std::size_t n = m.rows;
  ModalResult out;
  out.option = model.option;
  std::array<std::vector<double>, 6> v;
  for (std::size_t d = 0; d < 6; ++d) {
    const auto r = pencil_influence_vector(model, map, transforms, d, n);
    v[d].assign(n, 0.0);
    if (spin) mass_times(m, *spin, r.data(), v[d].data());
    else mat_vec(m, r.data(), v[d].data());
    double t = 0.0;
    for (std::size_t i = 0; i < n; ++i) t += r[i] * v[d][i];
    out.total_mass[d] = t;
  }
  const std::size_t count = std::min(eigenvalues.size(), modes.size());
  out.modes.reserve(count);
  out.cumulative_ratio.reserve(count);
  std::array<double, 6> cum{};
  for (std::size_t k = 0; k < count; ++k) {
    const std::vector<double>& phi = modes[k];
    ModeData md;
    for (std::size_t d = 0; d < 6; ++d) {
      double g = 0.0;
      for (std::size_t i = 0; i < n; ++i) g += phi[i] * v[d][i];
      md.participation[d] = g;
      md.effective_mass[d] = g * g;
      md.mass_ratio[d] = out.total_mass[d] > 0.0 ? g * g / out.total_mass[d] : 0.0;
      cum[d] += md.mass_ratio[d];
    }
    out.cumulative_ratio.push_back(cum);
    // Global axes everywhere, also at nodes whose equations are in a support frame.
    md.shape = full_displacement_vector(map, transforms, phi.data(), {});
    md.omega = omega_of_eigenvalue(eigenvalues[k]);
    md.frequency = md.omega / kTwoPi;
    md.period = md.omega > 1e-12 ? kTwoPi / md.omega : std::numeric_limits<double>::infinity();
    out.modes.push_back(std::move(md));
  }
  return out;
}

Result<ModalResult, AnalysisError> solve_modal_system(const Model& model, const DofMap& map,
                                                      const SupportTransforms& transforms, const SparseMatrix& k,
                                                      const SparseMatrix& m, const ModalOptions& options,
                                                      const std::string& not_pd_text, PencilStiffness stiffness,
                                                      std::span<const double> released, const SparseMatrix* spin) {
  spin = low_rank_term(spin);
  const std::size_t n = k.rows;
  if (n == 0) return fail(no_free_dof_refusal("modal", "mode of vibration"));
  if (n <= options.dense_limit || n < 3) {
    if (stiffness == PencilStiffness::Structure) {
      TAVO_TRY([[maybe_unused]] Unit stiff, check_no_mechanism(model, map, k, released));
    }
    auto ge = finite_generalized_modes(k, m, true, dense_modal_route(n), spin);
    if (!ge) return fail(modal_eigen_failure(ge.error(), not_pd_text, "modal: eigen solve failed: "));
    keep_resolved(*ge, options.resolved);
    settle_modes(model, map, transforms, m, spin, *ge);
    return modal_participation(model, map, transforms, m, ge->eigenvalues, ge->modes, spin);
  }
  const std::size_t cap = std::min(std::max<std::size_t>(options.max_count, 1), n - 1);
  const double cutoff = (kTwoPi * options.rigid_frequency) * (kTwoPi * options.rigid_frequency);
  // The modes stop at the first count whose last mode reaches the rigid
  // frequency, or whose modes carry the mass target in every translational
  // direction that has mass: Gamma_d = phi^T M r_d, the M-products with the
  // influence vectors.
  StopRule rule;
  std::array<double, 3> total{};
  for (std::size_t d = 0; d < 3; ++d) {
    rule.probes.push_back(pencil_influence_vector(model, map, transforms, d, n));
    std::vector<double> mr(n);
    if (spin) mass_times(m, *spin, rule.probes[d].data(), mr.data());
    else mat_vec(m, rule.probes[d].data(), mr.data());
    for (std::size_t i = 0; i < n; ++i) total[d] += rule.probes[d][i] * mr[i];
  }
  rule.count = [&](std::span<const double> mu, const DenseMatrix& gamma) -> std::optional<std::size_t> {
    std::array<double, 3> cum{};
    for (std::size_t c = 0; c < mu.size(); ++c) {
      if (mu[c] >= options.resolved) return std::max<std::size_t>(c, 1);
      if (mu[c] >= cutoff) return c + 1;
      bool all = true;
      for (std::size_t d = 0; d < 3; ++d) {
        if (!(total[d] > 0.0)) continue;
        cum[d] += gamma(c, d) * gamma(c, d) / total[d];
        if (!(cum[d] >= options.mass_target)) all = false;
      }
      if (all) return c + 1;
    }
    return std::nullopt;
  };
  auto ge = lowest_modes_by_rule(k, m, options.first_count, cap, rule, stiffness, released, spin);
  if (!ge && ge.error().kind == SparseEigenFailure::Kind::Mechanism) {
    // The pencil's factor shows the mechanism; the static pipeline's own
    // factor of K names it as Model.solve does. Should that factor, in its
    // own order, find no pivot at the round-off of zero (a stiffness
    // contrast of 1e12, where the two cannot be told apart), the structure
    // passes as it passes there.
    TAVO_TRY([[maybe_unused]] Unit stiff, check_no_mechanism(model, map, k, released));
    ge = lowest_modes_by_rule(k, m, options.first_count, cap, rule, PencilStiffness::State, {}, spin);
  }
  if (!ge) return fail(modal_eigen_failure(ge.error(), not_pd_text, "modal: sparse eigen solve failed: "));
  keep_resolved(*ge, options.resolved);
  settle_modes(model, map, transforms, m, spin, *ge);
  return modal_participation(model, map, transforms, m, ge->eigenvalues, ge->modes, spin);
}

namespace {

// Modes whose range reaches a member's own frequencies bend it between its
// ends on its own, released or not, and stretch or twist it there: the
// pencil is solved again with those planes and motions until none is added,
// and keeps the modes below the own frequencies each resolves. `top`: the
// highest omega^2 the result reads (the limit where it holds all the modes
// below it).
template <class R, class Solve, class Top>
Result<R, AnalysisError> with_own_bending(const Model& model, const NodalMasses& masses, const ModalOptions& options,
                                          Solve&& solve, Top&& top) {
  std::vector<BarPlanes> bent;
  std::vector<BarAlong> along;
  std::optional<OwnBending> own;
  std::optional<OwnAlong> own_axis;
  for (;;) {
    TAVO_TRY(DynamicSystem sys, build_modal_system(model, masses, kModalDriver, bent, along));
    if (!own) {
      own = own_bending(sys.elements, model.option, {});
      own_axis = own_along(sys.elements, sys.dof_map, model.option);
      // A bed bends its bar on its own at any frequency, and stretches or
      // twists it where it acts along it. A structure whose nodes are all
      // held moves between them alone: its members' own motions are the
      // whole range.
      const double first = sys.k.rows == 0 ? std::numeric_limits<double>::infinity() : 0.0;
      const bool bends = bend_within(*own, first, kOwnVibrationReach, bent);
      if (stretch_within(*own_axis, first, kOwnAlongReach, along) || bends) continue;
    }
    ModalOptions o = options;
    o.resolved = std::min({options.resolved, resolved_limit(*own, bent), resolved_along(*own_axis, along)});
    TAVO_TRY(R r, solve(sys, o));
    const double reached = top(r, sys, o);
    const bool bends = bend_within(*own, reached, kOwnVibrationReach, bent);
    if (!stretch_within(*own_axis, reached, kOwnAlongReach, along) && !bends) return r;
  }
}

double result_range(const ModalResult& r, const DynamicSystem& sys, const ModalOptions& o) {
  std::vector<double> w2;
  for (const ModeData& md : r.modes) w2.push_back(md.omega * md.omega);
  return modal_range(w2, sys.k.rows, o);
}

}  // namespace

double modal_range(std::span<const double> omega2, std::size_t n, const ModalOptions& o) {
  const bool every = n <= o.dense_limit || n < 3;
  if (every && std::isfinite(o.resolved)) return o.resolved;
  return omega2.empty() ? (every ? 0.0 : o.resolved) : omega2.back();
}

Result<ModalResult, AnalysisError> modal_analysis(const Model& model, std::span<const NodalMass> masses,
                                                  const ModalOptions& options) {
  TAVO_TRY([[maybe_unused]] Unit u, refuse_cables(model, "modal analysis (consistent-mass eigenproblem)"));
  return with_own_bending<ModalResult>(
      model, NodalMasses{masses, {}}, options,
      [&](const DynamicSystem& sys, const ModalOptions& o) {
        return solve_modal_system(model, sys.dof_map, sys.transforms, sys.k, sys.m, o, kModalNotPdNodal,
                                  PencilStiffness::Structure, released_diagonal(sys), &sys.spin);
      },
      result_range);
}

Result<ModalResult, AnalysisError> modal_analysis_full(const Model& model, std::span<const NodalMassBlock> blocks,
                                                       const ModalOptions& options) {
  TAVO_TRY([[maybe_unused]] Unit u, refuse_cables(model, "modal analysis (full-block consistent-mass eigenproblem)"));
  return with_own_bending<ModalResult>(
      model, NodalMasses{{}, blocks}, options,
      [&](const DynamicSystem& sys, const ModalOptions& o) {
        return solve_modal_system(model, sys.dof_map, sys.transforms, sys.k, sys.m, o, kModalNotPdNodal,
                                  PencilStiffness::Structure, released_diagonal(sys), &sys.spin);
      },
      result_range);
}

Result<std::vector<double>, AnalysisError> modal_frequencies(const Model& model, const ModalOptions& options) {
  TAVO_TRY([[maybe_unused]] Unit u, refuse_cables(model, "modal analysis (consistent-mass eigenproblem)"));
  return with_own_bending<std::vector<double>>(
      model, NodalMasses{}, options,
      [&](const DynamicSystem& sys, const ModalOptions& o) {
        return modal_system_frequencies(model, sys.dof_map, sys.transforms, sys.k, sys.m, o,
                                        PencilStiffness::Structure, released_diagonal(sys), &sys.spin);
      },
      [](const std::vector<double>& omegas, const DynamicSystem& sys, const ModalOptions& o) {
        std::vector<double> w2;
        for (const double w : omegas) w2.push_back(w * w);
        return modal_range(w2, sys.k.rows, o);
      });
}

Result<std::vector<double>, AnalysisError> modal_system_frequencies(const Model& model, const DofMap& map,
                                                                    const SupportTransforms& transforms,
                                                                    const SparseMatrix& k, const SparseMatrix& m,
                                                                    const ModalOptions& options,
                                                                    PencilStiffness stiffness,
                                                                    std::span<const double> released,
                                                                    const SparseMatrix* spin) {
  spin = low_rank_term(spin);
  if (k.rows == 0) return fail(no_free_dof_refusal("modal", "mode of vibration"));
  std::vector<double> omegas;
  if (k.rows <= options.dense_limit || k.rows < 3) {
    if (stiffness == PencilStiffness::Structure) {
      TAVO_TRY([[maybe_unused]] Unit stiff, check_no_mechanism(model, map, k, released));
    }
    auto mu = finite_generalized_modes(k, m, false, dense_modal_route(k.rows), spin);
    if (!mu) return fail(modal_eigen_failure(mu.error(), kModalNotPdMaterials, "modal: eigen solve failed: "));
    keep_resolved(*mu, options.resolved);
    for (double x : mu->eigenvalues) omegas.push_back(omega_of_eigenvalue(x));
    return omegas;
  }
  TAVO_TRY(ModalResult r,
           solve_modal_system(model, map, transforms, k, m, options, kModalNotPdMaterials, stiffness, released, spin));
  for (const ModeData& md : r.modes) omegas.push_back(md.omega);
  return omegas;
}

// ---------------------------------------------------------------- queries

Result<Unit, std::string> check_direction(std::uint64_t d) {
  if (d >= 6)
    return fail("direction " + std::to_string(d) + " must be a global DOF " + std::string(kDofIndexRange));
  return Unit{};
}

double missing_mass(const ModalResult& r, std::size_t dir) {
  double captured = 0.0;
  for (const ModeData& md : r.modes) captured += md.effective_mass[dir];
  const double dm = r.total_mass[dir] - captured;
  return dm > 0.0 ? dm : 0.0;
}

std::size_t select_modes_by_ratio(const ModalResult& r, double target, std::span<const std::uint64_t> directions) {
  for (std::size_t k = 0; k < r.cumulative_ratio.size(); ++k)
    for (std::uint64_t d : directions)
      if (d < 6 && r.cumulative_ratio[k][d] >= target) return k + 1;
  return r.modes.size();
}

std::size_t select_modes_each_direction(const ModalResult& r, double target,
                                        std::span<const std::uint64_t> directions) {
  std::vector<std::size_t> relevant;
  for (std::uint64_t d : directions)
    if (d < 6 && r.total_mass[d] > 0.0) relevant.push_back(static_cast<std::size_t>(d));
  if (relevant.empty()) return 0;
  for (std::size_t k = 0; k < r.cumulative_ratio.size(); ++k) {
    bool all = true;
    for (std::size_t d : relevant)
      if (!(r.cumulative_ratio[k][d] >= target)) {
        all = false;
        break;
      }
    if (all) return k + 1;
  }
  return r.modes.size();
}

std::size_t select_modes_by_frequency(const ModalResult& r, double f_max) {
  std::size_t k = 0;
  while (k < r.modes.size() && f_max >= r.modes[k].frequency) ++k;
  return k;
}

Result<double, std::string> average_modal_damping(const ModalResult& r, std::span<const double> ratios,
                                                  std::uint64_t direction) {
  if (direction >= 6 || r.modes.empty() || ratios.empty()) return 0.0;
  const std::size_t m = std::min(r.modes.size(), ratios.size());
  // A NaN, negative or percent ratio would come out in the mean itself.
  for (std::size_t k = 0; k < m; ++k)
    if (auto why = damping_ratio_refusal({}, "ratios[" + std::to_string(k) + "]", ratios[k])) return fail(std::move(*why));
  double w = 0.0, s = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const double mk = r.modes[k].effective_mass[direction];
    w += mk;
    s += ratios[k] * mk;
  }
  if (w > 0.0) return s / w;
  double sum = 0.0;
  for (std::size_t k = 0; k < m; ++k) sum += ratios[k];
  return sum / static_cast<double>(m);
}

}  // namespace tavo::analysis
