// Sparse LLT / LDLT with a fill-reducing ordering of the node graph. The symbolic
// analysis fixes the whole structure of L once (column by column for sparse
// factors, supernodes with dense blocks when the factor is dense enough), so
// a refactorisation only recomputes values in place; every numeric step
// checks its pivots explicitly (NaN and infinity included).
#include "tavo/solver/factor.hpp"

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

#include "blas.hpp"
#include "block_layout.hpp"
#include "buckets.hpp"
#include "side_by_side.hpp"
#include "symbolic.hpp"
#include "tavo/model/services/interrupt.hpp"
#include "tavo/solver/stages.hpp"
#include "tavo/solver/workers.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// Hash of the lower-triangle structure, and its entry count.
std::pair<std::uint64_t, std::size_t> lower_pattern(const SparseMatrix& k) {
  std::uint64_t h = mix(0, k.cols);
  std::size_t m = 0;
  for (std::size_t c = 0; c < k.cols; ++c) {
    for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p)
      if (k.row_idx[p] >= c) {
        h = mix(h, k.row_idx[p]);
        ++m;
      }
    h = mix(h, m);
  }
  return {h, m};
}

SolverError backend(std::string what) { return {SolverError::Kind::Backend, std::move(what)}; }
SolverError out_of_memory(std::string what) { return {SolverError::Kind::OutOfMemory, "out of memory " + std::move(what)}; }

void require_square(const SparseMatrix& k) {
  if (k.rows != k.cols || k.col_ptr.size() != k.cols + 1)
    throw std::logic_error("sparse factorisation: the matrix is not square");
}

// One triangle of P K P^T by columns (rows unsorted), and each slot's
// position in K when asked for.
struct Triangle {
  std::vector<std::size_t> cp;
  UnclearedVector<Idx> ci;
  UnclearedVector<std::size_t> kpos;
};

// The kept entries of K's lower triangle in the columns c0 .. c1 - 1, in
// K's order: visit(a, b, p) for the entry at p, a and b the positions of
// its row and column in P K P^T.
template <class Visit>
void kept_lower(const SparseMatrix& k, const std::vector<Idx>& iperm, bool drop_zeros, std::size_t c0, std::size_t c1,
                Visit&& visit) {
  const std::size_t* rows = k.row_idx.data();
  for (std::size_t c = c0; c < c1; ++c) {
    const auto b = static_cast<std::size_t>(iperm[c]);
    // Rows ascend: those above the diagonal (of a K stored whole) are passed over at once.
    const std::size_t end = k.col_ptr[c + 1];
    for (auto p = static_cast<std::size_t>(std::lower_bound(rows + k.col_ptr[c], rows + end, c) - rows); p < end; ++p)
      if (kept_entry(k, p, rows[p], c, drop_zeros)) visit(static_cast<std::size_t>(iperm[rows[p]]), b, p);
  }
}

// Column of an entry (a, b) in the lower or the upper triangle.
std::size_t triangle_column(bool lower, std::size_t a, std::size_t b) { return lower ? std::min(a, b) : std::max(a, b); }

// Entries of each column of one triangle, counted by ranges of K's columns
// of about equal entries, side by side.
BucketTally tally_triangle(const SparseMatrix& k, const std::vector<Idx>& iperm, bool drop_zeros, bool lower) {
  constexpr std::size_t kEntriesPerRange = 16384;
  return tally_buckets(cut_evenly(k.col_ptr, ranges_for(k.nnz(), kEntriesPerRange)), iperm.size(),
                       [&](std::size_t c0, std::size_t c1, auto&& bump) {
                         kept_lower(k, iperm, drop_zeros, c0, c1, [&](std::size_t a, std::size_t b, std::size_t) {
                           bump(triangle_column(lower, a, b));
                         });
                       });
}

