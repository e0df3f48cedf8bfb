/*
 * Solves with a0 - lambda g by block elimination, dense within each bar and sparse over the nodes.
 * of() does once the work that lambda does not change: it checks the layout, copies each bar's
 * blocks into dense arrays and records where each value lands in n_. A trial then overwrites l, w,
 * n_'s values and factor_ in place. solve() reads what the last trial left, so it belongs after
 * one that returned false. Both matrices are taken as symmetric: coupling is read only from the
 * bars' columns, never from the nodes' columns.
 */
#include "nonlinear/condensed_pencil.hpp"

#include <algorithm>
#include <cmath>

namespace tavo {

namespace {

// Where (row, col) sits in a's values (rows sorted in each column).
std::size_t slot_of(const SparseMatrix& a, std::size_t row, std::size_t col) {
  const auto begin = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[col]);
  const auto end = a.row_idx.begin() + static_cast<std::ptrdiff_t>(a.col_ptr[col + 1]);
  // lower_bound gives the first row not below the one asked for, so the entry must exist: for an
  // absent row this would be another entry's position.
  return static_cast<std::size_t>(std::lower_bound(begin, end, row) - a.row_idx.begin());
}

}  // namespace

std::optional<CondensedPencil> CondensedPencil::of(const SparseMatrix& a0, const SparseMatrix& g,
                                                   std::span<const std::size_t> first, std::size_t nodes) {
  const std::size_t n = a0.cols;
  if (first.empty() || first.back() != n || g.cols != n || nodes > n) return std::nullopt;
  CondensedPencil out;
  out.nodes_ = nodes;
  // The bar owning each unknown past the nodes.
  std::vector<std::size_t> owner(n - nodes);
  for (std::size_t e = 0; e + 1 < first.size(); ++e) {
    // Bars without unknowns are skipped, so owner holds positions in bars_, not e. With nodes = 6
    // and first = {6, 6, 8, 9}, bars_ gets [6, 8) and [8, 9), and owner is {0, 0, 1}.
    if (first[e + 1] == first[e]) continue;
    if (first[e] < nodes || first[e + 1] < first[e]) return std::nullopt;
    Bar b;
    b.first = first[e];
    b.m = first[e + 1] - first[e];
    for (std::size_t c = b.first; c < b.first + b.m; ++c) owner[c - nodes] = out.bars_.size();
    out.bars_.push_back(std::move(b));
  }
  if (out.bars_.empty()) return std::nullopt;
  // Each bar's node equations, from both matrices' columns of its unknowns.
  for (Bar& b : out.bars_) {
    for (const SparseMatrix* a : {&a0, &g})
      for (std::size_t c = b.first; c < b.first + b.m; ++c)
        for (std::size_t p = a->col_ptr[c]; p < a->col_ptr[c + 1]; ++p) {
          const std::size_t r = a->row_idx[p];
          if (r < nodes) b.rows.push_back(r);
          else if (owner[r - nodes] != owner[b.first - nodes]) return std::nullopt;
        }
    // Several columns, and both matrices, can name the same node row. Sorted and unique, rows
    // gives each node equation one column k in the m x r blocks, which fill finds by binary
    // search.
    std::sort(b.rows.begin(), b.rows.end());
    b.rows.erase(std::unique(b.rows.begin(), b.rows.end()), b.rows.end());
    const std::size_t r = b.rows.size();
    b.a0.assign(b.m * b.m, 0.0);
    b.g.assign(b.m * b.m, 0.0);
    b.a0_c.assign(b.m * r, 0.0);
    b.g_c.assign(b.m * r, 0.0);
    const auto fill = [&](const SparseMatrix& a, std::vector<double>& own, std::vector<double>& cross) {
      for (std::size_t c = b.first; c < b.first + b.m; ++c)
        for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) {
          const std::size_t row = a.row_idx[p];
          if (row >= nodes) {
            // Row and column both count from the bar's first unknown; the ownership check above
            // keeps them within m.
            own[(row - b.first) * b.m + (c - b.first)] = a.values[p];
          } else {
            const auto k = static_cast<std::size_t>(std::lower_bound(b.rows.begin(), b.rows.end(), row) -
                                                    b.rows.begin());
            cross[(c - b.first) * r + k] = a.values[p];
          }
        }
    };
    fill(a0, b.a0, b.a0_c);
    fill(g, b.g, b.g_c);
  }
  // N's pattern: the nodes' entries of both matrices and each bar's block.
  std::vector<Triplet> pattern;
  for (const SparseMatrix* a : {&a0, &g})
    for (std::size_t c = 0; c < nodes; ++c)
      for (std::size_t p = a->col_ptr[c]; p < a->col_ptr[c + 1]; ++p)
        if (a->row_idx[p] < nodes) pattern.push_back({a->row_idx[p], c, 0.0});
  // W' W fills all r x r positions, even those where neither matrix has an entry, so each pair
  // needs its place in the pattern before slots are looked up.
  for (const Bar& b : out.bars_)
    for (const std::size_t c : b.rows)
      for (const std::size_t row : b.rows) pattern.push_back({row, c, 0.0});
  auto built = build_csc(nodes, nodes, pattern);
  if (!built) return std::nullopt;
  out.n_ = std::move(*built);
  std::fill(out.n_.values.begin(), out.n_.values.end(), 0.0);
  const auto nodes_of = [&](const SparseMatrix& a, std::vector<std::pair<std::size_t, double>>& list) {
    for (std::size_t c = 0; c < nodes; ++c)
      for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p)
        if (a.row_idx[p] < nodes) list.emplace_back(slot_of(out.n_, a.row_idx[p], c), a.values[p]);
  };
  // Slots are found once here, so a trial only adds values and never searches the pattern.
  nodes_of(a0, out.a0_nodes_);
  nodes_of(g, out.g_nodes_);
  for (Bar& b : out.bars_) {
    const std::size_t r = b.rows.size();
    b.slots.resize(r * r);
    for (std::size_t i = 0; i < r; ++i)
      for (std::size_t k = 0; k < r; ++k) b.slots[i * r + k] = slot_of(out.n_, b.rows[i], b.rows[k]);
    b.l.assign(b.m * b.m, 0.0);
    b.w.assign(b.m * r, 0.0);
  }
  return out;
}

