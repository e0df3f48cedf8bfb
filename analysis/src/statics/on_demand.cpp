#include "statics/on_demand.hpp"

#include <algorithm>
#include <map>

namespace tavo {

namespace {

using SpanTerms = std::array<std::array<double, 3>, 3>;

void add_polynomial(SpanTerms& t, const Vec3& a, const Vec3& m, const Vec3& b, bool parabolic, bool linear) {
  const double av[3] = {a.x, a.y, a.z}, mv[3] = {m.x, m.y, m.z}, bv[3] = {b.x, b.y, b.z};
  for (int c = 0; c < 3; ++c) {
    t[c][0] += av[c];
    if (parabolic) {
      t[c][1] += 4 * mv[c] - 3 * av[c] - bv[c];
      t[c][2] += 2 * (av[c] + bv[c]) - 4 * mv[c];
    } else if (linear) {
      t[c][1] += bv[c] - av[c];
    }
  }
}

Vec3 to_vec3(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }

Vec3 local_of(const Vec3& v, const BarFrame& f) {
  return {f.x_axis.x * v.x + f.x_axis.y * v.y + f.x_axis.z * v.z,
          f.y_axis.x * v.x + f.y_axis.y * v.y + f.y_axis.z * v.z,
          f.z_axis.x * v.x + f.z_axis.y * v.y + f.z_axis.z * v.z};
}

struct SpanData {
  std::vector<SpanTerms> terms;                       // per bar index
  std::vector<std::vector<SpanPointForce>> points;    // per bar index
  std::vector<std::vector<SpanDislocation>> jumps;    // per bar index
  std::vector<std::vector<SpanStrain>> strains;       // per bar index
  bool any = false;
};

// The span loads of one case per bar, in local axes: polynomial intensities,
// concentrated forces, the jumps of the dislocations and the imposed strains
// that vary along the bar.
SpanData span_data_of_case(const StaticSystem& sys, const LoadCase& lc) {
  SpanData s;
  const std::size_t nb = sys.elements.size();
  auto bar_of = [&](Id id) { return element_of_bar(sys.elements, sys.id_maps, id); };
  auto ensure = [&] {
    if (!s.any) {
      s.terms.assign(nb, SpanTerms{});
      s.points.assign(nb, {});
      s.jumps.assign(nb, {});
      s.strains.assign(nb, {});
      s.any = true;
    }
  };
  for (const Load& load : lc.loads) {
    if (auto* u = std::get_if<BarUniform>(&load)) {
      const ElementMatrices* e = bar_of(u->bar);
      if (!e) continue;
      ensure();
      Vec3 a = resolve_load_direction(to_vec3(u->w), u->frame, e->frame);
      add_polynomial(s.terms[e->bar_index], a, a, a, false, false);
    } else if (auto* l = std::get_if<BarLinear>(&load)) {
      const ElementMatrices* e = bar_of(l->bar);
      if (!e) continue;
      ensure();
      Vec3 a = resolve_load_direction(to_vec3(l->w1), l->frame, e->frame);
      Vec3 b = resolve_load_direction(to_vec3(l->w2), l->frame, e->frame);
      add_polynomial(s.terms[e->bar_index], a, a, b, false, true);
    } else if (auto* p = std::get_if<BarParabolic>(&load)) {
      const ElementMatrices* e = bar_of(p->bar);
      if (!e) continue;
      ensure();
      Vec3 a = resolve_load_direction(to_vec3(p->w0), p->frame, e->frame);
      Vec3 m = resolve_load_direction(to_vec3(p->wm), p->frame, e->frame);
      Vec3 b = resolve_load_direction(to_vec3(p->w1), p->frame, e->frame);
      add_polynomial(s.terms[e->bar_index], a, m, b, true, false);
    } else if (auto* c = std::get_if<BarConcentrated>(&load)) {
      const ElementMatrices* e = bar_of(c->bar);
      if (!e) continue;
      ensure();
      Vec3 f = resolve_load_direction({c->fx, c->fy, c->fz}, c->frame, e->frame);
      s.points[e->bar_index].push_back({c->at, {f.x, f.y, f.z}});
    } else if (auto jump = span_dislocation_of(load)) {
      const auto* d = std::get_if<Dislocation>(&load);
      const ElementMatrices* e = bar_of(d ? d->bar : std::get<ShearDislocation>(load).bar);
      if (!e) continue;
      ensure();
      s.jumps[e->bar_index].push_back(*jump);
    } else if (auto strain = span_strain_of(load)) {
      const auto* l = std::get_if<ImposedStrainLinear>(&load);
      const ElementMatrices* e = bar_of(l ? l->bar : std::get<ImposedStrainParabolic>(load).bar);
      if (!e) continue;
      ensure();
      s.strains[e->bar_index].push_back(*strain);
    } else if (auto* w = std::get_if<SelfWeight>(&load)) {
      ensure();
      const Vec3 g{w->gx, w->gy, w->gz};
      for (const ElementMatrices& e : sys.elements) {
        if (e.rho == 0.0) continue;
        auto weight = [&](double xi) {
          const double a = section_props_at(e.section_kind, xi).sx;
          return local_of({e.rho * a * g.x, e.rho * a * g.y, e.rho * a * g.z}, e.frame);
        };
        SpanTerms& t = s.terms[e.bar_index];
        if (std::holds_alternative<SectionConstant>(e.section_kind)) {
          Vec3 q = weight(0.5);
          add_polynomial(t, q, q, q, false, false);
        } else if (std::holds_alternative<SectionVarLin>(e.section_kind)) {
          Vec3 q0 = weight(0.0), q1 = weight(1.0);
          add_polynomial(t, q0, q0, q1, false, true);
        } else {
          add_polynomial(t, weight(0.0), weight(0.5), weight(1.0), true, false);
        }
      }
    }
  }
  return s;
}


}  // namespace

namespace {

const BarCaseLoad kNoLoad{};

BarForces record_of(const ElementMatrices& e, Id id, const BarEndState& st, const BarCaseLoad& l, bool releases) {
  BarForces b = bar_forces_of(e, id, st, l.fixed_end);
  // At a hinge the bar end turns apart from its node: report its own
  // rotation, which the values along the bar interpolate.
  if (!e.condensed.empty() && releases) b.d_local = restore_released_dofs(e.condensed, st.d, l.released);
  b.span_load = l.span_load;
  b.point_forces = l.point_forces;
  b.dislocations = l.dislocations;
  b.strains = l.strains;
  return b;
}


const OnDemandState& state_of(const CaseResults& c) { return *c.on_demand; }

const BarCaseLoad* load_of(const OnDemandState& s, std::size_t j) {
  auto it = std::lower_bound(s.loads.begin(), s.loads.end(), j,
                             [](const BarCaseLoad& l, std::size_t b) { return l.bar < b; });
  return it != s.loads.end() && it->bar == j ? &*it : nullptr;
}

bool any_nonzero(const double* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (v[i] != 0.0) return true;
  return false;
}

}  // namespace

std::shared_ptr<StaticRecovery> take_static_recovery(StaticSystem& sys, const Model& m) {
  auto r = std::make_shared<StaticRecovery>();
  set_reaction_pattern(*r, sys);
  r->elements = std::move(sys.elements);
  r->bar_ids = element_bar_ids(r->elements, m);
  r->releases = any_release(r->elements);
  return r;
}

std::vector<Id> element_bar_ids(const std::vector<ElementMatrices>& elements, const Model& m) {
  std::vector<Id> ids;
  ids.reserve(elements.size());
  for (const ElementMatrices& e : elements) ids.push_back(m.bars[e.bar_index].id);
  return ids;
}

bool any_release(const std::vector<ElementMatrices>& elements) {
  return std::any_of(elements.begin(), elements.end(), [](const ElementMatrices& e) { return !e.condensed.empty(); });
}

void set_reaction_pattern(StaticRecovery& r, const StaticSystem& sys) {
  const std::size_t n_full = 6 * sys.dof_map.n_nodes;
  std::vector<char> held(n_full, 0);
  for (std::size_t g = 0; g < n_full && g < sys.dof_map.dofs.size(); ++g)
    if (!sys.dof_map.dofs[g]) held[g] = 1;
  for (const Triplet& t : sys.spring_triplets) {
    if (t.row < n_full) held[t.row] = 1;
    if (t.col < n_full) held[t.col] = 1;
  }
  auto hold_node = [&](std::size_t node) {
    for (std::size_t k = 0; k < 6 && 6 * node + k < n_full; ++k) held[6 * node + k] = 1;
  };
  for (std::size_t n = 0; n < sys.support_transforms.size() && n < sys.dof_map.n_nodes; ++n)
    if (sys.support_transforms[n]) hold_node(n);
  for (const ElementMatrices& e : sys.elements)
    if (!e.soil.empty()) {
      hold_node(e.node_or);
      hold_node(e.node_ex);
    }
  std::vector<char> node_held(sys.dof_map.n_nodes, 0);
  for (std::size_t g = 0; g < n_full; ++g)
    if (held[g]) {
      r.reaction_dofs.push_back(static_cast<std::uint32_t>(g));
      node_held[g / 6] = 1;
    }
  for (std::size_t i = 0; i < sys.elements.size(); ++i)
    if (node_held[sys.elements[i].node_or] || node_held[sys.elements[i].node_ex])
      r.reaction_bars.push_back(static_cast<std::uint32_t>(i));
}

std::vector<BarCaseLoad> bar_case_loads(const StaticSystem& sys, const LoadCase& lc, const LoadVector& lv) {
  // Forces on nodes and support settlements put nothing inside a bar.
  const bool inside = std::any_of(lc.loads.begin(), lc.loads.end(), [](const Load& l) {
    return !std::holds_alternative<NodalForce>(l) && !std::holds_alternative<SupportDisp>(l);
  });
  if (!inside) return {};
  const SpanData span = span_data_of_case(sys, lc);
  std::vector<BarCaseLoad> out;
  for (std::size_t i = 0; i < sys.elements.size(); ++i) {
    const std::size_t j = sys.elements[i].bar_index;
    BarCaseLoad l;
    l.bar = static_cast<std::uint32_t>(i);
    bool any = false;
    if (j < lv.fixed_end.size() && any_nonzero(lv.fixed_end[j].data(), 12)) {
      l.fixed_end = lv.fixed_end[j];
      any = true;
    }
    if (j < lv.released.size() && any_nonzero(lv.released[j].data(), 4)) {
      l.released = lv.released[j];
      any = true;
    }
    if (span.any) {
      l.span_load = span.terms[j];
      for (const auto& t : l.span_load) any = any || any_nonzero(t.data(), 3);
      l.point_forces = span.points[j];
      l.dislocations = span.jumps[j];
      l.strains = span.strains[j];
      any = any || !l.point_forces.empty() || !l.dislocations.empty() || !l.strains.empty();
    }
    if (any) out.push_back(std::move(l));
  }
  return out;
}

BarForces recover_bar(const ElementMatrices& e, Id id, const std::vector<double>& u_full, const BarCaseLoad* load,
                      bool releases) {
  const BarEndState st = bar_local_end_forces(e, bar_node_displacements(e, u_full));
  return record_of(e, id, st, load ? *load : kNoLoad, releases);
}

void recover_all_bars(const std::vector<ElementMatrices>& elements, const std::vector<Id>& bar_ids, bool releases,
                      const std::vector<BarCaseLoad>& loads,
                      const std::vector<std::pair<std::uint32_t, double>>& full, CaseResults& out) {
  std::vector<double> r(out.u_full.size(), 0.0);
  out.bar_forces.clear();
  out.bar_forces.reserve(elements.size());
  auto next = loads.begin();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const ElementMatrices& e = elements[i];
    const BarEndState st = bar_local_end_forces(e, bar_node_displacements(e, out.u_full));
    add_bar_node_forces(e, st.f_nodes, r);
    const bool loaded = next != loads.end() && next->bar == i;
    out.bar_forces.push_back(record_of(e, bar_ids[i], st, loaded ? *next : kNoLoad, releases));
    if (loaded) ++next;
  }
  for (const auto& [k, f] : full)
    if (k < r.size()) r[k] -= f;
  out.reactions = std::move(r);
}