// The triangle tallied, its column j being the one tallied as from[j]
// (`from` empty: j itself) and `iperm` the positions it is placed by. The
// upper triangle (rows above the diagonal) serves the elimination tree and
// the up-looking numeric step, the lower one (diagonal included) the column
// counts and the supernodal numeric step. Each column's slots follow K's
// order.
Triangle place_triangle(BucketTally& tally, const std::vector<Idx>& from, const SparseMatrix& k,
                        const std::vector<Idx>& iperm, bool drop_zeros, bool lower, bool positions,
                        UnclearedVector<Idx> storage = {}) {
  Triangle t;
  t.ci = std::move(storage);  // memory already touched, when a triangle of as many entries is done with
  t.cp = place_buckets(
      tally, from,
      [&](std::size_t total) {
        t.ci.resize(total);
        if (positions) t.kpos.resize(total);
      },
      [&](std::size_t c0, std::size_t c1, auto&& slot) {
        Idx* ci = t.ci.data();
        std::size_t* kpos = t.kpos.data();
        kept_lower(k, iperm, drop_zeros, c0, c1, [&](std::size_t a, std::size_t b, std::size_t p) {
          const std::size_t j = triangle_column(lower, a, b);
          const std::size_t q = slot(j);
          ci[q] = static_cast<Idx>(a + b - j);
          if (positions) kpos[q] = p;
        });
      });
  return t;
}

Triangle build_triangle(const SparseMatrix& k, const std::vector<Idx>& iperm, bool drop_zeros, bool lower,
                        bool positions) {
  BucketTally tally = tally_triangle(k, iperm, drop_zeros, lower);
  return place_triangle(tally, {}, k, iperm, drop_zeros, lower, positions);
}

// Elimination tree from the upper triangle, with path compression.
std::vector<Idx> elimination_tree(const Triangle& upper) {
  const std::size_t n = upper.cp.size() - 1;
  std::vector<Idx> parent(n, -1);
  std::vector<Idx> ancestor(n, -1);
  for (std::size_t kk = 0; kk < n; ++kk) {
    const Idx k32 = static_cast<Idx>(kk);
    for (std::size_t p = upper.cp[kk]; p < upper.cp[kk + 1]; ++p) {
      for (Idx i = upper.ci[p]; i != -1 && i < k32;) {
        const Idx inext = ancestor[static_cast<std::size_t>(i)];
        ancestor[static_cast<std::size_t>(i)] = k32;
        if (inext == -1) parent[static_cast<std::size_t>(i)] = k32;
        i = inext;
      }
    }
  }
  return parent;
}

}  // namespace

// Depth-first postorder of a forest given by its parent array.
std::vector<Idx> postorder(const std::vector<Idx>& parent) {
  const std::size_t n = parent.size();
  std::vector<Idx> head(n, -1);
  std::vector<Idx> next(n, -1);
  std::vector<Idx> post;
  std::vector<Idx> stack;
  post.reserve(n);
  for (std::size_t j = n; j-- > 0;) {
    if (parent[j] == -1) continue;
    next[j] = head[static_cast<std::size_t>(parent[j])];
    head[static_cast<std::size_t>(parent[j])] = static_cast<Idx>(j);
  }
  stack.reserve(n);
  for (std::size_t root = 0; root < n; ++root) {
    if (parent[root] != -1) continue;
    stack.push_back(static_cast<Idx>(root));
    while (!stack.empty()) {
      const Idx p = stack.back();
      const Idx child = head[static_cast<std::size_t>(p)];
      if (child == -1) {
        stack.pop_back();
        post.push_back(p);
      } else {
        head[static_cast<std::size_t>(p)] = next[static_cast<std::size_t>(child)];
        stack.push_back(child);
      }
    }
  }
  return post;
}

PostorderLabels postorder_labels(const std::vector<Idx>& parent, const std::vector<Idx>& post) {
  const std::size_t n = parent.size();
  PostorderLabels out{std::vector<Idx>(n), std::vector<Idx>(n)};
  for (std::size_t i = 0; i < n; ++i) out.label[static_cast<std::size_t>(post[i])] = static_cast<Idx>(i);
  for (std::size_t i = 0; i < n; ++i) {
    const Idx p = parent[static_cast<std::size_t>(post[i])];
    out.parent[i] = p == -1 ? -1 : out.label[static_cast<std::size_t>(p)];
  }
  return out;
}

