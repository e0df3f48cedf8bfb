/*
 * Turns lists of (row, column, value) triplets into a compressed-column matrix, and reads, expands
 * and multiplies such matrices. Both `build_csc` overloads go through one path: every triplet is
 * range-checked, then two stable bucket passes sort by column and row without comparisons, and a
 * last sweep sums duplicates. The result has strictly ascending rows in each column, which the
 * binary search in `coeff` relies on. A bad index or a failed allocation during compression comes
 * back as an error value, not as an exception.
 */
#include "tavo/solver/sparse.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "sweeps.hpp"

namespace tavo {

// Binary search within column c, so its rows must be ascending. A position with no stored entry
// reads as 0; r and c themselves are not range-checked.
double SparseMatrix::coeff(std::size_t r, std::size_t c) const {
  const auto first = row_idx.begin() + static_cast<std::ptrdiff_t>(col_ptr[c]);
  const auto last = row_idx.begin() + static_cast<std::ptrdiff_t>(col_ptr[c + 1]);
  const auto it = std::lower_bound(first, last, r);
  if (it == last || *it != r) return 0.0;
  return values[static_cast<std::size_t>(it - row_idx.begin())];
}

void sparse_mat_rows(const SparseMatrix& k, const double* x, std::size_t w, std::size_t c0, std::size_t g,
                     std::vector<double>& y) {
  if (g > kRowProductColumns) throw std::logic_error("sparse_mat_rows: more columns than a row of the product holds");
  // Earlier contents of y are discarded: it gets `row_product_lanes(g)` zeroed values for each row
  // of k.
  y.assign(k.rows * row_product_lanes(g), 0.0);
  sweeps::product(k.col_ptr.data(), k.row_idx.data(), k.values.data(), k.cols, x, w, c0, g, y.data());
}

namespace {

// Index type of the bucket buffers: 32 bits whenever the dimensions allow,
// which halves their memory on large assemblies.
template <class Idx>
SparseMatrix build_impl(std::size_t rows, std::size_t cols, std::span<const std::vector<Triplet>> chunks,
                        std::span<const Triplet> single) {
  // Both scans of the triplets use this one visiting order, single list first, then the chunks in
  // turn. It defines the "list order" in which duplicates are later summed, and so their rounding.
  auto for_each = [&](auto&& fn) {
    for (const Triplet& t : single) fn(t);
    for (const auto& ch : chunks)
      for (const Triplet& t : ch) fn(t);
  };
  std::size_t total = single.size();
  for (const auto& ch : chunks) total += ch.size();

  // Pass 1: stable bucket by row. Remembers each entry's column.
  std::vector<std::size_t> row_start(rows + 1, 0), col_count(cols + 1, 0);
  for_each([&](const Triplet& t) {
    // Counts go one slot ahead, so that the running sums become start offsets. Entries in rows 0,
    // 2, 2 of three give 0, 1, 0, 2, then 0, 1, 1, 3: row 1 is empty and row 2 spans 1 to 3.
    ++row_start[t.row + 1];
    ++col_count[t.col + 1];
  });
  for (std::size_t r = 0; r < rows; ++r) row_start[r + 1] += row_start[r];
  for (std::size_t c = 0; c < cols; ++c) col_count[c + 1] += col_count[c];
  std::vector<Idx> by_row_col(total);
  std::vector<double> by_row_val(total);
  {
    // The write cursors are a copy, as pass 2 still needs the untouched row starts.
    std::vector<std::size_t> next(row_start.begin(), row_start.end() - 1);
    for_each([&](const Triplet& t) {
      const std::size_t p = next[t.row]++;
      by_row_col[p] = static_cast<Idx>(t.col);
      by_row_val[p] = t.value;
    });
  }
  // Pass 2: stable bucket by column, rows visited in ascending order: each
  // column ends up sorted by row, equal (row, col) entries in list order.
  std::vector<Idx> by_col_row(total);
  std::vector<double> by_col_val(total);
  {
    std::vector<std::size_t> next(col_count.begin(), col_count.end() - 1);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t p = row_start[r]; p < row_start[r + 1]; ++p) {
        const std::size_t q = next[by_row_col[p]]++;
        by_col_row[q] = static_cast<Idx>(r);
        by_col_val[q] = by_row_val[p];
      }
  }
  // Swapping with an empty vector really releases the storage, before the result's arrays are
  // allocated.
  std::vector<Idx>().swap(by_row_col);
  std::vector<double>().swap(by_row_val);

