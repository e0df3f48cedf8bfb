#pragma once
// Sparse symmetric factorisations of the free equations: Cholesky (LLT) for
// the linear static pipeline, LDLT with pivot inertia for the nonlinear and
// stability drivers. Only the diagonal and the lower triangle of the input
// are read. The fill-reducing ordering (on the node graph when the matrix
// carries its node runs) and the elimination structure (the symbolic
// analysis) are made once per sparsity structure and shared. Numeric steps
// and solves of many right-hand sides run on the worker pool, cut in fixed
// pieces with every sum in a fixed order, so results do not depend on the
// number of worker threads. The factor layout is private to the backend:
// callers only hold the records below and call these functions.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tavo/model/services/result.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo {

struct SolverError {
  // OutOfMemory: the backend ran out of memory (shown as a backend failure);
  // callers report it as memory exhaustion rather than as a fault of the model.
  enum class Kind { NotPositiveDefinite, NonFinite, NearSingular, Singular, Backend, OutOfMemory };
  Kind kind = Kind::Backend;
  std::string detail;
  // The free equation of a refused pivot (a mechanism through it), when the
  // factorisation stopped at one.
  std::optional<std::size_t> equation = std::nullopt;
};
// A failure of the backend itself (exhausted memory included), not of the matrix.
inline bool is_backend_failure(const SolverError& e) {
  return e.kind == SolverError::Kind::Backend || e.kind == SolverError::Kind::OutOfMemory;
}
// Leading text + detail + trailing text of the kind.
std::string to_string(const SolverError& e);
// The same for the factorisation of a stiffness, where an exactly zero pivot
// is a mechanism as a negative one is: both close on the mechanism advice.
std::string stiffness_failure_text(const SolverError& e);

// Ordering, elimination tree and factor structure of one sparsity pattern.
// Immutable once made; shared by every factor computed with it.
struct SymbolicAnalysis;
using LdltSymbolic = SymbolicAnalysis;

// Storage of a factor's values, handed out uncleared: the numeric step
// writes every value before it reads one. A large factor (a gigabyte for a
// 200k-DOF frame) is mapped fresh, its pages first touched by the threads
// of the numeric step that fill them.
void* factor_storage_allocate(std::size_t bytes);
void factor_storage_free(void* p, std::size_t bytes) noexcept;
// Whether storage of that size is mapped fresh from the system, each page
// made at its first touch.
bool factor_storage_mapped(std::size_t bytes) noexcept;
// Makes the pages of such storage wholly inside [p, p + bytes) in one call
// to the system, ahead of the writes that would fault them in one by one:
// a fault costs about as much as writing its page, over hundreds of
// megabytes for a large factor. Ranges of a few pages are left to their
// faults, and so is everything where the system cannot do it.
void factor_storage_map_ahead(void* p, std::size_t bytes) noexcept;