namespace {

// Entries of each column of L below the diagonal. Needs the columns in
// postorder and s.cp/s.ci holding the lower triangle.
std::vector<std::size_t> column_counts(const SymbolicAnalysis& s) {
  const std::vector<std::int64_t> rows = column_row_sums<std::int64_t>(
      s.parent, [](std::size_t) { return std::int64_t{1}; },
      [&](std::size_t j, auto&& visit) {
        for (std::size_t p = s.cp[j]; p < s.cp[j + 1]; ++p) visit(static_cast<std::size_t>(s.ci[p]));
      });
  std::vector<std::size_t> count(s.n);
  for (std::size_t j = 0; j < s.n; ++j) count[j] = static_cast<std::size_t>(rows[j] - 1);
  return count;
}

// Visits every off-diagonal entry (i, k) of L, row by row: row k is the etree
// reach of column k of the upper triangle.
template <class Visit>
void row_sweep(const SymbolicAnalysis& s, Visit&& visit) {
  const std::size_t n = s.n;
  std::vector<Idx> flag(n, -1);
  for (std::size_t kk = 0; kk < n; ++kk) {
    const Idx k32 = static_cast<Idx>(kk);
    flag[kk] = k32;
    for (std::size_t p = s.cp[kk]; p < s.cp[kk + 1]; ++p)
      for (Idx i = s.ci[p]; flag[static_cast<std::size_t>(i)] != k32; i = s.parent[static_cast<std::size_t>(i)]) {
        flag[static_cast<std::size_t>(i)] = k32;
        visit(static_cast<std::size_t>(i), k32);
      }
  }
}

Result<std::shared_ptr<const SymbolicAnalysis>, SolverError> analyse(const SparseMatrix& k, bool drop_zeros,
                                                                    const NodeOrdering* ahead) {
  require_square(k);
  const std::size_t n = k.cols;
  constexpr std::size_t kMaxIdx = static_cast<std::size_t>(std::numeric_limits<Idx>::max());
  // The ordering works on the full symmetric structure with its diagonal and
  // asks for elbow room of a fifth of it plus 2 n, all in 32-bit indices.
  auto overflows = [n](std::size_t lower_entries) {
    const std::size_t offdiag = lower_entries;  // upper bound, the diagonal counted too
    const std::size_t sym_nnz = 2 * offdiag + n;
    return n >= kMaxIdx / 4 || sym_nnz + sym_nnz / 5 + 2 * n + 2 >= kMaxIdx;
  };
  // The hash and count of the lower entries take a pass over K, made beside
  // the ordering; first, when the stored entries (a bound on the lower ones)
  // come near the limit of the indices.
  std::optional<std::pair<std::uint64_t, std::size_t>> pattern;
  if (overflows(k.nnz())) {
    pattern = lower_pattern(k);
    if (overflows(pattern->second))
      return fail(backend("index overflow: " + std::to_string(n) + " equations with " +
                          std::to_string(pattern->second) +
                          " stored lower entries exceed the 32-bit indices of the ordering"));
  }

  auto s = std::make_shared<SymbolicAnalysis>();
  s->n = n;
  s->zeros_dropped = drop_zeros;

  // Each stage of the analysis of a large structure takes a fraction of a
  // second: the caller may stop between them.
  poll_interrupt();
  side_by_side(
      [&] {
        if (!pattern) pattern = lower_pattern(k);
      },
      [&] { s->perm = fill_reducing_order(k, drop_zeros, ahead); });
  s->pattern_hash = pattern->first;
  s->lower_nnz = pattern->second;
  poll_interrupt();
  s->iperm.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) s->iperm[static_cast<std::size_t>(s->perm[i])] = static_cast<Idx>(i);

