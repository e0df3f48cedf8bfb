#pragma once
// The increment of a cable-aware phasing event: the response of the active
// structure, about its accumulated displacements, to the event's loads and
// to changes of the cables' unstrained lengths. The frame stays linear; every
// cable is an exact catenary between its displaced anchors, so the increment
// is a Newton iteration on the displacement increment with the frame
// stiffness plus the cables' consistent tangents. A cable's unstrained length
// is its only persistent state: its forces are always recomputed from the
// anchor positions.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/results.hpp"
#include "tavo/elements/cable_3d.hpp"
#include "tavo/model/model.hpp"

namespace tavo {

// One cable taking part in an increment (active before the event, or joining
// with it), in model cable order.
struct CableIncrementItem {
  std::optional<double> prior_l0;  // L0 in the accumulated state; none for a cable that joins now
  Id cable = 0;
  std::size_t n1 = 0, n2 = 0;  // anchor positions in the working model's node list
  double ea = 0;
  double w = 0;
  double l0 = 0;  // L0 after the event
};

// One active cable at the end of a cable-aware phasing run.
struct CablePhaseState {
  Id cable = 0;
  double l0 = 0;
  double h = 0;
  double t1 = 0;
  double t2 = 0;
  std::array<double, 3> force_anchor1{};  // force of the cable on each anchor, global axes
  std::array<double, 3> force_anchor2{};
};

// The record of a cable of unstrained length `l0` in the catenary state `s`.
CablePhaseState cable_phase_state(Id cable, double l0, const CatenaryState& s);

// The increment (displacements, reactions and bar states of the working
// model, case id all bits set, non-superposable) of `loads` and of the items'
// length changes about `u_acc` (six values per node of the working model,
// global axes). The working model keeps every node of the model; its own
// cable elements are not read, the items are the cables.
Result<CaseResults, AnalysisError> cable_increment(const Model& working, const std::vector<Load>& loads,
                                                   std::span<const double> u_acc,
                                                   const std::vector<CableIncrementItem>& items,
                                                   const CatenaryOptions& opt);

}  // namespace tavo
