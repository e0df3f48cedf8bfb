/*
 * Turns solved displacements into bar records and reactions, either for the whole structure at
 * once or for one bar on request. set_reaction_pattern reads the system's elements and so runs
 * before take_static_recovery, which moves them into the shared structure. case_bar_loads then
 * keeps only where a case's loads act, and bar_case_load reduces them for a bar when its record is
 * wanted. The accessors from bar_count down test on_demand, so a caller reads stored and on-demand
 * results alike. Combinations hold their terms' states and gather the loads inside a bar
 * recursively.
 */
#include "statics/on_demand.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tavo {

namespace {

// Stands for the loads of an unloaded bar. Its bar position is never read, since record_of takes
// the id from its caller.
const BarCaseLoad kNoLoad{};

// Builds the record for both recover_bar and recover_all_bars, so a bar comes out the same by
// either path.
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


// Needs a non-null on_demand: callers test it first.
const OnDemandState& state_of(const CaseResults& c) { return *c.on_demand; }

// The loads inside bar j of a state: read from its case, or its terms'
// gathered in term order, each scaled by its factor.
std::optional<BarCaseLoad> load_of(const OnDemandState& s, std::uint32_t j) {
  if (const auto* own = std::get_if<std::shared_ptr<const CaseBarLoads>>(&s.loads))
    return *own ? bar_case_load(**own, s.structure->elements, j) : std::nullopt;
  // Stays empty until some term loads the bar, so a bar that no term loads is recovered as
  // unloaded.
  std::optional<BarCaseLoad> g;
  // A term may itself be a combination, and the factors then multiply through the recursion: a
  // case taken 2 times inside a term taken 1.5 times enters 3 times.
  for (const auto& [term, coef] : std::get<OnDemandTerms>(s.loads)) {
    const std::optional<BarCaseLoad> l = load_of(*term, j);
    if (!l) continue;
    if (!g) {
      g.emplace();
      g->bar = j;
    }
    for (std::size_t k = 0; k < 12; ++k) g->fixed_end[k] += coef * l->fixed_end[k];
    for (std::size_t k = 0; k < 4; ++k) g->released[k] += coef * l->released[k];
    // Covers span_load, the point forces, the dislocations and the strains. The other fields are
    // scaled by hand around this call, so a field added to BarCaseLoad must be added here too or
    // combinations lose it.
    add_scaled_span_loads(*g, *l, coef);
    for (std::size_t d = 0; d < 3; ++d)
      for (std::size_t k = 0; k < 3; ++k) g->polynomial_load[d][k] += coef * l->polynomial_load[d][k];
    g->per_area.x += coef * l->per_area.x;
    g->per_area.y += coef * l->per_area.y;
    g->per_area.z += coef * l->per_area.z;
    for (std::size_t c = 0; c < 4; ++c) g->uniform_strain[c] += coef * l->uniform_strain[c];
  }
  return g;
}

}  // namespace

std::shared_ptr<StaticRecovery> take_static_recovery(StaticSystem& sys, const Model& m, StaticRecovery pattern) {
  auto r = std::make_shared<StaticRecovery>(std::move(pattern));
  // The ids and the release flag below are read from r->elements, because sys.elements no longer
  // holds the elements after this move.
  r->elements = std::move(sys.elements);
  r->bar_ids = element_bar_ids(r->elements, m);
  r->releases = any_release(r->elements);
  return r;
}

// bar_index is a position in m.bars, so m must still have its bars in the order the elements were
// built from.
std::vector<Id> element_bar_ids(const std::vector<ElementMatrices>& elements, const Model& m) {
  std::vector<Id> ids;
  ids.reserve(elements.size());
  for (const ElementMatrices& e : elements) ids.push_back(m.bars[e.bar_index].id);
  return ids;
}

bool any_release(const std::vector<ElementMatrices>& elements) {
  return std::any_of(elements.begin(), elements.end(), [](const ElementMatrices& e) { return !e.condensed.empty(); });
}

