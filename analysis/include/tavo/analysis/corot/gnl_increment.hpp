#pragma once
// The geometrically nonlinear increment of a construction stage, solved on
// the active working structure about the accumulated state:
//   second order:  [K_e - KG(N_acc + N(du))] du = dF, geometry not updated;
//   co-rotational: large-displacement Newton on a copy of the working
//                  structure whose nodes sit at the accumulated positions.
// The phasing engine builds the working structure, checks the loads against
// the active set, and scatters the returned increment into its state; the
// kernels here do the solving and the sparse bookkeeping.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/corot/corot.hpp"
#include "tavo/analysis/nonlinear/regime.hpp"
#include "tavo/analysis/statics/statics.hpp"

namespace tavo {


// ---------------------------------------------------------------- sparse kernels

// Entries [start, end) of the first column of m.
std::vector<double> collect_column_range(const DenseMatrix& m, std::size_t start, std::size_t end);

// ---------------------------------------------------------------- stage increment

// The case id of a synthetic increment: all bits set.
inline constexpr Id kIncrementCaseId = -1;

struct BarIncrement {
  Id bar = 0;
  Vec12 f_local{};
  Vec12 d_local{};
  std::array<std::array<double, 3>, 3> span_load{};  // as in BarForces (zero without span loads)
  std::vector<SpanPointForce> point_forces;          // as in BarForces
  std::vector<SpanDislocation> dislocations;         // as in BarForces
  std::vector<SpanStrain> strains;                   // as in BarForces
  std::shared_ptr<const BeamColumnState> beam_column;  // as in BarForces
};

// One increment of the working structure. `solved` is false for the zero
// increment (no load, or no bar in the working structure): nothing was solved.
struct GnlIncrement {
  bool solved = false;
  std::vector<double> u_full;     // six per node of the working structure
  std::vector<double> reactions;  // six per node
  std::vector<BarIncrement> bars;  // one per working bar, working bar order
};

// The first bar-targeting load of `loads` whose bar is not active, as the
// increment-load-target error.
Status<AnalysisError> check_increment_load_targets(const std::vector<Load>& loads, std::span<const Id> active_bars);

// The nonlinear increment of `working` (the active structure without load
// cases, every model node kept) under `loads`, about the accumulated state:
// `acc_u_full` (six per node) moves the nodes in the co-rotational regime;
// `acc_bars` (the accumulated record of each working bar, working bar order)
// gives the forces of the geometric stiffness in the second-order regime,
// the axial force along each bar as its loads make it vary. A Linear regime
// is not a nonlinear increment and is refused as a broken invariant.
Result<GnlIncrement, AnalysisError> gnl_working_increment(const Model& working, AnalysisRegime regime,
                                                          std::span<const double> acc_u_full,
                                                          std::span<const BarForces> acc_bars,
                                                          std::vector<Load> loads);

}  // namespace tavo