  // The elimination tree and its postorder on the calling thread while the
  // entries of the lower triangle's columns, which they do not need, are
  // counted on the others. A postorder leaves every entry in the lower
  // triangle (an entry below the diagonal joins a column to one of its
  // ancestors, numbered after it), so a column keeps its entries under its
  // new label and they are placed in the postorder's labels.
  BucketTally lower;
  std::vector<Idx> post;
  Triangle upper = build_triangle(k, s->iperm, drop_zeros, false, false);
  side_by_side([&] { lower = tally_triangle(k, s->iperm, drop_zeros, true); },
               [&] {
                 s->parent = elimination_tree(upper);
                 poll_interrupt();
                 post = postorder(s->parent);
               });
  // Postorder the elimination tree so that every subtree, and so every
  // supernode, is a contiguous range of columns. A postorder eliminates the
  // same way: the tree keeps its shape and only its labels change, so it is
  // relabelled rather than computed again.
  bool identity = true;
  for (std::size_t i = 0; i < n && identity; ++i) identity = post[i] == static_cast<Idx>(i);
  if (!identity) {
    std::vector<Idx> perm(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = s->perm[static_cast<std::size_t>(post[i])];
    s->perm = std::move(perm);
    s->parent = postorder_labels(s->parent, post).parent;
    for (std::size_t i = 0; i < n; ++i) s->iperm[static_cast<std::size_t>(s->perm[i])] = static_cast<Idx>(i);
  }
  {
    const std::vector<Idx> same;
    Triangle t =
        place_triangle(lower, identity ? same : post, k, s->iperm, drop_zeros, true, true, std::move(upper.ci));
    s->cp = std::move(t.cp);
    s->ci = std::move(t.ci);
    s->kpos = std::move(t.kpos);
  }

  // ---- column counts of L. The factor is stored by supernodes when the
  // work per factor entry is high enough for dense block kernels to pay.
  poll_interrupt();
  const std::vector<std::size_t> count = column_counts(*s);
  double lnz = 0, flops = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const double c = static_cast<double>(count[j] + 1);
    lnz += c;
    flops += c * c;
  }
  if (n > 0 && flops > 40.0 * lnz) {
    s->supernodal = true;
    // The dense kernels' library, opened once per process, is loaded beside
    // the layout of the supernodes rather than before the numeric step.
    side_by_side(blas::load_ahead, [&] { build_supernodal(*s, count); });
    return std::shared_ptr<const SymbolicAnalysis>(std::move(s));
  }
  // Column form: the up-looking numeric step reads the upper triangle.
  // Entries are appended to their columns in increasing k, so each column
  // ends sorted.
  {
    Triangle upper = build_triangle(k, s->iperm, drop_zeros, false, true);
    s->cp = std::move(upper.cp);
    s->ci = std::move(upper.ci);
    s->kpos = std::move(upper.kpos);
  }
  s->lp.assign(n + 1, 0);
  for (std::size_t j = 0; j < n; ++j) s->lp[j + 1] = s->lp[j] + 1 + count[j];
  s->li.resize(s->lp[n]);
  {
    std::vector<std::size_t> next(n);
    for (std::size_t j = 0; j < n; ++j) {
      s->li[s->lp[j]] = static_cast<Idx>(j);
      next[j] = s->lp[j] + 1;
    }
    row_sweep(*s, [&](std::size_t i, Idx k32) { s->li[next[i]++] = k32; });
  }
  s->value_length = s->factor_entries = s->lp[n];
  return std::shared_ptr<const SymbolicAnalysis>(std::move(s));
}

Result<std::shared_ptr<const SymbolicAnalysis>, SolverError> analyse_guarded(const SparseMatrix& k, bool drop_zeros,
                                                                            const NodeOrdering* ahead = nullptr) {
  try {
    return analyse(k, drop_zeros, ahead);
  } catch (const std::bad_alloc&) {
    return fail(out_of_memory("in the symbolic analysis of " + std::to_string(k.cols) + " equations"));
  } catch (const std::length_error&) {
    return fail(out_of_memory("in the symbolic analysis of " + std::to_string(k.cols) + " equations"));
  }
}

std::string describe(const SymbolicAnalysis& s, const PivotFailure& f) {
  return "pivot " + std::to_string(f.position) + " of " + std::to_string(s.n) +
         " in elimination order (free equation " + std::to_string(s.perm[f.position]) + ") is " +
         fmt::shortest(f.value);
}

void check_structure(const SymbolicAnalysis& s, const SparseMatrix& k) {
  require_square(k);
  if (k.cols != s.n) throw std::logic_error("sparse factorisation: dimension differs from the analysis");
  const auto [hash, m] = lower_pattern(k);
  if (m != s.lower_nnz || hash != s.pattern_hash)
    throw std::logic_error("sparse factorisation: structure differs from the analysis");
}

