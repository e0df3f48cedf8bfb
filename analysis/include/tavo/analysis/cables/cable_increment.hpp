#pragma once
// One increment of a cable-aware phasing run: the change of equilibrium of a
// linear frame carrying exact elastic catenary cables, about an accumulated
// state, when cables join, change their unstrained length or loads are added.
// The unstrained length is a cable's only persistent state; its forces are
// always recomputed from the anchor positions and that length.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/elements/catenary.hpp"
#include "tavo/model/model.hpp"

namespace tavo {

// One cable taking part in an increment.
struct CableIncrementItem {
  std::optional<double> prior_l0;  // its length in the accumulated state; none for a cable joining now
  Id cable = 0;
  std::size_t n1 = 0, n2 = 0;  // anchor node positions in the working model
  double ea = 0, w = 0;
  double l0 = 0;  // the length after the increment
};

// The increment, full layout of the working model (which keeps every node of
// the run's model), one bar state per working bar, case id -1 (all bits) and
// flagged non-superposable. Newton on the displacement increment with the
// frame stiffness plus the cable tangents, at most 60 iterations of at most
// 40 halved steps each, relative tolerance 1e-10.
Result<CaseResults, AnalysisError> cable_increment(const Model& working, std::vector<Load> loads,
                                                   std::span<const double> u_acc,
                                                   const std::vector<CableIncrementItem>& items,
                                                   const CatenaryOptions& opt);

// One active cable at the end of a cable-aware run.
struct CablePhaseState {
  Id cable = 0;
  double l0 = 0;  // current unstrained length
  double h = 0;   // horizontal tension
  double t1 = 0;  // tension at end 1, hypot(H, V1)
  double t2 = 0;  // tension at end 2, hypot(H, V1 + w L0)
  std::array<double, 3> force_anchor1{};  // force of the cable on anchor 1, global axes
  std::array<double, 3> force_anchor2{};
};

}  // namespace tavo
