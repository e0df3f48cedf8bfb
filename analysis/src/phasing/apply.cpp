// Event application: the regime gate, the dispatch, and the bookkeeping
// arms (activation, loads, captures, save points, regimes, phase hinges,
// section swaps, placed activation).
#include <algorithm>
#include <cmath>

#include "internal.hpp"
#include "tavo/analysis/nonlinear/rounding.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/services/interrupt.hpp"

namespace tavo::phasing {

namespace ae = analysis_error;
using namespace detail;

namespace {

// Any kernel that is neither of the two named here falls through to "one_shot". apply_sauver asks
// for the word only after ruling that kernel out, so its error names one of the first two.
std::string kernel_word(const CreepKernel& k) {
  if (std::holds_alternative<hereditary::VolterraKernel>(k)) return "volterra";
  if (std::holds_alternative<hereditary::KelvinChainKernel>(k)) return "kelvin_chain";
  return "one_shot";
}

AnalysisError regime_guard(std::string text) { return ae::RegimeGuard{std::move(text)}; }

std::string regime_gate_text(std::string_view event, AnalysisRegime r) {
  return "event " + std::string(event) + " under the " + std::string(regime_word(r)) +
         " regime: it adds states by superposition, which holds under the linear regime only \xE2\x80\x94 "
         "set_regime(\"linear\") before it";
}

std::string sauver_on_gnl_text(const std::string& label, const std::string& reason) {
  return "SAUVER '" + label + "' on a timeline with a geometrically nonlinear stage (" + reason +
         "): a save point does not hold the regimes of the stages, and one resumed would be taken as all linear "
         "\xE2\x80\x94 save points are taken on linear timelines only";
}

// Events that only a linear regime can carry.
bool gated(const PhaseEvent& e) {
  // The numbers are positions in the PhaseEvent variant, as is the 6 tested in apply_phase_event:
  // reordering its alternatives changes which events are gated, with no compile error. An event
  // not listed here passes the gate and has to deal with the regime itself, as apply_sauver does
  // with its own checks.
  switch (e.index()) {
    case 1: case 3: case 4: case 5: case 6: case 9: case 10: case 11: case 12: case 13: case 14: case 17:
    case 18: case 19:
      return true;
    default:
      return false;
  }
}

// Solves the load increment by the regime in force, books it against the ledger_g ledger, then
// passes the same increment on to the redistribution over the live tendons. The refusal of loads
// on unreached nodes comes first, before anything is solved or booked.
Status<AnalysisError> apply_charg(PhasingState& st, const event::Charg& e) {
  const AnalysisRegime regime = st.ev.regime;
  // A load on a node that no active bar reaches would sit on a held node and
  // never reach the structure, even once the node joins it.
  if (auto node = unreached_load_node(*st.model, st.id_maps, st.ev.active_bars, e.loads))
    return fail(AnalysisError(ae::LoadOnUnreachedNode{*node}));
  // Before any bar is active there is nothing to load (a weight of no bar):
  // nothing is solved, so no step is recorded.
  const bool any_bar = std::any_of(st.model->bars.begin(), st.model->bars.end(),
                                   [&](const Bar& b) { return st.ev.active_bars.count(b.id) > 0; });
  // any_bar walks the model's bars instead of testing active_bars for emptiness, because
  // activate_members also enters ids the model does not have. The increment computed here is
  // dropped: the call is made only so that its error can come back to the caller.
  if (!any_bar && st.ev.active_cables.empty() && !e.loads.empty()) {
    if (auto r = linear_increment(st, e.loads); !r) return fail(std::move(r).error());  // a bar load names its bar
    return Unit{};
  }
  CaseState inc;
  // Both branches fill the same inc, so the booking and the redistribution below do not depend on
  // the regime. Only the nonlinear branch also invalidates ledgers, and it passes on the event
  // name, the regime and the date.
  if (regime == AnalysisRegime::Linear) {
    TAVO_TRY(inc, linear_increment(st, e.loads));
  } else {
    TAVO_TRY(inc, gnl_stage_increment(st, regime, e.loads));
    invalidate_ledgers_by_regime(st, "charg", regime, st.ev.date);
  }
  // A charg without loads is still solved and booked, but under an empty name.
  book(st, st.ev.ledger_g, inc, e.loads.empty() ? std::string_view{} : std::string_view{"charg"});
  return redistribution_increment(st, st.ev.live_tendons.size(), inc);
}

// Refuses in three steps, the creep kernel, the regime now active, then the regimes already used,
// and only then captures the snapshot. The run state is read through a const reference, so taking
// a save point changes nothing but run.snapshots.
Status<AnalysisError> apply_sauver(PhasageRun& run, const event::Sauver& e) {
  const PhasingState& st = run.state;
  if (!std::holds_alternative<hereditary::OneShotKernel>(st.kernel))
    return fail(AnalysisError(ae::SnapshotHereditaryKernel{kernel_word(st.kernel)}));
  if (st.ev.regime != AnalysisRegime::Linear)
    return fail(regime_guard(
        sauver_on_gnl_text(e.label, "regime " + std::string(regime_word(st.ev.regime)) + " active")));
  // The active regime alone is not enough: a run may have gone to second_order, solved a stage
  // there and come back to linear. The check above passes in that case, and the stamp left by the
  // nonlinear stage is what refuses the save point.
  for (const RegimeStamp& s : st.ev.regime_stamps)
    if (s.regime != AnalysisRegime::Linear)
      return fail(regime_guard(sauver_on_gnl_text(e.label, "a " + std::string(regime_word(s.regime)) +
                                                               "-regime increment was solved (" +
                                                               std::string(s.event) + ")")));
  // The label is not compared with earlier ones, so two save points under one label give two
  // entries, in event order.
  run.snapshots.emplace_back(e.label, capture_sauver_snapshot(run, e.label));
  return Unit{};
}

// Going back to linear is unconditional; the guards below apply to each change into a nonlinear
// regime, also from one nonlinear regime to the other. They look at the state at this event only,
// so what they exclude has to be kept out later by the gate in apply_phase_event or by the events'
// own checks.
Status<AnalysisError> apply_set_regime(PhasingState& st, AnalysisRegime next) {
  const AnalysisRegime cur = st.ev.regime;
  // Setting the regime already in force succeeds before any guard is consulted.
  if (next == cur) return Unit{};
  if (next == AnalysisRegime::Linear) {
    st.ev.regime = next;
    return Unit{};
  }
  const std::string word(regime_word(next));
  if (std::holds_alternative<hereditary::VolterraKernel>(st.kernel))
    return fail(regime_guard(
        "set_regime(\"" + word +
        "\") on a run with the volterra creep kernel: that kernel re-walks the whole stress history and does not "
        "run under a nonlinear regime; use kernel=\"kelvin_chain\" with the second_order regime"));
  // The Kelvin chain is refused for the co-rotational regime only; with second_order it goes on to
  // the remaining guards.
  if (std::holds_alternative<hereditary::KelvinChainKernel>(st.kernel) && next == AnalysisRegime::Corotational)
    return fail(regime_guard(
        "set_regime(\"corotational\") on a run with the kelvin_chain creep kernel: a co-rotational stage starts "
        "stress-free at the accumulated configuration, so the locked-in compression that drives and amplifies the "
        "creep would be silently absent \xE2\x80\x94 use the second_order regime"));
  // A second-order increment condenses an open hinge as the elastic bar does;
  // the co-rotational element has no released end.
  if (next == AnalysisRegime::Corotational)
    for (const auto& [key, h] : st.ev.hinges)
      if (!h.closed)
        return fail(regime_guard("set_regime(\"" + word +
                                 "\") with open phase hinges: a hinge is an end release, which the co-rotational "
                                 "analysis does not take \xE2\x80\x94 close the hinges first (close_hinge)"));
  // This guard and the tendon guard below hold for both nonlinear regimes, unlike the hinge guard
  // above, which concerns the co-rotational one alone.
  if (!st.ev.active_cables.empty())
    return fail(regime_guard("set_regime(\"" + word +
                             "\") with active cable elements: the cables' analysis holds a linear frame only; keep "
                             "the stages with active cables under the linear regime"));
  for (const LiveTendon& t : st.ev.live_tendons)
    if (t.loss_tracked())
      return fail(regime_guard("set_regime(\"" + word +
                               "\") with live tendons tensioned by prestress_losses: their elastic redistribution "
                               "adds states by superposition, which holds under the linear regime only \xE2\x80\x94 "
                               "tension them after the nonlinear stages, or tension them by prestress (no losses)"));
  // The regime is written last, so a refused event leaves the previous one in force.
  st.ev.regime = next;
  return Unit{};
}

}  // namespace

namespace detail {

// Removes the live tendons of the given bars together with their creep histories. live_tendons and
// tendon_history are matched by position, so both must lose the same index or the later tendons
// would read each other's history.
void drop_tendons_on(EvolvingState& ev, const std::vector<Id>& bars) {
  // Walking from the back keeps the positions still to be visited valid after an erase. With four
  // tendons and those at 1 and 2 to go, p = 2 is erased first and position 1 has not moved.
  for (std::size_t p = ev.live_tendons.size(); p-- > 0;) {
    if (std::find(bars.begin(), bars.end(), ev.live_tendons[p].bar) == bars.end()) continue;
    ev.live_tendons.erase(ev.live_tendons.begin() + static_cast<std::ptrdiff_t>(p));
    // The history may be shorter than the tendon list, so a tendon with no entry yet has nothing
    // to erase.
    if (ev.hereditary && p < ev.hereditary->tendon_history.size())
      ev.hereditary->tendon_history.erase(ev.hereditary->tendon_history.begin() + static_cast<std::ptrdiff_t>(p));
  }
}

// Shared by plain activation and apply_activate_placed. An id unknown to the model is accepted: it
// becomes active and gets a clock, but has no stored state to reset. Node displacements in the
// accumulated state are not touched here; only the bar's own forces and histories start afresh.
void activate_members(PhasingState& st, const std::vector<Id>& bars, const std::vector<Id>& supports) {
  EvolvingState& ev = st.ev;
  for (Id id : bars) {
    // A bar that is already active keeps its clock, forces and tendons; naming it again, or twice
    // in one event, does nothing.
    if (!ev.active_bars.insert(id).second) continue;
    // The creep clock restarts at the current date, replacing the one left by an earlier
    // activation. apply_modify_section reads it back as t0.
    ev.bar_t0[id] = ev.date;
    // A bar activated again is a new casting. The tendons stressed in the
    // concrete it replaces (tendons are stressed only in active bars) left
    // with that concrete, their forces sprung back on removal: they must not
    // lose force, nor shed it, on the new one.
    drop_tendons_on(ev, {id});
    auto p = st.id_maps.bars.find(id);
    if (!p) continue;
    // The bar is cleared in the accumulated state and in all three ledgers alike; leaving one out
    // would keep forces of the replaced bar in it.
    for (CaseState* s : {&ev.acc, &ev.ledger_g, &ev.ledger_po, &ev.ledger_dp}) clear_bar_state(s->bar_forces[*p]);
    // The stress history, last forces and rate bank go with the old casting, otherwise the new bar
    // would creep under stresses it never carried.
    if (ev.hereditary) {
      HereditaryState& h = *ev.hereditary;
      h.history[*p].clear();
      h.last_forces[*p].fill(0.0);
      // last_points may not reach this bar's position, hence the size test, which the other arrays
      // do without.
      if (*p < h.last_points.size()) h.last_points[*p].clear();
      if (h.rate_bank) {
        for (auto& g : h.rate_bank->gamma[*p]) g.fill(0.0);
        for (auto& g : h.rate_bank->targets[*p]) g.fill(0.0);
        h.rate_bank->cursors[*p] = 0;
      }
    }
  }
  for (Id node : supports) ev.active_supports.insert(node);
}

// ---------------------------------------------------------------- hinges

namespace {
constexpr const char* kBarNotActive = "the bar is not an active bar of the model at this event (activate it first)";

// The code is an index into kTexts, and callers pass it as a bare number, so the order of the
// texts must not change. Codes 0 to 5 pick a fixed text; 6 builds the one on a non-zero end
// moment, and only there is dof used.
AnalysisError hinge_error(Id bar, BarEnd end, int code, const char* dof = "") {
  static const char* const kTexts[] = {
      "the hinge releases no DOF (set ry and/or rz; to remove a hinge use close_hinge)",
      kBarNotActive,
      "an OPEN phase hinge already exists at this bar end (use replace_hinge to swap its released DOF set)",
      "no OPEN phase hinge exists at this bar end (nothing to close / replace; place one with place_hinge)",
      "the hinge here was closed (clavage); a closed hinge is not re-opened, since the moment locked in since it "
      "closed would have to spring back \xE2\x80\x94 keep the joint closed, or place the hinge at another bar end",
      "the DOF is already released by the bar's own end releases (add_bar ry_or, rz_or, ry_ex, rz_ex); a phase "
      "hinge there, once closed, would stiffen a release the model holds permanent \xE2\x80\x94 leave that DOF "
      "out of the hinge",
  };
  std::string text = code < 6 ? kTexts[code]
                              : "the accumulated end force at " + std::string(dof) +
                                    " is non-zero; placing a hinge there would have to release it (a spring-back), "
                                    "which the run does not do \xE2\x80\x94 place hinges on moment-free joints or "
                                    "before loading";
  return ae::HingeEventRejected{bar, end, std::move(text)};
}

// The bar's own releases at one end: (about y, about z).
std::pair<bool, bool> static_release(const Bar& b, BarEnd end) {
  return end == BarEnd::Origin ? std::pair{b.releases.ry_or, b.releases.rz_or}
                               : std::pair{b.releases.ry_ex, b.releases.rz_ex};
}

// Accumulated (My, Mz) at one end of a bar.
std::pair<double, double> end_moments(const PhasingState& st, std::size_t p, BarEnd end) {
  // f_local holds six components per end, with the moments about y and z at places 4 and 5. The
  // far end is the same layout shifted by six: 4 + 6 = 10 and 5 + 6 = 11.
  const auto& f = st.ev.acc.bar_forces[p].f_local;
  return end == BarEnd::Origin ? std::pair{f[4], f[5]} : std::pair{f[10], f[11]};
}

// What double precision leaves of an end moment that equilibrium makes zero
// (the free tip of a cantilever, a joint nothing is yet fixed across). The
// moment is a sum of terms as large as the bar's own moments (its end
// moments, its end shears times its length) and the elastic moments of its
// end displacements taken one by one (6 EI v / L^2, 4 EI theta / L), which
// cancel where the bar moves as a rigid body: the tip bar of a long
// cantilever rotates with everything behind it. Within a few units in the
// last place of the largest term, for the twelve end displacements that
// enter it, the moment is zero to the precision the run holds; drawn one
// way or another, the same joint then takes the same hinge.
double end_moment_rounding(const PhasingState& st, std::size_t p) {
  const BarState& b = st.ev.acc.bar_forces[p];
  const BarRigidity rig = detail::bar_section_state(st, p);
  // Taking the larger of the two bending rigidities gives one bound that serves both My and Mz.
  const double l = b.length, ei = std::max(std::fabs(rig.eiy), std::fabs(rig.eiz));
  double term = 0.0;
  // The offset 0 reads the origin end and 6 the far end; in each group of six displacements the
  // first three are translations and the last three rotations. Both ends feed one maximum, so the
  // allowance is the same whichever end the hinge is on.
  for (std::size_t at : {0, 6}) {
    const auto& f = b.f_local;
    const auto& d = b.d_local;
    const double moved = std::max({std::fabs(d[at]), std::fabs(d[at + 1]), std::fabs(d[at + 2])});
    const double turned = std::max({std::fabs(d[at + 3]), std::fabs(d[at + 4]), std::fabs(d[at + 5])});
    term = std::max({term, std::fabs(f[at + 4]), std::fabs(f[at + 5]), std::fabs(f[at + 1]) * l,
                     std::fabs(f[at + 2]) * l});
    // With EI = 1e6, L = 10, a largest translation of 0.01 and a largest rotation of 0.002, the
    // terms are 6e6 * 0.01 / 100 = 600 and 4e6 * 0.002 / 10 = 800. If no force term is larger, 12
    // * 800 = 9600 goes to rounding_allowance. A bar of zero length skips the division.
    if (l > 0) term = std::max({term, 6 * ei * moved / (l * l), 4 * ei * turned / l});
  }
  return rounding_allowance(12 * term);
}

// The accumulated moment at a bar end is not zero to the run's precision.
bool carries_moment(double m, double rounding) { return !(std::fabs(m) <= rounding); }
}  // namespace

// Records an open hinge and solves nothing. It can do so because each released DOF must be free of
// moment at that moment, so there is no force to redistribute. All checks come before the single
// write at the end.
Status<AnalysisError> apply_place_hinge(PhasingState& st, const event::PlaceHinge& e) {
  if (!e.ry && !e.rz) return fail(hinge_error(e.bar, e.end, 0));
  auto p = st.id_maps.bars.find(e.bar);
  if (!p || !st.ev.active_bars.count(e.bar)) return fail(hinge_error(e.bar, e.end, 1));
  const auto [sy, sz] = static_release(st.model->bars[*p], e.end);
  if ((e.ry && sy) || (e.rz && sz)) return fail(hinge_error(e.bar, e.end, 5));
  // Closing a hinge leaves its entry in the map, so an entry found here may be open or closed, and
  // the flag picks which of the two refusals is given.
  if (auto it = st.ev.hinges.find({e.bar, e.end}); it != st.ev.hinges.end())
    return fail(hinge_error(e.bar, e.end, it->second.closed ? 4 : 2));
  const auto [my, mz] = end_moments(st, *p, e.end);
  const double rounding = end_moment_rounding(st, *p);
  // Only the DOFs asked for are tested: a hinge on ry may be placed where Mz is not zero.
  // carries_moment is a negated <=, so a NaN moment counts as carried and is refused.
  if (e.ry && carries_moment(my, rounding)) return fail(hinge_error(e.bar, e.end, 6, "ry"));
  if (e.rz && carries_moment(mz, rounding)) return fail(hinge_error(e.bar, e.end, 6, "rz"));
  st.ev.hinges[{e.bar, e.end}] = HingeFlags{e.ry, e.rz, false};
  return Unit{};
}

Status<AnalysisError> apply_close_hinge(PhasingState& st, const event::CloseHinge& e) {
  auto it = st.ev.hinges.find({e.bar, e.end});
  // A missing hinge and one already closed give the same refusal, so closing twice is an error and
  // not a no-op.
  if (it == st.ev.hinges.end() || it->second.closed) return fail(hinge_error(e.bar, e.end, 3));
  // Clavage computes nothing: the relative rotation built up while open
  // stays locked in, and later increments carry moment across the joint.
  it->second.closed = true;
  return Unit{};
}

// Swaps the released DOFs of an open hinge for the new set, which replaces the old one whole: a
// DOF released before and not named now becomes fixed again.
Status<AnalysisError> apply_replace_hinge(PhasingState& st, const event::ReplaceHinge& e) {
  if (!e.ry && !e.rz) return fail(hinge_error(e.bar, e.end, 0));
  auto it = st.ev.hinges.find({e.bar, e.end});
  if (it == st.ev.hinges.end()) return fail(hinge_error(e.bar, e.end, 3));
  if (it->second.closed) return fail(hinge_error(e.bar, e.end, 4));
  auto p = st.id_maps.bars.find(e.bar);
  if (p) {
    const auto [sy, sz] = static_release(st.model->bars[*p], e.end);
    if ((e.ry && sy) || (e.rz && sz)) return fail(hinge_error(e.bar, e.end, 5));
    const auto [my, mz] = end_moments(st, *p, e.end);
    const double rounding = end_moment_rounding(st, *p);
    // Only a DOF that is newly released needs a zero moment. Going from ry to ry and rz tests Mz
    // alone, since ry was released already.
    if (e.ry && !it->second.ry && carries_moment(my, rounding)) return fail(hinge_error(e.bar, e.end, 6, "ry"));
    if (e.rz && !it->second.rz && carries_moment(mz, rounding)) return fail(hinge_error(e.bar, e.end, 6, "rz"));
  }
  // Writing closed = false changes nothing here, since a closed hinge was refused above.
  it->second = HingeFlags{e.ry, e.rz, false};
  return Unit{};
}

// ---------------------------------------------------------------- section swaps

Status<AnalysisError> apply_modify_section(PhasingState& st, const event::ModifySection& e) {
  // The checks run from existence to compatibility, and the override is written only once they
  // have all passed. The swap solves nothing: the accumulated forces and displacements stay as
  // they are.
  auto p = st.id_maps.bars.find(e.bar);
  if (!p || !st.ev.active_bars.count(e.bar))
    return fail(AnalysisError(ae::ModifySectionRejected{e.bar, kBarNotActive}));
  if (!st.id_maps.sections.find(e.section))
    return fail(AnalysisError(ae::ModifySectionRejected{
        e.bar, "section " + std::to_string(e.section) + " does not exist in the model's section pool"}));
  const Bar& bar = st.model->bars[*p];
  auto ov = st.ev.section_overrides.find(e.bar);
  // The section in force is the override if the bar has one, otherwise the model's own; the model
  // itself is not modified by a swap.
  const Id current = ov != st.ev.section_overrides.end() ? ov->second : bar.section;
  // A swap to the section already in force succeeds without the bed and creep checks and records
  // no stage.
  if (e.section == current) return Unit{};
  // The bar's bed meets the new section's rigidities as the solve checks it
  // on its own: a bed too stiff for them would leave the stage's stiffness
  // outside the numbers.
  if (auto bed = check_bed_on_section(*st.model, st.id_maps, bar, e.section); !bed) {
    const auto* why = std::get_if<model_error::InvalidValue>(&bed.error());
    return fail(AnalysisError(ae::ModifySectionRejected{e.bar, why ? why->reason : to_string(bed.error())}));
  }
  // The old layer's locked-in forces would creep on the new section's
  // rigidities: refused while the law covers the bar.
  if (law_covers(*st.law, bar)) {
    // A bar without a recorded activation date takes the start of the run as its clock; the value
    // serves only the error text.
    auto c = st.ev.bar_t0.find(e.bar);
    const double t0 = c != st.ev.bar_t0.end() ? c->second : st.t0_start;
    return fail(AnalysisError(ae::ModifySectionRejected{
        e.bar, "the bar is subject to the run's time-dependent law (live creep clock t0 = " + date_text(t0) +
                   " days spans the swap): a later date would creep the OLD layer's locked-in forces on the NEW "
                   "section's rigidities \xE2\x80\x94 give the law a material other than this bar's "
                   "(concrete.material), or swap the section before the bar is activated"}));
  }
  const BarState& b = st.ev.acc.bar_forces[*p];
  // Keeps the end forces and displacements reached under the old section, with both section ids
  // and the date, so the stage can be told apart from what accumulates on the new one.
  st.ev.section_stages.push_back({e.bar, current, e.section, st.ev.date, b.f_local, b.d_local});
  // Overrides are held only for bars that differ from the model. A bar modelled with section 3 and
  // swapped to 7 gets the entry 7; swapped back to 3 it loses the entry, while section_stages
  // keeps both swaps.
  if (e.section == bar.section)
    st.ev.section_overrides.erase(e.bar);
  else
    st.ev.section_overrides[e.bar] = e.section;
  return Unit{};
}

// ---------------------------------------------------------------- placed activation

Status<AnalysisError> apply_activate_placed(PhasingState& st, const event::ActivatePlaced& e) {
  // Works out an offset for each node the new bars bring in, then activates the members. Until
  // then the results stay in the local made and placed, so a refusal leaves the state as it was.
  const Model& m = *st.model;
  auto refuse = [](std::string t) { return fail(AnalysisError(ae::ActivatePlacedRejected{std::move(t)})); };
  std::vector<std::size_t> fresh;  // model positions, first occurrence order
  for (Id id : e.bars) {
    auto p = st.id_maps.bars.find(id);
    if (!p)
      return refuse("bar " + std::to_string(id) +
                    " is not a bar of the model (the placement ledger needs the bar's geometry; unlike plain "
                    "activate, activate_placed refuses unknown ids)");
    // Bars already active and repeated ids add nothing to fresh, so they bring no node to place.
    if (st.ev.active_bars.count(id)) continue;
    if (std::find(fresh.begin(), fresh.end(), *p) != fresh.end()) continue;
    fresh.push_back(*p);
  }
  // Nodes that already have their position: the ends of active bars, the active supports, and the
  // supports named by this event. A new bar's node on such a support therefore gets no placement,
  // and can itself carry its neighbours.
  std::set<Id> placed;  // P
  for (const Bar& b : m.bars)
    if (st.ev.active_bars.count(b.id)) placed.insert({b.n1, b.n2});
  for (Id n : st.ev.active_supports) placed.insert(n);
  for (Id n : e.supports) placed.insert(n);

  std::map<Id, Placement> made;
  // Displaced position of a node: its accumulated displacement plus one placement offset. A
  // placement made in this event takes precedence over a stored one, and the two are never added
  // together.
  auto effective = [&](Id node) {
    std::array<double, 6> u{};
    if (auto pos = st.id_maps.nodes.find(node))
      for (int k = 0; k < 6; ++k) u[k] = st.ev.acc.u_full[6 * *pos + k];
    const Placement* pl = nullptr;
    if (auto it = made.find(node); it != made.end())
      pl = &it->second;
    else if (auto jt = st.ev.placements.find(node); jt != st.ev.placements.end())
      pl = &jt->second;
    if (pl)
      for (int k = 0; k < 6; ++k) u[k] += pl->offset[k];
    return u;
  };
  // Places node a from node b. Outside Rel mode b is not read: the offset stays zero and no
  // carrier is recorded. Both nodes must be in the model, as their lookups are dereferenced
  // unchecked.
  auto place = [&](Id a, Id b) {
    Placement pl{a, e.mode, e.rule, {}, std::nullopt};
    if (e.mode == PlacementMode::Rel) {
      const auto u = effective(b);
      if (e.rule == PlacementRule::RigidLever) {
        const Vec3& pa = m.nodes[*st.id_maps.nodes.find(a)].pos;
        const Vec3& pb = m.nodes[*st.id_maps.nodes.find(b)].pos;
        const double dx = pa.x - pb.x, dy = pa.y - pb.y, dz = pa.z - pb.z;
        // Rigid-body motion of b carried to a: translation plus rotation crossed with the arm from
        // b to a. If b is turned by 0.001 about z and a lies 5 further along x, a gains 0.001 * 5
        // = 0.005 in y. The rotations pass over unchanged.
        pl.offset = {u[0] + u[4] * dz - u[5] * dy, u[1] + u[5] * dx - u[3] * dz, u[2] + u[3] * dy - u[4] * dx,
                     u[3], u[4], u[5]};
      } else {
        pl.offset = u;
      }
      pl.carrier = b;
    }
    made[a] = pl;
  };

  // With a named carrier, each new node is levered straight from it, however many bars lie
  // between, so neither bar order nor ambiguity matters. The made test stops a node shared by two
  // new bars from being placed twice.
  if (e.carrier) {
    const Id c = *e.carrier;
    if (!st.id_maps.nodes.find(c)) return refuse("carrier node " + std::to_string(c) + " is not a node of the model");
    if (!placed.count(c))
      return refuse("carrier node " + std::to_string(c) +
                    " is not part of the placed structure at this event (not incident to an active bar, not an "
                    "active support) \xE2\x80\x94 there is no deformed state to lever the placement from");
    for (std::size_t p : fresh)
      for (Id n : {m.bars[p].n1, m.bars[p].n2})
        if (!placed.count(n) && !made.count(n)) place(n, c);
  } else {
    // Otherwise placement spreads in rounds, one bar further each time. With node 1 placed and new
    // bars 1-2, 2-3 and 3-4, node 2 is placed from 1, then 3 from 2, then 4 from 3, each on top of
    // the offset just given to its carrier. Each round places at least one node, so the loop ends.
    for (;;) {
      std::map<Id, std::set<Id>> cand;
      for (std::size_t p : fresh) {
        const Id n1 = m.bars[p].n1, n2 = m.bars[p].n2;
        if (!placed.count(n1) && placed.count(n2)) cand[n1].insert(n2);
        if (!placed.count(n2) && placed.count(n1)) cand[n2].insert(n1);
      }
      if (cand.empty()) break;
      // Two carriers matter only in Rel mode, where the offset depends on the choice. Carriers are
      // a set, so two parallel bars from the same node count once.
      if (e.mode == PlacementMode::Rel)
        for (const auto& [node, carriers] : cand)
          if (carriers.size() > 1) {
            auto it = carriers.begin();
            const Id c1 = *it++, c2 = *it;
            return refuse("node " + std::to_string(node) + " would be placed from two distinct equidistant carriers (" +
                          std::to_string(c1) + " and " + std::to_string(c2) +
                          ") whose repercussions disagree in general \xE2\x80\x94 split the activation into ordered "
                          "events or name an explicit carrier");
          }
      // In Rel mode the set has one member by now. The nodes of a round join placed only after all
      // are computed, and their carriers date from earlier rounds, so order within a round has no
      // effect.
      for (const auto& [node, carriers] : cand) place(node, *carriers.begin());
      for (const auto& [node, carriers] : cand) placed.insert(node);
    }
    // What remains are nodes that no chain of new bars links to the placed structure. They have
    // nothing to follow, so they get a zero offset and no carrier, even in Rel mode.
    for (std::size_t p : fresh)
      for (Id n : {m.bars[p].n1, m.bars[p].n2})
        if (!placed.count(n)) {
          placed.insert(n);
          made[n] = Placement{n, e.mode, e.rule, {}, std::nullopt};
        }
  }
  // The activation comes after the last possible refusal. It receives the full lists of the event,
  // and activate_members skips the bars already active by itself.
  activate_members(st, e.bars, e.supports);
  // A node placed again takes the new placement in place of the old one.
  for (auto& [node, pl] : made) st.ev.placements[node] = pl;
  return Unit{};
}

}  // namespace detail

// Applies one event: the regime gate first, then the arm for its type. A gated event refused here
// has changed nothing in the state.
Status<AnalysisError> apply_phase_event(PhasageRun& run, const PhaseEvent& event) {
  PhasingState& st = run.state;
  const AnalysisRegime regime = st.ev.regime;
  if (regime != AnalysisRegime::Linear && gated(event)) {
    // The one exemption from the gate: the event at position 6 passes under second_order when the
    // kernel is the Kelvin chain, the combination that apply_set_regime lets through.
    const bool creep_route = event.index() == 6 && regime == AnalysisRegime::SecondOrder &&
                             std::holds_alternative<hereditary::KelvinChainKernel>(st.kernel);
    if (!creep_route) return fail(regime_guard(regime_gate_text(event_name(event), regime)));
  }
  return std::visit(
      [&](const auto& e) -> Status<AnalysisError> {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, event::Activate>) {
          activate_members(st, e.bars, e.supports);
          return Unit{};
        } else if constexpr (std::is_same_v<T, event::Deactivate>) {
          return apply_deactivate(st, e);
        } else if constexpr (std::is_same_v<T, event::Charg>) {
          return apply_charg(st, e);
        } else if constexpr (std::is_same_v<T, event::Prestress>) {
          // Plain prestress goes through the same increment as prestress with losses, each tendon
          // paired with default-constructed losses.
          std::vector<std::pair<prestress::Tendon, TendonLosses>> pairs;
          for (const auto& t : e.tendons) pairs.emplace_back(t, TendonLosses{});
          return prestress_increment(st, pairs);
        } else if constexpr (std::is_same_v<T, event::PrestressLosses>) {
          return prestress_increment(st, e.tendons, e.one_tendon);
        } else if constexpr (std::is_same_v<T, event::Grout>) {
          return grout(st, e.bars);
        } else if constexpr (std::is_same_v<T, event::Date>) {
          // A NaN would pass every comparison, the backward-date check included;
          // creep and shrinkage have no value at an infinite age.
          if (!std::isfinite(e.t)) return fail(AnalysisError(ae::DateNotFinite{"date", e.t}));
          return apply_date(st, e.t);
        } else if constexpr (std::is_same_v<T, event::Etat>) {
          st.ev.etats.push_back({e.label, st.ev.acc});
          return Unit{};
        } else if constexpr (std::is_same_v<T, event::Sauver>) {
          return apply_sauver(run, e);
        } else if constexpr (std::is_same_v<T, event::Jack>) {
          return apply_jack(st, e);
        } else if constexpr (std::is_same_v<T, event::JackToZero>) {
          return apply_jack_to_zero(st, e);
        } else if constexpr (std::is_same_v<T, event::ReplaceSupport>) {
          return apply_replace_support(st, e);
        } else if constexpr (std::is_same_v<T, event::PlaceHinge>) {
          return apply_place_hinge(st, e);
        } else if constexpr (std::is_same_v<T, event::CloseHinge>) {
          return apply_close_hinge(st, e);
        } else if constexpr (std::is_same_v<T, event::ReplaceHinge>) {
          return apply_replace_hinge(st, e);
        } else if constexpr (std::is_same_v<T, event::ActivatePlaced>) {
          return apply_activate_placed(st, e);
        } else if constexpr (std::is_same_v<T, event::ModifySection>) {
          return apply_modify_section(st, e);
        } else if constexpr (std::is_same_v<T, event::ActivateCables>) {
          return apply_activate_cables(st, e);
        } else if constexpr (std::is_same_v<T, event::TensionCables>) {
          return apply_tension_cables(st, e);
        } else if constexpr (std::is_same_v<T, event::CableThermal>) {
          return apply_cable_thermal(st, e);
        } else {
          // The last branch accepts SetRegime only, so a new event type without an arm of its own
          // fails to compile instead of being taken for a regime change.
          static_assert(std::is_same_v<T, event::SetRegime>);
          return apply_set_regime(st, e.regime);
        }
      },
      event);
}

// Applies the events in order and stops at the first error. Nothing is rolled back: the events
// before the failed one remain applied to the run. The interrupt is polled before each event, so a
// stop requested between two events does not split either.
Status<AnalysisError> apply_events(PhasageRun& run, const std::vector<PhaseEvent>& events) {
  for (const PhaseEvent& e : events) {
    poll_interrupt();
    if (auto r = apply_phase_event(run, e); !r) return fail(std::move(r).error());
  }
  return Unit{};
}

}  // namespace tavo::phasing
