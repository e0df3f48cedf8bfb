// Compression-only ("DECOL") supports and support yield caps by an active
// set: each tracked support DOF is either held rigidly or released, each load
// case is solved with the current contact state and the state re-classified
// from the new reactions and displacements until nothing changes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "soil_clamp.hpp"
#include "tavo/analysis/soil.hpp"
#include "tavo/model/format.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/validate.hpp"
#include "tavo/model/words.hpp"

namespace tavo {

namespace {

using soil_detail::model_failure;

constexpr double kMinNormal = std::numeric_limits<double>::min();

struct Tracked {
  bool unilateral = true;
  double sign = 1.0;
  std::optional<double> cap;
  Id node = 0;
  std::size_t dof = 0;
  // The support whose DOF this is: only its flag follows the contact state,
  // so releasing a one-way bearing never releases another support of the node.
  std::size_t support = 0;
};

enum class State { Blocked, Free, Slip };

struct EntryState {
  State state = State::Blocked;
  double direction = 0;  // of a slip
};

AnalysisError unsupported(std::string text) { return model_failure(model_error::Unsupported{std::move(text)}); }

Result<std::vector<Tracked>, AnalysisError> tracked_dofs(const Model& m, const std::vector<SupportYieldCap>& caps) {
  std::vector<Tracked> list;
  for (std::size_t si = 0; si < m.supports.size(); ++si) {
    const Support& s = m.supports[si];
    auto u = std::get_if<SupportUnilateral>(&s.kind);
    if (!u) continue;
    for (std::size_t q = 0; q < 6; ++q)
      if (s.blocked[q] && u->sign[q]) list.push_back(Tracked{true, *u->sign[q], std::nullopt, s.node, q, si});
  }
  const auto active = active_dofs(m.option);
  for (std::size_t i = 0; i < caps.size(); ++i) {
    const SupportYieldCap& c = caps[i];
    const std::string head = "support yield cap " + std::to_string(i);
    const std::string at = head + " (node " + std::to_string(c.node) + ")";
    const std::string dof = std::to_string(c.dof);
    if (!(std::isfinite(c.f_y) && c.f_y > 0))
      return fail(unsupported(head + " (node " + std::to_string(c.node) + ", dof " + dof +
                              "): f_y = " + fmt::shortest(c.f_y) + " must be finite and > 0"));
    if (c.dof > 5) return fail(unsupported(at + ": dof " + dof + " must be a SPATIALE index in 0..6"));
    if (!active[c.dof])
      return fail(unsupported(at + ": dof " + dof + " is inactive under " + model_option_name(m.option)));
    for (std::size_t e = 0; e < i; ++e)
      if (caps[e].node == c.node && caps[e].dof == c.dof)
        return fail(unsupported(head + ": duplicate cap on node " + std::to_string(c.node) + " dof " + dof +
                                " (no silent overwrite)"));
    std::optional<std::size_t> first;
    for (std::size_t si = 0; si < m.supports.size() && !first; ++si)
      if (m.supports[si].node == c.node) first = si;
    if (!first) return fail(unsupported(head + ": node " + std::to_string(c.node) + " carries no support"));
    const Support& s = m.supports[*first];
    if (!std::holds_alternative<SupportRigid>(s.kind) && !std::holds_alternative<SupportUnilateral>(s.kind))
      return fail(unsupported(at +
                              ": caps apply to Rigid or DECOL unilateral supports only (elastic supports cap "
                              "through SoilSpring f_lo/f_hi)"));
    if (!s.blocked[c.dof]) return fail(unsupported(at + ": dof " + dof + " is not blocked on that support"));
    if (s.rot_alpha && *s.rot_alpha != 0.0)
      return fail(unsupported(at + ": ROT support frames are not in the cap v1 surface"));
    bool set = false;
    for (Tracked& t : list)
      if (t.node == c.node && t.dof == c.dof) {
        t.cap = c.f_y;
        set = true;
        break;
      }
    if (!set) list.push_back(Tracked{false, 1.0, c.f_y, c.node, c.dof, *first});
  }
  return list;
}

// 1e-9 of the structure's size: how far a released DOF must come back into
// its support before it counts as closed again.
double gap_tolerance(const Model& m) {
  const double inf = std::numeric_limits<double>::infinity();
  double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
  for (const Node& n : m.nodes) {
    const double p[3] = {n.pos.x, n.pos.y, n.pos.z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], p[k]);
      hi[k] = std::fmax(hi[k], p[k]);
    }
  }
  double d2 = 0;
  for (int k = 0; k < 3; ++k) d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  return std::fmax(std::sqrt(d2), kMinNormal) * 1e-9;
}

// Six components of a node's global vector in its support frame.
std::array<double, 6> to_support_axes(const SupportTransforms& tr, std::size_t node, const double* g) {
  std::array<double, 6> v{};
  if (node < tr.size() && tr[node]) {
    const Mat6& t = *tr[node];
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t k = 0; k < 6; ++k) v[i] += t[6 * k + i] * g[k];
  } else {
    for (std::size_t i = 0; i < 6; ++i) v[i] = g[i];
  }
  return v;
}

