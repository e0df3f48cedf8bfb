#include "tavo/analysis/dynamics/modal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "end_field_refine.hpp"
#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/dynamics/mass_damping.hpp"
#include "tavo/assembly/own_axial.hpp"
#include "tavo/assembly/own_bending.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/words.hpp"
#include "tavo/solver/workers.hpp"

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

// The pairs below the limit the pencil resolves.
void keep_resolved(GeneralizedEigen& ge, double resolved) {
  std::size_t n = 0;
  while (n < ge.eigenvalues.size() && ge.eigenvalues[n] < resolved) ++n;
  ge.eigenvalues.resize(n);
  if (ge.modes.size() > n) ge.modes.resize(n);
}

// A unit rigid motion along d over the pencil's n equations: the nodes'
// free DOFs, then the released unknowns, which it leaves at rest.
std::vector<double> pencil_influence_vector(const Model& model, const DofMap& map, const SupportTransforms& transforms,
                                            std::size_t d, std::size_t n) {
  std::vector<double> r = influence_vector(model, map, transforms, d);
  r.resize(n, 0.0);
  return r;
}

// The modes of each repeated frequency turned onto the basis that the
// ground's inertia loads of the six global directions fix, in that order:
// the participations of a symmetric structure's pairs are then the same on
// the dense and the sparse path and from run to run. The probes are the
// loads the participations take (M r over every DOF the ground moves), so
// the first mode of a pair holds the pair's whole share of X.
void settle_modes(const Model& model, const DofMap& map, const SupportTransforms& transforms,
                  const GroundInertia& ground, std::size_t n, GeneralizedEigen& ge) {
  std::vector<std::vector<double>> probes, b_probes;
  for (std::size_t d = 0; d < 6; ++d) {
    probes.push_back(pencil_influence_vector(model, map, transforms, d, n));
    b_probes.push_back(ground.load[d]);
    b_probes.back().resize(n, 0.0);
  }
  settle_repeated_modes(ge.eigenvalues, ge.modes, probes, b_probes);
}

}  // namespace

ModalResult modal_participation(const Model& model, const DofMap& map, const SupportTransforms& transforms,
                                const GroundInertia& ground, std::span<const double> eigenvalues,
                                const std::vector<std::vector<double>>& modes,
                                const std::vector<std::vector<double>>* extra) {
  ModalResult out;
  out.option = model.option;
  out.total_mass = ground.total;
  for (std::size_t d = 0; d < 6; ++d) out.supports_take_all[d] = ground.held_only(d);
  const std::size_t count = std::min(eigenvalues.size(), modes.size());
  out.modes.resize(count);
  // Each mode on its own, side by side: its six participations summed in
  // one pass over its equations, each in the equations' order.
  in_ranges(count, 8, [&](std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      const std::vector<double>& phi = modes[k];
      ModeData& md = out.modes[k];
      std::array<std::size_t, 6> len{};
      for (std::size_t d = 0; d < 6; ++d) len[d] = std::min(ground.load[d].size(), phi.size());
      std::array<double, 6> g{};
      if (std::all_of(len.begin(), len.end(), [&](std::size_t l) { return l == len[0]; })) {
        const double* l0 = ground.load[0].data();
        const double* l1 = ground.load[1].data();
        const double* l2 = ground.load[2].data();
        const double* l3 = ground.load[3].data();
        const double* l4 = ground.load[4].data();
        const double* l5 = ground.load[5].data();
        for (std::size_t i = 0; i < len[0]; ++i) {
          const double p = phi[i];
          g[0] += p * l0[i];
          g[1] += p * l1[i];
          g[2] += p * l2[i];
          g[3] += p * l3[i];
          g[4] += p * l4[i];
          g[5] += p * l5[i];
        }
      } else {
        for (std::size_t d = 0; d < 6; ++d)
          for (std::size_t i = 0; i < len[d]; ++i) g[d] += phi[i] * ground.load[d][i];
      }
      for (std::size_t d = 0; d < 6; ++d) {
        if (extra && k < extra->size() && d < (*extra)[k].size()) g[d] += (*extra)[k][d];
        md.participation[d] = g[d];
        md.effective_mass[d] = g[d] * g[d];
        md.mass_ratio[d] = out.total_mass[d] > 0.0 ? g[d] * g[d] / out.total_mass[d] : 0.0;
      }
      // Global axes everywhere, also at nodes whose equations are in a support frame.
      md.shape = full_displacement_vector(map, transforms, phi.data(), {});
      md.omega = omega_of_eigenvalue(eigenvalues[k]);
      md.frequency = md.omega / kTwoPi;
      md.period = md.omega > 1e-12 ? kTwoPi / md.omega : std::numeric_limits<double>::infinity();
    }
  });
  out.cumulative_ratio.reserve(count);
  std::array<double, 6> cum{};
  for (const ModeData& md : out.modes) {
    for (std::size_t d = 0; d < 6; ++d) cum[d] += md.mass_ratio[d];
    out.cumulative_ratio.push_back(cum);
  }
  return out;
}