std::vector<double> pattern_reactions(const StaticRecovery& s, const std::vector<double>& u_full,
                                      const std::vector<std::pair<std::uint32_t, double>>& full) {
  // The bars are summed in the order of the full recovery, so the pattern's
  // entries are those it gives, bit for bit.
  std::vector<double> r(u_full.size(), 0.0);
  for (std::uint32_t i : s.reaction_bars) {
    const ElementMatrices& e = s.elements[i];
    add_bar_node_forces(e, bar_local_end_forces(e, bar_node_displacements(e, u_full)).f_nodes, r);
  }
  for (const auto& [k, f] : full)
    if (k < r.size()) r[k] -= f;
  std::vector<double> out;
  out.reserve(s.reaction_dofs.size());
  for (std::uint32_t k : s.reaction_dofs) out.push_back(k < r.size() ? r[k] : 0.0);
  return out;
}

std::size_t bar_count(const CaseResults& c) {
  return c.on_demand ? state_of(c).structure->elements.size() : c.bar_forces.size();
}

Id bar_id(const CaseResults& c, std::size_t j) {
  return c.on_demand ? state_of(c).structure->bar_ids[j] : c.bar_forces[j].bar;
}

BarForces bar_record(const CaseResults& c, std::size_t j) {
  if (!c.on_demand) return c.bar_forces[j];
  const OnDemandState& s = state_of(c);
  return recover_bar(s.structure->elements[j], s.structure->bar_ids[j], c.u_full, load_of(s, j),
                     s.structure->releases);
}

