// The linear increment on the active working model, with a one-entry cache
// of the factorised system keyed by the exact active structure: consecutive
// increments on an unchanged structure (a load and its redistribution, creep
// steps, jacks) share one factorisation.
#include <algorithm>

#include "internal.hpp"
#include "tavo/analysis/phasing_increment.hpp"
#include "tavo/analysis/gnl_increment.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/render.hpp"

namespace tavo::phasing {

namespace ae = analysis_error;

namespace {

bool same_support(const Support& a, const Support& b) { return render(a) == render(b); }

std::optional<Id> load_bar(const Load& l) {
  return std::visit(
      [](const auto& x) -> std::optional<Id> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, NodalForce> || std::is_same_v<T, SupportDisp> ||
                      std::is_same_v<T, SelfWeight>)
          return std::nullopt;
        else
          return x.bar;
      },
      l);
}

ActiveSetKey make_key(const PhasingState& st) {
  const EvolvingState& ev = st.ev;
  ActiveSetKey k;
  k.bars.assign(ev.active_bars.begin(), ev.active_bars.end());
  k.supports.assign(ev.active_supports.begin(), ev.active_supports.end());
  for (const auto& [node, s] : ev.support_overrides) k.support_overrides.push_back(s);
  for (const PhaseHinge& h : hinge_rows(st))
    if (!h.closed) k.open_hinges.push_back(h);
  k.section_overrides.assign(ev.section_overrides.begin(), ev.section_overrides.end());
  k.cables.assign(ev.active_cables.begin(), ev.active_cables.end());
  return k;
}

}  // namespace

bool operator==(const ActiveSetKey& a, const ActiveSetKey& b) {
  if (a.bars != b.bars || a.supports != b.supports || a.section_overrides != b.section_overrides) return false;
  if (a.support_overrides.size() != b.support_overrides.size()) return false;
  for (std::size_t i = 0; i < a.support_overrides.size(); ++i)
    if (!same_support(a.support_overrides[i], b.support_overrides[i])) return false;
  if (a.open_hinges.size() != b.open_hinges.size()) return false;
  for (std::size_t i = 0; i < a.open_hinges.size(); ++i) {
    const PhaseHinge &x = a.open_hinges[i], &y = b.open_hinges[i];
    if (x.bar != y.bar || x.end != y.end || x.ry != y.ry || x.rz != y.rz || x.closed != y.closed) return false;
  }
  if (a.cables.size() != b.cables.size()) return false;
  for (std::size_t i = 0; i < a.cables.size(); ++i)  // a NaN length never matches
    if (a.cables[i].first != b.cables[i].first || !(a.cables[i].second == b.cables[i].second)) return false;
  return true;
}

std::vector<PhaseHinge> hinge_rows(const PhasingState& st) {
  std::vector<PhaseHinge> rows;
  rows.reserve(st.ev.hinges.size());
  for (const auto& [key, f] : st.ev.hinges) rows.push_back({key.first, key.second, f.ry, f.rz, f.closed});
  return rows;
}

Model build_active_model(const Model& model, const std::set<Id>& active_bars, const std::set<Id>& active_supports,
                         const std::vector<PhaseHinge>& hinges) {
  Model w = clone_without_loads(model);
  std::erase_if(w.bars, [&](const Bar& b) { return !active_bars.count(b.id); });
  std::erase_if(w.supports, [&](const Support& s) { return !active_supports.count(s.node); });
  w.cables.clear();
  for (const PhaseHinge& h : hinges) {
    if (h.closed) continue;
    for (Bar& b : w.bars) {
      if (b.id != h.bar) continue;
      if (h.end == BarEnd::Origin) {
        b.releases.ry_or = b.releases.ry_or || h.ry;
        b.releases.rz_or = b.releases.rz_or || h.rz;
      } else {
        b.releases.ry_ex = b.releases.ry_ex || h.ry;
        b.releases.rz_ex = b.releases.rz_ex || h.rz;
      }
    }
  }
  std::set<Id> reached;
  for (const Bar& b : w.bars) reached.insert({b.n1, b.n2});
  for (const Support& s : w.supports) reached.insert(s.node);
  for (const Node& n : model.nodes) {
    if (reached.count(n.id)) continue;
    Support fix;
    fix.node = n.id;
    fix.blocked.fill(true);
    fix.kind = SupportRigid{};
    w.supports.push_back(fix);
  }
  return w;
}

bool apply_support_overrides(std::vector<Support>& supports, const std::map<Id, Support>& overrides) {
  bool any = false;
  for (Support& s : supports) {
    auto it = overrides.find(s.node);
    if (it == overrides.end()) continue;
    s = it->second;
    any = true;
  }
  return any;
}

