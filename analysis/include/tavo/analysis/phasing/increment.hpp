#pragma once
// One increment of a phasing run, solved on the active working model: the
// model's nodes (so the displacement layout is the model's), the active bars
// with their open phase hinges released and their section overrides, the
// active supports with their overrides, and a full fixing at every node that
// nothing active reaches.
#include <optional>
#include <utility>
#include <vector>

#include "tavo/analysis/phasing/phasing.hpp"
#include "tavo/analysis/statics/statics.hpp"

namespace tavo::phasing {

// The identity of an active structure: two increments with equal keys share
// one factorisation.
struct ActiveSetKey {
  std::vector<Id> bars, supports;
  std::vector<Support> support_overrides;
  std::vector<PhaseHinge> open_hinges;
  std::vector<std::pair<Id, Id>> section_overrides;
  std::vector<std::pair<Id, double>> cables;
};
bool operator==(const ActiveSetKey& a, const ActiveSetKey& b);

struct ActiveSystemCache {
  std::optional<ActiveSetKey> key;
  Model working;
  std::optional<StaticSystem> system;
};

// The phase hinges in (bar, end) order.
std::vector<PhaseHinge> hinge_rows(const PhasingState& st);

// The working model before overrides: active bars (open hinges released),
// active supports, full fixings of the idle nodes; no cables, no load cases.
Model build_active_model(const Model& model, const std::set<Id>& active_bars, const std::set<Id>& active_supports,
                         const std::vector<PhaseHinge>& hinges);
// The nodes that these bars reach: the only nodes whose DOFs take part in an
// increment.
std::set<Id> bar_end_nodes(const std::vector<Bar>& bars);
// The first node that a nodal force or an imposed displacement of `loads`
// targets and that no active bar reaches (nodes unknown to `maps` are left to
// the load check).
std::optional<Id> unreached_load_node(const Model& model, const IdMaps& maps, const std::set<Id>& active_bars,
                                      const std::vector<Load>& loads);
// Refuses a working model in which a part of the active structure is free to
// move as a rigid body, naming a node and DOF of the motion.
Status<AnalysisError> check_held(const Model& w, const IdMaps& maps);
// The factorised system of a working model; a failed factorisation names the
// node and DOF of the mechanism.
Result<StaticSystem, AnalysisError> build_working_system(const Model& w, IdMaps maps);
// The increment on a working model without bars, every node held: nodal
// forces go into the reactions, imposed displacements into the displacements.
CaseResults held_increment(const Model& w, const IdMaps& maps, const std::vector<Load>& loads);

// A node has one support frame: an override without a frame of its own is
// read in the frame of the support it replaces (a bearing turned in plan,
// redefined on its own DOFs).
Support override_in_frame(Support override_support, const Support& replaced);
// Replaces every working support whose node has an override; true when any was.
bool apply_support_overrides(std::vector<Support>& supports, const std::map<Id, Support>& overrides);

// The increment of `loads` on the current active structure (zero when there
// is nothing to solve). Refuses a load on an inactive bar.
Result<CaseState, AnalysisError> linear_increment(PhasingState& st, std::vector<Load> loads);

// The increment under a nonlinear regime about the accumulated state.
Result<CaseState, AnalysisError> gnl_stage_increment(PhasingState& st, AnalysisRegime regime,
                                                     std::vector<Load> loads);

}  // namespace tavo::phasing
