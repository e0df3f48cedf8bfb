#pragma once
// Construction phasing (PHASAGE): a timeline of events applied to one
// accumulated structural state, one linear increment per structural event on
// the structure active at that moment. The accumulated state is split into
// three origin ledgers, S(G) (permanent loads and creep), S(Po) (prestress at
// tensioning and its elastic redistribution) and S(dP) (deferred losses),
// whose sum is the state at every moment; a reaction a support lets go of
// springs back in each ledger by that ledger's share of it.
//
// Units: the model's (N, m, Pa); the clock in days; the loss parameters of a
// tendon (ep, sigma_pi, fpk) in MPa, as the prestress formulas take them.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/cables/cable_increment.hpp"
#include "tavo/analysis/phasing/events.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/model/materials/hereditary.hpp"
#include "tavo/model/validate.hpp"

namespace tavo::phasing {

using CaseState = CaseResults;
using BarState = BarForces;
using hereditary::CreepKernel;
using hereditary::TimeDependentConcrete;

// Case id of every state the engine builds (all bits set): combinations
// refuse these states, which are not superposable.
inline constexpr Id kPhasingCaseId = -1;

// E A, E Iy, E Iz of a bar at mid-length and, when its section varies along
// the bar, that section (in the model) with the modulus, so that the creep
// strains follow the section's own rigidity from end to end.
struct BarRigidity {
  double ea = 0, eiy = 0, eiz = 0;
  const SectionKind* varying = nullptr;
  double e = 0;
  double area = 0;  // the section's area at mid-length
};
// The rigidities of a bar of modulus e on the given section.
BarRigidity bar_rigidity(const SectionKind& kind, double e);

struct Etat {
  std::string label;
  CaseState state;
};

// The classification of one accumulated increment and the regime that
// solved it: "charg", "deactivate-release", "prestress", "redistribution",
// "date-creep", "date-losses", "jack", "replace-support", "cable-activate",
// "cable-tension", "cable-thermal".
struct RegimeStamp {
  std::string_view event;
  AnalysisRegime regime = AnalysisRegime::Linear;
};

// What a tendon's anchors put on the end sections of its bar, local axes in
// the bar's twelve end DOFs, by the ledger that holds it: at tensioning and
// by redistribution in S(Po), by the deferred losses in S(dP). The bar's end
// forces include them; what the bar and its tendon together exert on the
// nodes is those end forces less these.
struct TendonAnchors {
  std::array<double, 12> po{}, dp{};
};

// A quantity that runs along a bar (a tendon's force, the concrete stress
// at its level): at the bar's origin, its mean along the bar and at its
// extremity.
struct Along {
  double start = 0, mean = 0, end = 0;
  bool operator==(const Along&) const = default;
};

// A tendon's force where it is not even along its bar, at the bar's origin
// and extremity (N), with the initial steel stress its relaxation starts
// from there (MPa): a tendon drawn in pieces keeps the friction and draw-in
// diagram between its joints, and a bonded tendon's later changes follow
// its section along the bar.
struct TendonEnds {
  double force_start = 0, force_end = 0;
  double sigma_pi_start = 0, sigma_pi_end = 0;
};

// A tensioned tendon living in the state. `force` follows every
// redistribution and deferred loss. It lives in its bar and leaves the
// structure with it.
struct LiveTendon {
  Id bar = 0;
  double e_start = 0, e_mid = 0, e_end = 0;
  double force = 0;
  TendonLosses losses;
  double t0 = 0;
  // Kept from its tensioning on; unknown for a tendon read from a save
  // point written before they were kept, whose bar cannot then leave the
  // structure soundly.
  std::optional<TendonAnchors> anchors = std::nullopt;
  // The pieces of one tendon drawn over several bars share a positive
  // number; 0 for a tendon of one bar.
  std::uint32_t chain = 0;
  // Where its force is not even along the bar; `force` is then its mean.
  std::optional<TendonEnds> ends = std::nullopt;
  // Takes part in the concrete coupling (redistribution, deferred losses).
  bool loss_tracked() const { return losses.ap > 0 && losses.ep > 0; }
  // Its force along the bar, and the initial steel stress of its relaxation.
  Along force_along() const {
    return ends ? Along{ends->force_start, force, ends->force_end} : Along{force, force, force};
  }
  Along sigma_pi_along() const {
    return ends ? Along{ends->sigma_pi_start, losses.sigma_pi, ends->sigma_pi_end}
                : Along{losses.sigma_pi, losses.sigma_pi, losses.sigma_pi};
  }
};

struct HingeFlags {
  bool ry = false, rz = false, closed = false;
};
struct PhaseHinge {
  Id bar = 0;
  BarEnd end = BarEnd::Origin;
  bool ry = false, rz = false, closed = false;
};

struct Placement {
  Id node = 0;
  PlacementMode mode = PlacementMode::Rel;
  PlacementRule rule = PlacementRule::RigidLever;
  std::array<double, 6> offset{};
  std::optional<Id> carrier;
};

// One executed section swap with the forces locked into the old layer.
struct SectionStage {
  Id bar = 0;
  Id old_section = 0, new_section = 0;
  double date = 0;
  std::array<double, 12> locked_f_local{}, locked_d_local{};
};

// Stress history of the hereditary creep kernels. Under kelvin_chain the
// rate bank holds the end-force steps once folded; a bar's history keeps only
// the steps that changed its concentrated forces, whose kinks creep apart.
struct ForceStep {
  std::array<double, 12> df{};
  double date = 0;
  std::vector<SpanPointForce> dpoints;  // change of the concentrated forces inside the bar
  // The law's creep options at the stress the step leaves the bar in, at
  // its loading age (creep_stress_factor): 1 for a linear law.
  double creep_factor = 1.0;
};
struct TendonStressHistory {
  std::vector<std::pair<double, Along>> steps;  // (date, change of concrete stress)
  Along last;
};
struct KelvinRateBank {
  std::vector<std::vector<std::array<double, 12>>> gamma, targets;  // per bar, per retardation time
  std::vector<std::size_t> cursors;
};
struct HereditaryState {
  std::vector<std::vector<ForceStep>> history;
  std::vector<std::array<double, 12>> last_forces;
  std::vector<std::vector<SpanPointForce>> last_points;  // per bar, as last recorded
  std::vector<TendonStressHistory> tendon_history;
  std::optional<KelvinRateBank> rate_bank;
  // The dates the steps were loaded at, ascending, each once: the clocks of
  // the earlier Dates, shared by every bar's steps.
  std::vector<double> step_dates;
};

// What the events change. Ordered containers keep ids ascending, which is
// the order every output lists them in.
struct EvolvingState {
  double date = 0;
  double shr_prev = 0;
  AnalysisRegime regime = AnalysisRegime::Linear;
  std::set<Id> active_bars;
  std::set<Id> active_supports;
  std::map<Id, double> bar_t0;
  std::vector<LiveTendon> live_tendons;
  std::map<std::pair<Id, BarEnd>, HingeFlags> hinges;
  std::map<Id, Support> support_overrides;
  std::map<Id, Id> section_overrides;
  std::vector<SectionStage> section_stages;
  std::map<Id, Placement> placements;
  std::map<Id, double> active_cables;
  CaseState acc;
  std::vector<Etat> etats;
  CaseState ledger_g, ledger_po, ledger_dp;
  std::optional<std::string> ledger_invalidated_by;
  std::vector<RegimeStamp> regime_stamps;
  std::optional<HereditaryState> hereditary;
};

// A save point: the resumable state, ids listed ascending, tied to its model
// and law by their fingerprints. Regime, stamps and hereditary histories are
// not part of it (a save point is only taken on linear one_shot runs).
struct SauverState {
  std::string label;
  std::uint64_t model_fingerprint = 0;
  std::uint64_t concrete_fingerprint = 0;
  double t0_start = 0;
  double date = 0;
  double shr_prev = 0;
  std::vector<Id> active_bars;
  std::vector<Id> active_supports;
  std::vector<std::pair<Id, double>> bar_t0;
  std::vector<LiveTendon> live_tendons;
  std::vector<PhaseHinge> hinges;
  std::vector<Support> support_overrides;  // ascending by node
  std::vector<std::pair<Id, Id>> section_overrides;
  std::vector<SectionStage> section_stages;
  std::vector<Placement> placements;
  std::vector<std::pair<Id, double>> active_cables;
  CaseState acc;
  std::vector<Etat> etats;
  CaseState ledger_g, ledger_po, ledger_dp;
  std::optional<std::string> ledger_invalidated_by;
};

struct ActiveSystemCache;  // the working model and its factor (one entry)

// The state of one run: a fixed group derived from the model and the law,
// then the evolving fields.
struct PhasingState {
  const Model* model = nullptr;
  const TimeDependentConcrete* law = nullptr;
  CreepKernel kernel;
  double t0_start = 0;
  IdMaps id_maps;  // id_maps.bars is the bar index, id_maps.cables the cable index
  std::vector<BarRigidity> bar_rigidities;
  std::vector<double> bar_modulus;
  std::vector<double> bar_lengths;
  std::shared_ptr<ActiveSystemCache> cache;  // never shared between runs
  EvolvingState ev;
  // Counters of the increment path (diagnostics and tests).
  std::uint64_t system_builds = 0, increment_solves = 0, cache_hits = 0;
};

struct PhasageRun {
  PhasingState state;
  std::vector<std::pair<std::string, SauverState>> snapshots;
  std::optional<std::pair<std::string, double>> resumed_from;
};

struct PhasageOutcome {
  std::vector<Etat> etats;
  CaseState final_state;
  std::vector<std::pair<std::string, SauverState>> snapshots;
  CaseState ledger_g, ledger_po, ledger_dp;
  std::optional<std::string> ledger_invalidated_by;
  std::vector<Placement> placements;  // ascending by node
  std::vector<SectionStage> section_stages;
  std::vector<RegimeStamp> regime_stamps;
  std::optional<std::pair<std::string, double>> resumed_from;
};

// ---------------------------------------------------------------- runs

// A fresh run (refuses cable models, validates the model, collects the bar
// rigidities, moduli and chord lengths).
Result<PhasageRun, AnalysisError> new_run(const Model& model, const TimeDependentConcrete& law, double t0,
                                          CreepKernel kernel);
// The start t0 of a fresh run (or of a creep phasing) is the age of the
// concrete then: above zero, and old enough for the law to give a modulus.
// A zero or negative age left CEB-FIP and B3 creep strains NaN and gave
// EN 1992 creep for an age no concrete has.
Status<AnalysisError> check_start_age(const TimeDependentConcrete& law, double t0);
// A bar creeps first loaded at the age t0 on its own clock (cast in the run,
// it is that old when activated, and every later load finds it older): a
// law with no creep for a load at t0 (ec2_bhp2 loaded at or before jb,
// whose basic creep would be infinite) is refused naming the first bar, in
// model order, for which `creeps` holds. Nothing when no bar creeps.
Status<AnalysisError> check_loading_age(const Model& model, const TimeDependentConcrete& law, double t0,
                                        const std::function<bool(std::size_t)>& creeps);
// The law creeps and shrinks a bar unless it is scoped (its `material`) to
// another material than the bar's.
bool law_covers(const TimeDependentConcrete& law, const Bar& bar);
// A law scoped to a material that no bar of the model has would creep and
// shrink nothing, silently: refused naming the material and those the bars
// have (LawMaterialAbsent).
Status<AnalysisError> check_law_scope(const Model& model, const TimeDependentConcrete& law);
// The fixed group and a zero state of a run; the evolving fields of a fresh
// run (no hereditary state).
Result<PhasingState, AnalysisError> new_state(const Model& model, const TimeDependentConcrete& law, double t0,
                                              CreepKernel kernel);
Status<AnalysisError> apply_phase_event(PhasageRun& run, const PhaseEvent& event);
Status<AnalysisError> apply_events(PhasageRun& run, const std::vector<PhaseEvent>& events);
// The outcome of a run; refuses one whose states report a NaN or an
// infinity (PhasageNotFinite, naming the first such number).
Result<PhasageOutcome, AnalysisError> finish(PhasageRun&& run);
// The resumable state under a label; changes nothing of the run.
SauverState capture_sauver_snapshot(const PhasageRun& run, const std::string& label);

Result<PhasageOutcome, AnalysisError> run_phasage(const Model& model, const TimeDependentConcrete& law, double t0,
                                                  const CreepKernel& kernel, const std::vector<PhaseEvent>& events);
// Stages run as one event stream with the one_shot kernel.
Result<PhasageOutcome, AnalysisError> run_phasage_chain(const Model& model, const TimeDependentConcrete& law,
                                                        double t0,
                                                        const std::vector<const std::vector<PhaseEvent>*>& stages);
// The prefix once, then every branch on its own copy (in parallel); outcomes
// in branch order, or the error of the first failing branch.
Result<std::vector<PhasageOutcome>, AnalysisError> run_phasage_variants(
    const Model& model, const TimeDependentConcrete& law, double t0, const std::vector<PhaseEvent>& prefix,
    const std::vector<const std::vector<PhaseEvent>*>& branches);

// A model with cable elements: the cable events may activate, re-tension and
// heat cables, and every increment solved while a cable is active couples
// the catenaries with the frame. Returns the outcome and the final state of
// every active cable (ascending by id).
Result<std::pair<PhasageOutcome, std::vector<CablePhaseState>>, AnalysisError> run_phasage_cables(
    const Model& model, const TimeDependentConcrete& law, double t0, const std::vector<PhaseEvent>& events);
// The active cables of a run at their accumulated anchor positions.
Result<std::vector<CablePhaseState>, AnalysisError> cable_phase_states(const PhasingState& st);

// ---------------------------------------------------------------- resumption

// The plain driver's gate: model and concrete fingerprints, no cable element,
// a fresh one_shot state on the save point's t0, the fit and rebuild; the run
// then takes the suffix events (apply_events).
Result<PhasageRun, AnalysisError> resume_from_snapshot(const Model& model, const TimeDependentConcrete& law,
                                                       const SauverState& snapshot);
// The cable-aware driver's gate: a model with cable elements, then the same
// steps without the cable refusal.
Result<PhasageRun, AnalysisError> resume_with_cables(const Model& model, const TimeDependentConcrete& law,
                                                     const SauverState& snapshot);
// The fit of a save point against the run's model (state lengths, bar order,
// canonical ledgers, section and cable resolution, cable lengths) and the
// rebuild of st's evolving state from it: linear regime, no stamps.
Status<AnalysisError> validate_snapshot_state(PhasingState& st, const SauverState& snapshot);
// Every run stores in a bar state the length of the model bar's member, and
// what reads the state back (a resumed creep step, a Winkler bed's share of
// the axial force) works with the stored one: a length the model does not
// give, to rounding, is refused, `name` naming the state ("acc"). The
// state's bar ids must be the model's.
Status<AnalysisError> check_snapshot_bar_lengths(const Model& m, const std::string& name, const CaseState& s);

// ---------------------------------------------------------------- state algebra

// A zero state of the run's shape (bar ids and chord lengths filled) whose
// bars also carry the terms that values along a bar read (stiffness terms of
// the bar's current section, Winkler bed): every increment starts from it.
CaseState scatter_zero_increment(const PhasingState& st);
// The stiffness terms and the bed of model bar p with the given section, as
// the static recovery gives them.
void fill_bar_terms(const Model& m, const IdMaps& maps, std::size_t p, Id section, double length, BarState& b);
// The same for the run's bar p with its current section.
void set_bar_terms(const PhasingState& st, std::size_t p, BarState& b);
// Adds one bar's recovered increment: end forces, end displacements, span
// loads, concentrated span forces, dislocations and imposed strains, so that
// the state reads along the bar as a static case does.
void add_bar_increment(BarState& target, const BarForces& increment);
// A bar cast (or cast again) joins stress-free: no end force, no end
// displacement, nothing along its span.
void clear_bar_state(BarState& b);
// target += k * added, force by force: a force at the abscissa of one already
// held is summed into it (and leaves the list when it sums to zero), any
// other joins the end of the list; a zero force is not added.
void add_point_forces(std::vector<SpanPointForce>& target, const std::vector<SpanPointForce>& added, double k);
// The same for the dislocations inside a bar, jump by jump.
void add_dislocations(std::vector<SpanDislocation>& target, const std::vector<SpanDislocation>& added, double k);
// The same for the imposed strains, stretch by stretch: a strain over the
// stretch of one already held is summed into it.
void add_span_strains(std::vector<SpanStrain>& target, const std::vector<SpanStrain>& added, double k);
// target += increment over the common lengths (u_full, reactions, f_local,
// d_local, span_load, point forces, dislocations, imposed strains); the bars
// take the increment's stiffness terms and bed.
void accumulate_state(CaseState& target, const CaseState& increment);
void scale_state(CaseState& state, double factor);
void invalidate_ledgers(PhasingState& st, std::string text);

// Pointwise minimum and maximum of several states (NaN ignored).
Result<std::pair<CaseState, CaseState>, AnalysisError> envelope_states(const std::vector<CaseState>& states);
// final + (w_g - 1) S(G) + (w_po - 1) S(Po) + (w_dp - 1) S(dP).
Result<CaseState, AnalysisError> phasage_weighted(const CaseState& ledger_g, const CaseState& ledger_po,
                                                  const CaseState& ledger_dp,
                                                  const std::optional<std::string>& ledger_note,
                                                  const CaseState& final_state, double w_g, double w_po, double w_dp);

// Texts of the chain errors.
extern const char* const kEmptyEnvelopeSelection;
extern const char* const kEnvelopeShapeMismatch;
extern const char* const kEmptyChain;
extern const char* const kPseNotImplemented;
// The refusal of a cable event, run or resume on a model without cables.
extern const char* const kNoCableElements;

// ---------------------------------------------------------------- creep pseudo-load

// The imposed-strain pseudo-load of creep (ratio r times the increment of the
// creep coefficient dphi) and shrinkage (deps_cs, shortening positive) of one
// bar under its locked-in forces: the parabola through the strains at its
// ends and mid-span, then, for each concentrated force inside the bar, the
// linear strains on either side of it that follow the kink of its moment and
// the step of its axial force. Empty when every strain is zero.
std::vector<Load> bar_station_forces(const BarState& b, const BarRigidity& rig, double r, double dphi,
                                     double deps_cs);

// The law's creep options (linear_creep, tensile_creep) act on the stress of
// the concrete, which a bar has as one number only under an axial force
// alone: its creep is then the law's linear creep times the factor of its
// mean stress N/A at mid-length, loaded at `loaded_age`. A bar that bends
// has fibres at other stresses (in tension on one side) that its creep
// strains cannot follow: refused, naming the bar and its moment. Exactly 1
// for a linear law, without looking at the forces.
Result<double, AnalysisError> bar_creep_stress_factor(const TimeDependentConcrete& law, const BarState& b,
                                                      const BarRigidity& rig, double loaded_age);

// The creep and shrinkage pseudo-loads of the model's bar at position j
// (bar_station_forces) as the structure option carries them: each strain
// keeps its components along the DOFs the option keeps (a grillage bar's
// bending, not its shrinkage), and a load left with no strain is dropped.
// Unchanged under "spatiale".
std::vector<Load> creep_loads_within_option(const Model& m, const IdMaps& maps, std::size_t j,
                                            std::vector<Load> loads);

}  // namespace tavo::phasing
