// The older phasing analyses: creep of one held load case over a list of
// dates, and staged construction by activation and deactivation.
#include <cmath>
#include <set>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "internal.hpp"
#include "tavo/analysis/phasing/increment.hpp"
#include "tavo/analysis/phasing/legacy.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/solver/workers.hpp"

namespace tavo::phasing {

namespace ae = analysis_error;

namespace {

AnalysisError model_failure(ModelError e) { return ae::ModelFailure{std::move(e)}; }

// Keeps the model's bar order, so that entry i belongs to model.bars[i] and can be read beside
// acc.bar_forces[i]. Stops at the first bar whose material or section id does not resolve.
Result<std::vector<BarRigidity>, AnalysisError> collect_bar_rigidities(const Model& m, const IdMaps& maps) {
  std::vector<BarRigidity> out;
  out.reserve(m.bars.size());
  for (const Bar& b : m.bars) {
    auto mi = maps.materials.find(b.material);
    if (!mi)
      return fail(AnalysisError(
          ae::AssemblyFailure{"bad reference: phasing: bar " + std::to_string(b.id) + " material"}));
    auto si = maps.sections.find(b.section);
    if (!si)
      return fail(AnalysisError(
          ae::AssemblyFailure{"bad reference: phasing: bar " + std::to_string(b.id) + " section"}));
    const double e = m.materials[*mi].e;
    out.push_back(bar_rigidity(m.sections[*si].kind, e));
  }
  return out;
}

}  // namespace

// Starts from the elastic result of one load case and steps through the dates. At each date the
// growth of creep and shrinkage since the previous one becomes a set of bar loads, worked out from
// the forces accumulated so far, then solved on the same static system and added to the state.
// Returns one state per date, in the order given; a failure at one date returns the error and none
// of the states before it.
Result<std::vector<CaseState>, AnalysisError> solve_creep_phasing(const Model& model,
                                                                  const TimeDependentConcrete& law, double t0,
                                                                  const std::vector<double>& dates,
                                                                  std::uint64_t case_index) {
  if (!model.cables.empty())
    return fail(cable_model_rejected("creep phasing (solve_creep_phasing)",
                                     "creep with cables active is not available; run the stages with cables through "
                                     "solve_phasage_cables and keep their dates before the cables are activated"));
  auto maps = validate_model(model);
  if (!maps) return fail(model_failure(maps.error()));
  if (auto r = check_law_scope(model, law); !r) return fail(std::move(r).error());
  if (auto r = check_start_age(law, t0); !r) return fail(std::move(r).error());
  if (auto r = check_loading_age(model, law, t0, [&](std::size_t i) { return law_covers(law, model.bars[i]); });
      !r)
    return fail(std::move(r).error());
  // The id maps move into the system here, so everything below must look ids up through
  // sys.id_maps and no longer through maps.
  TAVO_TRY(StaticSystem sys, build_static_system(model, std::move(maps).value()));
  TAVO_TRY(std::vector<CaseResults> solved, solve_cases(sys, model, model.load_cases));
  // case_index is a position in the solved list, not a load case id, and an empty list rejects
  // every index.
  if (case_index >= solved.size())
    return fail(AnalysisError(ae::AssemblyFailure{"unsupported: phasing: load case " + std::to_string(case_index) +
                                                  " out of range"}));
  TAVO_TRY(std::vector<BarRigidity> rig, collect_bar_rigidities(model, sys.id_maps));
  CaseState acc = solved[case_index];
  acc.non_superposable = true;
  // Baselines for the differences in the loop. If the coefficient reads 0 at t0, then 0.8 and 1.1
  // at two dates, dphi is 0.8 and then 0.3, so the increments add up to the total without counting
  // any part twice.
  double phi_prev = hereditary::creep_coefficient(law, t0, t0);
  double shr_prev = hereditary::shrinkage(law, t0);
  const double r = hereditary::creep_strain_ratio(law).first;
  std::vector<CaseState> states;
  states.reserve(dates.size());
  // One slot per bar lets the parallel loop write without a lock. Merging the slots afterwards in
  // bar order keeps the order of the loads independent of how the threads were scheduled.
  std::vector<std::vector<Load>> slots(model.bars.size());
  // The factor stays 1.0 for a bar the law does not cover, and for every bar when the law's creep
  // does not depend on stress.
  std::vector<double> stress_factor(model.bars.size(), 1.0);
  for (double t : dates) {
    // The law's creep options at the forces each bar carries, loaded at t0.
    if (hereditary::stress_dependent_creep(law))
      for (std::size_t i = 0; i < model.bars.size(); ++i) {
        if (!law_covers(law, model.bars[i])) continue;
        // Recomputed at each date because the accumulated forces change. It runs before the
        // parallel loop, where a failure can still return from the whole function.
        TAVO_TRY(stress_factor[i], bar_creep_stress_factor(law, acc.bar_forces[i], rig[i], t0));
      }
    const double phi = hereditary::creep_coefficient(law, t, t0), dphi = phi - phi_prev;
    const double shr = hereditary::shrinkage(law, t), dshr = shr - shr_prev;
    within_address_space([&] {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, model.bars.size(), 64),
                        [&](const tbb::blocked_range<std::size_t>& range) {
                          for (std::size_t i = range.begin(); i != range.end(); ++i) {
                            slots[i].clear();
                            if (!law_covers(law, model.bars[i])) continue;
                            // acc is only read here and changes after the solve, so each bar's
                            // loads come from the same state, the one reached at the previous
                            // date.
                            slots[i] = creep_loads_within_option(
                                model, sys.id_maps, i, bar_station_forces(acc.bar_forces[i], rig[i], r, dphi * stress_factor[i], dshr));
                          }
                        });
    });
    LoadCase lc{kPhasingCaseId, std::string("creep+shrinkage increment"), {}};
    for (auto& s : slots)
      for (Load& l : s) lc.loads.push_back(std::move(l));
    // With no loads the solve is skipped, but the unchanged state is still stored below, which
    // keeps states[k] paired with dates[k].
    if (!lc.loads.empty()) {
      if (auto chk = check_case_loads(model, sys.id_maps, lc); !chk) return fail(model_failure(chk.error()));
      TAVO_TRY(std::vector<CaseResults> inc, solve_cases(sys, model, {lc}));
      accumulate_state(acc, inc.front());
    }
    states.push_back(acc);
    phi_prev = phi;
    shr_prev = shr;
  }
  return states;
}

