#pragma once
// Pieces shared by the event arms of a phasing run.
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tavo/analysis/cables/cable_increment.hpp"
#include "tavo/analysis/phasing/phasing.hpp"
#include "tavo/analysis/phasing/increment.hpp"
#include "tavo/elements/bar.hpp"

namespace tavo::phasing::detail {

// MPa -> Pa: the loss formulas work in MPa, the model in N and Pa.
inline constexpr double kPaPerMPa = 1e6;

inline bool all_zero(const std::array<double, 12>& v) {
  for (double x : v)
    if (!(x == 0.0)) return false;  // a NaN is not zero
  return true;
}

// The length of bar b's flexible member, between its offset ends.
double member_length(const Model& m, const IdMaps& maps, const Bar& b);

// The working model of the run's active structure with its support and
// section overrides; `replaced` tells whether any override applied.
Model working_model(const PhasingState& st, bool* replaced);

// A working-model result in the run's shape (the working model keeps every
// node, so the layouts agree; bars that are not active stay at zero).
CaseState scatter_results(const PhasingState& st, const CaseResults& r);

// acc += inc, ledger += inc, and the stamp when `stamp` is given.
void book(PhasingState& st, CaseState& ledger, const CaseState& inc, std::string_view stamp);

// The rigidities of a bar with its current section (its section override when it has one).
BarRigidity bar_section_state(const PhasingState& st, std::size_t bar_pos);

// The rigidities at relative abscissa xi: the section's own where it varies
// along the bar.
BarRigidity rigidity_at(const BarRigidity& rig, double xi);

// The three equivalent loads of a parabolic tendon of force p on a bar.
Result<std::vector<Load>, AnalysisError> tendon_equivalent_loads(const PhasingState& st, Id bar, double e_start,
                                                                 double e_mid, double e_end, double p, double l);

// Adds to a tendon's anchors, in the given ledger, the end forces that
// `loads` (its equivalent loads) put on its bar; unknown anchors stay so.
void add_anchors(std::optional<TendonAnchors>& to, std::array<double, 12> TendonAnchors::*ledger,
                 const std::vector<Load>& loads);

// A quantity along a bar as the parabola in xi = x / L through its values at
// the bar's ends that keeps its mean: the coefficients of 1, xi and xi^2.
std::array<double, 3> along_parabola(const Along& q);
// The mean along the bar of f of that parabola (three Gauss points).
double along_mean(const Along& q, const std::function<double(double)>& f);

// Concrete stress at the tendon's level from a bar state (tension positive):
// along the bar, section by section, for a bonded tendon (at both ends and
// its mean); the mean along the bar, everywhere, for an unbonded one.
Along redistribution_values(double e, const BarRigidity& rig, const BarState& b, double e_start, double e_mid,
                            double e_end, bool bonded);

// The elastic coupling of the first `n` live tendons to a structural
// increment, credited to S(Po) and stamped "redistribution".
Status<AnalysisError> redistribution_increment(PhasingState& st, std::size_t n, const CaseState& inc);

// The first value of a tendon on the bar at position j that does not fit the
// structure: an eccentricity beyond the extent of the structure, or a steel
// area ap not below the area of the bar's section (where the structure
// option gives the section an area).
std::optional<RangeRefusal> tendon_fit_refusal(const PhasingState& st, std::size_t j, double e_start, double e_mid,
                                               double e_end, double ap);

// A loss dp (N, along the bar) that takes from a live tendon all of its
// force at a section: no answer, a tendon never pushes on the concrete.
// `what` names the loss.
Status<AnalysisError> check_loss_leaves_force(const LiveTendon& t, const Along& dp, const std::string& what);

// Takes dp (N, along the bar) off a live tendon on the bar at position j,
// once check_loss_leaves_force admits it, and returns what that puts on the
// bar, booked on its anchors in `ledger`: a bonded tendon loses section by
// section along the bar, as its force at tensioning runs (exact at the
// bar's ends, its mean kept); an unbonded one loses its mean evenly.
Result<std::vector<Load>, AnalysisError> lose_force(const PhasingState& st, LiveTendon& t, std::size_t j,
                                                    const Along& dp, std::array<double, 12> TendonAnchors::*ledger,
                                                    const std::string& what);

// Tensions the pairs in one increment. With `one_tendon` (its stressed
// ends) the pairs are the pieces of one tendon, origin to extremity, that
// lose as one: friction and draw-in along the whole tendon.
Status<AnalysisError> prestress_increment(PhasingState& st,
                                          const std::vector<std::pair<prestress::Tendon, TendonLosses>>& pairs,
                                          std::optional<prestress::TensioningEnds> one_tendon = std::nullopt);
Status<AnalysisError> grout(PhasingState& st, const std::vector<Id>& bars);

// The spring-back of a removed bar: its locked-in end forces less what its
// tendons' anchors put on its ends (`anchors`, local axes: the bar and its
// tendons leave together), in global axes, at those of its nodes that stay
// in the structure (`connected`).
Result<std::vector<Load>, AnalysisError> release_loads(const Model& m, const IdMaps& maps, const Bar& bar,
                                                       const BarState& b, const std::set<Id>& connected,
                                                       const std::array<double, 12>& anchors = {});

Status<AnalysisError> apply_date(PhasingState& st, double t);
Status<AnalysisError> apply_deactivate(PhasingState& st, const event::Deactivate& e);
Status<AnalysisError> apply_jack(PhasingState& st, const event::Jack& e);
Status<AnalysisError> apply_jack_to_zero(PhasingState& st, const event::JackToZero& e);
Status<AnalysisError> apply_replace_support(PhasingState& st, const event::ReplaceSupport& e);
Status<AnalysisError> apply_place_hinge(PhasingState& st, const event::PlaceHinge& e);
Status<AnalysisError> apply_close_hinge(PhasingState& st, const event::CloseHinge& e);
Status<AnalysisError> apply_replace_hinge(PhasingState& st, const event::ReplaceHinge& e);
Status<AnalysisError> apply_modify_section(PhasingState& st, const event::ModifySection& e);
Status<AnalysisError> apply_activate_placed(PhasingState& st, const event::ActivatePlaced& e);
void activate_members(PhasingState& st, const std::vector<Id>& bars, const std::vector<Id>& supports);
// Takes the live tendons of the given bars out of the run, with their
// stress histories: they left with the concrete they were stressed in.
void drop_tendons_on(EvolvingState& ev, const std::vector<Id>& bars);

// The coupled cable-and-frame increment of `loads` with the given cable rows
// (anchors on the active structure, no loads and unchanged lengths: zero).
Result<CaseState, AnalysisError> coupled_increment(PhasingState& st, std::vector<Load> loads,
                                                   const std::vector<CableIncrementItem>& rows);
// The increment of a load while cables are active: every active cable at its
// current length.
Result<CaseState, AnalysisError> cable_load_increment(PhasingState& st, std::vector<Load> loads);
Status<AnalysisError> apply_activate_cables(PhasingState& st, const event::ActivateCables& e);
Status<AnalysisError> apply_tension_cables(PhasingState& st, const event::TensionCables& e);
Status<AnalysisError> apply_cable_thermal(PhasingState& st, const event::CableThermal& e);

// A date in messages: shortest round-trip decimal, no ".0" when whole.
std::string date_text(double d);
// A date in a ledger note: the note is kept in save points byte for byte,
// so its dates stay in the positional form they were always written in.
std::string note_date_text(double d);

// Marks the ledgers unweighable (first cause kept): `what` ("charg", "date
// creep") was solved under a nonlinear regime at `date`, and ledgers only
// superpose under the linear one.
void invalidate_ledgers_by_regime(PhasingState& st, std::string_view what, AnalysisRegime regime, double date);

// The refusal of a bar whose member has no length, for the load or transfer
// `role` ("tendon", "release") that needs its local frame.
AnalysisError zero_length_bar(const char* role, Id bar);
// The member frame of a model's bar (bar_member_frame on its nodes), or
// that refusal.
Result<BarFrame, AnalysisError> member_frame(const Model& m, const IdMaps& maps, const Bar& b, const char* role);

// The fields a save point holds as the running state does, in either
// direction (capture and resume): the run's sets and maps are sorted lists
// in the save point. Hinges, support overrides and placements change shape
// on the way and stay with the callers.
template <class From, class To>
void copy_run_fields(const From& from, To& to) {
  const auto as = [](auto& t, const auto& f) { t = std::decay_t<decltype(t)>(f.begin(), f.end()); };
  to.date = from.date;
  to.shr_prev = from.shr_prev;
  as(to.active_bars, from.active_bars);
  as(to.active_supports, from.active_supports);
  as(to.bar_t0, from.bar_t0);
  to.live_tendons = from.live_tendons;
  as(to.section_overrides, from.section_overrides);
  to.section_stages = from.section_stages;
  as(to.active_cables, from.active_cables);
  to.acc = from.acc;
  to.etats = from.etats;
  to.ledger_g = from.ledger_g;
  to.ledger_po = from.ledger_po;
  to.ledger_dp = from.ledger_dp;
  to.ledger_invalidated_by = from.ledger_invalidated_by;
}

}  // namespace tavo::phasing::detail
