#pragma once
// Internal layout of the symbolic analysis, shared by the two storage forms
// of the factor: column by column (simplicial, up-looking) for sparse
// factors, supernodes with dense blocks (left-looking) when the factor is
// dense enough for block kernels to pay.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tavo/solver/factor.hpp"

namespace tavo {

using Idx = std::int32_t;

struct SupernodalLayout {
  std::vector<Idx> start;              // nsuper + 1: first column of each supernode
  std::vector<std::size_t> row_ptr;    // nsuper + 1: into rows
  std::vector<Idx> rows;               // per supernode: its columns, then the rows below, ascending
  std::vector<std::size_t> value_ptr;  // nsuper + 1: column-major nrow x ncol blocks
  std::vector<Idx> col_super;          // column -> supernode
  std::size_t max_rows = 0, max_cols = 0;
  std::vector<Idx> parent;             // supernodal elimination tree, -1 at roots
  // Updates each supernode receives, by target: the descendant supernode and
  // the first of its rows that falls in the target's columns, descendants
  // ascending. A fixed list makes every sum independent of the schedule.
  std::vector<std::size_t> upd_ptr;
  std::vector<Idx> upd_src;
  std::vector<std::size_t> upd_row;
  // Independent units of work: subtree t covers supernodes first[t] .. t.
  std::vector<Idx> first;
  std::vector<double> work;  // operations of each supernode, updates included
};

struct SymbolicAnalysis {
  std::size_t n = 0;
  std::vector<Idx> perm;   // elimination position -> free equation
  std::vector<Idx> iperm;  // free equation -> elimination position
  // Entries of P K P^T that the numeric step reads, by columns (rows
  // unsorted): the upper triangle for the column form, the lower one for the
  // supernodal form. kpos gives each slot's position in K's value array.
  std::vector<std::size_t> cp;
  std::vector<Idx> ci;
  std::vector<std::size_t> kpos;
  // Off-diagonal entries exactly zero in the matrix analysed were left out
  // of the structure: the analysis serves that matrix's values only.
  bool zeros_dropped = false;
  std::vector<Idx> parent;  // elimination tree, -1 at roots
  bool supernodal = false;
  // Column form: L by columns, diagonal first, then rows ascending.
  std::vector<std::size_t> lp;
  std::vector<Idx> li;
  SupernodalLayout sn;
  std::size_t value_length = 0;
  std::size_t factor_entries = 0;
  // The lower-triangle structure this analysis was made from.
  std::size_t lower_nnz = 0;
  std::uint64_t pattern_hash = 0;
};

struct PivotFailure {
  std::size_t position = 0;
  double value = 0;
};

// Whether the lower entry at position p, (r, c), belongs to the structure:
// every stored entry, or the non-zero ones (NaN included) and the diagonal.
bool kept_entry(const SparseMatrix& k, std::size_t p, std::size_t r, std::size_t c, bool drop_zeros);

// Fill-reducing permutation (elimination position -> equation) of the kept
// structure of K's lower triangle, on the node graph of k.node_ptr.
std::vector<Idx> fill_reducing_order(const SparseMatrix& k, bool drop_zeros);

// Supernodal parts. `s` holds n, perm/iperm (postordered), parent and the
// lower triangle cp/ci/kpos; with the column counts these fill s.sn and the
// sizes.
void build_supernodal(SymbolicAnalysis& s, const std::vector<std::size_t>& colcount);

template <bool Cholesky>
std::optional<PivotFailure> supernodal_numeric(const SymbolicAnalysis& s, const SparseMatrix& k,
                                               std::vector<double>& values);

// Solves nr columns held column-major (leading dimension ldb) in the
// factor's row order, in place.
template <bool Cholesky>
void supernodal_solve(const SymbolicAnalysis& s, const std::vector<double>& values, double* b, std::size_t ldb,
                      std::size_t nr);

void supernodal_pivots(const SymbolicAnalysis& s, const std::vector<double>& values, std::vector<double>& d);

}  // namespace tavo
