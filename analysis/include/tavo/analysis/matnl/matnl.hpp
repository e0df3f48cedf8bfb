#pragma once
// Material-nonlinear static analysis of a frame with force-based fibre bars.
//
// One load case of nodal forces, small displacements, load control: the load
// is applied in equal substeps, each brought to equilibrium by full Newton on
// the consistent symmetric tangent (sparse LDLT whose symbolic analysis is
// made once per run) with a halving line search. Bars that the model promotes
// to fibre bars become force-based fibre elements; every other bar keeps its
// linear 12 x 12 stiffness. Every model feature the solver does not represent
// is refused by name before anything is assembled: nothing falls back to a
// linear path.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/fiber/frame.hpp"
#include "tavo/fiber/records.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/services/result.hpp"
#include "tavo/model/queries.hpp"

namespace tavo::fiber {

struct MaterialNlOptions {
  SectionStateOptions section_options{400, 1e-12, 30, 0.001};  // every station
  SectionStateOptions element_options{100, 1e-12, 40, 0.001};  // every element iteration
  std::uint64_t max_iterations = 60;  // Newton iterations per substep
  double tol_rel = 1e-10;
  double tol_abs = 0.0;
  std::uint64_t substeps = 1;
  std::uint64_t max_backtracks = 40;  // line-search trials per iteration, the full step included
  bool corotational = false;          // composition requests, always refused
  bool on_phasing_state = false;
};

// One integration station of a fibre bar at the converged state.
struct MaterialNlStation {
  double xi = 0.0;
  double eps0 = 0.0, theta_y = 0.0, theta_z = 0.0;
  double n = 0.0, mz = 0.0, my = 0.0;  // section resultants (engine sign)
};

struct MaterialNlResults {
  std::vector<double> u_full;     // 6 per node, node creation order; blocked entries 0
  std::vector<double> reactions;  // f_int - F, full layout
  std::vector<std::pair<Id, Vector6>> basic_forces;  // fibre bars in bar order
  std::vector<std::pair<Id, std::vector<MaterialNlStation>>> section_states;
  std::vector<double> residual_trace;  // moments counted as forces at the structure's size
  std::vector<Id> node_ids;
  std::uint64_t iterations = 0;
  // The option of the structure solved: a read along a DOF it drops is refused.
  ModelOption option = ModelOption::Spatiale;
};

namespace matnl_error {
struct BadOptions {
  std::string_view text;
};
struct LoadCaseCount {
  std::uint64_t count;
};
struct CablesPresent {};
struct CorotComposition {};
struct PhasingComposition {};
struct UnknownFiberBar {
  Id bar;
};
struct DuplicateFiberSpec {
  Id bar;
};
struct UnsupportedFiberBar {
  Id bar;
  std::string_view label;
};
struct UnsupportedSupport {
  Id node;
  std::string_view label;
};
struct UnsupportedLoad {
  std::string_view kind;
  LoadNature nature;
};
struct UnattachedFreeDof {
  Id node;
  std::uint64_t component;
};
struct FiberElementFailed {
  Id bar;
  FiberElementError error;
};
struct Analysis {
  AnalysisError error;
};
struct NotConverged {
  std::vector<double> residual_trace;
  std::uint64_t substep, substeps, iterations;
  double residual, tolerance;
};
}  // namespace matnl_error

using MaterialNlError =
    std::variant<matnl_error::BadOptions, matnl_error::LoadCaseCount, matnl_error::CablesPresent,
                 matnl_error::CorotComposition, matnl_error::PhasingComposition, matnl_error::UnknownFiberBar,
                 matnl_error::DuplicateFiberSpec, matnl_error::UnsupportedFiberBar, matnl_error::UnsupportedSupport,
                 matnl_error::UnsupportedLoad, matnl_error::UnattachedFreeDof, matnl_error::FiberElementFailed,
                 matnl_error::Analysis, matnl_error::NotConverged>;
std::string to_string(const MaterialNlError& e);
namespace matnl_error {
using ::tavo::fiber::to_string;
}

// The model is read only; the fibre bars are those the model holds, in
// the order they were made.
Result<MaterialNlResults, MaterialNlError> material_nl_solve(const Model& model, std::span<const FiberBarSpec> specs,
                                                             const MaterialNlOptions& options);

}  // namespace tavo::fiber
