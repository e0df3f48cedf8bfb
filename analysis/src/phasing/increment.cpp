// The linear increment on the active working model, with a one-entry cache
// of the factorised system keyed by the exact active structure: consecutive
// increments on an unchanged structure (a load and its redistribution, creep
// steps, jacks) share one factorisation.
#include <algorithm>
#include <charconv>

#include "internal.hpp"
#include "tavo/analysis/phasing/increment.hpp"
#include "tavo/analysis/corot/gnl_increment.hpp"
#include "tavo/assembly/rigid_body.hpp"
#include "tavo/model/queries.hpp"
#include "tavo/model/text/render.hpp"

namespace tavo::phasing {

namespace ae = analysis_error;

namespace {

bool same_support(const Support& a, const Support& b) { return render(a) == render(b); }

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
  const std::set<Id> reached = bar_end_nodes(w.bars);
  // A support installed before the bars that reach it (a pier cap or an
  // abutment bearing before the deck) holds nothing yet: its node is held
  // whole below, so its free DOFs do not leave a node without stiffness.
  std::erase_if(w.supports, [&](const Support& s) { return !active_supports.count(s.node) || !reached.count(s.node); });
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
  // Nodes that no active bar reaches take no part in the increment.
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

std::set<Id> bar_end_nodes(const std::vector<Bar>& bars) {
  std::set<Id> nodes;
  for (const Bar& b : bars) nodes.insert({b.n1, b.n2});
  return nodes;
}

std::optional<Id> unreached_load_node(const Model& model, const IdMaps& maps, const std::set<Id>& active_bars,
                                      const std::vector<Load>& loads) {
  std::set<Id> reached;
  for (const Bar& b : model.bars)
    if (active_bars.count(b.id)) reached.insert({b.n1, b.n2});
  for (const Load& l : loads) {
    std::optional<Id> node;
    if (const auto* f = std::get_if<NodalForce>(&l)) node = f->node;
    if (const auto* d = std::get_if<SupportDisp>(&l)) node = d->node;
    // An unknown node is the load check's to name.
    if (node && maps.nodes.contains(*node) && !reached.count(*node)) return node;
  }
  return std::nullopt;
}

Status<AnalysisError> check_held(const Model& w, const IdMaps& maps) {
  auto held = check_rigid_body_restraint(w, maps);
  if (held) return Unit{};
  const auto& free = std::get<model_error::UnrestrainedRigidBody>(held.error());
  return fail(AnalysisError(ae::PhaseMechanism{free.node, static_cast<std::uint64_t>(free.dof)}));
}

namespace {

// A zero or negative pivot is a mechanism through the equation it
// eliminates: the error names that node and DOF rather than the pivot.
AnalysisError named_mechanism(const Model& w, const IdMaps& maps, AnalysisError e) {
  if (auto site = mechanism_site(w, maps, e))
    return ae::PhaseMechanism{site->first, static_cast<std::uint64_t>(site->second)};
  return e;
}

}  // namespace

Result<StaticSystem, AnalysisError> build_working_system(const Model& w, IdMaps maps) {
  auto sys = build_static_system(w, maps);
  if (!sys) return fail(named_mechanism(w, maps, std::move(sys).error()));
  return sys;
}

CaseResults held_increment(const Model& w, const IdMaps& maps, const std::vector<Load>& loads) {
  CaseResults r;
  r.u_full.assign(6 * w.nodes.size(), 0.0);
  r.reactions.assign(6 * w.nodes.size(), 0.0);
  for (const Load& l : loads) {
    if (const auto* f = std::get_if<NodalForce>(&l)) {
      const std::size_t i = 6 * *maps.nodes.find(f->node);
      const double v[6] = {f->fx, f->fy, f->fz, f->mx, f->my, f->mz};
      for (int q = 0; q < 6; ++q) r.reactions[i + q] -= v[q];
    } else if (const auto* d = std::get_if<SupportDisp>(&l)) {
      const std::size_t i = 6 * *maps.nodes.find(d->node);
      for (int q = 0; q < 6; ++q)
        if (d->disp[q]) r.u_full[i + q] += *d->disp[q];
    }
  }
  return r;
}

Support override_in_frame(Support override_support, const Support& replaced) {
  if (!has_support_frame(override_support) && has_support_frame(replaced))
    override_support.rot_alpha = replaced.rot_alpha;
  return override_support;
}

bool apply_support_overrides(std::vector<Support>& supports, const std::map<Id, Support>& overrides) {
  bool any = false;
  for (Support& s : supports) {
    auto it = overrides.find(s.node);
    if (it == overrides.end()) continue;
    s = override_in_frame(it->second, s);
    any = true;
  }
  return any;
}

namespace detail {

CaseState scatter_results(const PhasingState& st, const CaseResults& r) {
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

Model working_model(const PhasingState& st, bool* replaced) {
  const EvolvingState& ev = st.ev;
  Model w = build_active_model(*st.model, ev.active_bars, ev.active_supports, hinge_rows(st));
  // An override acts on the support it replaced; a node that no active bar
  // reaches stays held whole whatever its support.
  const std::set<Id> reached = bar_end_nodes(w.bars);
  std::map<Id, Support> overrides;
  for (const auto& [node, s] : ev.support_overrides)
    if (reached.count(node)) overrides.emplace(node, s);
  bool changed = apply_support_overrides(w.supports, overrides);
  for (Bar& b : w.bars)
    if (auto it = ev.section_overrides.find(b.id); it != ev.section_overrides.end()) {
      b.section = it->second;
      changed = true;
    }
  if (replaced) *replaced = changed;
  return w;
}

}  // namespace detail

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
    bool changed = false;
    Model w = detail::working_model(st, &changed);
    IdMaps maps;
    if (changed) {
      auto v = validate_model(w);
      if (!v) return fail(AnalysisError(ae::ModelFailure{v.error()}));
      maps = std::move(v).value();
    } else {
      auto v = build_id_maps(w);
      if (!v) return fail(AnalysisError(ae::ModelFailure{v.error()}));
      maps = std::move(v).value();
    }
    if (w.bars.empty()) {
      // Every node is held: what the increment carries (a bar's forces
      // given back to the support under it) goes straight into the supports.
      LoadCase lc{kPhasingCaseId, std::nullopt, std::move(loads)};
      if (auto chk = check_case_loads(w, maps, lc); !chk) return fail(AnalysisError(ae::ModelFailure{chk.error()}));
      return detail::scatter_results(st, held_increment(w, maps, lc.loads));
    }
    if (auto h = check_held(w, maps); !h) return fail(std::move(h).error());
    TAVO_TRY(StaticSystem sys, build_working_system(w, std::move(maps)));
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
  return detail::scatter_results(st, solved.front());
}

Result<CaseState, AnalysisError> gnl_stage_increment(PhasingState& st, AnalysisRegime regime,
                                                     std::vector<Load> loads) {
  const EvolvingState& ev = st.ev;
  for (const Load& l : loads)
    if (auto bar = load_bar(l); bar && !ev.active_bars.count(*bar))
      return fail(AnalysisError(ae::LoadOnInactiveBar{*bar}));
  if (loads.empty()) return scatter_zero_increment(st);
  Model w = detail::working_model(st, nullptr);
  auto maps = build_id_maps(w);
  if (!maps) return fail(AnalysisError(ae::ModelFailure{maps.error()}));
  if (!w.bars.empty())
    if (auto h = check_held(w, *maps); !h) return fail(std::move(h).error());
  const AnalysisRegime kernel_regime =
      regime == AnalysisRegime::Corotational ? AnalysisRegime::Corotational : AnalysisRegime::SecondOrder;
  // The accumulated record of every working bar: the axial force along it
  // and its end forces enter the second-order increment's geometric
  // stiffness (the co-rotational one reads the state's displacements).
  std::vector<BarForces> acc_bars;
  if (kernel_regime == AnalysisRegime::SecondOrder) {
    acc_bars.reserve(w.bars.size());
    for (const Bar& b : w.bars) acc_bars.push_back(ev.acc.bar_forces[*st.id_maps.bars.find(b.id)]);
  }
  auto solved = gnl_working_increment(w, kernel_regime, ev.acc.u_full, acc_bars, std::move(loads));
  if (!solved) return fail(named_mechanism(w, *maps, std::move(solved).error()));
  GnlIncrement r = std::move(solved).value();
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
    s.beam_column = std::move(b.beam_column);
  }
  return inc;
}

}  // namespace tavo::phasing
