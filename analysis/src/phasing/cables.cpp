// Catenary cables in a phasing run: the active cable table, the coupled
// cable-and-frame increment that replaces the linear one while any cable is
// active, the three cable events (activation, tension orders, thermal length
// change), the cable-aware driver and the final state of every active cable.
//
// Every order of one event is resolved against the same pre-event state and
// the event then solves exactly one increment, so its result does not depend
// on the order in which its cables are listed.
#include <algorithm>
#include <cmath>
#include <set>

#include "internal.hpp"
#include "tavo/analysis/cables/cable_increment.hpp"
#include "tavo/elements/cable_3d.hpp"
#include "tavo/elements/cable_tools.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::phasing {

namespace ae = analysis_error;
using namespace detail;

// Both validate_cable_list and run_phasage_cables report this text, so a model without cables is
// refused with the same message whether the check happens in an event or at the start of the
// driver.
const char* const kNoCableElements =
    "the model has no cable elements: add them with add_cable_element and run the timeline with "
    "solve_phasage_cables";

namespace {

// The options of every catenary evaluation of a phasing run.
constexpr CatenaryOptions kCatenary{100, 1e-12, 200, 1e-13};

AnalysisError cable_event(std::string text) { return ae::CableEventRejected{std::move(text)}; }
std::string cable_text(Id id) { return "cable element " + std::to_string(id); }

// Used twice: apply_activate_cables checks the cables that join, and coupled_increment checks
// every row it is about to solve, including cables activated earlier.
AnalysisError anchor_not_placed(Id cable, Id node) {
  return cable_event(cable_text(cable) + ": anchor node " + std::to_string(node) +
                     " is not part of the active structure (no active bar reaches it and it carries no active "
                     "support), so nothing would carry the cable's pull \xE2\x80\x94 activate the bar or support "
                     "that carries the anchor first");
}

AnalysisError bad_length(Id cable, double l0) {
  return cable_event(cable_text(cable) + ": the ordered/resulting unstrained length " + fmt::shortest(l0) +
                     " must be finite and > 0");
}

AnalysisError not_active(Id cable) {
  return cable_event(cable_text(cable) +
                     " is not active at this point of the timeline \xE2\x80\x94 activate it with activate_cables "
                     "first (tensioning does not activate a cable)");
}

// End nodes of the active bars and the active support nodes: the structure
// a cable may hang from.
std::set<Id> placed_nodes(const PhasingState& st) {
  // A set, because neighbouring bars share end nodes and a supported node is often a bar end as
  // well. Only membership matters to the callers.
  std::set<Id> p;
  for (const Bar& b : st.model->bars)
    if (st.ev.active_bars.count(b.id)) p.insert({b.n1, b.n2});
  for (Id n : st.ev.active_supports) p.insert(n);
  return p;
}

// The lookup result is dereferenced untested, so the id must exist in the model. Event ids meet
// this once validate_cable_list has passed, and ids in active_cables were entered through such an
// event.
const CableElement& cable_of(const PhasingState& st, Id id) {
  return st.model->cables[*st.id_maps.cables.find(id)];
}

std::size_t node_pos(const PhasingState& st, Id node) { return *st.id_maps.nodes.find(node); }

// A node's position plus its three accumulated translations.
Vec3 anchor_position(const PhasingState& st, Id node) {
  // Displacements are stored six per node and indexed by the node's position in the model, not by
  // its id. A node at position 2 has its translations in entries 12, 13 and 14.
  const std::size_t p = node_pos(st, node);
  const Vec3& x = st.model->nodes[p].pos;
  const auto& u = st.ev.acc.u_full;
  return {x.x + u[6 * p], x.y + u[6 * p + 1], x.z + u[6 * p + 2]};
}

// Step 1 of every cable event.
Status<AnalysisError> validate_cable_list(const PhasingState& st, const std::vector<Id>& ids) {
  // These checks come before anything else in an event because cable_of dereferences its lookup
  // blindly, and because a repeated cable would leave two competing lengths for one row.
  if (st.model->cables.empty()) return fail(cable_event(kNoCableElements));
  if (ids.empty()) return fail(cable_event("the event names no cable (empty list) \xE2\x80\x94 a cable event must "
                                           "order something"));
  std::set<Id> seen;
  for (Id id : ids) {
    if (!st.id_maps.cables.find(id)) return fail(cable_event(cable_text(id) + " does not exist in the model"));
    if (!seen.insert(id).second)
      return fail(cable_event(cable_text(id) +
                              " appears twice in one event \xE2\x80\x94 two simultaneous orders for one cable are "
                              "ambiguous; split into ordered events"));
  }
  return Unit{};
}

// One row per model cable, in model order, for every cable that is active
// or joins now.
std::vector<CableIncrementItem> cable_rows(const PhasingState& st, const std::vector<Id>& joining,
                                           const std::map<Id, double>& new_l0) {
  // Walking the model's cables instead of the event's list gives the solver the same row order
  // however the event lists its cables.
  std::vector<CableIncrementItem> rows;
  for (const CableElement& c : st.model->cables) {
    CableIncrementItem it;
    it.cable = c.id;
    it.n1 = node_pos(st, c.n1);
    it.n2 = node_pos(st, c.n2);
    it.ea = c.ea;
    it.w = c.w;
    // A cable that is already active keeps its present length as prior_l0. Its l0 is the newly
    // ordered length if there is one, otherwise the same value again, which marks the row as
    // unchanged.
    if (auto a = st.ev.active_cables.find(c.id); a != st.ev.active_cables.end()) {
      it.prior_l0 = a->second;
      auto n = new_l0.find(c.id);
      it.l0 = n != new_l0.end() ? n->second : a->second;
    } else if (std::find(joining.begin(), joining.end(), c.id) != joining.end()) {
      // A joining cable starts from the model's length and leaves prior_l0 unset.
      // coupled_increment reads the missing value as a change, so an activation is never short-cut
      // to a zero increment.
      it.l0 = c.l0;
    } else {
      continue;
    }
    rows.push_back(it);
  }
  return rows;
}

// Solves one cable increment and commits it: acc, the ledger, the stamp (also
// for a zero increment), the new lengths, the redistribution onto the live
// tendons.
Status<AnalysisError> apply_cable_increment(PhasingState& st, const std::vector<CableIncrementItem>& rows,
                                            const std::vector<std::pair<Id, double>>& lengths, CaseState& ledger,
                                            std::string_view stamp) {
  // The solve comes first: rows were built from the old lengths, and a failure here returns before
  // the ledger or active_cables is touched. The new lengths are stored only once the increment is
  // booked.
  TAVO_TRY(CaseState inc, coupled_increment(st, {}, rows));
  book(st, ledger, inc, stamp);
  for (const auto& [id, l0] : lengths) st.ev.active_cables[id] = l0;
  return redistribution_increment(st, st.ev.live_tendons.size(), inc);
}

// The unstrained length at which a cable between its accumulated anchors
// meets a tension target.
Result<double, AnalysisError> length_for_target(const PhasingState& st, const CableElement& c,
                                                const TensionOrder& o, bool& reads_prestress) {
  const Vec3 p1 = anchor_position(st, c.n1), p2 = anchor_position(st, c.n2);
  const double dx = p2.x - p1.x, dy = p2.y - p1.y, dz = p2.z - p1.z;
  // lx is the horizontal span and chord the straight distance between the anchors. Offsets of 3, 4
  // and 12 give lx = 5 and chord = 13.
  const double lx = std::sqrt(dx * dx + dy * dy);
  const double chord = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Any non-zero translation of either anchor in ledger_po or ledger_dp means the resolved length
  // depends on prestress. The flag is only ever raised, so one such order marks the whole event.
  for (Id node : {c.n1, c.n2}) {
    const std::size_t p = node_pos(st, node);
    for (int k = 0; k < 3; ++k)
      if (st.ev.ledger_po.u_full[6 * p + k] != 0.0 || st.ev.ledger_dp.u_full[6 * p + k] != 0.0) reads_prestress = true;
  }
  // Throws if the cable is not active; apply_tension_cables has checked this for every order
  // before calling.
  const double current = st.ev.active_cables.at(c.id);
  const double scale = current > chord ? current : chord;
  auto kernel = [&](CatenaryError e) { return AnalysisError(ae::CoupledCableFailure{c.id, to_string(e)}); };
  // The tolerance is relative to the larger of current length and chord, so it does not depend on
  // the model's units. Rejecting a vertical chord here also protects the division by lx further
  // down.
  if (lx <= 1e-12 * scale) return fail(kernel(catenary_error::VerticalChord{lx, scale}));
  const bool is_h = std::holds_alternative<TensionH>(o.kind);
  // With self-weight the tension varies along the cable, so the length is found iteratively. Only
  // end 0 selects T1; any other end value selects T2.
  if (c.w != 0.0) {
    TensionTarget target;
    target.value = o.value;
    target.kind = is_h ? TensionKind::H
                       : (std::get<TensionT>(o.kind).end == 0 ? TensionKind::T1 : TensionKind::T2);
    auto r = brent_tension_control(lx, dz, target, c.ea, c.w, kCatenary);
    if (!r) return fail(kernel(r.error()));
    return r->first;
  }
  // A weightless cable is straight: its tension follows from the stretch.
  const double t = is_h ? o.value * chord / lx : o.value;
  if (!std::isfinite(t)) return fail(kernel(catenary_error::NonFinite{"target tension"}));
  if (!(t > 0)) return fail(kernel(catenary_error::NonPositiveTarget{t}));
  // Solves chord = l0 * (1 + t / ea) for l0. With chord = 10, ea = 1000 and t = 250 the result is
  // 8, and 8 stretched by 25 % is 10 again.
  return chord * c.ea / (t + c.ea);
}

}  // namespace

