#pragma once
// Pieces of the reglage shared by its two paths: the resolved problem, the
// outer loop with its violation measure, linearised rows, rank test of the
// equality rows and multiplier folding (the Jacobi SVD behind the rank test
// is shared with form finding).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "reglage/optim/optim.hpp"
#include "tavo/analysis/cables/form_finding.hpp"
#include "tavo/analysis/reglage/reglage.hpp"

namespace tavo::reglage {

struct ResolvedUnknown {
  ReglageUnknownKind kind = ReglageUnknownKind::CaseFactor;
  std::size_t index = 0;  // position of the load case, or of the cable element
  double base_l0 = 0;     // cable unknowns: the model's L0, to which the factor is added
};

enum class Observable { Displacement, Reaction, BarForce, CableTension };

struct ResolvedTarget {
  bool is_range = false;
  double lower = 0;  // the equality value, or the range's lower side
  double upper = 0;  // range only
  Observable kind = Observable::Displacement;
  std::size_t index = 0;      // global DOF (6 node + dof), bar position or cable position
  std::size_t component = 0;  // bar force: 6 end + comp
  double scale = 1;           // divisor of the violation
};

// The validated problem handed to a path.
struct SetUp {
  const Model& model;
  const std::vector<ReglageUnknown>& unknowns;
  const std::vector<ReglageTargetGoal>& targets;
  ReglageObjective objective;
  const ReglageOptions& options;
  std::vector<ResolvedUnknown> resolved_unknowns;
  std::vector<ResolvedTarget> resolved_targets;
  std::vector<double> weights;
  std::vector<std::pair<double, double>> bounds;
};

// Checks the options, the unknowns and the targets, resolves them against
// the model, and counts the equality goals (the first refusal wins).
Result<SetUp, ReglageError> set_up(const Model& m, const std::vector<ReglageUnknown>& unknowns,
                                   const std::vector<ReglageTargetGoal>& targets, ReglageObjective objective,
                                   const ReglageOptions& options);

// rows[target][unknown]: d observable / d factor at the current state.
using Sensitivities = std::vector<std::vector<double>>;

// What a path gives the outer loop. `evaluate` analyses the structure at the
// given factors and measures every target; `sensitivities` linearises about
// the state of the last evaluation.
struct PathOps {
  std::function<Status<ReglageError>(const std::vector<double>& factors, std::vector<double>& observables)>
      evaluate;
  std::function<Status<ReglageError>(const std::vector<double>& factors, Sensitivities& rows)> sensitivities;
};

// A target's value in one case's static results; a cable tension is not
// among them (the cable path reads it from its cable states) and reads 0.
double observable_in(const CaseResults& c, const ResolvedTarget& t);

// The loop of both paths; the result's `state` is left empty for the path.
Result<ReglageResults, ReglageError> run_outer_loop(const SetUp& s, const PathOps& ops);

// Largest violation of the goals divided by each target's scale (NaN
// operands skipped).
double max_scaled_violation(const std::vector<ResolvedTarget>& targets, const std::vector<double>& observables);

// The optimiser's problem in absolute factor space about the current state.
Problem constraint_rows(std::size_t n, const std::vector<double>& weights,
                        const std::vector<std::pair<double, double>>& bounds, const Sensitivities& rows,
                        const std::vector<ResolvedTarget>& targets, const std::vector<double>& observables,
                        const std::vector<double>& factors);

// One equality row for the rank test: the sensitivity row, its target index
// and its linearised right-hand side.
struct EqualityRow {
  std::vector<double> coeffs;
  std::size_t target = 0;
  double rhs = 0;
};
Status<ReglageError> rank_test(const std::vector<EqualityRow>& rows, double svd_rank_tol);

// Per-target and per-unknown net multipliers (positive: upper side active).
std::pair<std::vector<double>, std::vector<double>> net_multipliers(const Problem& p, const Solution& s,
                                                                    std::size_t n_targets);

// "target 1 ("reaction", node 4, dz) <= 2000": the row as the script wrote
// it, with the side that binds.
std::string constraint_text(const ReglageConstraintLabel& l, const std::vector<ReglageUnknown>& unknowns,
                            const std::vector<ReglageTargetGoal>& targets);

// The two paths.
Result<ReglageResults, ReglageError> linear_path(const SetUp& s);
Result<ReglageResults, ReglageError> cable_path(const SetUp& s);

// The cable path's observables and sensitivity rows at the given factors
// (one cable-statics solve and one tangent), for checking the derivatives.
Result<std::pair<std::vector<double>, Sensitivities>, ReglageError> cable_linearisation(
    const SetUp& s, const std::vector<double>& factors);

}  // namespace tavo::reglage
