#pragma once
// Form finding of suspension structures: which unstrained lengths give a
// wanted shape.
//
// - Initial-state form finding: the unstrained lengths of chosen cables and
//   the shortenings of chosen bars such that, in the coupled cable-and-frame
//   equilibrium under the model's one load case, chosen nodes reach
//   prescribed coordinates. Damped Gauss-Newton on the reduced residual (the
//   target deviations): every evaluation is a full cable-statics solve, the
//   deviation Jacobian comes from the coupled tangent of the converged state,
//   and the step is the minimum-norm least-squares solution through a
//   one-sided Jacobi SVD with a hard rank test.
// - The two-stage (UELM) solver of a plane earth-anchored suspension span:
//   a closed-form funicular first stage, the coupled equilibrium as second
//   stage, and a fixed point that feeds the profile deviations back into the
//   first stage.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/cables/cable_static.hpp"
#include "tavo/assembly/dofs.hpp"
#include "tavo/model/model.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo {

// ---------------------------------------------------------------- records

struct FormFindingOptions {
  std::uint64_t max_iterations = 30;  // Gauss-Newton iterations (UELM: correction passes)
  double tol_dev_rel = 1e-9;          // deviation tolerance relative to the span scale
  double svd_rank_tol = 1e-10;        // smallest admissible sigma_min / sigma_max
  std::uint64_t max_backtracks = 8;   // step halvings per iteration
  CableStaticOptions cable;           // every equilibrium solve and catenary evaluation
  bool least_squares = false;         // accept more targets than unknowns
};

enum class FormFindingUnknownKind { CableL0, BarDelta };
struct FormFindingUnknown {
  FormFindingUnknownKind kind = FormFindingUnknownKind::CableL0;
  std::int64_t id = 0;  // cable element id, or bar id
  bool operator==(const FormFindingUnknown&) const = default;
};

struct FormFindingTarget {
  std::int64_t node = 0;
  std::uint64_t comp = 0;  // 0 = x, 1 = y, 2 = z
  double value = 0;        // absolute final coordinate
};

struct FormFindingResults {
  std::vector<double> values;           // cable L0 or bar delta, in unknown order
  std::vector<double> deviations;       // position + displacement - value, in target order
  std::vector<double> deviation_trace;  // after the first solve and every accepted step
  CableStaticResults state;
  double max_deviation = 0;
  double span_scale = 0;
  std::uint64_t iterations = 0;
  double sigma_ratio = 1.0;  // of the last deviation Jacobian; 1 when none was formed
};

namespace form_finding_error {
struct BadOptions { const char* text; };
struct NoUnknowns {};
struct NoTargets {};
struct InitLength { std::uint64_t given, unknowns; };
struct MissingCable { std::int64_t id; };
struct MissingBar { std::int64_t id; };
struct DuplicateUnknown { std::uint64_t index; };
struct MissingNode { std::int64_t node; };
struct BadComponent { std::int64_t node; std::uint64_t comp; };
struct DuplicateTarget { std::uint64_t index; };
struct BadInitialValue { std::uint64_t index; double value; };
struct Underdetermined { std::uint64_t targets, unknowns; };
struct Overdetermined { std::uint64_t targets, unknowns; };
struct RankDeficient { double ratio, tol; };
struct TooLarge { std::uint64_t targets, unknowns, cap; };
struct SvdNoConvergence { std::uint64_t sweeps; };
struct Equilibrium { CableStaticError error; };
struct Tangent { AnalysisError error; };
struct UelmSegment { std::uint64_t segment; CatenaryError error; };
struct UelmLayout { const char* text; };
struct NoConvergence {
  std::uint64_t iterations;
  double max_deviation, tol;
  std::vector<double> trace;
};
}  // namespace form_finding_error

using FormFindingError =
    std::variant<form_finding_error::BadOptions, form_finding_error::NoUnknowns, form_finding_error::NoTargets,
                 form_finding_error::InitLength, form_finding_error::MissingCable, form_finding_error::MissingBar,
                 form_finding_error::DuplicateUnknown, form_finding_error::MissingNode,
                 form_finding_error::BadComponent, form_finding_error::DuplicateTarget,
                 form_finding_error::BadInitialValue, form_finding_error::Underdetermined,
                 form_finding_error::Overdetermined, form_finding_error::RankDeficient, form_finding_error::TooLarge,
                 form_finding_error::SvdNoConvergence, form_finding_error::Equilibrium, form_finding_error::Tangent,
                 form_finding_error::UelmSegment, form_finding_error::UelmLayout, form_finding_error::NoConvergence>;

std::string to_string(const FormFindingError& e);
namespace form_finding_error {
using ::tavo::to_string;
}

// The targets a dense Gauss-Newton step accepts.
inline constexpr std::uint64_t kFormFindingMaxTargets = 4096;

// ---------------------------------------------------------------- initial-state form finding

// "cable" (the element's L0) or "bar" (the bar's shortening), compared
// exactly; otherwise "unknown kind \"<kind>\": use \"cable\" or \"bar\"".
Result<FormFindingUnknown, std::string> parse_initial_state_unknown(const std::string& kind, std::int64_t id);

Result<FormFindingResults, FormFindingError> solve_initial_state(const Model& m,
                                                                 const std::vector<FormFindingUnknown>& unknowns,
                                                                 const std::vector<FormFindingTarget>& targets,
                                                                 const std::vector<double>& init,
                                                                 const FormFindingOptions& opt);

// ---------------------------------------------------------------- the two-stage (UELM) suspension solver