void from_support_axes(const SupportTransforms& tr, std::size_t node, const std::array<double, 6>& v, double* g) {
  if (node < tr.size() && tr[node]) {
    const Mat6& t = *tr[node];
    for (std::size_t i = 0; i < 6; ++i) {
      g[i] = 0;
      for (std::size_t k = 0; k < 6; ++k) g[i] += t[6 * i + k] * v[k];
    }
  } else {
    for (std::size_t i = 0; i < 6; ++i) g[i] = v[i];
  }
}

}  // namespace

Result<UpliftOutput, AnalysisError> uplift_solve(const Model& m, const std::vector<SupportYieldCap>& caps,
                                                 std::optional<std::uint64_t> max_iterations) {
  if (!m.cables.empty())
    return fail(cable_model_rejected("the DECOL uplift active-set driver", soil_detail::kNestedLoopsNote));
  TAVO_TRY(std::vector<Tracked> list, tracked_dofs(m, caps));
  if (list.empty() || m.load_cases.empty()) {
    TAVO_TRY(Results r, solve_static(m));
    return UpliftOutput{std::move(r), std::vector<double>(caps.size(), 0.0), {}};
  }
  const std::size_t n = list.size();
  const std::uint64_t cap = max_iterations.value_or(10 + 2 * static_cast<std::uint64_t>(n));
  if (cap == 0) return fail(soil_detail::not_converged("DECOL active-set", 0));
  auto maps = validate_model(m);
  if (!maps) return fail(model_failure(maps.error()));
  const double gap_tol = gap_tolerance(m);
  std::vector<double> offset(n, 0.0);
  std::vector<std::size_t> node_of(n);
  for (std::size_t i = 0; i < n; ++i) node_of[i] = *maps->nodes.find(list[i].node);  // supports validated

  // One working model for the run: the one-way supports are rigid supports
  // whose tracked flags follow the contact state.
  Model work = clone_without_loads(m);
  for (Support& s : work.supports)
    if (std::holds_alternative<SupportUnilateral>(s.kind)) s.kind = SupportRigid{};
  work.load_cases.resize(1);

  // The element matrices, support frames and springs do not depend on which
  // DOFs are held: only the numbering, the stiffness and its factor are
  // rebuilt when the contact state changes.
  std::optional<StaticSystem> sys;
  std::vector<bool> last_built;  // held DOFs of the current factor
  const SupportTransforms frames = support_node_transforms(work, *maps);

  // Solves the current case with the given contact state. A failure says
  // whether it is a mechanism of the working structure (no restraint left,
  // a stiffness that is not positive definite, a near-singular solve).
  struct Attempt {
    std::optional<CaseResults> results;
    std::optional<AnalysisError> error;
    bool mechanism = false;
  };
  auto attempt = [&](const LoadCase& lc, const std::vector<EntryState>& st) -> Attempt {
    std::vector<bool> held(n);
    for (std::size_t i = 0; i < n; ++i) {
      held[i] = st[i].state == State::Blocked;
      work.supports[list[i].support].blocked[list[i].dof] = held[i];
    }
    LoadCase& copy = work.load_cases[0];
    copy = LoadCase{lc.id, lc.name, lc.loads};
    for (std::size_t i = 0; i < n; ++i) {
      const Tracked& t = list[i];
      if (st[i].state == State::Blocked && offset[i] != 0.0) {
        SupportDisp d;
        d.node = t.node;
        d.disp[t.dof] = offset[i];
        copy.loads.push_back(d);
      } else if (st[i].state == State::Slip) {
        std::array<double, 6> v{}, g{};
        v[t.dof] = st[i].direction * *t.cap;
        from_support_axes(frames, node_of[i], v, g.data());
        copy.loads.push_back(NodalForce{t.node, g[0], g[1], g[2], g[3], g[4], g[5]});
      }
    }
    if (auto ok = check_translation_restraint(work); !ok) return {{}, model_failure(std::move(ok).error()), true};
    if (!sys) {
      auto built = build_static_system(work, *maps);
      if (!built) return {{}, std::move(built).error(), false};
      sys = std::move(*built);
      last_built = held;
    } else if (held != last_built) {
      auto dof_map = number_dofs(work, sys->id_maps);
      if (!dof_map) return {{}, AnalysisError(analysis_error::AssemblyFailure{to_string(dof_map.error())}), false};
      auto k = assemble_stiffness(sys->elements, *dof_map, sys->spring_triplets);
      if (!k) return {{}, AnalysisError(analysis_error::AssemblyFailure{to_string(k.error())}), false};
      // The old factor no longer matches the numbering, whatever happens next.
      last_built.clear();
      auto factor = factor_llt(*k);
      if (!factor) return {{}, AnalysisError(analysis_error::SolverFailure{to_string(factor.error())}), true};
      sys->dof_map = std::move(*dof_map);
      sys->k = std::move(*k);
      sys->factor = std::move(*factor);
      last_built = held;
    }
    auto solved = solve_cases(*sys, work, work.load_cases);
    if (!solved) {
      const bool singular = std::holds_alternative<analysis_error::SolverFailure>(solved.error());
      return {{}, std::move(solved).error(), singular};
    }
    return {std::move(solved->front()), {}, false};
  };

  std::vector<CaseResults> kept;
  kept.reserve(m.load_cases.size());
  std::vector<std::uint64_t> counts;
  std::vector<EntryState> st(n), prev(n), next(n);
  std::vector<double> r(n), u(n), prev_r(n);
  for (const LoadCase& lc : m.load_cases) {
    std::fill(st.begin(), st.end(), EntryState{});
    std::uint64_t counter = 0;
    for (;;) {
      ++counter;
      Attempt a = attempt(lc, st);
      if (a.error && a.mechanism && counter > 1) {
        // Releasing every DOF in tension at once can leave a mechanism even
        // when the structure is stable with some of them released (a girder
        // lifting off all but one bearing in one step). Release only the
        // DOF in most tension and keep the other changes; if that fails too,
        // the structure has no stable contact state left.
        std::optional<std::size_t> worst;
        double worst_excess = 0;
        std::size_t releases = 0;
        for (std::size_t i = 0; i < n; ++i) {
          if (prev[i].state != State::Blocked || st[i].state == State::Blocked) continue;
          ++releases;
          const double excess = st[i].state == State::Free ? -list[i].sign * prev_r[i]
                                                           : std::abs(prev_r[i]) - *list[i].cap;
          if (!worst || excess > worst_excess) {
            worst = i;
            worst_excess = excess;
          }
        }
        if (releases > 1) {
          std::vector<EntryState> reduced = st;
          for (std::size_t i = 0; i < n; ++i)
            if (prev[i].state == State::Blocked && st[i].state != State::Blocked && i != *worst) reduced[i] = prev[i];
          Attempt b = attempt(lc, reduced);
          if (b.results) {
            st = std::move(reduced);
            a = std::move(b);
          }
        }
      }
      if (a.error) return fail(std::move(*a.error));
      CaseResults& cr = *a.results;

      // Reactions and displacements along the tracked DOFs: in the support
      // frame, where the DOFs are held.
      double f_max = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t base = 6 * node_of[i];
        r[i] = u[i] = 0.0;
        if (base + 6 <= cr.reactions.size())
          r[i] = to_support_axes(frames, node_of[i], cr.reactions.data() + base)[list[i].dof];
        if (base + 6 <= cr.u_full.size())
          u[i] = to_support_axes(frames, node_of[i], cr.u_full.data() + base)[list[i].dof];
        f_max = std::fmax(f_max, std::abs(r[i]));
        if (list[i].cap) f_max = std::fmax(f_max, std::abs(*list[i].cap));
      }
      const double f_tol = std::fmax(f_max, kMinNormal) * 1e-9;
      bool changed = false;
      for (std::size_t i = 0; i < n; ++i) {
        const Tracked& t = list[i];
        next[i] = st[i];
        switch (st[i].state) {
          case State::Blocked:
            if (t.unilateral && t.sign * r[i] < -f_tol) {
              next[i] = {State::Free, 0};
            } else if (t.cap) {
              if (r[i] > *t.cap + f_tol)
                next[i] = {State::Slip, 1.0};
              else if (r[i] < -*t.cap - f_tol)
                next[i] = {State::Slip, -1.0};
            }
            break;
          case State::Free:
            if (t.sign * (u[i] - offset[i]) < -gap_tol) next[i] = {State::Blocked, 0};
            break;
          case State::Slip:
            if (st[i].direction * (u[i] - offset[i]) > gap_tol) next[i] = {State::Blocked, 0};
            break;
        }
        if (next[i].state != st[i].state || next[i].direction != st[i].direction) changed = true;
      }
      if (changed) {
        if (counter >= cap) return fail(soil_detail::not_converged("DECOL active-set", cap));
        prev = st;
        prev_r = r;
        st = next;
        continue;
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (st[i].state != State::Slip) continue;
        const std::size_t base = 6 * node_of[i];
        if (base + 6 > cr.reactions.size() || base + 6 > cr.u_full.size()) continue;
        offset[i] = u[i];
        auto rs = to_support_axes(frames, node_of[i], cr.reactions.data() + base);
        rs[list[i].dof] = st[i].direction * *list[i].cap;
        from_support_axes(frames, node_of[i], rs, cr.reactions.data() + base);
      }
      counts.push_back(counter);
      kept.push_back(std::move(cr));
      break;
    }
  }

  UpliftOutput out;
  out.results = soil_detail::nonlinear_results(m, std::move(kept));
  out.iterations = std::move(counts);
  for (const SupportYieldCap& c : caps) {
    double o = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      if (list[i].node == c.node && list[i].dof == c.dof) {
        o = offset[i];
        break;
      }
    out.cap_offsets.push_back(o);
  }
  return out;
}

}  // namespace tavo
