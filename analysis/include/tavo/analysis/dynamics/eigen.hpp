#pragma once
// Generalized symmetric eigenproblems A phi = mu B phi (A symmetric, B
// symmetric positive-definite; for a modal pencil, B = M may be only
// semi-definite, its massless directions having no finite eigenvalue).
//
// Two ways in. The dense solve reduces the problem to a standard one through
// the Cholesky factor of B and returns every eigenpair: it is O(n^3) in time
// and O(n^2) in memory, so it is meant for small systems. The sparse solve
// returns the lowest eigenpairs only, by shift-invert block Lanczos on a
// sparse LDLT factor of A - sigma B, with the shift kept below the whole
// spectrum (checked by Sylvester's inertia) and the count of eigenvalues found
// checked against the inertia at the top of the returned range, so that no
// mode of the range goes missing. A B only semi-definite whose mass sits on
// no more equations than that basis would hold is condensed onto them
// instead (exact for the massless ones) and solved densely. One Krylov
// basis serves the whole solve: it
// grows block by block, kept orthogonal by products with the whole basis on
// the host's BLAS, until the wanted pairs have converged; a restarted Lanczos
// backs it up where the spectrum is too crowded for a basis of bounded size.
// In both, the vectors are B-orthonormal: with B = M the modes are
// mass-normalised. Results do not depend on the number of threads.
//
// The buckling engines pass the geometric stiffness as A and the stiffness as
// B, so that mu = 1/lambda; the helpers at the end convert for them.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavo/analysis/analysis_error.hpp"
#include "tavo/assembly/dofs.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo::analysis {

// Lower Cholesky factor L (L L^T = A; strict upper triangle zero) of a dense
// symmetric matrix, reading its diagonal and lower triangle only; nothing when
// a pivot is not strictly positive, NaN included. A 0 x 0 matrix gives 0 x 0.
std::optional<DenseMatrix> dense_cholesky(const DenseMatrix& a);
// y with L y = b, and x with L^T x = y; the first n values of the right-hand
// side are read (it must hold at least n).
std::vector<double> dense_forward_substitution(const DenseMatrix& l, std::span<const double> b);
std::vector<double> dense_back_substitution(const DenseMatrix& l, std::span<const double> y);
// x with L L^T x = b.
std::vector<double> dense_cholesky_solve(const DenseMatrix& l, std::span<const double> b);
// The same in place of b, without a new vector (a small solve repeated at
// every step of a history).
void dense_cholesky_solve_in_place(const DenseMatrix& l, std::span<double> b);

struct GeneralizedEigen {
  std::vector<double> eigenvalues;          // ascending
  std::vector<std::vector<double>> modes;   // mode i belongs to eigenvalue i; B-orthonormal
  // The sparse solve's symbolic analysis of A - s B on the union of the two
  // patterns (nothing from a dense solve): a count of A - s B's inertia on
  // that pattern refactors on it.
  std::shared_ptr<const LdltSymbolic> symbolic;
};

// How a dense pencil is solved. `Sweeps`: the reduction and implicit QR
// sweeps of the linear-algebra library in the calling thread, the route of
// small modal pencils and of the buckling pencils of bars alone. `Blocked`:
// the reduction and divide and conquer by the BLAS's blocked kernels, some
// ten times faster at a thousand unknowns, for larger modal pencils and for
// the buckling pencils that carry the released bars' own unknowns (a truss
// of pinned members reaches a thousand at some forty members).
enum class DenseEigenRoute { Sweeps, Blocked };
// The route of a buckling pencil of `unknowns`, the first `node_equations`
// of them the nodes' (the released bars' own after them).
inline DenseEigenRoute dense_pencil_route(std::size_t unknowns, std::size_t node_equations) {
  return unknowns > node_equations ? DenseEigenRoute::Blocked : DenseEigenRoute::Sweeps;
}
// The route of a modal pencil: the sweeps up to 200 unknowns, where they
// take no time, the blocked kernels past that, whatever the pencil carries
// (every mode of a 996-equation pier in a seventh of the sweeps' time). Its
// frequencies are the eigenvalues themselves, not quotients recomputed from
// the modes, so the two routes round them differently (parts in 1e9 of a
// pinned truss's lowest either way): small models keep the ones they had.
// A repeated frequency's modes take the basis of settle_repeated_modes on
// either route.
inline DenseEigenRoute dense_modal_route(std::size_t unknowns) {
  return unknowns > 200 ? DenseEigenRoute::Blocked : DenseEigenRoute::Sweeps;
}

// Every eigenpair, ascending; nothing when B is not positive-definite or the
// symmetric eigendecomposition fails.
std::optional<GeneralizedEigen> generalized_symmetric_eigen(const DenseMatrix& a, const DenseMatrix& b,
                                                            DenseEigenRoute route = DenseEigenRoute::Sweeps);
// The eigenvalues alone (no back-transformation; on the blocked route the
// same pairs, so that a frequency does not change with whether its mode is
// asked for).
std::optional<std::vector<double>> generalized_symmetric_eigenvalues(const DenseMatrix& a, const DenseMatrix& b,
                                                                     DenseEigenRoute route = DenseEigenRoute::Sweeps);