std::size_t reaction_count(const CaseResults& c) { return c.on_demand ? c.u_full.size() : c.reactions.size(); }

double reaction_entry(const CaseResults& c, std::size_t k) {
  if (!c.on_demand) return c.reactions[k];
  const OnDemandState& s = state_of(c);
  const auto& dofs = s.structure->reaction_dofs;
  auto it = std::lower_bound(dofs.begin(), dofs.end(), k);
  return it != dofs.end() && *it == k ? s.reactions[static_cast<std::size_t>(it - dofs.begin())] : 0.0;
}

CaseResults with_records(const CaseResults& c) {
  if (!c.on_demand) return c;
  const OnDemandState& s = state_of(c);
  CaseResults out;
  out.u_full = c.u_full;
  out.case_id = c.case_id;
  out.non_superposable = c.non_superposable;
  out.envelope_bound = c.envelope_bound;
  out.bar_forces.reserve(s.structure->elements.size());
  for (std::size_t j = 0; j < s.structure->elements.size(); ++j) out.bar_forces.push_back(bar_record(c, j));
  out.reactions.assign(c.u_full.size(), 0.0);
  for (std::size_t i = 0; i < s.reactions.size(); ++i) out.reactions[s.structure->reaction_dofs[i]] = s.reactions[i];
  return out;
}