namespace {

// The mode-count rule of the sparse path reads, for each translation d, the
// participations Gamma_d = phi^T load_d of the modes found so far, while the
// solver gives it only B-products phi^T B p with probe vectors p. The load is
// B r_d, r_d the rigid motion over the free equations (zero on the released
// unknowns), plus delta_d, the mass coupling the held DOFs' motion to the
// free ones; and for an eigenpair phi^T delta = phi^T K K^-1 delta = mu phi^T
// B (K^-1 delta). So the probes are r_d and, where delta_d is not zero,
// q_d = K^-1 delta_d: Gamma_d = phi^T B r_d + mu phi^T B q_d.
struct CountProbes {
  std::vector<std::vector<double>> probes;              // r_0..r_2
  std::vector<std::vector<double>> deltas;              // the delta_d not zero, whose q_d the solve makes
  std::array<std::optional<std::size_t>, 3> coupled{};  // the probe of q_d (after r_0..r_2)
};

CountProbes count_probes(const Model& model, const DofMap& map, const SupportTransforms& transforms,
                         const SparseMatrix& m, const SparseMatrix* spin, const GroundInertia& ground, std::size_t n) {
  CountProbes out;
  for (std::size_t d = 0; d < 3; ++d) {
    std::vector<double> r = pencil_influence_vector(model, map, transforms, d, n);
    std::vector<double> br(n);
    if (spin) mass_times(m, *spin, r.data(), br.data());
    else mat_vec(m, r.data(), br.data());
    for (std::size_t i = 0; i < n; ++i) br[i] = ground.load[d][i] - br[i];
    if (std::any_of(br.begin(), br.end(), [](double v) { return v != 0.0; })) {
      out.coupled[d] = 3 + out.deltas.size();
      out.deltas.push_back(std::move(br));
    }
    out.probes.push_back(std::move(r));
  }
  // q_d = K^-1 delta_d through the pencil's factor of K (StopRule::through_a):
  // a stiffness that cannot be factored has a mechanism, which the solve
  // names; until then the rule reads the free equations' products alone.
  return out;
}

// The modes moved to their members, counted against the members' own
// count of eigenvalues (Wittrick and Williams, end_field_count) just above
// the last one: a pencil's mode left above its range that its members bring
// below the last would be missing from the list. Where a pair of the last
// mode lies within the hair (a repeated frequency the pencil's count cut),
// the count just below it certifies the rest. Nothing where the counts
// agree or a count lands on an eigenvalue (which certifies nothing and
// refuses nothing); else the members' count above the last.
constexpr double kCountedShare = 1.01;
// How far above a pencil's last eigenvalue one may lie that its members'
// inertia brings below it: the moves of planes within their reach are
// parts in 1e3.
constexpr double kMovesReach = 1.01;

template <class Field>
std::optional<std::size_t> missed_below_last(const SparseMatrix& k, const SparseMatrix& m, const SparseMatrix* spin,
                                             const Field& field, std::span<const double> eigenvalues,
                                             const std::shared_ptr<const LdltSymbolic>& symbolic) {
  if (eigenvalues.empty()) return std::nullopt;
  const double top = eigenvalues.back();
  // A range that reaches planes past their kind's reach (bending, or the
  // motion along a bar and its twist) is solved again with them on their
  // own (the callers' loop): only the last solve counts, wherever every
  // plane left on its end values lies within its kind's reach.
  // A state's compression raises a plane's own pencil by parts in 1e5 at
  // most of one left on its end values.
  if (!(top > 0.0) || !field.within_reach(top, kCountedShare)) return std::nullopt;
  constexpr double kHair = 1e-8;
  std::optional<std::size_t> above;
  for (const double at : {top * (1.0 + kHair), top * (1.0 - kHair)}) {
    const std::optional<std::size_t> count = end_field_count(k, m, spin, field, at, symbolic);
    if (!count) return std::nullopt;
    const auto found = static_cast<std::size_t>(
        std::count_if(eigenvalues.begin(), eigenvalues.end(), [&](double s) { return s < at; }));
    if (*count == found) return std::nullopt;
    if (!above) above = *count;
  }
  return above;
}

// The interior unknowns a member's own motion brings into the pencil, as
// the bound on the top of a range counts them: a constant section's.
constexpr std::size_t kUnknownsEach = kAlongModes;

// The top a range that has passed `passed` is bound to pass, of the reaches
// left above it: the members' count of modes below a reach (Wittrick and
// Williams, end_field_count) tells whether the range, which ends by its
// cap-th mode or the first past the cutoff, can stay below it. 0 where the
// range may pass reaches whose motions would more than double the pencil's
// n unknowns (a frame whose every member comes near its own frequencies):
// it then carries on to its own top, as a bound that low would have the
// pencil solved a third time. The mass target may end the range sooner:
// the motions brought in past its top then move on their own without need,
// which costs unknowns but no accuracy. A count that lands on an
// eigenvalue stops the search there; the caller's loop solves again for
// any reach the range passes beyond.
double range_bound(const SparseMatrix& k, const SparseMatrix& m, const SparseMatrix* spin,
                   const EndFieldInertia* end_field, const OwnMotionsLeft& left, double passed, std::size_t cap,
                   double cutoff, double resolved) {
  const EndFieldInertia none;
  const EndFieldInertia& field = end_field ? *end_field : none;
  const auto count = [&](double s) { return end_field_count(k, m, spin, field, s); };
  // The reaches past which the motions would more than double the pencil.
  const std::size_t room = k.rows / kUnknownsEach;
  const double limit = left.reaches.size() > room ? std::min(resolved, left.reaches[room]) : resolved;
  std::optional<std::size_t> below_cutoff;
  if (limit < resolved) {
    const std::optional<std::size_t> at_limit = count(limit);
    if (!at_limit) return 0.0;
    // Up to the cutoff the range ends by its cap alone.
    if (limit <= cutoff && *at_limit < cap) return 0.0;
    below_cutoff = count(cutoff);
    if (!below_cutoff || *at_limit < std::min(cap, *below_cutoff + 1)) return 0.0;
  }
  std::vector<double> above;
  for (const double t : left.reaches)
    if (t > passed && t < limit && (above.empty() || t != above.back())) above.push_back(t);
  if (above.empty()) return passed;
  if (!below_cutoff) below_cutoff = count(cutoff);
  if (!below_cutoff) return 0.0;
  const std::size_t most = std::min(cap, *below_cutoff + 1);
  // The reaches passed are the lowest ones: the largest by bisection.
  std::size_t lo = 0, hi = above.size();  // above[0, lo) passed, above[hi, ...) not
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::optional<std::size_t> below = count(above[mid]);
    if (!below) break;
    if (*below < most) lo = mid + 1;
    else hi = mid;
  }
  // Just past the reach, so that its motion reads as passed.
  return lo == 0 ? passed : above[lo - 1] * (1.0 + 1e-12);
}

}  // namespace