// Construction that leaves an element made without a value as its storage
// holds it: an array sized first and filled whole after is not cleared
// beforehand on one thread.
struct ConstructsWithoutClearing {
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

template <class T>
struct FactorAllocator : ConstructsWithoutClearing {
  using value_type = T;
  FactorAllocator() = default;
  template <class U>
  FactorAllocator(const FactorAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(factor_storage_allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { factor_storage_free(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const FactorAllocator<U>&) const noexcept {
    return true;
  }
};
using FactorValues = std::vector<double, FactorAllocator<double>>;

struct LltFactor {
  FactorValues values;
  std::shared_ptr<const SymbolicAnalysis> symbolic;
};

struct LdltFactor {
  FactorValues values;
  std::shared_ptr<const LdltSymbolic> symbolic;
};

struct Inertia {
  std::uint64_t negative = 0;
  std::uint64_t zero = 0;
  std::uint64_t positive = 0;
};

// Dimension of the system an analysis was made for.
std::size_t symbolic_size(const SymbolicAnalysis& s);
// Number of stored entries of L (diagonal included): the fill of the factor.
std::size_t symbolic_factor_entries(const SymbolicAnalysis& s);

// A fill-reducing ordering made before the stiffness is assembled, from the
// node graph its members predict, so that the two may run side by side.
// `node_ptr` holds the first free equation of each node that has one, then
// the number of free equations (as SparseMatrix::node_ptr); each pair of
// `couples` is a free equation of each of two nodes a member joins.
// factor_llt takes it only when K's own node graph is that one, and the
// ordering is then the one it would make itself; otherwise it orders K.
// Nothing when the equations overflow the ordering's indices.
struct NodeOrdering;
std::shared_ptr<const NodeOrdering> order_ahead(const std::vector<std::size_t>& node_ptr, std::size_t equations,
                                                const std::vector<std::pair<std::size_t, std::size_t>>& couples);

// Cholesky factor, for the values of K alone: its off-diagonal exact zeros
// are left out of the structure. A pivot that is not strictly positive and finite (zero,
// negative, NaN, infinite) is NotPositiveDefinite, naming the pivot; a failure
// of the backend itself is Backend (index overflow) or OutOfMemory.
Result<LltFactor, SolverError> factor_llt(const SparseMatrix& k, const NodeOrdering* ahead = nullptr);

// Overwrites B (n x k, column-major) with K^-1 B. Reads the factor only, so
// several threads may solve against one factor at once.
void solve_llt_in_place(const LltFactor& f, DenseMatrix& b);

// solve_llt_in_place takes its columns by blocks of this width, each block
// laid out by rows in the factor's order; a column's result depends only on
// the block it falls in (columns c0 .. c0 + width - 1, c0 a multiple of the
// width), so a caller that lays its blocks out itself gets the same bits.
inline constexpr std::size_t kSolveBlockWidth = 32;
// The factor's order: row i of a block laid out by rows holds free equation
// order[i].
std::span<const std::int32_t> llt_row_order(const LltFactor& f);
// Overwrites one block of w <= kSolveBlockWidth right-hand sides laid out by
// rows in the factor's order (equation order[i] of column c at x[i w + c])
// with K^-1 B. `alone`: no other block is solved beside it, so its sweeps
// may take the worker pool.
void solve_llt_rows(const LltFactor& f, double* x, std::size_t w, bool alone);

// Symbolic LDLT analysis of K's lower-triangle structure (its values are not
// read; stored zeros are part of the structure).
Result<std::shared_ptr<const LdltSymbolic>, SolverError> ldlt_symbolic(const SparseMatrix& k);

// Numeric LDLT on a kept analysis. K must have exactly the structure the
// analysis was made from. A pivot exactly zero (either sign) or non-finite is
// Singular; negative pivots are no failure.
Result<LdltFactor, SolverError> ldlt_numeric(const std::shared_ptr<const LdltSymbolic>& s, const SparseMatrix& k);

// Refactors `f` in place with the given analysis, reusing its value buffer.
// After a failure `f` refers to the analysis but holds no usable values.
Status<SolverError> ldlt_refactor(const std::shared_ptr<const LdltSymbolic>& s, LdltFactor& f,
                                  const SparseMatrix& k);

// ldlt_symbolic then ldlt_numeric, for the values of K alone (its
// off-diagonal exact zeros left out, as in factor_llt): refactoring with its
// analysis refuses values where K had those zeros.
Result<LdltFactor, SolverError> factor_ldlt(const SparseMatrix& k);

void solve_ldlt_in_place(const LdltFactor& f, DenseMatrix& b);

// The n pivots of D in elimination order.
std::vector<double> ldlt_pivots(const LdltFactor& f);

// The free equation whose Cholesky pivot is the smallest fraction of its own
// diagonal term of K (the K the factor was made from), with that fraction.
// A fraction near round-off means the equation is all but a combination of
// those eliminated before it: the structure moves there without straining.
// `condensed` (one value an equation, the first ones when shorter) is what
// the assembly condensed out of each diagonal term before K was summed (the
// bars' end releases): a term it emptied keeps its rounding, so the pivot is
// judged against the term with it.
std::pair<std::size_t, double> llt_weakest_pivot(const LltFactor& f, const SparseMatrix& k,
                                                 std::span<const double> condensed = {});
// Every equation's Cholesky pivot as a fraction of its own diagonal term of
// K, in K's numbering: the fractions llt_weakest_pivot takes the least of.
std::vector<double> llt_pivot_fractions(const LltFactor& f, const SparseMatrix& k);
// The same for an LDLT factor, signed: a negative pivot is a negative
// fraction, weaker than any positive one.
std::pair<std::size_t, double> ldlt_weakest_pivot(const LdltFactor& f, const SparseMatrix& k,
                                                  std::span<const double> condensed = {});
// The same compared by size, for a factor that may rightly be indefinite
// (a tangent holding geometric stiffness): the pivot whose fraction is
// nearest zero, of either sign, with its signed fraction.
std::pair<std::size_t, double> ldlt_smallest_pivot(const LdltFactor& f, const SparseMatrix& k,
                                                   std::span<const double> condensed = {});

// Counts of pivots below zero, zero (either sign) or NaN, and above zero.
Inertia ldlt_inertia(const LdltFactor& f);

}  // namespace tavo