std::optional<CaseResults> combine_on_demand(const std::vector<std::pair<const CaseResults*, double>>& terms) {
  if (terms.empty()) return std::nullopt;
  for (const auto& [c, coef] : terms)
    if (!c->on_demand || state_of(*c).structure != state_of(*terms.front().first).structure) return std::nullopt;
  const OnDemandState& base = state_of(*terms.front().first);
  auto state = std::make_shared<OnDemandState>();
  state->structure = base.structure;
  CaseResults out;
  out.u_full.assign(terms.front().first->u_full.size(), 0.0);
  state->reactions.assign(base.reactions.size(), 0.0);
  for (const auto& [c, coef] : terms)
    for (std::size_t i = 0; i < out.u_full.size(); ++i) out.u_full[i] += coef * c->u_full[i];
  for (const auto& [c, coef] : terms) {
    const std::vector<double>& r = state_of(*c).reactions;
    for (std::size_t i = 0; i < state->reactions.size(); ++i) state->reactions[i] += coef * r[i];
  }
  // The loads inside the bars, scaled and gathered bar by bar in term order.
  std::map<std::uint32_t, BarCaseLoad> gathered;
  for (const auto& [c, coef] : terms)
    for (const BarCaseLoad& l : state_of(*c).loads) {
      BarCaseLoad& g = gathered[l.bar];
      g.bar = l.bar;
      for (std::size_t k = 0; k < 12; ++k) g.fixed_end[k] += coef * l.fixed_end[k];
      for (std::size_t k = 0; k < 4; ++k) g.released[k] += coef * l.released[k];
      add_scaled_span_loads(g, l, coef);
    }
  state->loads.reserve(gathered.size());
  for (auto& [bar, l] : gathered) state->loads.push_back(std::move(l));
  out.on_demand = std::move(state);
  out.case_id = -1;
  out.non_superposable = false;
  return out;
}

}  // namespace tavo
