#pragma once
// Internal layout of the symbolic analysis, shared by the two storage forms
// of the factor: column by column (simplicial, up-looking) for sparse
// factors, supernodes with dense blocks (left-looking) when the factor is
// dense enough for block kernels to pay.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tavo/solver/factor.hpp"

namespace tavo {

using Idx = std::int32_t;

// Storage of the ordinary heap, its elements not cleared when sized: the
// parallel passes that fill an array whole are the first to touch it.
template <class T>
struct Uncleared : std::allocator<T>, ConstructsWithoutClearing {
  using ConstructsWithoutClearing::construct;
  template <class U>
  struct rebind {
    using other = Uncleared<U>;
  };
  Uncleared() = default;
  template <class U>
  Uncleared(const Uncleared<U>&) noexcept {}
};
template <class T>
using UnclearedVector = std::vector<T, Uncleared<T>>;

struct SupernodalLayout {
  std::vector<Idx> start;              // nsuper + 1: first column of each supernode
  std::vector<std::size_t> row_ptr;    // nsuper + 1: into rows
  UnclearedVector<Idx> rows;           // per supernode: its columns, then the rows below, ascending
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
  // The forward solve by those units: each supernode sweeps its first
  // reach[t] rows (those inside its unit); the differences for the others
  // are taken by the supernodes above that hold them, a wide supernode's
  // kept, by rows, from later_ptr[t] on (nsuper + 1 offsets, in rows).
  std::vector<std::size_t> reach;
  std::vector<std::size_t> later_ptr;
  // What a supernode that is a unit of its own takes of those before its
  // forward step: by blocks of its rows (take_block: nsuper + 1 offsets,
  // none but for those supernodes), the runs of rows its descendants hold
  // there (take_ptr: blocks + 1 offsets into take_runs), descendants
  // ascending.
  struct TakeRun {
    Idx src, begin, end;  // the descendant and the positions in its rows
  };
  std::vector<std::size_t> take_block, take_ptr;
  std::vector<TakeRun> take_runs;
  // The order the solve's units go in when side by side: forward, the
  // entries of the factor a unit reads and those of the units above it
  // (the longest way to the root first); backward, those it reads and the
  // most any one branch below it reads (the longest way down first). Fixed
  // by the layout, made once with it.
  std::vector<double> solve_up, solve_down;
  // The units' own tree, made once with them: the units right below each
  // (by the supernode a unit ends at; below_ptr: nsuper + 1 offsets into
  // below, ascending), the last of them (-1 if none), the units with none
  // above and those with none below (ascending).
  struct UnitTree {
    std::vector<std::size_t> below_ptr;
    std::vector<Idx> below, last_below, roots, leaves;
  };
  UnitTree unit_tree;
};

struct SymbolicAnalysis {
  std::size_t n = 0;
  std::vector<Idx> perm;   // elimination position -> free equation
  std::vector<Idx> iperm;  // free equation -> elimination position
  // Entries of P K P^T that the numeric step reads, by columns (rows
  // unsorted): the upper triangle for the column form, the lower one for the
  // supernodal form. kpos gives each slot's position in K's value array.
  std::vector<std::size_t> cp;
  UnclearedVector<Idx> ci;
  UnclearedVector<std::size_t> kpos;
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

// An ordering made ahead of the matrix, with the node graph it was made
// for (equation runs, adjacency pointers and lists, as the matrix's own).
struct NodeOrdering {
  std::vector<Idx> first, ptr, adj;
  std::vector<Idx> perm;
};

// Fill-reducing permutation (elimination position -> equation) of the kept
// structure of K's lower triangle, on the node graph of k.node_ptr; the one
// made ahead when its graph is that one.
std::vector<Idx> fill_reducing_order(const SparseMatrix& k, bool drop_zeros, const NodeOrdering* ahead);

// Depth-first postorder of a forest given by its parent array (children
// in increasing label): every subtree a contiguous range.
std::vector<Idx> postorder(const std::vector<Idx>& parent);

// A forest relabelled by its postorder `post` (rank -> old label): each old
// label's new one, and the parent array in the new labels.
struct PostorderLabels {
  std::vector<Idx> label, parent;
};
PostorderLabels postorder_labels(const std::vector<Idx>& parent, const std::vector<Idx>& post);

// Sum over the rows of each column of L, its diagonal included, of a
// weight per row, in nearly linear time in the entries of K instead of one
// visit per entry of L: row i of L is the subtree of the elimination tree
// spanned by the columns k < i with K(i, k) != 0, and its weight is added at
// the leaves of that subtree, taken off at the least common ancestor of
// consecutive leaves and above i (Gilbert, Ng and Peyton). `parent` is a
// postordered elimination tree; rows_below(j, visit) calls visit(i) for the
// rows i of column j of K's lower triangle (any others are skipped).
template <class T, class Weight, class RowsBelow>
std::vector<T> column_row_sums(const std::vector<Idx>& parent, Weight&& weight, RowsBelow&& rows_below) {
  const std::size_t n = parent.size();
  auto at = [](Idx i) { return static_cast<std::size_t>(i); };
  // delta[j]: the sum of column j less those of its children, summed up the tree at the end.
  std::vector<T> delta(n, T{0});
  std::vector<Idx> first(n, -1), max_first(n, -1), prev_leaf(n, -1), ancestor(n);
  for (std::size_t kk = 0; kk < n; ++kk) {
    if (first[kk] == -1) delta[kk] = weight(kk);  // a leaf of the tree: its own row
    for (Idx j = static_cast<Idx>(kk); j != -1 && first[at(j)] == -1; j = parent[at(j)]) first[at(j)] = static_cast<Idx>(kk);
    ancestor[kk] = static_cast<Idx>(kk);
  }
  for (std::size_t j = 0; j < n; ++j) {
    if (parent[j] != -1) delta[at(parent[j])] -= weight(j);
    rows_below(j, [&](std::size_t i) {
      // j is a leaf of row i's subtree unless a column visited before for
      // row i lies in j's own subtree.
      if (i <= j || first[j] <= max_first[i]) return;
      max_first[i] = first[j];
      const Idx prev = prev_leaf[i];
      prev_leaf[i] = static_cast<Idx>(j);
      delta[j] += weight(i);
      if (prev == -1) return;
      // Least common ancestor of the previous leaf and j, with path compression.
      Idx q = prev;
      while (q != ancestor[at(q)]) q = ancestor[at(q)];
      for (Idx v = prev; v != q;) {
        const Idx up = ancestor[at(v)];
        ancestor[at(v)] = q;
        v = up;
      }
      delta[at(q)] -= weight(i);
    });
    if (parent[j] != -1) ancestor[j] = parent[j];
  }
  for (std::size_t j = 0; j < n; ++j)
    if (parent[j] != -1) delta[at(parent[j])] += delta[j];
  return delta;
}

// Supernodal parts. `s` holds n, perm/iperm (postordered), parent and the
// lower triangle cp/ci/kpos; with the column counts these fill s.sn and the
// sizes.
void build_supernodal(SymbolicAnalysis& s, const std::vector<std::size_t>& colcount);

template <bool Cholesky>
std::optional<PivotFailure> supernodal_numeric(const SymbolicAnalysis& s, const SparseMatrix& k,
                                               FactorValues& values);

// Solves the w columns of x, held by rows (row i at x + i * w) in the
// factor's row order, in place; the backward sweep on the worker pool when
// `side_by_side` (the same values).
template <bool Cholesky>
void supernodal_solve(const SymbolicAnalysis& s, const FactorValues& values, double* x, std::size_t w,
                      bool side_by_side);

void supernodal_pivots(const SymbolicAnalysis& s, const FactorValues& values, std::vector<double>& d);

}  // namespace tavo
