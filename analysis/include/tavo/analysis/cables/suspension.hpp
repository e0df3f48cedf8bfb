#pragma once
// Deck camber, and the first-order analyses about a saved cable tangent.
//
// Camber: the fabrication offsets of chosen deck nodes such that, under the
// model's one combined dead load, the deformed deck meets its target levels.
// Each pass cambers a working copy and solves the dead-load equilibrium
// (coupled cable statics when the model carries cables, linear statics
// otherwise). A fixed point on the profile takes the deviation off the
// camber; where it would not reach the tolerance in the passes allowed (a
// stay's chord changes with its anchorage's offset and gives back the
// lift), Newton steps on the deviations take over: a forward-difference
// Jacobian, Broyden's update, step halving. The caller's model is never
// changed.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/cables/cable_static.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/model/model.hpp"

namespace tavo {

// The length the deviation tolerances of the profile drivers (camber, the
// suspension solver, form finding) refer to: the diagonal of the bounding box
// of all nodes (NaN coordinates ignored), at least 1.0.
double span_scale_of(const Model& m);

// Largest absolute value, starting from 0; NaN entries do not change it.
double max_abs_deviation(const std::vector<double>& v);

struct CamberTarget {
  Id node = 0;
  double z = 0;  // target elevation of the deformed node
};

struct CamberOptions {
  CableStaticOptions cable;          // every dead-load solve of a cable-carrying model
  std::uint64_t max_iterations = 30; // camber updates, fixed-point and Newton alike
  double tol_dev_rel = 1e-9;         // deviation tolerance relative to the span scale
};

enum class CamberStateKind { Cable, Linear };
// "cable" / "linear".
const char* camber_state_kind_name(CamberStateKind k);

struct CamberResults {
  CamberStateKind state_kind = CamberStateKind::Linear;
  std::variant<CableStaticResults, Results> state;  // the converged dead-load state
  std::vector<double> camber;           // per target: offset added to the node's z (+ fabricated high)
  std::vector<double> deviations;       // per target: deformed z - target
  std::vector<double> deviation_trace;  // largest deviation, uncambered and after every camber update
  double max_deviation = 0;
  double span_scale = 0;
  std::uint64_t iterations = 0;  // camber updates performed

  // The frame results of the state (one case).
  const Results& results() const;
};

namespace camber_error {
struct BadOptions { const char* text; };
struct NotCableTangent {};
struct TangentDofMismatch { std::uint64_t tangent; std::uint64_t model; };
struct LiveSupportDisplacement {};
struct NoTargets {};
struct DuplicateTarget { std::uint64_t index; };
struct MissingNode { Id node; };
struct BlockedTarget { Id node; };
struct CaseCount { std::uint64_t cases; };
struct Equilibrium { std::uint64_t pass; CableStaticError error; };
struct FrameSolve { std::uint64_t pass; AnalysisError error; };
struct Analysis { AnalysisError error; };
struct NotConverged {
  std::uint64_t passes;
  double max_deviation;
  double tol;
  std::vector<double> trace;
  bool stalled;  // no step lowered the deviation, against a fresh Jacobian
  Id node;       // the target of the largest deviation
};
}  // namespace camber_error

using CamberError =
    std::variant<camber_error::BadOptions, camber_error::NotCableTangent, camber_error::TangentDofMismatch,
                 camber_error::LiveSupportDisplacement, camber_error::NoTargets, camber_error::DuplicateTarget,
                 camber_error::MissingNode, camber_error::BlockedTarget, camber_error::CaseCount,
                 camber_error::Equilibrium, camber_error::FrameSolve, camber_error::Analysis,
                 camber_error::NotConverged>;

std::string to_string(const CamberError& e);
namespace camber_error {
using ::tavo::to_string;
}

Result<CamberResults, CamberError> solve_deck_camber(const Model& m, const std::vector<CamberTarget>& targets,
                                                     const CamberOptions& opt);

}  // namespace tavo