// Eigenvalues within this share of the lowest of them are one repeated
// value: a symmetric structure's pairs come out of the solvers split by
// their rounding, which grows with the mesh (parts in 1e11 of omega^2 for a
// square pier of 10 bars, in 1e7 at 400 bars, its section rolled in plan),
// and no spectral combination tells frequencies so close apart.
inline constexpr double kRepeatedEigenvalue = 1e-6;

// A repeated eigenvalue's modes span a space in which no basis is the
// solvers' own: each route, shift and run gives another, and with it other
// participations. Within each run of repeated eigenvalues (each within
// kRepeatedEigenvalue of the run's lowest) the modes
// (B-orthonormal) are turned onto the basis the probes fix, taken in order
// (`b_probes[d]` = B `probes[d]`, the influence vectors of the global
// directions X, Y, Z, RX, RY, RZ): the first mode takes the run's whole
// share of the first probe that has one, the next whatever share of the
// next probe is left, and so on; directions the probes leave are fixed the
// same way by the modes' components at the lowest-numbered equations. A
// share below 1e-8 of the probe's largest (the square root of its total
// mass) is the rounding of none. Each turned mode is then oriented as every
// mode is; a mode of a single eigenvalue is left bit for bit as it is.
void settle_repeated_modes(std::span<const double> eigenvalues, std::vector<std::vector<double>>& modes,
                           std::span<const std::vector<double>> probes,
                           std::span<const std::vector<double>> b_probes);

// Why a sparse solve gave nothing.
struct SparseEigenFailure {
  enum class Kind {
    NotPositiveDefinite,  // B has a pivot that is not strictly positive
    NoShift,              // no shift below the spectrum could be factored
    NotConverged,         // Lanczos did not converge
    MissedModes,          // the inertia count disagrees with the modes found
    Backend,              // the factorisation itself failed (index range)
    OutOfMemory,          // the factorisation ran out of memory: no fault of the model
    Mechanism,            // A, a structure's stiffness, has a pivot at the round-off of zero or below
  } kind;
  std::string detail;
};

// What A stands for in a modal pencil. The stiffness of a structure is
// positive-definite unless the structure is a mechanism: the factor of A at
// the zero shift, which the solve makes first anyway, shows one by a pivot
// below kMechanismPivotFraction of its own diagonal term, and the solve stops
// there with the Mechanism failure, before the mass is looked at. The
// stiffness about a saved state may be indefinite (past its buckling load):
// its negative directions are eigenvalues below zero.
enum class PencilStiffness { Structure, State };

// The `count` lowest eigenpairs of sparse symmetric A and B (both triangles
// stored), ascending, B-orthonormal; count must be below the dimension.
// B may be only semi-definite: its massless directions give no pair, and
// fewer pairs come back when fewer finite eigenvalues exist.
// Each mode's sign makes its first component of largest magnitude positive.
Result<GeneralizedEigen, SparseEigenFailure> lowest_generalized_modes(const SparseMatrix& a, const SparseMatrix& b,
                                                                      std::size_t count);

// Every finite eigenpair of a modal pencil (A, B): A symmetric, B positive
// semi-definite, ascending, B-orthonormal, oriented as above; densely, all
// of them at once. Directions without mass have no finite eigenvalue and
// give no pair. On the sweeps' route the reduction through B's Cholesky
// factor serves while it resolves the lowest eigenvalue; past that (a B
// nearly or exactly singular, eigenvalues at zero), and on the blocked
// route at once, A shifted below the spectrum takes the Cholesky role, and
// eigenvalues beyond ten decades above the lowest are taken for the
// massless directions they cannot be told from. A B without mass or with a
// negative direction, and a direction that neither matrix holds, are the
// NotPositiveDefinite failure. Without vectors, `modes` is empty. `route`
// as above; `low` as for lowest_modes_by_rule.
Result<GeneralizedEigen, SparseEigenFailure> finite_generalized_modes(const SparseMatrix& a, const SparseMatrix& b,
                                                                      bool with_vectors = true,
                                                                      DenseEigenRoute route = DenseEigenRoute::Sweeps,
                                                                      const SparseMatrix* low = nullptr);

// A rule that ends a sparse modal solve early. It sees the lowest
// eigenvalues found so far (ascending) and each one's B-products with the
// probe vectors (row i, column d: phi_i^T B probes[d]), and gives the count
// of modes that meets it, or nothing while it needs more.
struct StopRule {
  std::vector<std::vector<double>> probes;
  // Right-hand sides y whose A^-1 y the rule reads as further probes, after
  // `probes` in order: solved through the pencil's own factor where its
  // shift is nil (A's factor, made for the modes anyway), else through a
  // factor of A of their own, and read as nil where A has none.
  std::vector<std::vector<double>> through_a;
  std::function<std::optional<std::size_t>(std::span<const double> eigenvalues, const DenseMatrix& products)>
      count;
};

