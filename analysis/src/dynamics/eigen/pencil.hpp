#pragma once
// The pieces the eigen solvers share, one file each behind them:
// - dense.cpp: the dense route (reduction through B's Cholesky factor, the
//   sweeps or the blocked reduction and divide and conquer), every finite
//   pair of a small modal pencil, every pair of a shift-invert operator;
// - shift_invert.cpp: the sparse pencil (A, B) with its one symbolic
//   analysis, its factors at a shift, the shift below the spectrum, the
//   inertia counts and the check of the mass;
// - low_rank.cpp: the C of a transform less a low-rank term (the mass that
//   sets apart free joint turns) and the Woodbury factor of its pencil;
// - condensed.cpp: a modal pencil whose mass sits on few equations,
//   condensed onto them;
// - block_lanczos.cpp: the growing block Krylov basis and its Ritz pairs;
// - restarted.cpp: the implicitly restarted Lanczos that backs it up, and
//   the highest eigenvalue of a pencil;
// - slices.cpp: the spectrum cut into slices about shifts inside clusters,
//   modes and buckling multipliers alike;
// - lowest.cpp: the lowest pairs of a pencil from those sources, closed by
//   the inertia, and the sparse modal entries;
// - buckling_modes.cpp: the buckling transform's refinement and Rayleigh
//   quotients, and the buckling entries and helpers;
// - repeated.cpp: the basis of a repeated eigenvalue's modes.
#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavo/analysis/dynamics/eigen.hpp"
#include "tavo/analysis/dynamics/system.hpp"
#include "tavo/solver/factor.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo::analysis::eigen_detail {

using EMat = Eigen::MatrixXd;

SparseEigenFailure failure(SparseEigenFailure::Kind k, std::string detail);
// A failure of the factorisation itself, exhausted memory kept apart.
SparseEigenFailure backend_failure(const SolverError& e);

// The first component of largest magnitude made positive: the solvers give
// each mode an arbitrary sign, and a fixed one keeps results comparable
// between the dense and the sparse path and from run to run.
void orient(double* v, std::size_t n);

// ---------------------------------------------------------------- low-rank terms

// The C of a spectral transform: a sparse matrix, less a low-rank term
// u u^T where a modal mass sets apart turns that carry mass at no frequency
// (u: n x r, sparse columns; none otherwise).
struct CMatrix {
  CMatrix(const SparseMatrix& sparse, const SparseMatrix* low = nullptr) : s(sparse), u(low_rank_term(low)) {}
  const SparseMatrix& s;
  const SparseMatrix* u;
  std::size_t rows() const { return s.rows; }
};

// y -= u (u^T x) for `count` columns of x and y (n x count).
void less_outer(const SparseMatrix& u, const double* x, double* y, std::size_t count);
// y = C x.
void c_times(const CMatrix& c, const double* x, double* y);
// C as a dense matrix, and F = A - sigma C from the dense A - sigma s.
DenseMatrix dense_of(const CMatrix& c);
DenseMatrix dense_shifted(const SparseMatrix& shifted, const CMatrix& c, double sigma);

// The factor of A - sigma C. Where C carries a low-rank term, A - sigma C is
// the factored A - sigma s plus sigma u u^T: F0 - s u u^T with s = -sigma,
// whose solves take the Woodbury term (LessOuterSolve) with W = F0^-1 u and
// T = -S, S = I / sigma + u^T W; its inertia is that of F0 and S
// (Haynsworth): negatives(F) = negatives(F0) + positives(S) - (r where
// sigma > 0).
struct PencilFactor {
  LdltFactor f;
  struct Woodbury {
    LessOuterSolve solve;
    std::ptrdiff_t negatives = 0;
  };
  std::shared_ptr<const Woodbury> low;
};

void solve_pencil(const PencilFactor& pf, DenseMatrix& x);
std::size_t pencil_negatives(const PencilFactor& pf);

// ---------------------------------------------------------------- the shift-invert pencil

// The union of the patterns of two matrices, with the position of each
// input entry in it, so that a - s b is refilled without searching.
struct UnionPattern {
  SparseMatrix shape;  // values zero
  std::vector<std::size_t> from_a, from_b;
};

UnionPattern union_pattern(const SparseMatrix& a, const SparseMatrix& b);
// a - s b on the union pattern.
void fill_shifted(const UnionPattern& u, const SparseMatrix& a, const SparseMatrix& b, double s, SparseMatrix& out);

