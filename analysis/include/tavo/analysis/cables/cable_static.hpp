#pragma once
// Coupled cable-and-frame statics: the equilibrium of a model that carries
// cable elements under its one load case. The frame stays linear; each cable
// is an exact elastic catenary between its anchor nodes, so the nonlinearity
// lies in the cables alone: the anchors move with the nodes and the cable
// forces on them change. Newton on the free displacements with a sparse LDLT
// tangent (frame stiffness plus the cable tangents, one symbolic analysis for
// the whole run), a backtracking line search and optional load substeps.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/assembly/dofs.hpp"
#include "tavo/elements/cable_3d.hpp"
#include "tavo/model/model.hpp"
#include "tavo/model/validate.hpp"

namespace tavo {

struct CableStaticOptions {
  CatenaryOptions catenary;            // every catenary solve of the run
  std::uint64_t max_iterations = 60;   // Newton iterations per substep
  double tol_rel = 1e-10;              // residual tolerance relative to the largest force
  std::uint64_t substeps = 1;          // load substeps
  std::uint64_t max_backtracks = 40;   // trial points of the line search
};

// The force channel of one cable at the converged state, global axes.
struct CableChannel {
  Id cable_id = 0;
  std::array<double, 3> f1{};  // force of the cable on anchor 1
  std::array<double, 3> f2{};  // force of the cable on anchor 2
  double h = 0;
  double t1 = 0;  // hypot(H, V1)
  double t2 = 0;  // hypot(H, V1 + w L0)
  CableRegime regime = CableRegime::Exact;
  bool taut_series = false;
};

struct CableStaticResults {
  Results results;  // one case, flagged non-superposable
  std::vector<CableChannel> cable_forces;  // model order
  std::uint64_t iterations = 0;            // Newton iterations of all substeps
};

namespace cable_static_error {
struct BadOptions { std::string message; };
struct NoCables {};
struct NotOneCase { std::uint64_t cases; };
struct UnrestrainedDof { Id node; std::uint64_t component; };
struct Cable { Id cable; CatenaryError error; };
struct Analysis { AnalysisError error; };
struct WarmStartLength { std::uint64_t given; std::uint64_t expected; };
struct NoConvergence {
  std::uint64_t substep, substeps, iterations;
  double residual, tol;
  // Set when the last Newton step, taken whole, asked a cable for a state
  // its catenary refuses.
  std::optional<analysis_error::RefusedCableStep> refused = std::nullopt;
};
}  // namespace cable_static_error

using CableStaticError =
    std::variant<cable_static_error::BadOptions, cable_static_error::NoCables, cable_static_error::NotOneCase,
                 cable_static_error::UnrestrainedDof, cable_static_error::Cable, cable_static_error::Analysis,
                 cable_static_error::WarmStartLength, cable_static_error::NoConvergence>;

std::string to_string(const CableStaticError& e);
namespace cable_static_error {
using ::tavo::to_string;
}

// One cable element resolved against the node list.
struct ResolvedCable {
  Id id = 0;
  std::size_t n1 = 0, n2 = 0;  // node positions of anchor 1 and anchor 2
  double l0 = 0, ea = 0, w = 0;
};

// The cables of a validated model, in model order.
std::vector<ResolvedCable> resolve_cables(const Model& m, const IdMaps& maps);

// The state of every cable with its anchors at node position plus the
// translation of that node in `u_full` (global axes); the first failure as
// (cable id, error). `out` is resized to the number of cables.
std::optional<std::pair<Id, CatenaryError>> evaluate_cables(const std::vector<Vec3>& positions,
                                                            std::span<const double> u_full,
                                                            const std::vector<ResolvedCable>& cables,
                                                            const CatenaryOptions& opt,
                                                            std::vector<CatenaryState>& out);

// Subtracts a force from the node's dx, dy, dz entries of a full-layout
// vector, in the node's support frame where it has one (as nodal loads are).
void subtract_node_force(std::span<double> v, const SupportTransforms& transforms, std::size_t node,
                         const std::array<double, 3>& f);

// Minus the cable forces on the nodes, full layout, support frames.
void cable_force_vector(const std::vector<ResolvedCable>& cables, const std::vector<CatenaryState>& states,
                        const SupportTransforms& transforms, std::vector<double>& out);

std::vector<CableChannel> cable_channel(const std::vector<ResolvedCable>& cables,
                                        const std::vector<CatenaryState>& states);

// The converged equilibrium; `u0` (six values per node, global axes) warm
// starts the Newton iteration. Reads the model only.
Result<CableStaticResults, CableStaticError> solve_cable_static(const Model& m, const CableStaticOptions& opt,
                                                                std::optional<std::span<const double>> u0 = {});

}  // namespace tavo
