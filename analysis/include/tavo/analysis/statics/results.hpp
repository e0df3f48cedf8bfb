#pragma once
// Results of a static analysis (and of every analysis reporting its states in
// the same form): per case the nodal displacements and reactions in the full
// six-per-node layout and one BarForces record per bar.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/bar_loads.hpp"
#include "tavo/assembly/beam_column.hpp"
#include "tavo/elements/bar.hpp"
#include "tavo/model/model.hpp"

namespace tavo {

struct BeamColumnState;

// The process's one lock under which LazySlots are filled (never taken to
// read a filled slot).
std::mutex& lazy_slots_mutex();

// Values of a record built on their first read and kept for the next ones,
// n slots, safe to read and fill from several threads: a filled slot is
// read without a lock (its flag, set after its value, is read before it),
// and of two threads that build the same slot at once, the value kept
// first is the one both read. A copy of the record starts without them:
// a copy is what a combination or a phasing state changes.
template <class T, std::size_t n>
class LazySlots {
 public:
  LazySlots() = default;
  LazySlots(const LazySlots&) noexcept {}
  LazySlots(LazySlots&&) noexcept {}
  LazySlots& operator=(const LazySlots&) noexcept {
    clear();
    return *this;
  }
  LazySlots& operator=(LazySlots&&) noexcept {
    clear();
    return *this;
  }
  ~LazySlots() { clear(); }

  // Slot i as `build` makes it (a shared pointer, null allowed) the first
  // time it is asked for.
  template <class Build>
  std::shared_ptr<const T> get(std::size_t i, Build&& build) const {
    if (const Slots* s = slots_.load(std::memory_order_acquire); s && s->filled[i].load(std::memory_order_acquire))
      return s->value[i];
    return keep(i, build());
  }

 private:
  struct Slots {
    std::array<std::atomic<bool>, n> filled{};
    std::array<std::shared_ptr<const T>, n> value;
  };
  std::shared_ptr<const T> keep(std::size_t i, std::shared_ptr<const T> built) const {
    const std::lock_guard lock(lazy_slots_mutex());
    Slots* s = slots_.load(std::memory_order_relaxed);
    if (!s) {
      s = new Slots;
      slots_.store(s, std::memory_order_release);
    }
    if (!s->filled[i].load(std::memory_order_relaxed)) {
      s->value[i] = std::move(built);
      s->filled[i].store(true, std::memory_order_release);
    }
    return s->value[i];
  }
  void clear() noexcept { delete slots_.exchange(nullptr, std::memory_order_acq_rel); }
  mutable std::atomic<Slots*> slots_{nullptr};
};

// The axes of a bar that its bed makes a beam on an elastic foundation,
// each solved once (its bed line and its field under the bar's end
// displacements) for the values read along the bar from one record: slot
// a (0 .. 3, the order of BedAxis), null where the axis is not solved on
// its bed.
struct SolvedBedAxis;
using BedAxisCache = LazySlots<SolvedBedAxis, 4>;

struct BarForces {
  Id bar = 0;
  double length = 0;
  std::array<double, 12> f_local{};  // actions of the nodes on the bar, local axes
  std::array<double, 12> d_local{};  // displacements of the element ends, local axes
  double eiy = 0, eiz = 0, gasy = 0, gasz = 0;
  // E A and G J of a constant section (its axial and torsional rigidity),
  // which the axial displacement and the twist between the ends integrate
  // the axial force and the torque with. Properties of the bar, like the
  // bending terms; a varying section reads its own along the bar instead.
  double ea = 0, gj = 0;
  // span_load[d] = {c0, c1, c2}: q_d(xi) = c0 + c1 xi + c2 xi^2 (N/m), d = x, y, z
  SpanTerms span_load{};
  std::vector<SpanPointForce> point_forces;
  // The dislocations inside the bar. Like the point forces they belong to
  // the case: combinations scale them, phasing states accumulate them.
  std::vector<SpanDislocation> dislocations;
  // The strains imposed inside the bar that are not uniform along it. Case
  // data as well: combinations scale them, phasing states accumulate them.
  std::vector<SpanStrain> strains;
  // The bar's Winkler bed (empty without soil). Its pressure, -k times the
  // displacement field interpolated from d_local, acts along the bar with the
  // span loads; f_local holds its consistent share. Like the stiffness terms
  // it is a property of the bar, copied (not summed) by combinations.
  std::vector<SoilSegment> soil;
  // How the bar took its bed: exactly (statics), or on the cubic of its end
  // values (the states an eigen analysis solves for its axial forces), read
  // along the bar the same way.
  BedModel bed = BedModel::Exact;
  // The bar's section when it varies along the bar (null for a constant
  // section): its displacements between the ends then integrate the
  // curvature M / (E I) and the shear strain T / (G S) of the section as it
  // varies, where a single mid-span stiffness would misplace them. Like the
  // bed, a property of the bar, copied (not summed) by combinations.
  std::shared_ptr<const VaryingSection> varying;
  // A state solved in second order: the parts of it each solved under its
  // own axial force (null for a first-order state). Between the ends such a
  // bar bends as the beam-column it was solved as: its moments carry the
  // axial force times its own deflection, which end forces alone cannot
  // give. Case data: phasing states gather the parts of their increments.
  std::shared_ptr<const BeamColumnState> beam_column;
  // The bed's axes as this record reads them along the bar.
  BedAxisCache bed_axes;