// Marks the held DOFs in a full-layout mask, then lists them and the bars touching their nodes.
// Both lists are appended to, so r must arrive with them empty, and sys must still own its
// elements.
void set_reaction_pattern(StaticRecovery& r, const StaticSystem& sys) {
  const std::size_t n_full = 6 * sys.dof_map.n_nodes;
  std::vector<char> held(n_full, 0);
  for (std::size_t g = 0; g < n_full && g < sys.dof_map.dofs.size(); ++g)
    if (!sys.dof_map.dofs[g]) held[g] = 1;
  // A joint rotation nothing holds is left out of the equations but has no
  // support to react.
  for (const UnheldRotation& u : sys.dof_map.unheld) held[u.dof] = 0;
  // Comes after the unheld rotations are cleared, so such a rotation counts again if a spring or a
  // support frame acts on it.
  for (const Triplet& t : sys.spring_triplets) {
    if (t.row < n_full) held[t.row] = 1;
    if (t.col < n_full) held[t.col] = 1;
  }
  // Marks all six DOFs of a node: node 2 gives 12 to 17.
  auto hold_node = [&](std::size_t node) {
    for (std::size_t k = 0; k < 6 && 6 * node + k < n_full; ++k) held[6 * node + k] = 1;
  };
  for (std::size_t n = 0; n < sys.support_transforms.size() && n < sys.dof_map.n_nodes; ++n)
    if (sys.support_transforms[n]) hold_node(n);
  std::vector<char> node_held(sys.dof_map.n_nodes, 0);
  // Going up through the DOFs leaves reaction_dofs ascending, which the binary search in
  // reaction_entry relies on. DOF 20 belongs to node 20 / 6 = 3.
  for (std::size_t g = 0; g < n_full; ++g)
    if (held[g]) {
      r.reaction_dofs.push_back(static_cast<std::uint32_t>(g));
      node_held[g / 6] = 1;
    }
  for (std::size_t i = 0; i < sys.elements.size(); ++i)
    if (node_held[sys.elements[i].node_or] || node_held[sys.elements[i].node_ex])
      r.reaction_bars.push_back(static_cast<std::uint32_t>(i));
}