// Generates the dates and hands them to solve_creep_phasing, which makes all the checks on model
// and law. d0 only matters for the aging scheme.
Result<std::vector<CaseState>, AnalysisError> solve_creep_phasing_auto(const Model& model,
                                                                       const TimeDependentConcrete& law, double t0,
                                                                       double t_end, DateScheme scheme, double d0,
                                                                       std::uint64_t case_index) {
  auto dates = scheme == DateScheme::Aging ? hereditary::aging_dates(t0, t_end, d0)
                                           : hereditary::construction_dates(t0, t_end);
  if (!dates) {
    if (std::holds_alternative<hereditary::SpanBackward>(dates.error()))
      return fail(AnalysisError(ae::DateGoesBackward{t_end, t0}));
    return fail(AnalysisError(
        ae::AssemblyFailure{"unsupported: auto date-refinement: " + hereditary::to_string(dates.error())}));
  }
  return solve_creep_phasing(model, law, t0, *dates, case_index);
}

// Each stage solves only its own increment on a model of the currently active bars and supports,
// and adds it to running totals laid out on the full model. Within a stage, activations come
// before deactivations, so an id in both lists ends the stage inactive.
Result<std::vector<CaseState>, AnalysisError> solve_staged_construction(const Model& model,
                                                                        const std::vector<StageRecord>& stages) {
  if (!model.cables.empty())
    return fail(cable_model_rejected("staged construction (solve_staged_construction)",
                                     "run the stages on a Timeline with solve_phasage_cables, activating the "
                                     "cables with Timeline.activate_cables"));
  auto vm = validate_model(model);
  if (!vm) return fail(model_failure(vm.error()));
  const IdMaps& maps = *vm;
  const std::size_t nn = model.nodes.size(), nb = model.bars.size();
  std::set<Id> active_bars, active_supports;
  // Six components per node: the node at position 2 owns entries 12 to 17.
  std::vector<double> u(6 * nn, 0.0), reac(6 * nn, 0.0);
  std::vector<BarState> bars(nb);
  for (std::size_t p = 0; p < nb; ++p) {
    const Bar& b = model.bars[p];
    bars[p].bar = b.id;
    bars[p].length = detail::member_length(model, maps, b);
    fill_bar_terms(model, maps, p, b.section, bars[p].length, bars[p]);
  }
  std::vector<CaseState> states;
  states.reserve(stages.size());
  for (const StageRecord& stage : stages) {
    // A bar cast at this stage joins stress-free, also when it is re-cast
    // after a removal: what it carried before left with it.
    for (Id b : stage.activate_bars)
      if (active_bars.insert(b).second)
        if (auto p = maps.bars.find(b)) clear_bar_state(bars[*p]);
    std::vector<Id> removed;
    // Only a bar that was really active counts as removed, so an inactive or repeated id gives
    // back no forces.
    for (Id b : stage.deactivate_bars)
      if (active_bars.erase(b)) removed.push_back(b);
    for (Id n : stage.activate_supports) active_supports.insert(n);
    std::vector<Load> springback;
    std::vector<std::size_t> released;
    for (Id n : stage.deactivate_supports) {
      if (!active_supports.erase(n)) continue;
      auto pos = maps.nodes.find(n);
      if (!pos) continue;
      const std::size_t i = 6 * *pos;
      released.push_back(i);
      bool any = false;
      for (int k = 0; k < 6; ++k)
        if (!(reac[i + k] == 0.0)) any = true;
      // Taking a support away means applying the opposite of the reaction it has built up: a
      // stored component of 120 becomes a load of -120. A support without reaction adds no load.
      if (any)
        springback.push_back(
            NodalForce{n, -reac[i], -reac[i + 1], -reac[i + 2], -reac[i + 3], -reac[i + 4], -reac[i + 5]});
    }
    // A removed bar gives its locked-in end forces back to the nodes that
    // stay in the structure, in the same increment as the stage's loads.
    std::set<Id> connected(active_supports);
    // Built after this stage's activations and removals, so it holds just the nodes that still
    // have an active bar or support.
    for (const Bar& b : model.bars)
      if (active_bars.count(b.id)) connected.insert({b.n1, b.n2});
    for (Id id : removed) {
      auto p = maps.bars.find(id);
      if (!p) continue;
      TAVO_TRY(std::vector<Load> back, detail::release_loads(model, maps, model.bars[*p], bars[*p], connected));
      springback.insert(springback.end(), back.begin(), back.end());
    }
    if (auto node = unreached_load_node(model, maps, active_bars, stage.loads))
      return fail(AnalysisError(ae::LoadOnUnreachedNode{*node}));
    Model w = build_active_model(model, active_bars, active_supports, {});
    LoadCase lc{kPhasingCaseId, std::nullopt, stage.loads};
    std::vector<Load>& all = lc.loads.edit();
    all.insert(all.end(), springback.begin(), springback.end());
    // The stage model gets its own id maps for the checks and the solve; maps still describes the
    // full model and is used to bring the bar results back.
    auto wm = build_id_maps(w);
    if (!wm) return fail(model_failure(wm.error()));
    if (auto chk = check_case_loads(w, *wm, lc); !chk) return fail(model_failure(chk.error()));
    std::vector<CaseResults> inc;
    // Without active bars there is no stiffness to solve, so the increment is formed directly.
    if (w.bars.empty()) {
      inc.push_back(held_increment(w, *wm, lc.loads));
    } else {
      if (auto h = check_held(w, *wm); !h) return fail(std::move(h).error());
      TAVO_TRY(StaticSystem sys, build_working_system(w, std::move(wm).value()));
      TAVO_TRY(inc, solve_cases(sys, w, {lc}));
    }
    {
      const CaseResults& r = inc.front();
      for (std::size_t i = 0; i < u.size() && i < r.u_full.size(); ++i) u[i] += r.u_full[i];
      for (std::size_t i = 0; i < reac.size() && i < r.reactions.size(); ++i) reac[i] += r.reactions[i];
      for (const BarForces& bf : r.bar_forces) {
        // Bars are matched by id because the stage model may hold fewer of them, while
        // displacements and reactions are added by position.
        auto p = maps.bars.find(bf.bar);
        if (!p) continue;
        add_bar_increment(bars[*p], bf);
      }
    }
    // Must follow the addition above. The stored reaction has already been given back as a load,
    // so leaving it would apply it again if the support were activated and removed later.
    for (std::size_t i : released)
      for (int k = 0; k < 6; ++k) reac[i + k] = 0.0;
    CaseState s;
    // Copies, since the totals carry on into the next stage.
    s.u_full = u;
    s.reactions = reac;
    s.bar_forces = bars;
    s.case_id = kPhasingCaseId;
    s.non_superposable = true;
    states.push_back(std::move(s));
  }
  return states;
}

}  // namespace tavo::phasing
