#pragma once
// The linear static pipeline: validate, number, assemble and factor the
// stiffness once, solve every load case against that factor with a residual
// check and at most one refinement, and recover displacements, reactions and
// bar forces. Every driver composed on linear statics reuses these pieces.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/assembly/assemble.hpp"
#include "tavo/assembly/element_matrices.hpp"
#include "tavo/assembly/load_vector.hpp"
#include "tavo/solver/factor.hpp"

namespace tavo {

// The assembled and factored linear system of one validated model.
struct StaticSystem {
  DofMap dof_map;
  SupportTransforms support_transforms;
  std::vector<ElementMatrices> elements;
  std::vector<Triplet> spring_triplets;  // full-layout numbering
  SparseMatrix k;
  LltFactor factor;
  IdMaps id_maps;
};

// One load case solved on a system: its loads, the full displacement vector
// (global axes) and the free solution (support axes).
struct SolvedCase {
  LoadVector loads;
  std::vector<double> u_full;
  std::vector<double> solution;
};

// Driver name and lifting note of the cable refusal of this pipeline.
AnalysisError cable_model_rejected(std::string driver, std::string instead);

// How a solve keeps the bars of its states: every record of every case
// (what the drivers composed on statics read), or only what recovers a
// bar's record when asked (the displacements, the reactions where the
// structure is held, the loads inside bars), which a solve of many cases on
// a large structure needs to stay within a few times its displacement block.
enum class BarRecords { Kept, OnDemand };

Result<Results, AnalysisError> solve_static(const Model& m, BarRecords records = BarRecords::Kept);
// The system of the model's structure: its numbering, element matrices and
// factored K. An eigen analysis asks for its beds on the cubic (BedModel).
Result<StaticSystem, AnalysisError> build_static_system(const Model& m, IdMaps maps,
                                                        BedModel bed = BedModel::Exact);
// A refused pivot of the factorisation (a SolverFailure naming its free
// equation) is a mechanism through the node and DOF (0..5, dx..rz) that
// equation belongs to; nothing for any other error.
std::optional<std::pair<Id, std::size_t>> mechanism_site(const Model& w, const IdMaps& maps, const AnalysisError& e);
// The factorisation's refusal of the stiffness of `m` (equations numbered by
// `dofs`): its text, then " at node N, DOF w" for the free equation it names.
AnalysisError mechanism_refusal(const Model& m, const DofMap& dofs, const SolverError& e);

// Below this fraction of its own diagonal term, a Cholesky pivot is round-off
// of a sum that cancels exactly (a mechanism leaves 1e-17 .. 1e-14): the
// equation keeps no stiffness of its own. A stiffness contrast beyond 1e12
// cannot be told from that in double precision. The diagonal term counts
// what the bars' end releases condensed out of it (released_diagonal): a
// node that released bars leave free keeps their rounding there, of either
// sign and of any size against what is left. Every driver that needs a
// stiff structure refuses such a pivot, whatever its load (a stiff
// structure with a soft member keeps its pivots above it).
inline constexpr double kMechanismPivotFraction = 1e-12;
// A pivot of free equation `eq` that is `fraction` of its own diagonal term,
// below kMechanismPivotFraction: a mechanism that rounding left positive,
// refused as a stiffness that is not positive-definite.
SolverError round_off_pivot_error(std::size_t eq, double fraction);
// The Cholesky factor `f` of the structure's stiffness K (equations numbered
// by `dofs`, `released` its released_diagonal) refused when its weakest
// pivot is below kMechanismPivotFraction, as mechanism_refusal names it:
// turned in plan, a mechanism's pivot is zero, negative or a rounding
// residue of either sign, and each is a refusal.
Status<AnalysisError> check_structure_pivots(const Model& m, const DofMap& dofs, const LltFactor& f,
                                             const SparseMatrix& k, std::span<const double> released);
// The same rule for the LDLT factor of a tangent that may rightly be
// indefinite (cables' and saved states' stiffness, geometric stiffness
// included): a pivot is refused when its size is below
// kMechanismPivotFraction of its diagonal term with `released`, of either
// sign; a negative pivot of the tangent's own scale is no mechanism.
Status<AnalysisError> check_tangent_pivots(const Model& m, const DofMap& dofs, const LdltFactor& f,
                                           const SparseMatrix& k, std::span<const double> released);
// The LDLT factor of such a tangent K of `m`, refused as above, or where a
// pivot is exactly zero as mechanism_refusal names it.
Result<LdltFactor, AnalysisError> factor_tangent_of_structure(const Model& m, const DofMap& dofs,
                                                              const SparseMatrix& k,
                                                              std::span<const double> released);
Result<std::vector<CaseResults>, AnalysisError> solve_cases(const StaticSystem& sys, const Model& m,
                                                            const std::vector<LoadCase>& cases);
Result<SolvedCase, AnalysisError> solve_case_on_system(const StaticSystem& sys, const LoadCase& lc);
Result<CaseResults, AnalysisError> solve_case_results(const StaticSystem& sys, const Model& m, const LoadCase& lc,
                                                      SolvedCase solved);

// Subtracts the coupling of prescribed displacements through the elastic
// support springs from one case's right-hand side (first matching pair).
void fold_prescribed_displacements(const std::vector<Triplet>& springs, const DofMap& map,
                                   const std::vector<std::pair<std::size_t, double>>& prescribed,
                                   std::vector<double>& rhs);

// y = K x, skipping zero entries of x (a zero never multiplies a stored inf).
void sparse_mat_vec(const SparseMatrix& k, const double* x, std::vector<double>& y);

// The full-layout displacements (global axes) of a free solution: free
// values, prescribed values written over, support frames turned back.
void fill_full_displacement(const DofMap& map, const SupportTransforms& transforms, const double* solution,
                            const std::vector<std::pair<std::size_t, double>>& prescribed, std::vector<double>& out);
// Its second half, on `out` holding the free values at their places.
void finish_full_displacement(const DofMap& map, const SupportTransforms& transforms,
                              const std::vector<std::pair<std::size_t, double>>& prescribed, std::vector<double>& out);
std::vector<double> full_displacement_vector(const DofMap& map, const SupportTransforms& transforms,
                                             const double* solution,
                                             const std::vector<std::pair<std::size_t, double>>& prescribed);
std::array<double, 6> node_displacement_components(const DofMap& map, const SupportTransforms& transforms,
                                                   const double* solution,
                                                   const std::vector<std::pair<std::size_t, double>>& prescribed,
                                                   std::size_t node);

struct BarEndState {
  Vec12 d;         // local end displacements (offset ends)
  Vec12 f_kd;      // local k d, before the equivalent nodal loads are taken off
  Vec12 f_soil{};  // local soil_local d: the Winkler bed's share (zero without soil)
  // k d plus the bed's share as global actions on the nodes: what the bar
  // and its bed take from its nodes together, so that the reactions leave
  // the bed its own share.
  Vec12 f_nodes;
};
BarEndState bar_local_end_forces(const ElementMatrices& e, const Vec12& u_nodes);
// The end forces of one bar as the results report them: k d plus the
// Winkler bed's share less the case's fixed-end loads on that bar, with the
// section and bed data the along-bar recovery needs. Span loads are left for
// the caller to add.
BarForces bar_forces_of(const ElementMatrices& e, Id bar, const BarEndState& st, const Vec12& fixed_end);

// Residual check of one solved column ||F - K u|| / ||F|| <= 1e-4 with at
// most one refinement step against the factor. Nothing when the column
// passes (refined in place where needed), else the relative residual left
// after the refinement. `work` is scratch of any size.
std::optional<double> refine_column(const StaticSystem& sys, const std::vector<double>& rhs, double* u,
                                    std::vector<double>& work);
// The failure of a column still above the tolerance after its refinement.
AnalysisError near_singular_error(Id case_id, double residual);
// The failure of a case whose solution is not finite.
AnalysisError non_finite_solution_error(Id case_id);

// The case results of one free solution column of a solved system:
// displacements, reactions and bar forces with the case's span-load terms, as
// for a linear static case (the displacements and reactions are not checked
// for finiteness here).
CaseResults recover_column(const StaticSystem& sys, const Model& m, const LoadCase& lc, const LoadVector& lv,
                           const double* solution);

// The recovered state of every case of a solved block.
Result<std::vector<CaseResults>, AnalysisError> recover_case_results(const StaticSystem& sys, const Model& m,
                                                                     const std::vector<LoadCase>& cases,
                                                                     const DenseMatrix& solved,
                                                                     const std::vector<LoadVector>& loads);

}  // namespace tavo