namespace detail {

Result<CaseState, AnalysisError> coupled_increment(PhasingState& st, std::vector<Load> loads,
                                                   const std::vector<CableIncrementItem>& rows) {
  // The anchor check precedes the zero short-cut, so a cable without a placed anchor is refused
  // even when nothing changes.
  const std::set<Id> placed = placed_nodes(st);
  const Model& m = *st.model;
  for (const CableIncrementItem& r : rows)
    for (std::size_t n : {r.n1, r.n2})
      if (!placed.count(m.nodes[n].id)) return fail(anchor_not_placed(r.cable, m.nodes[n].id));
  // Nothing is solved only if there are no loads and every row has a prior length exactly equal to
  // its new one. A thermal event with dt = 0 has factor 1 and ends here. The comparison is exact,
  // so even a tiny length change is solved.
  bool unchanged = loads.empty();
  for (const CableIncrementItem& r : rows)
    if (!r.prior_l0 || !(*r.prior_l0 == r.l0)) unchanged = false;
  if (unchanged) return scatter_zero_increment(st);

  const EvolvingState& ev = st.ev;
  Model w = working_model(st, nullptr);
  // The accumulated displacements go in with the rows because a cable's response depends on where
  // its anchors are now. The result is only returned; booking it is the caller's task.
  TAVO_TRY(CaseResults r, cable_increment(w, std::move(loads), ev.acc.u_full, rows, kCatenary));
  // Counted after a successful solve, so neither a failed nor a zero increment raises these
  // counters.
  ++st.system_builds;
  ++st.increment_solves;
  return scatter_results(st, r);
}

// Each active cable enters with its length unchanged, so it takes part in carrying the loads
// without being re-tensioned. Empty loads give a zero increment.
Result<CaseState, AnalysisError> cable_load_increment(PhasingState& st, std::vector<Load> loads) {
  return coupled_increment(st, std::move(loads), cable_rows(st, {}, {}));
}

Status<AnalysisError> apply_activate_cables(PhasingState& st, const event::ActivateCables& e) {
  if (auto r = validate_cable_list(st, e.cables); !r) return r;
  for (Id id : e.cables)
    if (st.ev.active_cables.count(id))
      return fail(cable_event(cable_text(id) +
                              " is already active \xE2\x80\x94 re-activation has no re-cast semantics (use "
                              "tension_cables to change its tension/length)"));
  // Every cable is checked before the increment starts, so a rejected event has activated none of
  // its cables.
  const std::set<Id> placed = placed_nodes(st);
  std::vector<std::pair<Id, double>> lengths;
  for (Id id : e.cables) {
    const CableElement& c = cable_of(st, id);
    for (Id node : {c.n1, c.n2})
      if (!placed.count(node)) return fail(anchor_not_placed(id, node));
    lengths.emplace_back(id, c.l0);
  }
  return apply_cable_increment(st, cable_rows(st, e.cables, {}), lengths, st.ev.ledger_g, "cable-activate");
}

Status<AnalysisError> apply_tension_cables(PhasingState& st, const event::TensionCables& e) {
  std::vector<Id> ids;
  ids.reserve(e.orders.size());
  for (const TensionOrder& o : e.orders) ids.push_back(o.cable);
  if (auto r = validate_cable_list(st, ids); !r) return r;
  for (Id id : ids)
    if (!st.ev.active_cables.count(id)) return fail(not_active(id));
  bool reads_prestress = false;
  std::map<Id, double> new_l0;
  std::vector<std::pair<Id, double>> lengths;
  // The state is not modified inside this loop, so each order sees the same anchors and lengths.
  // new_l0 feeds the rows to solve, and lengths is what gets stored afterwards.
  for (const TensionOrder& o : e.orders) {
    double l0 = o.value;
    // A direct length order needs no anchor geometry and therefore leaves reads_prestress alone.
    if (std::holds_alternative<TensionL0>(o.kind)) {
      if (!(std::isfinite(l0) && l0 > 0)) return fail(bad_length(o.cable, l0));
    } else {
      TAVO_TRY(l0, length_for_target(st, cable_of(st, o.cable), o, reads_prestress));
    }
    new_l0[o.cable] = l0;
    lengths.emplace_back(o.cable, l0);
  }
  if (reads_prestress)
    invalidate_ledgers(st, "tension_cables (tension-target order) at date " + note_date_text(st.ev.date) +
                               " (the L0 resolution reads anchor displacements whose prestress share is non-zero "
                               "\xE2\x80\x94 the increment is un-decomposable by origin)");
  return apply_cable_increment(st, cable_rows(st, {}, new_l0), lengths, st.ev.ledger_po, "cable-tension");
}

Status<AnalysisError> apply_cable_thermal(PhasingState& st, const event::CableThermal& e) {
  if (auto r = validate_cable_list(st, e.cables); !r) return r;
  for (Id id : e.cables)
    if (!st.ev.active_cables.count(id)) return fail(not_active(id));
  if (!std::isfinite(e.dt)) return fail(cable_event("cable_thermal input dt is not finite"));
  if (!std::isfinite(e.alpha)) return fail(cable_event("cable_thermal input alpha is not finite"));
  // With dt = 50 and alpha = 1.2e-5 the factor is 1.0006, which turns a length of 20 into 20.012.
  const double factor = e.dt * e.alpha + 1.0;
  std::map<Id, double> new_l0;
  std::vector<std::pair<Id, double>> lengths;
  for (Id id : e.cables) {
    // The factor applies to the current length, not the model's, so successive thermal events and
    // earlier tension orders compound. A product dt * alpha of -1 or less gives a length that is
    // rejected below.
    const double l0 = st.ev.active_cables.at(id) * factor;
    if (!(std::isfinite(l0) && l0 > 0)) return fail(bad_length(id, l0));
    new_l0[id] = l0;
    lengths.emplace_back(id, l0);
  }
  return apply_cable_increment(st, cable_rows(st, {}, new_l0), lengths, st.ev.ledger_g, "cable-thermal");
}

}  // namespace detail