// Assembles N from the nodes' entries, subtracts each bar's complement, then reads the signs of
// N's pivots. For one unknown with a0 = 4, g = 2 and a constant coupling of 1, lambda = 1 gives M
// = 2 and takes 1/2 off N; lambda = 2 gives a zero pivot and returns true at once.
Result<bool, SolverError> CondensedPencil::not_positive_definite(double lambda) {
  std::vector<double>& nv = n_.values;
  std::fill(nv.begin(), nv.end(), 0.0);
  for (const auto& [s, v] : a0_nodes_) nv[s] += v;
  for (const auto& [s, v] : g_nodes_) nv[s] += -lambda * v;
  for (Bar& b : bars_) {
    const std::size_t m = b.m, r = b.rows.size();
    // M = L L', row by row; a pivot not positive is a direction of the bar's
    // own unknowns alone along which the pencil is not positive.
    std::vector<double>& l = b.l;
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        double s = b.a0[i * m + j] + -lambda * b.g[i * m + j];
        for (std::size_t k = 0; k < j; ++k) s -= l[i * m + k] * l[j * m + k];
        if (i == j) {
          // Written as a negation so that a NaN pivot also stops here, before the square root. The
          // bars after this one then still hold an earlier trial's l and w.
          if (!(s > 0.0) || !std::isfinite(s)) return true;
          l[i * m + i] = std::sqrt(s);
        } else {
          l[i * m + j] = s / l[j * m + j];
        }
      }
    // W = L^-1 C, C the coupling of the unknowns to the node equations.
    std::vector<double>& w = b.w;
    for (std::size_t k = 0; k < r; ++k)
      for (std::size_t i = 0; i < m; ++i) {
        double s = b.a0_c[i * r + k] + -lambda * b.g_c[i * r + k];
        for (std::size_t j = 0; j < i; ++j) s -= l[i * m + j] * w[j * r + k];
        w[i * r + k] = s / l[i * m + i];
      }
    // N -= W' W.
    for (std::size_t i = 0; i < r; ++i)
      for (std::size_t k = 0; k < r; ++k) {
        double s = 0.0;
        for (std::size_t j = 0; j < m; ++j) s += w[j * r + i] * w[j * r + k];
        // Both triangles of the symmetric block are updated, and bars that share a node subtract
        // from the same slots.
        nv[b.slots[i * r + k]] -= s;
      }
  }
  // The pattern of n_ is fixed by of(), so one symbolic analysis serves every lambda.
  if (!symbolic_) {
    auto s = ldlt_symbolic(n_);
    if (!s) return fail(std::move(s).error());
    symbolic_ = std::move(*s);
  }
  // A failed first factorisation leaves factor_ empty, and the next trial comes through here
  // again.
  if (!factor_) {
    auto f = ldlt_numeric(symbolic_, n_);
    if (!f) {
      if (f.error().kind == SolverError::Kind::Singular) return true;
      return fail(std::move(f).error());
    }
    factor_ = std::move(*f);
  } else if (auto st = ldlt_refactor(symbolic_, *factor_, n_); !st) {
    // The next trial refactors the same storage, so a stopped factor is
    // never read.
    if (st.error().kind == SolverError::Kind::Singular) return true;
    return fail(std::move(st).error());
  }
  const std::vector<double> d = ldlt_pivots(*factor_);
  // The signs of the pivots are those of N's eigenvalues, so one negative pivot is enough.
  return std::any_of(d.begin(), d.end(), [](double x) { return x < 0.0; });
}

