#pragma once
// Second-order elastic (P-Delta) statics and the buckling multiplier by
// inertia bisection.
//
// Both work on the linear static system of the model and the geometric
// stiffness KG(N) of the bars' tension-positive axial forces N, each taken
// as it varies along its bar, signed so that K_e - KG(N) is the tangent of
// the loaded frame: a compressed bar softens it, a bar in tension stiffens it.
//
//   second order:  [K_e - KG(N(u))] u = F, iterated to its fixed point with
//                  the axial forces of the displaced state; each tangent is
//                  factored by LDLT and refused when a pivot goes negative
//                  (the load is beyond the critical load of its own state);
//   bisection:     the smallest lambda > 0 at which K_e - KG(N_cte) -
//                  lambda KG(N_var) stops being positive-definite, found by
//                  Sylvester's inertia on sparse LDLT factors, no eigensolver.
//
// The tangent keeps one sparsity pattern for the whole call (K_e united with
// the full block of every bar on its free equations), so its symbolic LDLT
// analysis is made once and every later step refactors numerically.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/analysis/statics/results.hpp"
#include "tavo/analysis/statics/statics.hpp"
#include "tavo/assembly/released.hpp"

namespace tavo {

struct SecondOrderOptions {
  std::uint64_t max_iterations = 30;
  double tol_rel_du = 1e-12;
  double tol_rel_res = 1e-10;
  // Read by the bisection only; validated by both drivers.
  double lambda_tol_rel = 1e-12;
  double lambda_max = 1e12;
};

// One (rel_du, rel_res) pair per fixed-point iteration.
using ConvergenceTrace = std::vector<std::pair<double, double>>;

struct SecondOrderResults {
  Results results;  // exactly one case, flagged non-superposable
  ConvergenceTrace trace;
  std::uint64_t iterations = 0;  // tangent factorisations; 0 returns the linear solution
};

namespace second_order_error {
struct BadOptions { std::string message; };
struct CaseOutOfRange { std::uint64_t index; std::uint64_t count; std::string role; };
struct Unsupported { std::string feature; std::string instead; };  // instead: what the user can do
struct ZeroAxialVariable { std::uint64_t var_case; };
struct NotPositiveDefiniteAtZero { std::optional<std::uint64_t> cte_case; };
struct NoInertiaFlip { double lambda_max; };
struct TangentIndefinite { std::uint64_t iteration; std::uint64_t negative; };
struct NoConvergence { std::uint64_t iterations; double tol_rel_du; double tol_rel_res; ConvergenceTrace trace; };
struct Analysis { AnalysisError error; };
}  // namespace second_order_error

using SecondOrderError =
    std::variant<second_order_error::BadOptions, second_order_error::CaseOutOfRange,
                 second_order_error::Unsupported, second_order_error::ZeroAxialVariable,
                 second_order_error::NotPositiveDefiniteAtZero, second_order_error::NoInertiaFlip,
                 second_order_error::TangentIndefinite, second_order_error::NoConvergence,
                 second_order_error::Analysis>;
std::string to_string(const SecondOrderError& e);
namespace second_order_error {
using ::tavo::to_string;
}

// The first option fault in field order ("max_iterations must be >= 1", ...),
// or nothing. Both drivers check all five fields.
std::optional<std::string> second_order_options_fault(const SecondOrderOptions& opts);

// The P-Delta analysis of load case `case_index`.
Result<SecondOrderResults, SecondOrderError> solve_second_order(const Model& m, std::uint64_t case_index,
                                                                const SecondOrderOptions& opts);

// The critical multiplier of the variable case on top of the optional
// constant one.
Result<double, SecondOrderError> buckling_lambda_bisection(const Model& m, std::optional<std::uint64_t> cte_case,
                                                           std::uint64_t var_case, const SecondOrderOptions& opts);

// ---------------------------------------------------------------- shared kernels

// Every stored entry (explicit zeros included) as (row, column, factor value),
// columns ascending, rows in stored order within a column.
std::vector<Triplet> scaled_triplets(const SparseMatrix& m, double factor);


// Writes, into out[i] for the i-th stored entry of `tmpl` (column-major,
// stored order), the negated value `kg` holds there, or -0.0 where it holds
// nothing. A `kg` entry outside the template is refused (assembly error)
// instead of being dropped: the tangent's fixed pattern must hold every
// position a geometric stiffness can reach.
Status<AnalysisError> template_negated_values(const SparseMatrix& tmpl, const SparseMatrix& kg,
                                              std::span<Triplet> out);

// A sparse matrix whose pattern is fixed by one triplet list, refilled in
// place from the list's current values with duplicates summed in list order
// (exactly as build_csc sums them): the steps of an iteration or a search
// rewrite values only, allocating nothing.
class FixedPatternMatrix {
 public:
  // The pattern of `list` over n x n; fails as build_csc does.
  static Result<FixedPatternMatrix, std::string> of(std::size_t n, std::span<const Triplet> list);
  // `list` must be the list the pattern was made from (same positions, same order).
  const SparseMatrix& refill(std::span<const Triplet> list);
  // The same where only the entries from `from` on change between calls (a
  // pencil's term in its multiplier): the earlier entries' sums are kept
  // from the first call and the later ones added onto them in list order,
  // so every value has the bits refill gives it.
  const SparseMatrix& refill_tail(std::span<const Triplet> list, std::size_t from);
  const SparseMatrix& matrix() const { return m_; }