// Up-looking numeric factorisation into `lx` (sized to the analysis). Cholesky
// stores L with its diagonal; LDLT stores the unit L below the diagonal and D
// on it. Returns the first failing pivot, if any.
template <bool Cholesky>
std::optional<PivotFailure> column_numeric(const SymbolicAnalysis& s, const SparseMatrix& k,
                                           FactorValues& lx) {
  const std::size_t n = s.n;
  std::vector<double> cx(s.ci.size());
  for (std::size_t q = 0; q < cx.size(); ++q) cx[q] = k.values[s.kpos[q]];
  std::vector<double> y(n, 0.0);
  std::vector<Idx> flag(n, -1), pattern(n), stack(n);
  std::vector<std::size_t> fill(n);
  for (std::size_t kk = 0; kk < n; ++kk) {
    const Idx k32 = static_cast<Idx>(kk);
    std::size_t top = n;
    flag[kk] = k32;
    for (std::size_t p = s.cp[kk]; p < s.cp[kk + 1]; ++p) {
      Idx i = s.ci[p];
      y[static_cast<std::size_t>(i)] += cx[p];
      std::size_t len = 0;
      for (; flag[static_cast<std::size_t>(i)] != k32; i = s.parent[static_cast<std::size_t>(i)]) {
        stack[len++] = i;
        flag[static_cast<std::size_t>(i)] = k32;
      }
      while (len > 0) pattern[--top] = stack[--len];
    }
    double d = y[kk];
    y[kk] = 0.0;
    for (; top < n; ++top) {
      const auto i = static_cast<std::size_t>(pattern[top]);
      const double yi = y[i];
      y[i] = 0.0;
      const std::size_t p0 = s.lp[i] + 1, p2 = fill[i];
      if constexpr (Cholesky) {
        const double lki = yi / lx[s.lp[i]];
        for (std::size_t p = p0; p < p2; ++p) y[static_cast<std::size_t>(s.li[p])] -= lx[p] * lki;
        d -= lki * lki;
        lx[p2] = lki;
      } else {
        for (std::size_t p = p0; p < p2; ++p) y[static_cast<std::size_t>(s.li[p])] -= lx[p] * yi;
        const double lki = yi / lx[s.lp[i]];
        d -= lki * yi;
        lx[p2] = lki;
      }
      fill[i] = p2 + 1;
    }
    if constexpr (Cholesky) {
      if (!(d > 0.0) || !std::isfinite(d)) return PivotFailure{kk, d};
      lx[s.lp[kk]] = std::sqrt(d);
    } else {
      if (d == 0.0 || !std::isfinite(d)) return PivotFailure{kk, d};
      lx[s.lp[kk]] = d;
    }
    fill[kk] = s.lp[kk] + 1;
  }
  return std::nullopt;
}

// Forward, diagonal and backward sweeps of the column form on a row-major
// block of nr right-hand sides.
template <bool Cholesky>
void column_solve(const SymbolicAnalysis& s, const FactorValues& lx, double* w, std::size_t nr) {
  const std::size_t n = s.n;
  for (std::size_t j = 0; j < n; ++j) {
    double* wj = &w[j * nr];
    if constexpr (Cholesky) {
      const double djj = lx[s.lp[j]];
      for (std::size_t c = 0; c < nr; ++c) wj[c] /= djj;
    }
    for (std::size_t p = s.lp[j] + 1; p < s.lp[j + 1]; ++p) {
      double* wi = &w[static_cast<std::size_t>(s.li[p]) * nr];
      const double l = lx[p];
      for (std::size_t c = 0; c < nr; ++c) wi[c] -= l * wj[c];
    }
  }
  if constexpr (!Cholesky) {
    for (std::size_t j = 0; j < n; ++j) {
      const double djj = lx[s.lp[j]];
      for (std::size_t c = 0; c < nr; ++c) w[j * nr + c] /= djj;
    }
  }
  for (std::size_t jj = n; jj-- > 0;) {
    double* wj = &w[jj * nr];
    for (std::size_t p = s.lp[jj] + 1; p < s.lp[jj + 1]; ++p) {
      const double* wi = &w[static_cast<std::size_t>(s.li[p]) * nr];
      const double l = lx[p];
      for (std::size_t c = 0; c < nr; ++c) wj[c] -= l * wi[c];
    }
    if constexpr (Cholesky) {
      const double djj = lx[s.lp[jj]];
      for (std::size_t c = 0; c < nr; ++c) wj[c] /= djj;
    }
  }
}