  // Internal force k (N, Ty, Tz, Mx, My, Mz), tension-positive: the action of
  // the part towards the extremity on the part towards the origin.
  double force_at(std::size_t k, double xi) const;
  std::array<double, 6> forces_at(double xi) const;
  // The share of the concentrated span forces in internal force k at xi
  // beyond a uniform spread of their total, which the end forces already
  // carry: the step of the shear and axial force past each force and the
  // kink of the moment under it. Zero without concentrated forces.
  double point_force_term(std::size_t k, double xi) const;
  // Local displacements dx, dy, dz and section rotations rx, ry, rz. At the
  // abscissa of a dislocation the value is the origin side's (the part
  // before the jump); at xi = 0 and 1 it is the end displacement itself.
  std::array<double, 6> local_disp_at(double xi) const;
  // The share of the dislocations in local_disp_at: the rigid-body motion of
  // the part beyond each jump, less its interpolation between the end values
  // (which d_local already holds). Zero at both ends and without
  // dislocations.
  std::array<double, 6> dislocation_term(double xi) const;
  // local_disp_at on a varying section, before the dislocations: the
  // axial strain N / (E A), the twist rate Mx / (G J), the curvature
  // M / (E I) and the shear strain T / (G S) of the section as it varies,
  // with the imposed strains, integrated from the values of the end nearer
  // to xi and closed on the other end's.
  std::array<double, 6> varying_field_at(double xi) const;
  // The axial force along the bar as its geometric stiffness reads it,
  // tension positive: the negated origin end force when nothing along the
  // axis makes it vary, otherwise the moments of force_at's N (the end
  // forces, the loads along the axis, the concentrated forces inside the bar
  // and an axial bed's pressure), integrated piece by piece between the
  // points where N steps or kinks, so exactly.
  AxialForceField axial_force_field() const;
  // The same axial force as a function along the bar, for the beam-column
  // that bends under it: a constant, or the cubics of force_at's N between
  // the points where it steps or kinks.
  AxialAlong axial_along() const;
  // The beam-column's state of one plane (slope sense) at xi strictly
  // inside the bar, nothing when no part of the state bends that plane as
  // a beam-column.
  std::optional<PlanePoint> beam_column_point(bool plane_y, double xi) const;
  // The forces the geometric stiffness of the bar's element `em` takes in
  // this state: the axial force along it (and its law, on a released bar
  // where it varies) and what its end forces work along its rigid arms.
  BarGeometricForces geometric_forces(const ElementMatrices& em) const;
};

// What one solve under an axial force added to a bar state: the record of
// that solve (its end forces, end displacements, loads inside the bar and
// the bar's rigidities then), the axial force along the bar it was solved
// under, and the strains it imposed evenly over the bar, which records
// leave to the end forces.
// The planes of a part as the beam-columns read along it (its exact field
// over its bed, runs of its stretches and all): slot 0 plane y, 1 plane z.
using BeamColumnPlanes = LazySlots<BeamColumnPlane, 2>;

struct BeamColumnPart {
  BarForces state;
  AxialAlong axial;
  Strain4 uniform_strain{};
  std::array<bool, 2> planes{};  // plane y, plane z solved as beam-columns
  BeamColumnPlanes read;         // the planes as values are read along it
};

struct BeamColumnState {
  std::vector<BeamColumnPart> parts;
  // The parts are the whole state: nothing else of it was solved, in first
  // order or otherwise.
  bool whole = true;
};

// The plane of a part (plane y: dy, rz, Ty, Mz) as the beam-column it was
// solved as, its released rotations those given.
BeamColumnPlane beam_column_plane(const BeamColumnPart& part, bool plane_y, bool released_or = false,
                                  bool released_ex = false);

// Adds an increment's parts to a total's, before its record is added to the
// total's (so that a total with nothing yet gives its parts as its whole),
// and scales a state's parts with it.
void add_beam_column_parts(BarForces& total, const BarForces& increment);
void scale_beam_column_parts(BarForces& state, double k);

// Copies the terms that belong to the bar rather than to a load case (its
// rigidities, its bed, its varying section): a combination or a phasing
// state takes them from one state, where it sums the end forces and the
// loads inside the bar.
void copy_bar_terms(BarForces& to, const BarForces& from);

// What the bar records and reactions of a linear static state are recovered
// from on demand (defined with the static pipeline). A solve of many load
// cases keeps one displacement vector per case and, per case, only the loads
// it puts inside bars and its reactions where a support or a spring can
// give one, not a record per bar and case.
struct OnDemandState;

struct CaseResults {
  std::vector<double> u_full;
  // Empty on a state recovered on demand: read it through reaction_count and
  // reaction_entry, which serve both kinds of state.
  std::vector<double> reactions;
  // Empty on a state recovered on demand: read it through bar_count, bar_id
  // and bar_record, which serve both kinds of state.
  std::vector<BarForces> bar_forces;
  // Set, instead of reactions and bar_forces, on a static state whose bars
  // are recovered when asked; shared by the copies of the state.
  std::shared_ptr<const OnDemandState> on_demand;
  Id case_id = 0;
  bool non_superposable = false;
  // Set on the bounds of an envelope only: a phasing state carries the same
  // case id and flag but is an equilibrium state that can be read along bars.
  bool envelope_bound = false;
};

// An envelope bound: the per-component extreme of several states, which is
// not itself an equilibrium state.
inline bool is_envelope_bound(const CaseResults& c) { return c.envelope_bound; }

// The bars and reactions of a state, whichever way it keeps them. A state
// recovered on demand reports zero reaction at a DOF that no support or
// spring holds: what K u - F leaves there is the solve's rounding, not a
// force on the structure (a Winkler bed carries its share along its bars).
std::size_t bar_count(const CaseResults& c);
Id bar_id(const CaseResults& c, std::size_t j);
BarForces bar_record(const CaseResults& c, std::size_t j);
std::size_t reaction_count(const CaseResults& c);
double reaction_entry(const CaseResults& c, std::size_t k);
// The state with its bar records and reactions held in full (a copy when it
// already holds them).
CaseResults with_records(const CaseResults& c);
// A linear combination of states recovered on demand from one solve: the
// displacements and reactions summed in term order, the loads inside bars
// scaled and gathered, the bars recovered from the sum when asked. Nothing
// when a state is not recovered on demand or comes from another solve.
std::optional<CaseResults> combine_on_demand(const std::vector<std::pair<const CaseResults*, double>>& terms);

// The refusal of a case index beyond the `count` cases of a result: the
// index asked, how many there are, and that an index counts from 0 where a
// LoadCase.id counts from 1 (the id passed as an index reads the next case,
// and past the last one lands here). Every query by case index says this.
std::string case_out_of_range_text(std::uint64_t case_index, std::size_t count);
struct Results;
// The same for the cases of `r`; a deck's results name their cases by the
// deck's own load case ids, which need not count from 1.
std::string case_out_of_range_text(std::uint64_t case_index, const Results& r);

struct CombinationTerm {
  std::uint64_t case_index = 0;
  double coefficient = 0;
};

struct Results {
  std::vector<CaseResults> cases;
  std::unordered_map<Id, std::uint64_t> node_index;
  std::uint64_t dofs_per_node = 6;
  // Bar id -> position in a case's bar list (first occurrence), so that a
  // query along a bar costs one lookup, not a scan of every bar.
  std::unordered_map<Id, std::uint64_t> bar_index;
  // The structure (the model without its load cases) whose analysis produced
  // the states, null when unknown: a saved tangent ties a state to its
  // structure, and another structure with the same numbering would read it
  // silently. Kept whole and fingerprinted only when a tangent asks, so that
  // a solve pays a copy, not a rendering of the model.
  std::shared_ptr<const Model> structure;
  // The cases are a deck's load cases, in deck order: a case index is
  // explained against the deck's ids.
  bool cases_from_deck = false;

