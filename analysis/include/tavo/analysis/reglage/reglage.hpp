#pragma once
// Reglage: constrained tuning of load-case amplitudes and cable unstrained
// lengths. The engineer names unknown factors (the amplitude of a template
// load case, an additive change of a cable's L0) and observables with their
// goals (a displacement, a reaction, a bar end force or a cable's horizontal
// tension, each equal to a value or inside a range); the reglage finds the
// factors that meet every goal while a weighted L1, L2 or L-infinity norm of
// the factors is least. Frame-only models are linear in the factors (one
// static analysis, superposition); models with cables re-solve cable statics
// at every outer pass. Every optimiser answer is proved by its KKT
// conditions before it is used; an unreachable goal set is refused, never
// approximated.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/cables/cable_static.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo {

// ------------------------------------------------------------------ inputs

enum class ReglageUnknownKind { CaseFactor = 0, CableL0 = 1 };

// One unknown factor: the amplitude of load case `id` (a template case, left
// out of the base state) or an additive change of the unstrained length of
// cable element `id`.
struct ReglageUnknown {
  ReglageUnknownKind kind = ReglageUnknownKind::CaseFactor;
  Id id = 0;
  double weight = 1.0;
  double lower = -std::numeric_limits<double>::infinity();  // open
  double upper = std::numeric_limits<double>::infinity();   // open
};

namespace reglage_target {
struct Displacement { Id node = 0; std::uint64_t dof = 0; };         // dx, dy, dz, rx, ry, rz
struct Reaction { Id node = 0; std::uint64_t dof = 0; };
struct BarForce { Id bar = 0; std::uint64_t end = 0; std::uint64_t comp = 0; };  // N, Ty, Tz, Mx, My, Mz
struct CableTension { Id cable = 0; };                               // horizontal component H
}  // namespace reglage_target

// The observed quantity of a target.
using ReglageTarget = std::variant<reglage_target::Displacement, reglage_target::Reaction,
                                   reglage_target::BarForce, reglage_target::CableTension>;

namespace reglage_goal {
struct Equality { double value = 0; };
struct Range { double lower = 0, upper = 0; };  // an infinite side is open
}  // namespace reglage_goal
using ReglageGoal = std::variant<reglage_goal::Equality, reglage_goal::Range>;

// Equality when the two sides compare equal, else a range (a NaN side makes a
// range, which validation refuses).
ReglageGoal reglage_goal_of(double lower, double upper);

struct ReglageTargetGoal {
  ReglageTarget target;
  ReglageGoal goal;
};

enum class ReglageObjective { L1 = 0, L2 = 1, Linf = 2 };

struct ReglageOptions {
  CableStaticOptions cable_static;   // every cable-statics solve of the cable path
  std::uint64_t max_outer = 30;      // cap on outer passes
  // Factor drift stop test. With the targets met, a drift that has stopped
  // contracting for two passes is the evaluations' noise floor and also
  // stops the loop, provided it is below sqrt(tol_drift_rel).
  double tol_drift_rel = 1e-10;
  double tol_feas_rel = 1e-9;        // scaled violation stop test
  double svd_rank_tol = 1e-10;       // rank test of the equality rows
};

// The Python argument words. Kind words are compared exactly; the objective
// word after ASCII lower-casing. Errors are the user-facing refusal texts.
Result<ReglageUnknown, std::string> parse_reglage_unknown(const std::string& kind, Id id, double weight,
                                                          double lower, double upper);
Result<ReglageTargetGoal, std::string> parse_reglage_target(const std::string& kind, std::int64_t a,
                                                            std::int64_t b, std::int64_t c, double lower,
                                                            double upper);
Result<ReglageObjective, std::string> parse_reglage_objective(const std::string& word);

// An unknown or a target in the words of the tuple the script wrote:
// "(\"case\", load case 2)", "(\"bar_force\", bar 7, extremity, My)",
// "(\"disp\", node 3, dz)".
std::string reglage_words(const ReglageUnknown& u);
std::string reglage_words(const ReglageTarget& t);

// ------------------------------------------------------------------ results

struct ReglageResults {
  std::optional<CableStaticResults> state;  // cable path only
  std::vector<double> factors;              // unknowns order
  double objective = 0;
  std::uint64_t iterations = 0;             // outer passes
  std::vector<double> observables;          // targets order, on the final state
  double max_violation = 0;
  std::vector<double> violation_trace;      // one per pass
  std::array<double, 4> kkt{};              // stationarity, primal, dual, complementarity
  std::vector<double> bound_multipliers;    // per unknown, upper minus lower
  std::vector<double> target_multipliers;   // per target, equality or upper minus lower
};

// ------------------------------------------------------------------ optimiser errors