template <bool Cholesky>
std::optional<PivotFailure> numeric(const SymbolicAnalysis& s, const SparseMatrix& k, FactorValues& values) {
  return s.supernodal ? supernodal_numeric<Cholesky>(s, k, values) : column_numeric<Cholesky>(s, k, values);
}

// A block of right-hand sides laid out by rows in the factor's order,
// solved in place. A lone block has the pool to itself: its sweeps use it
// when it has several threads and the sweep is worth more than the tasks
// cost (about a millisecond).
template <bool Cholesky>
void solve_rows(const SymbolicAnalysis& s, const FactorValues& values, double* x, std::size_t w, bool alone) {
  constexpr double kSweepOnPool = 1e6;
  const bool pool = alone && static_cast<double>(s.value_length) * static_cast<double>(w) > kSweepOnPool &&
                    available_threads() > 1;
  if (s.supernodal) supernodal_solve<Cholesky>(s, values, x, w, pool);
  else column_solve<Cholesky>(s, values, x, w);
}

// Right-hand sides go by blocks of fixed width, in parallel: each block is
// laid out, in its own storage, by rows in the factor's order (each factor
// entry is then read once for all its columns), solved and laid back. A
// column's result depends only on its block, never on the number of threads.
template <bool Cholesky>
void solve(const SymbolicAnalysis& s, const FactorValues& values, DenseMatrix& b) {
  const std::size_t n = s.n, nr = b.cols;
  if (b.rows != n) throw std::logic_error("sparse solve: right-hand side has the wrong number of rows");
  if (values.size() != s.value_length) throw std::logic_error("sparse solve: factor holds no values");
  if (n == 0 || nr == 0) return;
  const std::size_t nblocks = (nr + kSolveBlockWidth - 1) / kSolveBlockWidth;
  auto one_block = [&](std::size_t blk) {
    poll_interrupt();  // between blocks of right-hand sides, on every thread
    const std::size_t c0 = blk * kSolveBlockWidth, w = std::min(nr, c0 + kSolveBlockWidth) - c0;
    double* x = b.column(c0);  // the block's w columns, one after the other
    columns_to_factor_rows(x, n, w, s.perm.data());
    solve_rows<Cholesky>(s, values, x, w, nblocks == 1);
    factor_rows_to_columns(x, n, w, s.perm.data());
  };
  if (nblocks == 1) one_block(0);
  else
    within_address_space(
        [&] { tbb::this_task_arena::isolate([&] { tbb::parallel_for(std::size_t{0}, nblocks, one_block); }); });
}

Status<SolverError> ldlt_numeric_checked(const SymbolicAnalysis& s, FactorValues& values,
                                         const SparseMatrix& k) {
  check_structure(s, k);
  if (values.size() != s.value_length) throw std::logic_error("LDLT: value buffer does not match its analysis");
  if (s.zeros_dropped) {
    // An analysis made without the zeros of one matrix serves another only
    // while those entries stay zero: a value there would have no place in L.
    std::vector<char> placed(k.nnz(), 0);
    for (std::size_t q : s.kpos) placed[q] = 1;
    for (std::size_t c = 0; c < s.n; ++c)
      for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p)
        if (k.row_idx[p] > c && !placed[p] && !(k.values[p] == 0.0))
          throw std::logic_error("LDLT: a value where the analysis dropped an exact zero");
  }
  std::optional<PivotFailure> bad;
  try {
    bad = numeric<false>(s, k, values);
  } catch (const std::bad_alloc&) {
    return fail(out_of_memory("in the numeric LDLT factorisation"));
  }
  if (bad)
    return fail(SolverError{SolverError::Kind::Singular, "LDLT pivot exactly zero or non-finite: " + describe(s, *bad),
                            s.perm[bad->position]});
  return Unit{};
}

}  // namespace

namespace {
constexpr const char* kMechanismAdvice = "); check for a mechanism / unrestrained DOF";
}  // namespace

std::string to_string(const SolverError& e) {
  switch (e.kind) {
    case SolverError::Kind::NotPositiveDefinite:
      return "matrix not positive-definite (" + e.detail + kMechanismAdvice;
    case SolverError::Kind::NonFinite:
      return "non-finite solution (" + e.detail + "); the system is near-singular or an input is degenerate/infinite";
    case SolverError::Kind::NearSingular:
      return "near-singular system (" + e.detail +
             "); the model is under-restrained (a near-mechanism) and the solution is unreliable";
    case SolverError::Kind::Singular:
      return "singular matrix (" + e.detail +
             "); LDLT hit an exactly zero pivot \xE2\x80\x94 evaluate at a perturbed shift or fix the model";
    case SolverError::Kind::Backend:
    case SolverError::Kind::OutOfMemory:
      break;
  }
  return "solver backend failure (" + e.detail + ")";
}