  // Fills bar_index from the first case's bars.
  void index_bars();
  // The record of bar `id` in case `case_index` (which must exist), nothing
  // when the case has no such bar.
  std::optional<BarForces> find_bar(std::uint64_t case_index, Id id) const;
  // The same record kept for the values read along the bar: the records
  // last read are kept (a few, safe to share between threads), so that
  // what reading needs of a bar (a record recovered on demand, the solved
  // axes of its bed) is made once for all the values read along it.
  std::shared_ptr<const BarForces> bar_reading(std::uint64_t case_index, Id id) const;
  // Those records; a copy of the results starts without them.
  class ReadingCache {
   public:
    ReadingCache();
    ReadingCache(const ReadingCache&) : ReadingCache() {}
    ReadingCache& operator=(const ReadingCache&);
    std::shared_ptr<const BarForces> find(std::uint64_t case_index, Id id) const;
    void keep(std::uint64_t case_index, Id id, std::shared_ptr<const BarForces> record) const;

   private:
    struct Kept;
    std::shared_ptr<Kept> kept_;
  };
  ReadingCache reading;

  std::optional<double> node_disp(std::uint64_t case_index, Id node, std::uint64_t dof) const;
  std::optional<double> reaction(std::uint64_t case_index, Id node, std::uint64_t dof) const;
  std::optional<CaseResults> combine_case(const std::vector<CombinationTerm>& terms) const;
  std::optional<Results> combine(const std::vector<CombinationTerm>& terms) const;
  std::optional<Results> envelope(const std::vector<std::vector<CombinationTerm>>& combos) const;
};

// The structure of m as Results keep it.
std::shared_ptr<const Model> structure_of(const Model& m);

// A Results holding `cases` in order, over the model's nodes (six DOFs
// each): the one place every driver's states become Results.
Results results_of_cases(std::vector<CaseResults> cases, const Model& m);

// Gives every bar of a state of model m (bars in model order) the Winkler bed
// of the model's bar: a state read back from a save point's JSON text, which
// does not hold the beds, then reads along its bars as when it was saved.
void attach_bar_beds(const Model& m, CaseResults& state);

// Gives every bar of such a state its varying section and its E A and G J
// (those of the model's section, or of the one that section_overrides,
// (bar, section) pairs applied in order, put in its place), which the JSON
// text does not hold either.
void attach_bar_sections(const Model& m, const std::vector<std::pair<Id, Id>>& section_overrides,
                         CaseResults& state);

// Lower and upper bound of a list of states with one layout, or nothing when
// the list is empty or the layouts differ.
std::optional<std::pair<CaseResults, CaseResults>> phasage_envelope(const std::vector<CaseResults>& states);

}  // namespace tavo