 private:
  SparseMatrix m_;
  std::vector<std::size_t> slot_;    // per list entry: its position in m_.values
  std::vector<unsigned char> first_;  // whether it is the first entry of its slot
  std::size_t head_ = 0;              // the `from` of the kept sums (0: none kept)
  std::vector<double> head_sums_;     // per slot: the sum of the entries before head_
};

// The forces the geometric stiffness of every element of `elements` takes
// in the state c (bar records in model bar order), indexed by bar index: the
// axial force along each bar and what its end forces work along its rigid
// arms (BarForces::geometric_forces).
std::vector<BarGeometricForces> case_axial_forces(const std::vector<ElementMatrices>& elements,
                                                  const CaseResults& c);

// The same at the full-layout displacement u of an iterate of case `lc`
// solved on `sys`, element order, each added to the element's entry of
// `base` (whose length caps the result's): the bars' records as the state
// recovery makes them from u and the case's loads inside them, so that the
// iteration and the state it converges to read one axial force. The end
// forces that the arms turn hold the members' own geometric term, as the
// end forces of a second-order state do.
std::vector<BarGeometricForces> bar_axial_forces(const StaticSystem& sys, const LoadCase& lc,
                                                 std::span<const BarGeometricForces> base,
                                                 const std::vector<double>& u);

// No geometric stiffness anywhere. NaN counts as a force: it must surface,
// not pass for an unloaded state.
bool all_exactly_zero(std::span<const BarGeometricForces> forces);

// One bar bent as a beam-column under its axial force, at an iterate: in
// each plane that bends so (bends_as_beam_column), the exact end stiffness
// of the beam-column (on its bed) less the element's own (its bed's
// included), and its exact fixed-end loads less the load vector's; in a plane that does not, the
// geometric stiffness of the axial force. Member axes, releases condensed.
struct ElementBeamColumn {
  Mat12 dk{};  // the tangent's increment over the member's elastic stiffness
  Vec12 dq{};  // the increment of its fixed-end loads
  // The buckling modes of the bar held at its ends that its axial force has
  // passed: a tangent that has any is beyond a critical load.
  std::size_t negative = 0;
  AxialAlong axial;
  Strain4 uniform_strain{};  // the strains the case imposes evenly over the bar
  std::array<bool, 2> planes{};  // plane y, plane z bent as beam-columns
};

// The P-Delta fixed point [K_e - KG(N_base + N(u))] u = F on a built static
// system, shared by the second-order driver and the second-order stage
// increment of phasing. Starts from the linear solution `u0`. A bar bent as
// a beam-column enters with its exact end stiffness and fixed-end loads
// under its axial force instead: its nodes, end forces and the field
// between its ends are then those of the member however few bars draw it.
// A released bar's plane that is no beam-column's (one a plane model or a
// grill leaves out) takes its released rotations and the bending of its
// member between its ends as unknowns of the fixed point, loaded by the
// case's loads inside the bar (released_loads), as buckling does. A
// beam-column plane takes none: its exact stiffness already holds both.
struct PDeltaProblem {
  const StaticSystem* sys = nullptr;
  std::span<const double> rhs;  // F over the free equations
  // The case solved: its loads inside the bars enter the axial force along them.
  const LoadCase* loads = nullptr;
  std::span<const BarGeometricForces> base;  // per element; its length caps the iterate's
  // The base state's axial force along each element (empty: none), which
  // the beam-columns take with the iterate's.
  std::span<const AxialAlong> base_axial;
  const std::vector<std::pair<std::size_t, double>>* prescribed = nullptr;
  // The model's structure option: the bending it leaves out (a plane
  // model's out-of-plane bending) is no beam-column's.
  ModelOption option = ModelOption::Spatiale;
  std::uint64_t max_iterations = 30;
  double tol_rel_du = 1e-12;
  double tol_rel_res = 1e-10;
  const char* iterate_label = "second-order iterate";  // context of a non-finite iterate
};

struct PDeltaSolution {
  std::vector<double> u;                    // free equations
  std::vector<BarGeometricForces> forces;  // the geometric stiffness's forces at u
  std::vector<std::optional<ElementBeamColumn>> beam_columns;  // at u, element order
  ConvergenceTrace trace;
  // The released bars' own unknowns (`unknowns`, after the free equations);
  // empty without released bars or when nothing moved.
  ReleasedUnknowns unknowns;
  std::vector<double> released;
};

namespace pdelta_failure {
struct Indefinite { std::uint64_t iteration; std::uint64_t negative; };
struct NoConvergence { std::uint64_t iterations; ConvergenceTrace trace; };
struct Analysis { AnalysisError error; };
}  // namespace pdelta_failure
using PDeltaFailure = std::variant<pdelta_failure::Indefinite, pdelta_failure::NoConvergence, pdelta_failure::Analysis>;

// "no convergence after N iterations (last rel_du a vs tol b, last rel_res c
// vs tol d)": how every P-Delta fixed point says it stopped short, the last
// trace entry read as NaN when the trace is empty.
std::string pdelta_no_convergence_text(std::uint64_t iterations, const ConvergenceTrace& trace, double tol_rel_du,
                                       double tol_rel_res);

// A zero field (no force at u0 for any geometric stiffness) returns u0 and an empty trace.
Result<PDeltaSolution, PDeltaFailure> pdelta_fixed_point(const PDeltaProblem& problem, std::vector<double> u0);

// The geometric terms of a second-order state, bar by bar for every bar
// whose forces give it a geometric stiffness: its end forces become the
// nodal actions (k_e + kg) d of the beam-column, and its global kg u (the
// arms' turn included) enters the reactions, which become K_e u - F - KG u
// (at free equations the second-order residual). Bar end forces and
// reactions then balance at every node, as in linear statics. A bar bent as
// a beam-column takes its exact end forces, its hinged ends turn as its own
// field does, and its record keeps what reads that field between its ends.
// A released bar's unknowns act on its ends through its geometric stiffness
// and its bed, and turn its released ends in their planes.
void add_geometric_terms(const StaticSystem& sys, const PDeltaSolution& solution, CaseResults& cr);

}  // namespace tavo