std::string stiffness_failure_text(const SolverError& e) {
  if (e.kind == SolverError::Kind::Singular) return "singular matrix (" + e.detail + kMechanismAdvice;
  return to_string(e);
}

std::size_t symbolic_size(const SymbolicAnalysis& s) { return s.n; }
std::size_t symbolic_factor_entries(const SymbolicAnalysis& s) { return s.factor_entries; }

Result<LltFactor, SolverError> factor_llt(const SparseMatrix& k, const NodeOrdering* ahead) {
  // One matrix, one factor: exact zeros left by the assembly (cancelled
  // couplings, uncoupled in-plane and out-of-plane actions of a grillage)
  // need not cost fill.
  std::optional<StageTimer> stage(std::in_place, "symbolic analysis");
  TAVO_TRY(auto s, analyse_guarded(k, true, ahead));
  stage.emplace("numeric factor");
  LltFactor f;
  std::optional<PivotFailure> bad;
  try {
    f.values.resize(s->value_length);  // uncleared storage, first touched by the numeric step
    bad = numeric<true>(*s, k, f.values);
  } catch (const std::bad_alloc&) {
    return fail(out_of_memory("in the numeric Cholesky factorisation (" +
                        std::to_string(s->value_length) + " factor entries)"));
  } catch (const std::length_error&) {
    return fail(out_of_memory("in the numeric Cholesky factorisation"));
  }
  if (bad)
    return fail(SolverError{SolverError::Kind::NotPositiveDefinite, describe(*s, *bad), s->perm[bad->position]});
  f.symbolic = std::move(s);
  return f;
}

void solve_llt_in_place(const LltFactor& f, DenseMatrix& b) { solve<true>(*f.symbolic, f.values, b); }

std::span<const std::int32_t> llt_row_order(const LltFactor& f) { return f.symbolic->perm; }

void solve_llt_rows(const LltFactor& f, double* x, std::size_t w, bool alone) {
  const SymbolicAnalysis& s = *f.symbolic;
  if (f.values.size() != s.value_length) throw std::logic_error("sparse solve: factor holds no values");
  if (w > kSolveBlockWidth) throw std::logic_error("sparse solve: a block wider than the solve's blocks");
  if (s.n == 0 || w == 0) return;
  solve_rows<true>(s, f.values, x, w, alone);
}

Result<std::shared_ptr<const LdltSymbolic>, SolverError> ldlt_symbolic(const SparseMatrix& k) {
  return analyse_guarded(k, false);
}

Result<LdltFactor, SolverError> ldlt_numeric(const std::shared_ptr<const LdltSymbolic>& s, const SparseMatrix& k) {
  LdltFactor f;
  try {
    f.values.resize(s->value_length);  // uncleared storage
  } catch (const std::bad_alloc&) {
    return fail(out_of_memory("for the LDLT factor (" + std::to_string(s->value_length) + " entries)"));
  }
  auto st = ldlt_numeric_checked(*s, f.values, k);
  if (!st.ok()) return fail(std::move(st).error());
  f.symbolic = s;
  return f;
}

Status<SolverError> ldlt_refactor(const std::shared_ptr<const LdltSymbolic>& s, LdltFactor& f,
                                  const SparseMatrix& k) {
  f.symbolic = s;
  f.values.resize(s->value_length, 0.0);
  return ldlt_numeric_checked(*s, f.values, k);
}

Result<LdltFactor, SolverError> factor_ldlt(const SparseMatrix& k) {
  TAVO_TRY(auto s, analyse_guarded(k, true));
  return ldlt_numeric(s, k);
}

void solve_ldlt_in_place(const LdltFactor& f, DenseMatrix& b) { solve<false>(*f.symbolic, f.values, b); }