Result<ModalResult, AnalysisError> solve_modal_system(const Model& model, const DofMap& map,
                                                      const SupportTransforms& transforms, const SparseMatrix& k,
                                                      const SparseMatrix& m, const GroundInertia& ground,
                                                      const ModalOptions& options, const std::string& not_pd_text,
                                                      PencilStiffness stiffness, std::span<const double> released,
                                                      const SparseMatrix* spin, const EndFieldInertia* end_field,
                                                      const EndFieldState* state_field) {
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
    settle_modes(model, map, transforms, ground, n, *ge);
    return modal_participation(model, map, transforms, ground, ge->eigenvalues, ge->modes);
  }
  const std::size_t cap = std::min(std::max<std::size_t>(options.max_count, 1), n - 1);
  const double cutoff = (kTwoPi * options.rigid_frequency) * (kTwoPi * options.rigid_frequency);
  // A range that passes a reach of `left` stops there where its caller
  // solves again from a bound on its top; decided at the first it passes.
  std::optional<double> bound;
  const auto stop_here = [&](double s) {
    if (!options.left || !options.left_reached || !options.left->passed(s)) return false;
    if (!bound) bound = range_bound(k, m, spin, end_field, *options.left, s, cap, cutoff, options.resolved);
    return *bound > 0.0;
  };
  // The modes stop at the first count whose last mode reaches the rigid
  // frequency, or whose modes carry the mass target of the structure's mass
  // in every translational direction that has mass.
  CountProbes probes = count_probes(model, map, transforms, m, spin, ground, n);
  StopRule rule;
  rule.probes = std::move(probes.probes);
  rule.through_a = std::move(probes.deltas);
  const std::array<std::optional<std::size_t>, 3> coupled = probes.coupled;
  // The directions whose mass modes can hold: the rest is the supports'.
  std::array<bool, 3> counted{};
  for (std::size_t d = 0; d < 3; ++d) counted[d] = ground.total[d] > 0.0 && !ground.held_only(d);
  rule.count = [&](std::span<const double> mu, const DenseMatrix& products) -> std::optional<std::size_t> {
    std::array<double, 3> cum{};
    for (std::size_t c = 0; c < mu.size(); ++c) {
      if (mu[c] >= options.resolved) return std::max<std::size_t>(c, 1);
      if (stop_here(mu[c])) return c + 1;
      if (mu[c] >= cutoff) return c + 1;
      bool all = true;
      for (std::size_t d = 0; d < 3; ++d) {
        if (!counted[d]) continue;
        const double total = ground.total[d];
        const double gamma = products(c, d) + (coupled[d] ? mu[c] * products(c, *coupled[d]) : 0.0);
        cum[d] += gamma * gamma / total;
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
  if (bound && *bound > 0.0) {
    // The last pair the list keeps below the resolved limit (first_count
    // may keep more than the rule asked), as the caller's range reads it.
    std::size_t last = ge->eigenvalues.size();
    while (last > 0 && !(ge->eigenvalues[last - 1] < options.resolved)) --last;
    if (last > 0 && options.left->passed(ge->eigenvalues[last - 1])) {
      *options.left_reached = std::max(*bound, ge->eigenvalues[last - 1]);
      return ModalResult{};
    }
  }
  if (!end_field && !state_field) {
    keep_resolved(*ge, options.resolved);
    settle_modes(model, map, transforms, ground, n, *ge);
    return modal_participation(model, map, transforms, ground, ge->eigenvalues, ge->modes);
  }
  // The moved modes are refined past the computed ones before they are
  // counted: the count's probe sits a hair (1e-8) from the last, closer than
  // a mode's second-order error left on the computed modes alone (6e-7 on a
  // field of like columns whose deck beams stretch near their reach).
  const auto move = [&](GeneralizedEigen& g) {
    if (state_field) {
      with_end_field_state(*state_field, g.eigenvalues, g.modes);
    } else {
      with_end_field_inertia(*end_field, g.eigenvalues, g.modes);
      refine_end_field_modes(k, m, spin, *end_field, g.eigenvalues, g.modes, g.symbolic);
    }
  };
  const auto missed = [&](const GeneralizedEigen& g) {
    return state_field ? missed_below_last(k, m, spin, *state_field, g.eigenvalues, g.symbolic)
                       : missed_below_last(k, m, spin, *end_field, g.eigenvalues, g.symbolic);
  };
  const double pencil_top = ge->eigenvalues.empty() ? 0.0 : ge->eigenvalues.back();
  move(*ge);
  // A mode the members brought below the last from above the pencil's
  // range: the pencil is solved for more, those within the reach of the
  // moves (parts in 1e3 of the range) moved, and the lowest as many as the
  // rule kept are the list, counted again.
  const std::size_t kept = ge->eigenvalues.size();
  std::size_t more = kept;
  for (int tries = 0;; ++tries) {
    const std::optional<std::size_t> above = missed(*ge);
    if (!above) break;
    more = std::min(n - 1, more + std::max<std::size_t>(8, 2 * (*above > kept ? *above - kept : 1)));
    // A twist spinning with its joints past half its own frequency stays on
    // its end values in every solve: no more modes mend the list.
    const bool spun = !state_field && end_field->spun_past(ge->eigenvalues.back());
    if (tries == 3 || more <= ge->eigenvalues.size() || spun)
      return fail(modal_eigen_failure(
          SparseEigenFailure{SparseEigenFailure::Kind::MissedModes,
                             "the members' own count of modes up to " + fmt::shortest(std::sqrt(ge->eigenvalues.back())) +
                                 " rad/s (" + std::to_string(*above) + ") disagrees with the " +
                                 std::to_string(ge->eigenvalues.size()) + " modes found there" +
                                 (spun ? std::string(": a bar's twist turns with joints that its torsion alone holds, "
                                                     "and the range reaches past half its own frequency (hold the "
                                                     "joints' turns or cut the bar)")
                                       : std::string())},
          not_pd_text, "modal: sparse eigen solve failed: "));
    StopRule every;
    every.count = [&](std::span<const double> mu, const DenseMatrix&) -> std::optional<std::size_t> {
      if (mu.size() >= more) return more;
      return std::nullopt;
    };
    auto again = lowest_modes_by_rule(k, m, more, more, every, PencilStiffness::State, {}, spin);
    if (!again) return fail(modal_eigen_failure(again.error(), not_pd_text, "modal: sparse eigen solve failed: "));
    std::size_t within = 0;
    while (within < again->eigenvalues.size() &&
           (within < kept || again->eigenvalues[within] <= kMovesReach * pencil_top))
      ++within;
    again->eigenvalues.resize(within);
    again->modes.resize(within);
    move(*again);
    again->eigenvalues.resize(std::min(kept, again->eigenvalues.size()));
    again->modes.resize(again->eigenvalues.size());
    ge = std::move(again);
  }
  keep_resolved(*ge, options.resolved);
  settle_modes(model, map, transforms, ground, n, *ge);
  // The members' interior motion takes its share of each ground motion as
  // the dense path's bars bending on their own do: over every DOF of the
  // bars' ends, held or free.
  const std::vector<std::vector<double>> motion(ground.motion.begin(), ground.motion.end());
  const std::vector<std::vector<double>> extra =
      state_field ? end_field_state_participation(*state_field, ge->eigenvalues, ge->modes, motion)
                  : end_field_participation(*end_field, ge->eigenvalues, ge->modes, motion);
  return modal_participation(model, map, transforms, ground, ge->eigenvalues, ge->modes, &extra);
}

namespace {

// The members' own motions that `bent` and `along` leave on their end
// values, as the range would bring them in.
OwnMotionsLeft own_motions_left(const OwnBending& own, const OwnAlong& axis, std::span<const BarPlanes> bent,
                                std::span<const BarAlong> along) {
  OwnMotionsLeft out;
  for (std::size_t e = 0; e < own.reach.size(); ++e)
    for (std::size_t p = 0; p < 2; ++p) {
      const double nu = own.reach[e][p];
      if (own.released[e][p] || (e < bent.size() && bent[e][p]) || !(nu > 0.0)) continue;
      out.bend_nu = std::max(out.bend_nu, nu);
      out.reaches.push_back(kOwnVibrationReach / nu);
    }
  for (std::size_t e = 0; e < axis.reach.size(); ++e)
    for (std::size_t m = 0; m < 2; ++m) {
      const double nu = axis.reach[e][m];
      if ((e < along.size() && along[e][m]) || (m == 1 && e < axis.spun.size() && axis.spun[e]) || !(nu > 0.0))
        continue;
      out.along_nu = std::max(out.along_nu, nu);
      out.reaches.push_back(kOwnAlongReach / nu);
    }
  std::sort(out.reaches.begin(), out.reaches.end());
  return out;
}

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
    // A range that passes a member's own motion left on its end values is
    // solved again with it: its modes stop there, and the next pencil takes
    // every motion the range is bound to pass.
    const OwnMotionsLeft left = own_motions_left(*own, *own_axis, bent, along);
    double left_reached = 0.0;
    o.left = &left;
    o.left_reached = &left_reached;
    // Past the dense path, the bars left on their end values are moved to
    // their members' inertia in each mode (the dense path bends them all).
    const bool sparse = sys.k.rows > o.dense_limit && sys.k.rows >= 3;
    const EndFieldInertia end_field =
        sparse ? end_field_inertia(sys.elements, sys.dof_map, sys.transforms, *own, bent, &*own_axis, along)
               : EndFieldInertia{};
    TAVO_TRY(R r, solve(sys, o, end_field.empty() ? nullptr : &end_field));
    const double reached = left_reached > 0.0 ? left_reached : top(r, sys, o);
    const bool bends = bend_within(*own, reached, kOwnVibrationReach, bent);
    // Past the dense path the range ends by its top: a member far below its
    // own frequencies there takes the few interior modes that hold it. The
    // dense path resolves every mode below the resolved limit, and so the
    // full set.
    const double counted = sparse ? reached : std::numeric_limits<double>::infinity();
    if (!stretch_within(*own_axis, reached, kOwnAlongReach, along, true, counted) && !bends) return r;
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

namespace {

// The modes with the nodal masses given one way or the other: the pencil
// and the ground's inertia take the same masses.
Result<ModalResult, AnalysisError> modal_with_masses(const Model& model, const NodalMasses& given,
                                                     const ModalOptions& options) {
  return with_own_bending<ModalResult>(
      model, given, options,
      [&](const DynamicSystem& sys, const ModalOptions& o, const EndFieldInertia* end_field) -> Result<ModalResult, AnalysisError> {
        TAVO_TRY(const GroundInertia ground, ground_inertia(model, sys, given, kModalDriver));
        return solve_modal_system(model, sys.dof_map, sys.transforms, sys.k, sys.m, ground, o, kModalNotPdNodal,
                                  PencilStiffness::Structure, released_diagonal(sys), &sys.spin, end_field);
      },
      result_range);
}

}  // namespace

Result<ModalResult, AnalysisError> modal_analysis(const Model& model, std::span<const NodalMass> masses,
                                                  const ModalOptions& options) {
  TAVO_TRY([[maybe_unused]] Unit u, refuse_cables(model, "modal analysis (consistent-mass eigenproblem)"));
  return modal_with_masses(model, NodalMasses{masses, {}}, options);
}

Result<ModalResult, AnalysisError> modal_analysis_full(const Model& model, std::span<const NodalMassBlock> blocks,
                                                       const ModalOptions& options) {
  TAVO_TRY([[maybe_unused]] Unit u, refuse_cables(model, "modal analysis (full-block consistent-mass eigenproblem)"));
  return modal_with_masses(model, NodalMasses{{}, blocks}, options);
}

Result<std::vector<double>, AnalysisError> modal_frequencies(const Model& model, const ModalOptions& options) {
  TAVO_TRY([[maybe_unused]] Unit u, refuse_cables(model, "modal analysis (consistent-mass eigenproblem)"));
  return with_own_bending<std::vector<double>>(
      model, NodalMasses{}, options,
      [&](const DynamicSystem& sys, const ModalOptions& o, const EndFieldInertia* end_field) -> Result<std::vector<double>, AnalysisError> {
        TAVO_TRY(const GroundInertia ground, ground_inertia(model, sys, {}, kModalDriver));
        return modal_system_frequencies(model, sys.dof_map, sys.transforms, sys.k, sys.m, ground, o,
                                        PencilStiffness::Structure, released_diagonal(sys), &sys.spin, end_field);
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
                                                                    const GroundInertia& ground,
                                                                    const ModalOptions& options,
                                                                    PencilStiffness stiffness,
                                                                    std::span<const double> released,
                                                                    const SparseMatrix* spin,
                                                                    const EndFieldInertia* end_field,
                                                                    const EndFieldState* state_field) {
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
           solve_modal_system(model, map, transforms, k, m, ground, options, kModalNotPdMaterials, stiffness, released,
                              spin, end_field, state_field));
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
    if (d < 6 && r.total_mass[d] > 0.0 && !r.supports_take_all[d]) relevant.push_back(static_cast<std::size_t>(d));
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