  // Merge adjacent duplicates, summing in list order.
  SparseMatrix a;
  a.rows = rows;
  a.cols = cols;
  a.col_ptr.assign(cols + 1, 0);
  std::size_t unique = 0;
  for (std::size_t c = 0; c < cols; ++c)
    for (std::size_t p = col_count[c]; p < col_count[c + 1]; ++p)
      if (p == col_count[c] || by_col_row[p] != by_col_row[p - 1]) ++unique;
  a.row_idx.resize(unique);
  a.values.resize(unique);
  std::size_t out = 0;
  for (std::size_t c = 0; c < cols; ++c) {
    for (std::size_t p = col_count[c]; p < col_count[c + 1]; ++p) {
      // The first test keeps a column from merging with the last row of the column before it. Rows
      // 1, 1, 4 with values 2, 3, 5 become rows 1, 4 with values 5, 5. A sum that cancels to zero
      // stays as a stored entry.
      if (p != col_count[c] && by_col_row[p] == by_col_row[p - 1]) {
        a.values[out - 1] += by_col_val[p];
      } else {
        a.row_idx[out] = by_col_row[p];
        a.values[out] = by_col_val[p];
        ++out;
      }
    }
    a.col_ptr[c + 1] = out;
  }
  return a;
}

// The check must come before `build_impl`, which uses the indices unchecked to address its
// counters. The first offender in visiting order is the one reported.
Result<SparseMatrix, SparseBuildError> build_checked(std::size_t rows, std::size_t cols,
                                                     std::span<const std::vector<Triplet>> chunks,
                                                     std::span<const Triplet> single) {
  auto check = [&](const Triplet& t) -> bool { return t.row < rows && t.col < cols; };
  auto bad = [&](const Triplet& t) {
    return SparseBuildError{SparseBuildError::Kind::OutOfRange, "triplet (" + std::to_string(t.row) + ", " + std::to_string(t.col) + ") outside a " +
           std::to_string(rows) + " x " + std::to_string(cols) + " matrix"};
  };
  auto exhausted = [] {
    return SparseBuildError{SparseBuildError::Kind::OutOfMemory, "out of memory while compressing the triplets"};
  };
  for (const Triplet& t : single)
    if (!check(t)) return fail(bad(t));
  for (const auto& ch : chunks)
    for (const Triplet& t : ch)
      if (!check(t)) return fail(bad(t));
  try {
    // Indices stay below the dimension, so a dimension equal to the 32-bit maximum still fits.
    if (std::max(rows, cols) <= std::numeric_limits<std::uint32_t>::max())
      return build_impl<std::uint32_t>(rows, cols, chunks, single);
    return build_impl<std::size_t>(rows, cols, chunks, single);
  } catch (const std::bad_alloc&) {
    return fail(exhausted());
  } catch (const std::length_error&) {
    return fail(exhausted());
  }
}

}  // namespace

Result<SparseMatrix, SparseBuildError> build_csc(std::size_t rows, std::size_t cols,
                                                 std::span<const Triplet> triplets) {
  return build_checked(rows, cols, {}, triplets);
}

Result<SparseMatrix, SparseBuildError> build_csc(std::size_t rows, std::size_t cols,
                                                 std::span<const std::vector<Triplet>> chunks) {
  return build_checked(rows, cols, chunks, {});
}

DenseMatrix to_dense(const SparseMatrix& a) {
  DenseMatrix d = DenseMatrix::zeros(a.rows, a.cols);
  for (std::size_t c = 0; c < a.cols; ++c)
    for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) d(a.row_idx[p], c) += a.values[p];
  return d;
}

// x must hold at least `a.cols` values. Only stored entries count: a matrix holding just one
// triangle is not mirrored.
std::vector<double> sparse_mul_vec(const SparseMatrix& a, std::span<const double> x) {
  std::vector<double> y(a.rows, 0.0);
  for (std::size_t c = 0; c < a.cols; ++c) {
    const double xc = x[c];
    for (std::size_t p = a.col_ptr[c]; p < a.col_ptr[c + 1]; ++p) y[a.row_idx[p]] += a.values[p] * xc;
  }
  return y;
}

}  // namespace tavo