// The pencil (A, B) with the one symbolic analysis that every shift and
// every inertia count reuse, and the factor at the shift the Lanczos runs.
struct ShiftInvertPencil {
  const SparseMatrix& a;
  const SparseMatrix& b;
  UnionPattern u;
  SparseMatrix shifted;
  std::shared_ptr<const LdltSymbolic> sym;
  std::optional<PencilFactor> factor;
  double sigma = 0.0;
  bool definite = true;  // B positive-definite; false when only semi-definite
  const SparseMatrix* low = nullptr;  // B's low-rank term (B = b - low low^T), if any
  CMatrix c() const { return CMatrix(b, low); }
};

// The factor of A - sigma B from that of A - sigma b (`shifted`), with the
// correction of B's low-rank term; nothing when the correction finds A -
// sigma B singular (sigma on an eigenvalue).
std::optional<PencilFactor> pencil_factor(const ShiftInvertPencil& p, double sigma, LdltFactor f);

// The pencil with the symbolic analysis of A - mu B, shared by every shift.
Result<std::unique_ptr<ShiftInvertPencil>, SparseEigenFailure> analyse_pencil(const SparseMatrix& a,
                                                                              const SparseMatrix& b,
                                                                              const SparseMatrix* low = nullptr);

// B positive semi-definite, to the rounding of its assembly: B plus a hair
// of its largest diagonal term on the diagonal factors. Mass is never
// negative, so a direction of B below that hair is a fault of the input
// (a negative nodal mass), not a massless direction.
constexpr double kSemiDefiniteSlack = 1e-12;

// The pencil with a factor of A - sigma B below its whole spectrum (see
// shift_below_spectrum in shift_invert.cpp); with a structure's stiffness,
// the Mechanism failure first where A has a pivot at the round-off of zero.
Result<std::unique_ptr<ShiftInvertPencil>, SparseEigenFailure> shift_below_spectrum(
    const SparseMatrix& a, const SparseMatrix& b, PencilStiffness stiffness = PencilStiffness::State,
    std::span<const double> released = {}, const SparseMatrix* low = nullptr);

// Eigenvalues of the pencil below mu, by the inertia of A - mu B; nullopt
// when mu lands on an eigenvalue (a zero pivot). `keep`, when given, takes
// the factor of A - mu B.
Result<std::optional<std::size_t>, SparseEigenFailure> count_below(ShiftInvertPencil& p, double mu,
                                                                   std::optional<PencilFactor>* keep = nullptr);

// The inertia count at a point: `below` eigenvalues lie below `at`.
struct CountAt {
  double at;
  std::size_t below;
};

// The inertia count below mu, moved up by a hair while mu lands on an
// eigenvalue (a zero pivot), with the point it was made at; nothing when
// `tries` points in a row land on eigenvalues.
Result<std::optional<CountAt>, SparseEigenFailure> count_off_eigenvalues(
    ShiftInvertPencil& p, double mu, std::optional<PencilFactor>* keep = nullptr,
    std::size_t tries = std::numeric_limits<std::size_t>::max());

// The count alone, however many hairs it takes.
Result<std::size_t, SparseEigenFailure> eigenvalues_below(ShiftInvertPencil& p, double mu);

// A count of the pencil's values below a point, as the solvers close their
// ranges with it.
using CountBelow = std::function<Result<std::size_t, SparseEigenFailure>(double)>;

// ---------------------------------------------------------------- transforms and Ritz pairs

// A value Lanczos found, in the pencil's own variable, and the interval that
// holds its eigenvalue.
struct Bracketed {
  double value, lo, hi;
};

// The Lanczos runs converge each Ritz value theta of the shift-invert
// operator to a residual below kLanczosTol * max(eps^(2/3), |theta|), so an
// eigenvalue of the operator lies that close to theta; an inertia count
// resolves the pencil's variable to about kInertiaWindow of its scale.
constexpr double kLanczosTol = 1e-10;
constexpr double kInertiaWindow = 1e-9;

// The two spectral transforms of a positive-definite factor F of the shifted
// pencil, with the matrix C that makes OP = F^-1 C symmetric in the C inner
// product:
// - Modes: pencil (A, B), F = A - sigma B, C = B, theta = 1 / (mu - sigma);
// - Buckling: pencil (K, KG), F = K - sigma KG, C = K,
//   theta = lambda / (lambda - sigma), above 1 for every lambda > sigma.
// In both the lowest wanted values are the largest theta.
enum class Transform { Modes, Buckling };

double pole_of(Transform t);
double value_of(Transform t, double sigma, double theta);
Bracketed bracket_of(Transform t, double sigma, double theta);

// The massless directions of a modal pencil (B only semi-definite) are
// infinite eigenvalues, theta = 0 in the shift-invert operator; computed,
// they scatter about zero at the rounding of the largest theta, a few eps
// times it per equation. A theta at or below this fraction of the largest
// is taken for one of them: the modes kept span ten decades of omega^2 above
// the lowest, with every value resolved to a few parts in a million at
// worst. The buckling transform gathers its infinite multipliers at the
// pole instead.
constexpr double kFiniteSpread = 1e-10;

