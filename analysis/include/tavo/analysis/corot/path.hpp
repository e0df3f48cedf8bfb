#pragma once
// Path following and limit loads on the co-rotational kernel: the
// cylindrical arc-length trace through limit points, and the certified
// bracket of the first limit point under a growing load multiplier.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavo/analysis/corot/corot.hpp"

namespace tavo {

// ---------------------------------------------------------------- arc length

// Lengths are the model's: a step's length counts each rotation as the
// displacement it makes at the structure's size, and stop_disp_inf reads the
// largest translation of a node.
struct ArcLengthOptions {
  double arc_length = 0;  // initial Delta l
  std::uint64_t max_steps = 100;
  std::uint64_t max_iterations = 20;  // corrector iterations per attempt
  double tol_rel = 1e-10;
  double tol_abs = 0.0;
  std::uint64_t max_cuts = 8;            // halvings of Delta l allowed per step
  std::uint64_t desired_iterations = 0;  // 0: Delta l is not adapted
  double stop_lambda = std::numeric_limits<double>::infinity();
  double stop_disp_inf = std::numeric_limits<double>::infinity();
};

struct ArcPoint {
  std::vector<double> displacements;  // full layout
  double lambda = 0;
  std::uint64_t n_neg = 0;  // negative LDLT pivots of the converged tangent
};

struct ArcTrace {
  std::vector<ArcPoint> points;         // the unloaded start first
  std::vector<std::uint64_t> crossings;  // i >= 1 where n_neg differs from point i - 1
  std::vector<Id> node_ids;
  std::uint64_t total_iterations = 0;
  std::uint64_t total_cuts = 0;
  // Empty when the trace ended at one of the caller's bounds (stop_lambda,
  // stop_disp_inf, max_steps); otherwise why it could not go on past its
  // last point (the text of the StepFailed error it would have raised).
  std::optional<std::string> stopped;
  // The option of the structure solved: a read along a DOF it drops is refused.
  ModelOption option = ModelOption::Spatiale;
};

namespace arc_length_error {
struct BadOptions { std::string message; };
struct Corot { CorotError error; };
struct ZeroLoad {};
struct TangentNotPositiveDefinite { std::uint64_t negative; };
struct StepFailed {
  ArcTrace trace;  // the points converged so far
  std::uint64_t step;
  double arc_length;  // Delta l of the failed attempt
  std::uint64_t cuts, iterations;
  double residual, tolerance;
  std::string cause;  // what stopped the last attempt, where
};
}  // namespace arc_length_error

using ArcLengthError = std::variant<arc_length_error::BadOptions, arc_length_error::Corot, arc_length_error::ZeroLoad,
                                    arc_length_error::TangentNotPositiveDefinite, arc_length_error::StepFailed>;
std::string to_string(const ArcLengthError& e);
namespace arc_length_error {
using ::tavo::to_string;
}

Result<ArcTrace, ArcLengthError> arc_length_trace(const Model& m, const ArcLengthOptions& opts);

// ---------------------------------------------------------------- ruin load

struct RuinLoadOptions {
  CorotOptions corot;  // probes use max_iterations, tol_rel, tol_abs, substeps, max_backtracks
  double lambda_init = 1.0;
  double growth = 2.0;
  double lambda_max = 1e12;
  double lambda_tol_rel = 1e-6;
};

namespace ruin_oracle {
struct TangentIndefinite { double lambda; std::uint64_t n_neg; };
struct SingularTangent { double lambda; };
struct Diverged { double lambda; std::uint64_t iters; double residual; };
// Newton converged at lambda, but on another branch: the increment from the
// last certified state departs from the path's tangent however finely the
// load step is cut, so the branch ends at a limit point below lambda and the
// state found lies past a snap-through.
struct SnapThrough { double lambda; };
}  // namespace ruin_oracle
// The evidence at the upper end of the bracket: a limit point of the
// structure (indefinite or singular tangent, or the loaded branch lost to a
// snap-through) or a conservative solver bound.
using RuinOracle = std::variant<ruin_oracle::TangentIndefinite, ruin_oracle::SingularTangent, ruin_oracle::Diverged,
                                ruin_oracle::SnapThrough>;
// Exponent form: "tangent_indefinite(lambda=2.500000000000e0, n_neg=1)".
std::string to_string(const RuinOracle& o);
// The tag scripts read, in fixed notation: "tangent_indefinite(lambda=2.500000000000, n_neg=1)".
std::string ruin_oracle_tag(const RuinOracle& o);
double oracle_lambda(const RuinOracle& o);

struct RuinLoad {
  RuinOracle oracle;
  std::vector<double> displacements;  // full layout, at lambda_lower
  std::vector<Id> node_ids;
  double lambda_lower = 0;  // largest multiplier certified stable
  double lambda_upper = 0;  // smallest multiplier certified beyond the limit
  std::uint64_t probes = 0;
  // The option of the structure solved: a read along a DOF it drops is refused.
  ModelOption option = ModelOption::Spatiale;
};

namespace ruin_load_error {
struct BadOptions { std::string message; };
struct Corot { CorotError error; };
struct ZeroLoad {};
struct TangentNotPositiveDefinite { std::uint64_t negative; };
struct StableUpToLambdaMax { double lambda_max; };
}  // namespace ruin_load_error

using RuinLoadError = std::variant<ruin_load_error::BadOptions, ruin_load_error::Corot, ruin_load_error::ZeroLoad,
                                   ruin_load_error::TangentNotPositiveDefinite, ruin_load_error::StableUpToLambdaMax>;
std::string to_string(const RuinLoadError& e);
namespace ruin_load_error {
using ::tavo::to_string;
}

Result<RuinLoad, RuinLoadError> ruin_load(const Model& m, const RuinLoadOptions& opts);

}  // namespace tavo