// The lowest eigenpairs of (A, B) as a modal analysis keeps them: at least
// `first`, at most `cap`, and otherwise as many as the rule asks. One factor
// below the spectrum and one Lanczos basis, grown until the rule is met by
// converged modes, no count past the one the rule needs; a basis that
// stalls on clusters of near-equal eigenvalues (the like members of a
// truss) leaves the rest of the range to Lanczos runs about shifts inside
// them, kept orthogonal to the pairs found, the range closed by the inertia
// at the shifts. A structure's stiffness A with a mechanism is the
// Mechanism failure, its pivots judged with `released` (the
// released_diagonal of its first equations, the nodes'). `low`, when given
// (n x r), makes B = b - low low^T: a mass that sets apart turns carrying
// mass at no frequency, kept as that low-rank term where it reaches too many
// equations to be summed into b.
Result<GeneralizedEigen, SparseEigenFailure> lowest_modes_by_rule(const SparseMatrix& a, const SparseMatrix& b,
                                                                  std::size_t first, std::size_t cap,
                                                                  const StopRule& rule, PencilStiffness stiffness,
                                                                  std::span<const double> released = {},
                                                                  const SparseMatrix* low = nullptr);

// The energy phi^T K phi and the work phi^T KG phi of each mode (over the
// free equations), summed more precisely than the assembled matrices hold
// them.
using ModeEnergies =
    std::function<std::vector<std::pair<double, double>>(const std::vector<std::vector<double>>& modes)>;

// The `count` lowest positive multipliers lambda of K phi = lambda KG phi
// below lambda_cap (fewer when fewer lie there), ascending, with their modes
// (K-orthonormal, oriented as above): K positive-definite and KG symmetric,
// both sparse with both triangles stored. Shift-invert Lanczos in the
// buckling transform on a sparse LDLT factor of K - sigma KG, sigma placed
// below the first multiplier by Sylvester's inertia (and moved close under
// it where a cluster of near multipliers stalls the run), which also checks
// that no multiplier of the returned range is missing. The pairs found are then
// refined on the pencil itself (subspace iteration on the flexibility K^-1
// KG) until each multiplier stops moving, and each multiplier is its mode's
// Rayleigh quotient: from `energies` when given, else from K and KG summed
// in twice the working precision. A range whose basis stalls on clusters of
// like members' multipliers, or whose refinement is swamped by multipliers
// next to zero (members in tension with next to no bending stiffness), is
// taken in slices about shifts inside it, each pair polished by the factor
// at its slice's shift and its multiplier its mode's quotient, the range
// closed by the inertia at the shifts. A K that is not positive-definite is
// the NotPositiveDefinite failure.
Result<GeneralizedEigen, SparseEigenFailure> lowest_buckling_modes(const SparseMatrix& k, const SparseMatrix& kg,
                                                                   std::size_t count, double lambda_cap,
                                                                   const ModeEnergies& energies = {});

// Every positive multiplier lambda of K phi = lambda KG phi below
// lambda_cap, densely, ascending, with its mode (K-orthonormal): K
// positive-definite and KG symmetric. Each multiplier is its mode's Rayleigh
// quotient as lowest_buckling_modes takes it (from `energies` when given,
// else from K and KG summed in twice the working precision), so that the
// dense and the sparse solve of one pencil keep the same digits; the
// quotient of the mode's own solve stands where it has no meaning (no
// positive work). Nothing when K is not positive-definite or the
// decomposition fails.
std::optional<GeneralizedEigen> every_buckling_mode(const SparseMatrix& k, const SparseMatrix& kg, double lambda_cap,
                                                    const ModeEnergies& energies = {},
                                                    DenseEigenRoute route = DenseEigenRoute::Sweeps);

// B positive semi-definite to the rounding of its assembly: some mass on a
// free equation and no direction of negative mass; otherwise the
// NotPositiveDefinite failure whose detail is one of these two texts.
extern const char* const kNoMassDetail;
extern const char* const kNegativeMassDetail;
Status<SparseEigenFailure> check_semi_definite(const SparseMatrix& b);

struct LessOuterSolve;  // system.hpp

// The highest eigenvalue of (A, B), B factored (Lanczos on B^-1 A); used for
// the stability limit of conditionally stable time-integration schemes.
// `low`, when given, holds B's low-rank term (B = b - u u^T) and the
// correction of its solves.
Result<double, SparseEigenFailure> largest_generalized_eigenvalue(const SparseMatrix& a, const SparseMatrix& b,
                                                                  const LltFactor& b_factor,
                                                                  const LessOuterSolve* low = nullptr);

// A free-equation mode in the full layout (6 per node), divided by its first
// component of largest magnitude: that component becomes +1. A mode that
// also spans released bars' own unknowns (after the free equations) is
// scaled by its largest component among all of them: a member buckling
// between joints that hardly move keeps its joints' motion small.
std::vector<double> expand_buckling_mode(std::span<const double> mode, const DofMap& map);

AnalysisError buckling_not_positive_definite_error();
AnalysisError buckling_on_state_not_positive_definite_error();

}  // namespace tavo::analysis