double finite_edge(Transform t, double theta_max);
bool converged(double theta, double residual);

// Columns per Lanczos block: the factor's solve and the orthogonalisation
// then run as products with several right-hand sides at once (cache and
// vector units), and an eigenvalue repeated up to this many times (the
// symmetric spans of a deck) is found in one run.
constexpr std::size_t kLanczosBlock = 8;

// H = V^T Y, V n x m and Y n x k (leading dimension n): each slice's
// product, then the slices summed in order.
void tall_tn(std::size_t n, std::size_t m, std::size_t k, const double* v, const double* y, double* h);
// Y = beta Y + alpha V H, V n x m, H m x k: slice by slice (no sum across
// slices).
void tall_nn(std::size_t n, std::size_t m, std::size_t k, double alpha, const double* v, const double* h, double beta,
             double* y);

// Pairs of OP, largest theta first: the Ritz pairs of a Krylov basis, or
// every pair of a small pencil solved outright (residual 0).
struct RitzPairs {
  std::vector<double> theta;
  std::vector<double> residual;
  // Vectors of the first k pairs, C-orthonormal up to rounding (n x k).
  std::function<DenseMatrix(std::size_t k)> vectors;
  // Vectors of the pairs at the given positions, one column each, and their
  // C-products with probe vectors (one row each), given the probes' C
  // times (n x d, held by the caller across runs): a Krylov basis's pairs
  // only.
  std::function<DenseMatrix(std::span<const std::size_t> which)> vectors_of;
  std::function<DenseMatrix(std::span<const std::size_t> which, const double* c_probes, std::size_t d)> products_of;
  // C-products of the first k pairs with probe vectors (k x probes).
  std::function<DenseMatrix(std::size_t k, const std::vector<std::vector<double>>& probes)> products;
};

// Block Lanczos on OP = F^-1 C with full reorthogonalisation, without
// restart: the basis V (C-orthonormal) and the block tridiagonal projection
// T = V^T C OP V grow one block per step until the caller has the pairs it
// needs or the basis its cap. The orthogonalisation against the whole basis
// is classical Gram-Schmidt done twice, as block products (BLAS 3) with the
// basis: the cost of keeping the basis orthogonal, not of forming it.
class BlockLanczos {
 public:
  // `locked` (n x l, C-orthonormal), when given, holds pairs found before:
  // the basis is kept C-orthogonal to them, so that it converges others.
  BlockLanczos(const PencilFactor& f, const CMatrix& c, std::size_t block, std::size_t max_basis,
               std::uint64_t seed, const DenseMatrix* locked = nullptr);

  std::size_t size() const { return m_; }
  // The basis has stopped growing on an invariant subspace: every finite
  // pair of OP is among its Ritz pairs.
  bool exhausted() const { return !ok_; }

  // One block more in the projection; false when the basis can grow no
  // further (its cap, or the whole space spanned).
  bool extend();

  RitzPairs ritz() const;

 private:
  double* column(std::size_t j) { return v_.data() + j * n_; }
  double& t(std::size_t i, std::size_t j) { return t_[i + j * max_]; }

  bool orthonormalise(std::size_t s, double* r);
  void against_basis(std::size_t s, std::size_t col, std::size_t count, double* cw);
  void c_block(const double* x, std::size_t count, double* y) const;
  double dot(const double* x, const double* y) const {
    double s = 0.0;
    for (std::size_t i = 0; i < n_; ++i) s += x[i] * y[i];
    return s;
  }

  const PencilFactor& f_;
  const CMatrix c_;
  std::size_t n_, b_, max_;
  std::mt19937_64 gen_;
  std::vector<double> v_;  // basis, n x (m + b), column-major
  std::vector<double> t_;  // projection, max x max
  std::vector<double> r_;  // coupling of the last block to the next
  std::size_t m_ = 0;
  bool ok_ = true;
  const DenseMatrix* locked_ = nullptr;
};

// The products probe^T C mode of the first k modes with every probe: the
// (k x probes) table a stopping rule reads.
DenseMatrix mode_products(const CMatrix& c, const std::vector<std::vector<double>>& modes, std::size_t k,
                          const std::vector<std::vector<double>>& probes);
// Pairs given by their vectors (C-orthonormal), largest theta first, all
// converged.
RitzPairs explicit_pairs(std::vector<double> theta, std::vector<std::vector<double>> vectors, const CMatrix& c);
// x scaled to unit C-norm (cx: scratch of n entries).
void c_normalise(const CMatrix& c, std::vector<double>& x, std::vector<double>& cx);