std::shared_ptr<const CaseBarLoads> case_bar_loads(const IdMaps& maps, const std::vector<ElementMatrices>& elements,
                                                   const LoadCase& lc) {
  auto out = std::make_shared<CaseBarLoads>();
  // Positions in the case are stored in 32 bits; a longer list would wrap in the cast below and
  // point at the wrong loads.
  if (lc.loads.size() > std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("case_bar_loads: too many loads in one case");
  for (std::size_t k = 0; k < lc.loads.size(); ++k) {
    const LoadReach reach = load_reach(lc.loads[k]);
    if (std::holds_alternative<OnNode>(reach)) continue;  // nothing inside a bar
    const auto at = static_cast<std::uint32_t>(k);
    if (const auto* one = std::get_if<OnBar>(&reach)) {
      const ElementMatrices* e = element_of_bar(elements, maps, one->bar);
      if (!e) continue;
      // e points into `elements`, so the difference is the bar's position there.
      out->named.emplace_back(static_cast<std::uint32_t>(e - elements.data()), at);
    } else {
      out->every_bar.push_back(at);
    }
  }
  if (out->named.empty() && out->every_bar.empty()) return nullptr;
  out->loads = lc.loads.share();
  // Sorts by bar, then by position in the case: (3,0), (1,2), (1,1) becomes (1,1), (1,2), (3,0).
  // bar_case_load needs both orders, one to find a bar's loads and the other to merge them.
  // every_bar is already ascending from the loop.
  std::sort(out->named.begin(), out->named.end());
  out->named.shrink_to_fit();
  out->every_bar.shrink_to_fit();
  return out;
}

// `elements` must be in the same order as when c was built, since c names bars by position.
std::optional<BarCaseLoad> bar_case_load(const CaseBarLoads& c, const std::vector<ElementMatrices>& elements,
                                         std::uint32_t i) {
  const ElementMatrices& e = elements[i];
  // No pair for bar i sorts before {i, 0}, so this lands on the bar's first named load, or past
  // where it would be.
  auto named = std::lower_bound(c.named.begin(), c.named.end(), std::pair<std::uint32_t, std::uint32_t>{i, 0});
  auto every = c.every_bar.begin();
  std::optional<BarCaseLoad> out;
  // The loads on this bar in case order, the named ones and those on every
  // bar merged: the sums then round as the load vector's do.
  while (true) {
    const bool has_named = named != c.named.end() && named->first == i;
    const bool has_every = every != c.every_bar.end();
    if (!has_named && !has_every) break;
    std::uint32_t k;
    // Takes the smaller position of the two lists: named 1, 4 and every-bar 0, 2 are read as 0, 1,
    // 2, 4. A tie cannot arise, as each load is put in one list only.
    if (has_named && (!has_every || named->second < *every)) k = (named++)->second;
    else k = *every++;
    const BarLoadEffect fx = bar_load_effect((*c.loads)[k], e);
    // A load without any of these effects creates no record, so the bar can still come out as
    // unloaded.
    if (!fx.nodal && !fx.distributed && !fx.point && !fx.dislocation && !fx.strain) continue;
    if (!out) {
      out.emplace();
      out->bar = i;
    }
    if (fx.nodal) add_fixed_end(e, *fx.nodal, out->fixed_end, out->released, fx.on_ends);
    if (fx.distributed) add_span_distributed(out->span_load, *fx.distributed);
    // Leaves out a load that has per_area, which is summed separately below; adding it here as
    // well would count it twice for a bar solved under an axial force.
    if (fx.distributed && !fx.per_area) add_span_distributed(out->polynomial_load, *fx.distributed);
    if (fx.per_area) {
      out->per_area.x += fx.per_area->x;
      out->per_area.y += fx.per_area->y;
      out->per_area.z += fx.per_area->z;
    }
    if (fx.point) out->point_forces.push_back(*fx.point);
    if (fx.dislocation) out->dislocations.push_back(*fx.dislocation);
    if (fx.strain) out->strains.push_back(*fx.strain);
    if (fx.uniform_strain)
      for (std::size_t c = 0; c < 4; ++c) out->uniform_strain[c] += (*fx.uniform_strain)[c];
  }
  return out;
}

// Gives at most one entry per bar in ascending order, the form recover_all_bars expects of its
// loads.
std::vector<BarCaseLoad> bar_case_loads(const StaticSystem& sys, const LoadCase& lc) {
  std::vector<BarCaseLoad> out;
  const auto c = case_bar_loads(sys.id_maps, sys.elements, lc);
  if (!c) return out;
  for (std::size_t i = 0; i < sys.elements.size(); ++i)
    if (auto l = bar_case_load(*c, sys.elements, static_cast<std::uint32_t>(i))) out.push_back(std::move(*l));
  return out;
}

BarForces recover_bar(const ElementMatrices& e, Id id, const std::vector<double>& u_full, const BarCaseLoad* load,
                      bool releases) {
  const BarEndState st = bar_local_end_forces(e, bar_node_displacements(e, u_full));
  return record_of(e, id, st, load ? *load : kNoLoad, releases);
}

// Reads out.u_full, which must be filled beforehand, and replaces the records and reactions in
// out.
void recover_all_bars(const std::vector<ElementMatrices>& elements, const std::vector<Id>& bar_ids, bool releases,
                      const std::vector<BarCaseLoad>& loads,
                      const std::vector<std::pair<std::uint32_t, double>>& full, CaseResults& out) {
  std::vector<double> r(out.u_full.size(), 0.0);
  out.bar_forces.clear();
  out.bar_forces.reserve(elements.size());
  // Walks the loads once alongside the bars: with loads on bars 2 and 5 it waits at 2 through bars
  // 0 and 1. An entry out of order would stop it, leaving the later bars without their loads.
  auto next = loads.begin();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const ElementMatrices& e = elements[i];
    const BarEndState st = bar_local_end_forces(e, bar_node_displacements(e, out.u_full));
    add_bar_node_forces(e, st.f_nodes, r);
    const bool loaded = next != loads.end() && next->bar == i;
    out.bar_forces.push_back(record_of(e, bar_ids[i], st, loaded ? *next : kNoLoad, releases));
    if (loaded) ++next;
  }
  // r holds the bars' end forces up to here. Where they sum to 3 and the load entry is 10, the
  // reaction is 3 - 10 = -7.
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
  // Only the pattern's entries of r are complete: other DOFs may lack the share of bars that were
  // not summed.
  for (std::uint32_t k : s.reaction_dofs) out.push_back(k < r.size() ? r[k] : 0.0);
  return out;
}