// A plane span in the global X-Z plane between two anchors; hanger loads
// positive downward.
struct UelmInput {
  std::vector<double> hanger_x;     // strictly increasing, strictly between the anchors
  std::vector<double> hanger_load;  // one per hanger
  double x_left = 0, z_left = 0;
  double x_right = 0, z_right = 0;
  std::uint64_t sag_node = 0;  // hanger at which the sag is prescribed
  double sag = 0;              // below the anchor chord
  double ea = 0;
  double w = 0;  // cable weight per length: uniform per horizontal length in the beam moment
};

struct UelmStageOne {
  std::vector<double> node_z;      // cable node under each hanger
  std::vector<double> segment_l0;  // n + 1 segments, left to right
  double h = 0;
};

// The virtual profile correction the outer loop feeds back into stage 1.
struct UelmCorrection {
  std::vector<double> offsets;  // added to the node elevations
  double sag = 0;               // used instead of the input sag
  double sag_x = 0;             // abscissa of the sag node, used instead of hanger_x[sag_node]
};

// How the span maps onto the model.
struct UelmLayout {
  std::vector<Id> segment_cables;  // n + 1 cable element ids, left to right
  std::vector<Id> cable_nodes;     // n interior cable node ids, in hanger order
};

struct UelmResults {
  std::vector<double> segment_l0;
  std::vector<double> target_z;         // pass-1 funicular elevations
  std::vector<double> deviations;       // n z deviations, then the sag node's x deviation
  std::vector<double> deviation_trace;  // after every equilibrium solve
  CableStaticResults state;
  double h = 0;
  double max_deviation = 0;
  double span_scale = 0;
  std::uint64_t passes = 0;
};

// Stage 1 alone: the hanger loads on a simple beam between the anchors give
// H from the moment at the sag node, the node elevations from the funicular
// shape of that moment, and each segment's L0 from the catenary at that H.
Result<UelmStageOne, FormFindingError> uelm_stage_one(const UelmInput& in, const UelmCorrection* correction,
                                                      const CatenaryOptions& opt);

// Stage 1, the segment lengths frozen in a working copy, the coupled
// equilibrium, and the profile correction until the cable nodes lie on the
// pass-1 profile. Reads the options' max_iterations, tol_dev_rel and cable.
Result<UelmResults, FormFindingError> solve_uelm(const Model& m, const UelmInput& in, const UelmLayout& layout,
                                                 const FormFindingOptions& opt);

// ---------------------------------------------------------------- dense numerics

// One-sided (column-rotation) Jacobi SVD of n columns, rotated in place; `v`
// receives the right singular vectors as columns. Singular values in column
// order, unsorted; the failure is the sweep count when pairs still rotate
// after the last sweep. A pair whose one column is below the rounding level
// of the other (squared norms in a ratio under epsilon squared) is left
// alone: that column is zero to working precision, and rotating it against a
// subspace it already lies in would shrink it forever.
inline constexpr std::uint64_t kJacobiMaxSweeps = 60;
Result<std::vector<double>, std::uint64_t> jacobi_svd(std::vector<std::vector<double>>& columns,
                                                      std::vector<std::vector<double>>& v);

// The minimum-norm least-squares solution of J x = r, J given by its columns,
// through their SVD (a zero singular value takes no share), with
// sigma_min / sigma_max (0 for a zero J), which a caller may judge against a
// rank tolerance. The failure is jacobi_svd's.
struct MinNormSolution {
  std::vector<double> x;
  double sigma_ratio = 0;
};
Result<MinNormSolution, std::uint64_t> min_norm_solve(const std::vector<std::vector<double>>& columns,
                                                      const std::vector<double>& r);

// ---------------------------------------------------------------- cables about a displacement state

// One cable element at a state: its anchors' node positions and its catenary.
struct CableAtState {
  std::size_t n1 = 0, n2 = 0;
  CatenaryState state;
};

// Adds a global 3-vector to the translations of node `node` of a full-layout
// vector, in the node's support frame where it has one.
void add_node_translation(std::span<double> v, const SupportTransforms& transforms, std::size_t node,
                          const std::array<double, 3>& f);

// Every cable element of `m` (model order) with its anchors at node position
// plus the translations of `u_full`; the first refusal as the cable-static
// Cable error.
Result<std::vector<CableAtState>, CableStaticError> cable_states_at(const Model& m, const IdMaps& maps,
                                                                    const std::vector<Vec3>& positions,
                                                                    std::span<const double> u_full,
                                                                    const CatenaryOptions& opt);

// The stored entries of K (column by column) followed by every cable's
// rotated [[K3, -K3], [-K3, K3]] on its free anchor translations.
std::vector<Triplet> assemble_cable_tangent(const SparseMatrix& k, const std::vector<CableAtState>& cables,
                                            const SupportTransforms& transforms, const DofMap& map);

// d(H, V1)/dL0 of a cable with its anchors held, and the derivatives of its
// forces on anchor 1 and anchor 2 (global axes); `w` is the cable element's
// weight per length.
struct CableL0Derivative {
  double dh = 0, dv1 = 0;
  std::array<double, 3> df1{}, df2{};
};
CableL0Derivative cable_l0_force_derivative(const CatenaryState& s, double w);

// The same derivative of the anchor forces in a zeroed full-layout vector
// (support frames).
void cable_l0_load_derivative(std::vector<double>& out, double w, const CableAtState& cable,
                              const SupportTransforms& transforms);

}  // namespace tavo