// Every pair of OP at once, for a space that a Krylov basis would fill
// anyway: C x = theta F x solved densely (F positive-definite).
std::optional<RitzPairs> dense_pairs(const DenseMatrix& f, const CMatrix& c,
                                      DenseEigenRoute route = DenseEigenRoute::Sweeps);

// The `nev` largest pairs of OP in transform `tr` by implicitly restarted
// Lanczos on a basis of `ncv` vectors; nothing when it does not converge.
std::optional<RitzPairs> restarted_pairs(const PencilFactor& f, const CMatrix& c, std::size_t nev, std::size_t ncv,
                                         double sigma, Transform tr);

// ---------------------------------------------------------------- what a solve wants and gives

// What the caller wants of the lowest values: exactly `first` of them
// without a rule; with one, at least `first` and at most `cap`, as many as
// the rule asks once it sees them. `ceiling` closes the range when every
// value below it is found.
struct Wanted {
  std::size_t first = 0;
  std::size_t cap = 0;
  double ceiling = std::numeric_limits<double>::infinity();
  const StopRule* rule = nullptr;
};

// Modes from vectors y (one column each, C-orthonormal up to rounding) and
// their values: one step of inverse iteration, then C-normalised and
// oriented.
GeneralizedEigen polished_modes(const DenseMatrix& y, std::span<const double> values, const PencilFactor& f,
                                const CMatrix& c);
// The first `keep` pairs as modes.
GeneralizedEigen kept_pairs(const RitzPairs& rp, std::size_t keep, std::span<const double> values,
                            const PencilFactor& f, const CMatrix& c);

// The buckling transform's pairs refined on the pencil itself, and their
// modes (buckling_modes.cpp).
struct RefinedPairs {
  std::vector<double> lambda;  // ascending
  std::vector<double> change;  // relative, at the last step, per pair
  DenseMatrix phi;             // one column per pair
};
std::optional<RefinedPairs> refine_buckling_pairs(DenseMatrix z, std::size_t wanted, std::size_t carried,
                                                  const LdltFactor& k_factor, const SparseMatrix& kg);
Bracketed bracket_refined(double lambda, double change);
GeneralizedEigen refined_modes(const RefinedPairs& r, std::size_t keep, const SparseMatrix& k,
                               const SparseMatrix& kg, const ModeEnergies& energies);
// Buckling modes from vectors (one column each) and their multipliers:
// K-normalised, oriented, each multiplier its mode's Rayleigh quotient (the
// given one where the quotient has no meaning), ascending.
GeneralizedEigen quotient_modes(const DenseMatrix& phi, std::span<const double> values, const SparseMatrix& k,
                                const SparseMatrix& kg, const ModeEnergies& energies);

// The lowest values of the range as the slices give them, ascending, and
// the vectors (C-normalised, one column each) of those and then of every
// other value found above them.
struct SlicedPairs {
  std::vector<double> values;
  DenseMatrix vectors;
};
// The lowest pairs past the `k` leading ones that the single basis about
// `sigma0` (below every value of the range, `f0` its factor) converged in
// transform `tr` (`rp`, its Ritz pairs), by slices; nothing when the slices
// do not close the range.
Result<std::optional<SlicedPairs>, SparseEigenFailure> sliced_pairs(ShiftInvertPencil& p, const PencilFactor& f0,
                                                                     double sigma0, Transform tr, const CMatrix& c,
                                                                     const Wanted& want, const RitzPairs& rp,
                                                                     std::size_t k);

// The looks of one basis: its size and its converged values at each.
using LookHistory = std::vector<std::pair<std::size_t, std::size_t>>;
// Whether a basis has stalled: its converged values grow by too small a
// share of its growth, once it is at least `least` long.
bool stalled(const LookHistory& looks, std::size_t least);

// The lowest values of the pencil and their modes, as `want` asks (see
// lowest.cpp).
Result<GeneralizedEigen, SparseEigenFailure> lowest_pairs(ShiftInvertPencil& p, const PencilFactor& f,
                                                          const CMatrix& c, Transform tr, const Wanted& want,
                                                          const CountBelow& count, const ModeEnergies& energies = {});

// Every finite pair of a modal pencil whose mass sits on the equations `s`,
// by condensing it onto them (condensed.cpp).
std::vector<std::size_t> massive_equations(const SparseMatrix& b);
Result<GeneralizedEigen, SparseEigenFailure> condensed_modes(ShiftInvertPencil& p, std::span<const std::size_t> s,
                                                             const Wanted& want);

}  // namespace tavo::analysis::eigen_detail