std::size_t bar_count(const CaseResults& c) {
  return c.on_demand ? state_of(c).structure->elements.size() : c.bar_forces.size();
}

Id bar_id(const CaseResults& c, std::size_t j) {
  return c.on_demand ? state_of(c).structure->bar_ids[j] : c.bar_forces[j].bar;
}

// Recomputes an on-demand record at every call, so a caller that reads it repeatedly should keep
// the result. j is not range-checked.
BarForces bar_record(const CaseResults& c, std::size_t j) {
  if (!c.on_demand) return c.bar_forces[j];
  const OnDemandState& s = state_of(c);
  const std::optional<BarCaseLoad> load = load_of(s, static_cast<std::uint32_t>(j));
  return recover_bar(s.structure->elements[j], s.structure->bar_ids[j], c.u_full, load ? &*load : nullptr,
                     s.structure->releases);
}

// Counts the full layout in both forms, not the shorter list of reactions an on-demand state
// stores.
std::size_t reaction_count(const CaseResults& c) { return c.on_demand ? c.u_full.size() : c.reactions.size(); }

double reaction_entry(const CaseResults& c, std::size_t k) {
  if (!c.on_demand) return c.reactions[k];
  const OnDemandState& s = state_of(c);
  const auto& dofs = s.structure->reaction_dofs;
  // With dofs 0, 1, 7, asking for 7 reads the third stored reaction, while asking for 3 also lands
  // on 7, does not match and gives zero.
  auto it = std::lower_bound(dofs.begin(), dofs.end(), k);
  return it != dofs.end() && *it == k ? s.reactions[static_cast<std::size_t>(it - dofs.begin())] : 0.0;
}

// Writes out every record and spreads the reactions over the full layout. The result has no
// on_demand state, so the accessors read its stored vectors. Fields are copied one by one, so a
// new field of CaseResults needs a line here.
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
  // Structures are compared by pointer: terms must come from the same shared recovery, which gives
  // their reactions the same DOFs and lets them be added index by index. The first term's
  // on_demand is tested before its state is read.
  for (const auto& [c, coef] : terms)
    if (!c->on_demand || state_of(*c).structure != state_of(*terms.front().first).structure) return std::nullopt;
  const OnDemandState& base = state_of(*terms.front().first);
  auto state = std::make_shared<OnDemandState>();
  state->structure = base.structure;
  CaseResults out;
  out.u_full.assign(terms.front().first->u_full.size(), 0.0);
  state->reactions.assign(base.reactions.size(), 0.0);
  // Factors 1.35 and 1.5 on displacements 2 and 4 give 2.7 + 6 = 8.7.
  for (const auto& [c, coef] : terms)
    for (std::size_t i = 0; i < out.u_full.size(); ++i) out.u_full[i] += coef * c->u_full[i];
  for (const auto& [c, coef] : terms) {
    const std::vector<double>& r = state_of(*c).reactions;
    for (std::size_t i = 0; i < state->reactions.size(); ++i) state->reactions[i] += coef * r[i];
  }
  // The loads inside the bars are gathered from the terms when a bar is
  // asked for, scaled, in term order.
  OnDemandTerms gathered;
  gathered.reserve(terms.size());
  // Shares ownership of each term's state, so the combination stays usable after the CaseResults
  // that `terms` points to are gone.
  for (const auto& [c, coef] : terms) gathered.emplace_back(c->on_demand, coef);
  state->loads = std::move(gathered);
  out.on_demand = std::move(state);
  out.case_id = -1;
  out.non_superposable = false;
  return out;
}

}  // namespace tavo