Result<CaseState, AnalysisError> linear_increment(PhasingState& st, std::vector<Load> loads) {
  const EvolvingState& ev = st.ev;
  for (const Load& l : loads)
    if (auto bar = load_bar(l); bar && !ev.active_bars.count(*bar))
      return fail(AnalysisError(ae::LoadOnInactiveBar{*bar}));
  // With a cable in the structure the increment is the coupled one: the
  // catenaries respond nonlinearly to the movement of their anchors.
  if (!ev.active_cables.empty()) return detail::cable_load_increment(st, std::move(loads));
  if (loads.empty()) return scatter_zero_increment(st);

  ActiveSetKey key = make_key(st);
  ActiveSystemCache& cache = *st.cache;
  if (cache.key && *cache.key == key) {
    ++st.cache_hits;
  } else {
    Model w = build_active_model(*st.model, ev.active_bars, ev.active_supports, hinge_rows(st));
    bool changed = apply_support_overrides(w.supports, ev.support_overrides);
    for (Bar& b : w.bars)
      if (auto it = ev.section_overrides.find(b.id); it != ev.section_overrides.end()) {
        b.section = it->second;
        changed = true;
      }
    if (w.bars.empty()) return scatter_zero_increment(st);
    IdMaps maps;
    if (changed) {
      auto v = validate_model(w);
      if (!v) return fail(AnalysisError(ae::ModelFailure{v.error()}));
      maps = std::move(v).value();
    } else {
      auto v = build_id_maps(w);
      if (!v) return fail(AnalysisError(ae::ModelFailure{v.error()}));
      auto t = check_translation_restraint(w);
      if (!t) return fail(AnalysisError(ae::ModelFailure{t.error()}));
      maps = std::move(v).value();
    }
    TAVO_TRY(StaticSystem sys, build_static_system(w, std::move(maps)));
    cache.key = std::move(key);
    cache.working = std::move(w);
    cache.system = std::move(sys);
    ++st.system_builds;
  }

  LoadCase lc{kPhasingCaseId, std::nullopt, std::move(loads)};
  if (auto chk = check_case_loads(cache.working, cache.system->id_maps, lc); !chk)
    return fail(AnalysisError(ae::ModelFailure{chk.error()}));
  std::vector<LoadCase> cases;
  cases.push_back(std::move(lc));
  TAVO_TRY(std::vector<CaseResults> solved, solve_cases(*cache.system, cache.working, cases));
  ++st.increment_solves;
  CaseResults& r = solved.front();

  CaseState inc = scatter_zero_increment(st);
  for (std::size_t i = 0; i < inc.u_full.size() && i < r.u_full.size(); ++i) inc.u_full[i] += r.u_full[i];
  for (std::size_t i = 0; i < inc.reactions.size() && i < r.reactions.size(); ++i)
    inc.reactions[i] += r.reactions[i];
  for (const BarForces& bf : r.bar_forces) {
    auto p = st.id_maps.bars.find(bf.bar);
    if (!p) continue;
    add_bar_increment(inc.bar_forces[*p], bf);
  }
  return inc;
}

Result<CaseState, AnalysisError> gnl_stage_increment(PhasingState& st, AnalysisRegime regime,
                                                     std::vector<Load> loads) {
  const EvolvingState& ev = st.ev;
  for (const Load& l : loads)
    if (auto bar = load_bar(l); bar && !ev.active_bars.count(*bar))
      return fail(AnalysisError(ae::LoadOnInactiveBar{*bar}));
  if (loads.empty()) return scatter_zero_increment(st);
  Model w = build_active_model(*st.model, ev.active_bars, ev.active_supports, hinge_rows(st));
  apply_support_overrides(w.supports, ev.support_overrides);
  for (Bar& b : w.bars)
    if (auto it = ev.section_overrides.find(b.id); it != ev.section_overrides.end()) b.section = it->second;
  // Tension-positive axial force of every working bar in the accumulated state.
  std::vector<double> n_acc;
  n_acc.reserve(w.bars.size());
  for (const Bar& b : w.bars) n_acc.push_back(ev.acc.bar_forces[*st.id_maps.bars.find(b.id)].geometric_tension());
  const tavo::AnalysisRegime kernel_regime =
      regime == AnalysisRegime::Corotational ? tavo::AnalysisRegime::Corotational : tavo::AnalysisRegime::SecondOrder;
  TAVO_TRY(GnlIncrement r, gnl_working_increment(w, kernel_regime, ev.acc.u_full, n_acc, std::move(loads)));
  ++st.system_builds;
  CaseState inc = scatter_zero_increment(st);
  if (!r.solved) return inc;
  ++st.increment_solves;
  for (std::size_t i = 0; i < inc.u_full.size() && i < r.u_full.size(); ++i) inc.u_full[i] = r.u_full[i];
  for (std::size_t i = 0; i < inc.reactions.size() && i < r.reactions.size(); ++i) inc.reactions[i] = r.reactions[i];
  for (BarIncrement& b : r.bars) {
    auto p = st.id_maps.bars.find(b.bar);
    if (!p) continue;
    BarState& s = inc.bar_forces[*p];
    s.f_local = b.f_local;
    s.d_local = b.d_local;
    s.span_load = b.span_load;
    s.point_forces = std::move(b.point_forces);
    s.dislocations = std::move(b.dislocations);
    s.strains = std::move(b.strains);
  }
  return inc;
}

}  // namespace tavo::phasing