Result<std::vector<CablePhaseState>, AnalysisError> cable_phase_states(const PhasingState& st) {
  std::vector<CablePhaseState> out;
  out.reserve(st.ev.active_cables.size());
  // Tensions are evaluated afresh from the final anchors and the stored length instead of being
  // summed over the increments. One failing cable fails the whole call; no active cables give an
  // empty list.
  for (const auto& [id, l0] : st.ev.active_cables) {
    const CableElement& c = cable_of(st, id);
    auto s = catenary_state_3d(anchor_position(st, c.n1), anchor_position(st, c.n2), l0, c.ea, c.w, kCatenary);
    if (!s) return fail(AnalysisError(ae::CoupledCableFailure{id, to_string(s.error())}));
    out.push_back({id, l0, s->ends.h, s->t1(), s->t2(), s->f1, s->f2});
  }
  return out;
}

Result<std::pair<PhasageOutcome, std::vector<CablePhaseState>>, AnalysisError> run_phasage_cables(
    const Model& model, const TimeDependentConcrete& law, double t0, const std::vector<PhaseEvent>& events) {
  if (model.cables.empty()) return fail(AnalysisError(ae::CableEventRejected{kNoCableElements}));
  TAVO_TRY(PhasingState st, new_state(model, law, t0, hereditary::OneShotKernel{}));
  if (auto r = check_start_age(law, t0); !r) return fail(std::move(r).error());
  PhasageRun run;
  run.state = std::move(st);
  if (auto r = apply_events(run, events); !r) return fail(std::move(r).error());
  // The cable states must be read before finish, which takes the run by move and leaves run.state
  // unusable.
  TAVO_TRY(std::vector<CablePhaseState> cables, cable_phase_states(run.state));
  TAVO_TRY(PhasageOutcome outcome, finish(std::move(run)));
  return std::pair{std::move(outcome), std::move(cables)};
}

}  // namespace tavo::phasing