// Names one row of the optimiser's problem: a target's equality or range side
// (index in the targets) or an unknown's bound (index in the unknowns).
struct ReglageConstraintLabel {
  enum class Kind { TargetEquality = 0, TargetUpper = 1, TargetLower = 2, UnknownUpper = 3, UnknownLower = 4 };
  Kind kind = Kind::TargetEquality;
  std::uint64_t index = 0;
  friend bool operator==(const ReglageConstraintLabel&, const ReglageConstraintLabel&) = default;
};
// "target 0 (equality)", "unknown 2 (lower bound)".
std::string to_string(const ReglageConstraintLabel& l);

namespace kkt_error {
struct Infeasible { std::vector<ReglageConstraintLabel> labels; };
struct PivotCap { const char* stage; std::uint64_t iterations; };
struct SingularKkt { const char* stage; };
struct InvariantViolated { const char* what; double residual; double tol; };
}  // namespace kkt_error
using KktError = std::variant<kkt_error::Infeasible, kkt_error::PivotCap, kkt_error::SingularKkt,
                              kkt_error::InvariantViolated>;
std::string to_string(const KktError& e);
namespace kkt_error {
using ::tavo::to_string;
}

// ------------------------------------------------------------------ reglage errors

namespace reglage_error {
struct BadOptions { const char* text; };
struct NoUnknowns {};
struct NoTargets {};
struct DenseCaps { std::uint64_t unknowns, targets; };
struct DuplicateUnknown { std::uint64_t index; };
struct BadWeight { std::uint64_t index; double weight; };
struct BoundsCrossed { std::uint64_t index; };
struct MissingCase { Id id; };
struct MissingCableForUnknown { Id id; };
struct MissingNode { Id id; };
struct MissingBar { Id id; };
struct MissingCableForTarget { Id id; };
struct BadTarget { std::uint64_t index; std::string text; };
struct ReactionNotBlocked { Id node; std::uint64_t dof; };
struct DisplacementOnBlockedDof { Id node; std::uint64_t dof; };
struct ReactionOnRotatedSupport { Id node; };
struct UnilateralSupport { Id node; };
struct SeveralBaseCases { std::uint64_t count; };
struct TemplateCaseLoadKind { Id id; const char* kind; };
struct OverDetermined { std::uint64_t equalities, unknowns; };
struct DependentEqualities { std::vector<std::uint64_t> targets; };
struct ContradictoryEqualities { std::vector<std::uint64_t> targets; };
struct Infeasible { std::vector<std::string> constraints; };
struct SvdNoConvergence { std::uint64_t sweeps; };
struct Optimizer { KktError error; };
struct CableSolve { CableStaticError error; };
struct LinearAnalysis { AnalysisError error; };
struct NoConvergence {
  std::uint64_t passes;
  double violation, drift;
  std::vector<double> trace;  // travels with the error, not shown in the text
};
// A step that leaves a tuned cable no unstrained length: the unknown, the
// cable's data and the change asked of it.
struct LengthOutOfReach {
  std::uint64_t index;
  Id cable;
  double l0, ea, change;
};
}  // namespace reglage_error

using ReglageError = std::variant<
    reglage_error::BadOptions, reglage_error::NoUnknowns, reglage_error::NoTargets, reglage_error::DenseCaps,
    reglage_error::DuplicateUnknown, reglage_error::BadWeight, reglage_error::BoundsCrossed,
    reglage_error::MissingCase, reglage_error::MissingCableForUnknown, reglage_error::MissingNode,
    reglage_error::MissingBar, reglage_error::MissingCableForTarget, reglage_error::BadTarget,
    reglage_error::ReactionNotBlocked, reglage_error::DisplacementOnBlockedDof,
    reglage_error::ReactionOnRotatedSupport, reglage_error::UnilateralSupport, reglage_error::SeveralBaseCases,
    reglage_error::TemplateCaseLoadKind, reglage_error::OverDetermined, reglage_error::DependentEqualities,
    reglage_error::ContradictoryEqualities, reglage_error::Infeasible, reglage_error::SvdNoConvergence,
    reglage_error::Optimizer, reglage_error::CableSolve, reglage_error::LinearAnalysis,
    reglage_error::NoConvergence, reglage_error::LengthOutOfReach>;
std::string to_string(const ReglageError& e);
namespace reglage_error {
using ::tavo::to_string;
}

// Caps of the dense sensitivity matrix and optimiser.
inline constexpr std::uint64_t kReglageMaxUnknowns = 256;
inline constexpr std::uint64_t kReglageMaxTargets = 1024;

// ------------------------------------------------------------------ entry

// Validates the options, the unknowns and the targets against the model, then
// runs the linear path (no cable elements) or the cable path. Reads the model
// only; every change is made on a working copy.
Result<ReglageResults, ReglageError> solve_reglage(const Model& m, const std::vector<ReglageUnknown>& unknowns,
                                                   const std::vector<ReglageTargetGoal>& targets,
                                                   ReglageObjective objective, const ReglageOptions& options);

}  // namespace tavo