namespace {
// The diagonal of a factor, in the factor's order (D of LDL^T, L's own of LL^T).
std::vector<double> factor_diagonal(const SymbolicAnalysis& s, const FactorValues& values) {
  std::vector<double> d(s.n);
  if (s.supernodal) supernodal_pivots(s, values, d);
  else
    for (std::size_t j = 0; j < s.n; ++j) d[j] = values[s.lp[j]];
  return d;
}
}  // namespace

std::vector<double> ldlt_pivots(const LdltFactor& f) { return factor_diagonal(*f.symbolic, f.values); }

namespace {
// The equation whose pivot (of D, or L's diagonal squared) is the smallest
// fraction of its own diagonal term of K (with what was condensed out of
// it), with that fraction.
// K's columns are read in turn (its own order, not the factor's, which
// would visit them at random); of equal fractions the first eliminated is
// taken, and a NaN at the first pivot stays, as in elimination order.
// `by_size`: the pivots compared by the size of their fraction, its sign
// kept in the answer.
std::pair<std::size_t, double> weakest_pivot(const SymbolicAnalysis& s, const std::vector<double>& pivots,
                                             const SparseMatrix& k, std::span<const double> condensed,
                                             bool by_size = false) {
  // The fractions first, side by side: each reads a term of K and a pivot
  // far apart in memory, and on a large frame these reads were milliseconds
  // on one thread. The choice goes in equation order after.
  std::vector<double> fraction(s.n);
  auto fractions = [&](std::size_t eq0, std::size_t eq1) {
    for (std::size_t eq = eq0; eq < eq1; ++eq) {
      const double diagonal = eq < condensed.size() ? k.coeff(eq, eq) + condensed[eq] : k.coeff(eq, eq);
      fraction[eq] = pivots[static_cast<std::size_t>(s.iperm[eq])] / diagonal;
    }
  };
  constexpr std::size_t kEquations = 4096;
  in_ranges(s.n, kEquations, fractions);
  std::pair<std::size_t, double> weakest{0, 1.0};
  double key = 1.0;      // what `weakest` is compared by
  std::size_t at = s.n;  // the elimination position of `weakest`
  for (std::size_t eq = 0; eq < s.n; ++eq) {
    const auto j = static_cast<std::size_t>(s.iperm[eq]);
    const double ratio = fraction[eq];
    const double r = by_size ? std::fabs(ratio) : ratio;
    if (at == 0 && std::isnan(key)) continue;
    if (at == s.n || r < key || (r == key && j < at) || (j == 0 && std::isnan(r))) {
      weakest = {eq, ratio};
      key = r;
      at = j;
    }
  }
  return weakest;
}
}  // namespace

std::pair<std::size_t, double> llt_weakest_pivot(const LltFactor& f, const SparseMatrix& k,
                                                 std::span<const double> condensed) {
  const SymbolicAnalysis& s = *f.symbolic;
  std::vector<double> l = factor_diagonal(s, f.values);
  for (double& x : l) x = x * x;
  return weakest_pivot(s, l, k, condensed);
}

std::vector<double> llt_pivot_fractions(const LltFactor& f, const SparseMatrix& k) {
  const SymbolicAnalysis& s = *f.symbolic;
  const std::vector<double> l = factor_diagonal(s, f.values);
  std::vector<double> out(s.n);
  for (std::size_t eq = 0; eq < s.n; ++eq) {
    const double p = l[static_cast<std::size_t>(s.iperm[eq])];
    out[eq] = p * p / k.coeff(eq, eq);
  }
  return out;
}

std::pair<std::size_t, double> ldlt_weakest_pivot(const LdltFactor& f, const SparseMatrix& k,
                                                  std::span<const double> condensed) {
  return weakest_pivot(*f.symbolic, factor_diagonal(*f.symbolic, f.values), k, condensed);
}

std::pair<std::size_t, double> ldlt_smallest_pivot(const LdltFactor& f, const SparseMatrix& k,
                                                   std::span<const double> condensed) {
  return weakest_pivot(*f.symbolic, factor_diagonal(*f.symbolic, f.values), k, condensed, true);
}

Inertia ldlt_inertia(const LdltFactor& f) {
  Inertia in;
  for (double d : ldlt_pivots(f)) {
    if (d < 0.0) ++in.negative;
    else if (d > 0.0) ++in.positive;
    else ++in.zero;
  }
  return in;
}

}  // namespace tavo