// b holds the nodes' equations first, then the bars' unknowns, as in the matrices given to of().
void CondensedPencil::solve(std::span<double> b) const {
  // Forward through each bar's own block: y = L^-1 b_bar, and the nodes'
  // right-hand side less what the bars pass on, W' y.
  std::vector<double> y(b.size() - nodes_);
  DenseMatrix nodes = DenseMatrix::zeros(nodes_, 1);
  std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(nodes_), nodes.data.begin());
  for (const Bar& bar : bars_) {
    const std::size_t m = bar.m, r = bar.rows.size();
    double* yb = y.data() + (bar.first - nodes_);
    for (std::size_t i = 0; i < m; ++i) {
      double s = b[bar.first + i];
      for (std::size_t j = 0; j < i; ++j) s -= bar.l[i * m + j] * yb[j];
      yb[i] = s / bar.l[i * m + i];
    }
    // W' y equals C' M^-1 b_bar, the bar's load as the nodes feel it. It must leave the right-hand
    // side before the nodes are solved.
    for (std::size_t k = 0; k < r; ++k) {
      double s = 0.0;
      for (std::size_t j = 0; j < m; ++j) s += bar.w[j * r + k] * yb[j];
      nodes.data[bar.rows[k]] -= s;
    }
  }
  solve_ldlt_in_place(*factor_, nodes);
  std::copy(nodes.data.begin(), nodes.data.end(), b.begin());
  // Back through each bar: x_bar = L'^-1 (y - W x_nodes).
  for (const Bar& bar : bars_) {
    const std::size_t m = bar.m, r = bar.rows.size();
    const double* yb = y.data() + (bar.first - nodes_);
    double* xb = b.data() + bar.first;
    for (std::size_t i = 0; i < m; ++i) {
      double s = yb[i];
      for (std::size_t k = 0; k < r; ++k) s -= bar.w[i * r + k] * nodes.data[bar.rows[k]];
      xb[i] = s;
    }
    // L' is upper triangular, so the last unknown comes first; l[j * m + i] reads L's column i as
    // row i of L'.
    for (std::size_t i = m; i-- > 0;) {
      double s = xb[i];
      for (std::size_t j = i + 1; j < m; ++j) s -= bar.l[j * m + i] * xb[j];
      xb[i] = s / bar.l[i * m + i];
    }
  }
}

}  // namespace tavo
