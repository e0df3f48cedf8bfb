#pragma once
// Bar records and reactions of linear static states, recovered from the
// displacements when asked. A bar's record is linear in the displacements of
// its nodes and in the loads the case puts inside it, so a state keeps its
// full displacement vector and shares the case's own loads with the model
// (the list itself, not a copy: a temperature on every bar of many cases is
// held once), which it reduces again for a bar when that bar is asked for (a
// self-weight case keeps one load, not a record per bar); the element
// matrices are kept once for every case of the solve.
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tavo/analysis/statics/statics.hpp"

namespace tavo {

// The loads one case puts inside one bar: its fixed-end forces (after the
// release condensation), what the condensation took out of them, and the
// loads along it that the values between the ends read.
struct BarCaseLoad {
  std::uint32_t bar = 0;  // position in the structure's bars
  Vec12 fixed_end{};
  std::array<double, 4> released{};
  SpanTerms span_load{};
  std::vector<SpanPointForce> point_forces;
  std::vector<SpanDislocation> dislocations;
  std::vector<SpanStrain> strains;
  // The strains imposed evenly over the whole bar, which the values along a
  // bar bent under an axial force read (a first-order bar needs none).
  Strain4 uniform_strain{};
  // What a bar solved under an axial force takes as its distributed load:
  // span_load but for the loads that follow a haunch's area (its weight),
  // which it takes by their own law, per_area times the area (N/m per m^2,
  // local axes).
  SpanTerms polynomial_load{};
  Vec3 per_area{};
};

// The structure's side of the recovery, shared by every state of one solve
// and by their combinations.
struct StaticRecovery {
  std::vector<ElementMatrices> elements;  // bar order
  std::vector<Id> bar_ids;
  // Some bar has a release: a hinged end's own rotation is restored from the
  // loads its condensation took out.
  bool releases = false;
  // Full-layout DOFs, ascending, where a force can act on the structure from
  // outside it: a restrained DOF, a support spring's, every DOF of a node in
  // a support frame. Elsewhere K u - F holds only the solve's rounding (a
  // Winkler bed carries its share along its bars, not at their nodes).
  std::vector<std::uint32_t> reaction_dofs;
  // Positions, ascending, of the bars with an end at a node of those DOFs:
  // the only bars whose end forces enter a reaction.
  std::vector<std::uint32_t> reaction_bars;
};

// A case's loads that act inside bars, with where they act: read again bar
// by bar when a bar is asked for. The loads are the case's own list, shared
// with the model (an edit of the model's case after the solve detaches the
// model's copy, so the state keeps the loads it was solved for).
struct CaseBarLoads {
  std::shared_ptr<const std::vector<Load>> loads;
  // (bar position, position in the case) of the loads on one named bar,
  // ascending.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> named;
  // Positions in the case of the loads on every bar (self weight).
  std::vector<std::uint32_t> every_bar;
};

struct OnDemandState;
using OnDemandTerms = std::vector<std::pair<std::shared_ptr<const OnDemandState>, double>>;

struct OnDemandState {
  std::shared_ptr<const StaticRecovery> structure;
  // Where the loads inside a bar come from: the case's own loads (null: it
  // puts none inside bars), or the states a combination sums, each with its
  // factor.
  std::variant<std::shared_ptr<const CaseBarLoads>, OnDemandTerms> loads;
  std::vector<double> reactions;  // at structure->reaction_dofs
};

// Adds c times the loads inside a bar of `from` to those of `into` (records
// or case loads alike): the polynomial terms summed, the concentrated
// forces, dislocations and strains scaled and appended.
template <class T>
void add_scaled_span_loads(T& into, const T& from, double c) {
  for (std::size_t d = 0; d < 3; ++d)
    for (std::size_t k = 0; k < 3; ++k) into.span_load[d][k] += c * from.span_load[d][k];
  for (const auto& p : from.point_forces) into.point_forces.push_back({p.xi, {c * p.f[0], c * p.f[1], c * p.f[2]}});
  for (const auto& d : from.dislocations) {
    SpanDislocation scaled{d.xi, {}};
    for (std::size_t k = 0; k < 6; ++k) scaled.jump[k] = c * d.jump[k];
    into.dislocations.push_back(scaled);
  }
  for (const auto& e : from.strains) {
    SpanStrain scaled = e;
    for (double& v : scaled.coef) v *= c;
    into.strains.push_back(scaled);
  }
}

// The ids of the elements' bars, in element order.
std::vector<Id> element_bar_ids(const std::vector<ElementMatrices>& elements, const Model& m);
// Some bar has a release: the recovery restores a hinged end's own rotation.
bool any_release(const std::vector<ElementMatrices>& elements);

// The structure's side of a solved system, whose elements it takes (the
// rest of the system stays usable), on `pattern`: the reaction pattern
// set_reaction_pattern made for that system.
std::shared_ptr<StaticRecovery> take_static_recovery(StaticSystem& sys, const Model& m, StaticRecovery pattern);
// The DOFs where a reaction can act and the bars that reach them.
void set_reaction_pattern(StaticRecovery& r, const StaticSystem& sys);

// The case's loads inside bars, kept for the recovery (null when it puts
// none inside a bar), on the structure of `elements` numbered by `maps`.
std::shared_ptr<const CaseBarLoads> case_bar_loads(const IdMaps& maps, const std::vector<ElementMatrices>& elements,
                                                   const LoadCase& lc);

// The loads of a case inside bar i (position in `elements`), summed in case
// order as the load vector sums them; nothing when no load reaches the bar.
std::optional<BarCaseLoad> bar_case_load(const CaseBarLoads& c, const std::vector<ElementMatrices>& elements,
                                         std::uint32_t i);

// The loads of a case inside its bars (only the bars it loads, ascending).
std::vector<BarCaseLoad> bar_case_loads(const StaticSystem& sys, const LoadCase& lc);

// One bar's record: end displacements and forces from the displacements of
// its nodes, less the case's fixed-end forces, with the loads inside it
// (null: the case does not load it).
BarForces recover_bar(const ElementMatrices& e, Id id, const std::vector<double>& u_full, const BarCaseLoad* load,
                      bool releases);

// Every bar's record and the reactions in full layout (the end forces of
// every bar at its nodes less the nodal loads `full`, nonzero entries
// ascending).
void recover_all_bars(const std::vector<ElementMatrices>& elements, const std::vector<Id>& bar_ids, bool releases,
                      const std::vector<BarCaseLoad>& loads,
                      const std::vector<std::pair<std::uint32_t, double>>& full, CaseResults& out);

// The reactions at the DOFs of the pattern only, with the same sums as the
// full recovery gives there.
std::vector<double> pattern_reactions(const StaticRecovery& r, const std::vector<double>& u_full,
                                      const std::vector<std::pair<std::uint32_t, double>>& full);

}  // namespace tavo
