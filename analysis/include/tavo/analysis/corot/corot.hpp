#pragma once
// Co-rotational (element-independent, EICR) large-displacement statics.
//
// Each prismatic bar keeps its linear 12-DOF stiffness; a frame that follows
// the deformed chord removes the rigid-body motion, and only what remains
// (the chord stretch and one small rotation vector per end) is strained. Large
// rigid rotations and displacements are therefore exact; the deformation
// inside the co-rotated frame is kept small by a guard. Rotation DOFs are the
// total rotation vectors of the nodes, updated additively by Newton.
//
// The driver applies one load case of nodal forces in equal substeps, each
// solved by full Newton on the consistent tangent with a backtracking line
// search. Nothing falls back to a linear path: every refused model feature
// and every failure is a CorotError. Only a stable equilibrium on the loaded
// branch is an answer: an unstable one, or one reached by jumping a limit
// point, is refused with the load factors around the critical point.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/nonlinear/scales.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/model/queries.hpp"

namespace tavo {

// ---------------------------------------------------------------- element

// One bar as the co-rotational element sees it, built once per analysis.
struct CorotBar {
  Mat12 k_local{};       // linear local stiffness (nothing condensed)
  std::size_t n1 = 0, n2 = 0;  // node positions in the model
  Id bar = 0;
  Vec3 x1, x2;           // initial end positions
  double l0 = 0;         // initial length
  Mat3 r0{};             // rows: initial local x, y, z axes (global components)
  std::array<double, 49> k7{};  // natural stiffness: rows/columns 6, 3, 4, 5, 9, 10, 11 of k_local
};

// Natural deformations [ubar, s1x, s1y, s1z, s2x, s2y, s2z].
using Natural7 = std::array<double, 7>;

// The element's forces at one state (what a residual needs).
struct CorotForces {
  Vec12 f{};        // internal force in global axes, element DOF order
  Vec12 f_local{};  // end forces in the co-rotated frame, local DOF order (6: N, tension-positive)
  Natural7 natural{};
  // Per entry of f (element DOF order, global axes): the largest force or
  // moment the element's arithmetic handles on the way to it, its linear
  // stiffness row applied to the magnitudes of the end translations and
  // rotations. Rounding limits the accuracy of that entry to machine epsilon
  // times this, however small the entry itself is.
  Vec12 rounding{};
};

// Forces plus the consistent tangent K = df/dd (12 x 12, row-major).
struct CorotBarState {
  Mat12 k{};
  CorotForces forces;
};

namespace corot_element_error {
struct ChordCollapsed { double ratio; };        // ln / l0
struct AuxiliaryParallel { double norm; };      // |e1 x p|
struct LocalRotationTooLarge { double value; }; // max(|s1|, |s2|)
struct ChartLimit { double theta; std::uint8_t end = 0; };  // |theta| of the offending end (0: origin, 1: extremity)
}  // namespace corot_element_error

using CorotElementError =
    std::variant<corot_element_error::ChordCollapsed, corot_element_error::AuxiliaryParallel,
                 corot_element_error::LocalRotationTooLarge, corot_element_error::ChartLimit>;
// The element's guards: the largest local deformational rotation its
// small-rotation kinematics accept, and the largest nodal rotation vector
// its chart accepts (a margin below pi).
inline constexpr double kCorotLocalRotationLimit = 0.7;
inline constexpr double kCorotChartLimit = 3.101592653589793;

std::string to_string(const CorotElementError& e);
namespace corot_element_error {
using ::tavo::to_string;
}

// The five coefficients of a rotation vector of length t >= 0:
// c1 = sin t / t, c2 = (1 - cos t) / t^2, c3 = (t - sin t) / t^3,
// c4 = (1/t) dc2/dt, c5 = (1/t) dc3/dt; truncated series below t = 0.25.
std::array<double, 5> rotation_coefficients(double t);

// Base orientations of the two ends (global rotation matrices, row-major):
// when present, an end's rotation vector in d is measured from its base
// instead of from the initial orientation.
using EndBases = std::array<std::optional<Mat3>, 2>;

// The element's internal force and local forces at end displacements d
// (element DOF order, global axes, rotations as total rotation vectors).
Result<CorotForces, CorotElementError> corot_forces(const CorotBar& bar, const Vec12& d, const EndBases& bases = {});
// The same with the consistent tangent (exact derivative of the force).
Result<CorotBarState, CorotElementError> corot_beam(const CorotBar& bar, const Vec12& d, const EndBases& bases = {});

// ---------------------------------------------------------------- driver

struct CorotOptions {
  std::uint64_t max_iterations = 30;
  double tol_rel = 1e-10;
  double tol_abs = 0.0;
  double tol_energy_rel = 1e-12;
  double tol_energy_abs = 0.0;
  std::uint64_t substeps = 1;
  std::uint64_t max_backtracks = 40;
};
// The first option out of range, as its message ("max_iterations must be >= 1", ...).
std::optional<std::string> corot_options_fault(const CorotOptions& o);

struct BarLocalForces {
  Id bar = 0;
  Vec12 f{};
};
struct BarNaturalDeformations {
  Id bar = 0;
  Natural7 d{};
};

// The converged state. Full layout: six values per node in node order;
// rotation entries are total rotation-vector components.
struct NonlinearResults {
  std::vector<double> displacements;
  std::vector<double> reactions;  // internal force minus load; the residual at free DOFs
  std::vector<BarLocalForces> bar_local_forces;
  std::vector<BarNaturalDeformations> bar_deformations;
  std::vector<double> residual_trace;
  std::vector<Id> node_ids;
  std::uint64_t iterations = 0;
  // The option of the structure solved: a read along a DOF it drops is refused.
  ModelOption option = ModelOption::Spatiale;
};

namespace corot_error {
struct BadOptions { std::string message; };
struct SingleCaseRequired { std::uint64_t count; };
struct ArtReleasesUnsupported { Id bar; };
struct ExcOffsetsUnsupported { Id bar; };
struct VariableSectionUnsupported { Id bar; };
struct WinklerSoilUnsupported { Id bar; };
struct CableElementsUnsupported {};
struct SupportUnsupported { Id node; std::string feature; };
struct LoadUnsupported { std::string kind; LoadNature nature; };
struct StiffnessFreeDof { Id node; std::uint64_t component; };
struct InvalidState { Id bar; CorotElementError error; };
struct Analysis { AnalysisError error; };
struct NotConverged {
  std::vector<double> residual_trace;
  std::uint64_t substep, substeps, iterations;
  double residual, tolerance;
};
// An equilibrium whose tangent has negative pivots (an unstable state: the
// least disturbance takes the structure elsewhere) and the last stable one
// below it: a limit point or bifurcation lies between the two load factors.
struct UnstableEquilibrium {
  double lambda_stable, lambda;
  std::uint64_t negative;
};
// A load increment from the last stable equilibrium that leaves the loaded
// branch however short it is made: its Newton iterates pass tangents with
// `negative` negative pivots (a stall), or (`negative` 0) the state it
// reaches departs from the path's tangent at its ends, beyond the
// resolution of the two states. A limit point or bifurcation lies near the
// two load factors, and the state reached, if any, may be on another branch
// (snapped through).
struct CriticalPointPassed {
  double lambda_stable, lambda;
  std::uint64_t negative;
};
}  // namespace corot_error

using CorotError =
    std::variant<corot_error::BadOptions, corot_error::SingleCaseRequired, corot_error::ArtReleasesUnsupported,
                 corot_error::ExcOffsetsUnsupported, corot_error::VariableSectionUnsupported,
                 corot_error::WinklerSoilUnsupported, corot_error::CableElementsUnsupported,
                 corot_error::SupportUnsupported, corot_error::LoadUnsupported, corot_error::StiffnessFreeDof,
                 corot_error::InvalidState, corot_error::Analysis, corot_error::NotConverged,
                 corot_error::UnstableEquilibrium, corot_error::CriticalPointPassed>;
std::string to_string(const CorotError& e);
// Machine-readable kind of each variant ("bad_options", ..., "critical_point_passed").
const char* kind_code(const CorotError& e);
namespace corot_error {
using ::tavo::to_string;
}

// Everything prepared once per run: numbering, loads, bars and the fixed
// lower-triangle pattern of the tangent with each bar's scatter positions.
struct CorotSystem {
  DofMap dof_map;
  LoadVector loads;
  std::vector<CorotBar> bars;
  std::vector<Id> node_ids;
  SparseMatrix pattern;  // lower triangle of the free equations, values zero
  struct Scatter {
    std::uint8_t a = 0, b = 0;  // element DOFs (row, column)
    std::size_t pos = 0;        // value index in `pattern`
  };
  std::vector<Scatter> scatter;           // bar by bar, in bar order
  std::vector<std::size_t> scatter_begin;  // bars + 1 offsets into `scatter`
  std::size_t n_free = 0;
  std::size_t n_full = 0;
  // Per node: the one global axis (0, 1, 2) about which it can rotate, or -1
  // when it has no free rotation or several. About one fixed axis rotations
  // add up exactly, so such a node can carry its turn so far as a base angle
  // and keep its rotation vector short.
  std::vector<std::int8_t> turn_axis;
  // The structure's size and the weights it gives the free equations
  // (nonlinear/scales.hpp): every norm of the drivers is taken on them.
  double length = 1.0;
  FreeWeights weights;
  // The support frames of the nodes (support_node_transforms), empty when no
  // support is turned. At a node with a frame the DOFs, the load, the
  // residual and the tangent are components in that frame, as in the linear
  // statics; the element reads and gives global components, and the
  // results (displacements, reactions) are reported in global axes.
  SupportTransforms frames;
};

// Surface checks (one case of nodal forces, prismatic bars without releases,
// offsets or soil, rigid supports, turned in plan or not, no cables),
// validation, numbering, loads and the tangent pattern.
Result<CorotSystem, CorotError> corot_check_surface(const Model& m);

// Full-layout image of a free vector (blocked DOFs 0).
void corot_full_vector(const CorotSystem& sys, const double* u_free, std::vector<double>& u_full);

// The element forces of every bar at a full-layout displacement, computed on
// the worker pool and kept in bar order. On failure: the first failing bar (in
// bar order) and its error.
struct BarFailure {
  Id bar = 0;
  CorotElementError error;
};
// `u_full` holds each node's DOFs (support-frame components where the node
// has a frame). `turns`, when not empty, holds per node a base angle about
// its turn axis from which the node's rotation vector is measured.
Result<Unit, BarFailure> evaluate_bar_forces(const CorotSystem& sys, const std::vector<double>& u_full,
                                             std::vector<CorotForces>& out, std::span<const double> turns = {});
// Element tangents at the same state (the state is known to pass the guards),
// on the nodes' DOFs: rotated into the support frame at an end that has one.
Result<Unit, BarFailure> evaluate_bar_tangents(const CorotSystem& sys, const std::vector<double>& u_full,
                                               std::vector<Mat12>& out, std::span<const double> turns = {});

// Writes the symmetric part of every bar tangent into `k` (pattern of `sys`).
void scatter_symmetric_tangent(const CorotSystem& sys, const std::vector<Mat12>& tangents, SparseMatrix& k);

// r = load_free - f_int over the free equations (f_int_full is left in the
// nodes' DOF frames, support frames included); returns (|r|inf, scale)
// with scale = max(|load|inf, max |f_int| at free DOFs, smallest normal),
// moments weighted as forces at the structure's size (CorotSystem::weights).
// `finite` is false when any residual entry is not finite. `rounding` is the
// residual that double precision cannot resolve on this model's own scale:
// a small multiple of machine epsilon times the largest element force term
// that the assembly sums into a free equation, in the same weighted measure.
struct ResidualNorm {
  double norm = 0;
  double scale = 0;
  bool finite = true;
  double rounding = 0;
};

// The residual tolerance of a state: max(tol_rel scale, tol_abs) plus the
// rounding allowance, so that no tolerance asks for digits double precision
// cannot deliver (NaN when tol_rel scale is NaN).
double corot_residual_tolerance(const ResidualNorm& rn, double tol_rel, double tol_abs);
ResidualNorm residual_and_scale(const CorotSystem& sys, const std::vector<CorotForces>& forces,
                                const std::vector<double>& load_free, std::vector<double>& f_int_full,
                                std::vector<double>& r);

// Internal forces of all bars assembled into the full layout (bar order),
// global axes.
void assemble_internal_force(const CorotSystem& sys, const std::vector<CorotForces>& forces,
                             std::vector<double>& f_full);

// LDLT of a tangent on the run's fixed pattern: the symbolic analysis once,
// numeric refactorisations afterwards.
struct LdltSlot {
  std::shared_ptr<const LdltSymbolic> symbolic;
  std::optional<LdltFactor> factor;
};
Status<SolverError> factor_or_reuse(const SparseMatrix& k, LdltSlot& slot);
// Negative pivots of the factor held: the number of independent directions
// in which the state it was made at is unstable.
std::uint64_t negative_pivots(const LdltSlot& slot);

Result<NonlinearResults, CorotError> solve_nonlinear(const Model& m, const CorotOptions& opts);

}  // namespace tavo
