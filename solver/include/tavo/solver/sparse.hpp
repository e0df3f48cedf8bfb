#pragma once
// Plain matrix records shared by the assembly and the factorisations: the
// (row, column, value) triplet, the compressed-column sparse matrix and the
// column-major dense block. No linear-algebra library type leaks out of here.
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "tavo/model/services/result.hpp"

namespace tavo {

struct Triplet {
  std::size_t row = 0;
  std::size_t col = 0;
  double value = 0;
};

// Compressed columns: col_ptr has cols + 1 non-decreasing entries, the last
// equal to the number of stored entries; row indices ascend within a column
// and are unique. Stored zeros are kept: they are part of the pattern.
struct SparseMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<std::size_t> col_ptr{0};
  std::vector<std::size_t> row_idx;
  std::vector<double> values;
  // Optional grouping of the equations by node, for the fill-reducing
  // ordering: the first equation of each node, ascending from 0, then cols
  // (the equations of a node are consecutive in the node-major numbering).
  // Empty, or not such a partition: every equation is its own vertex.
  std::vector<std::size_t> node_ptr;

  std::size_t nnz() const { return row_idx.size(); }
  // Stored value at (r, c), 0 when the entry is not stored. Binary search.
  double coeff(std::size_t r, std::size_t c) const;
};

// Every stored entry, explicit zeros included, column by column in stored
// order (a matrix summed again with more triplets keeps its own order first);
// `extra` is room reserved for those.
inline std::vector<Triplet> csc_triplets(const SparseMatrix& m, std::size_t extra = 0) {
  std::vector<Triplet> t;
  t.reserve(m.nnz() + extra);
  for (std::size_t c = 0; c < m.cols; ++c)
    for (std::size_t p = m.col_ptr[c]; p < m.col_ptr[c + 1]; ++p) t.push_back({m.row_idx[p], c, m.values[p]});
  return t;
}

// y = K x for the g <= kRowProductColumns columns c0 .. c0 + g - 1 of a
// block laid out by rows (entry e of column c at x[e * w + c]), held by rows
// in y (entry r of column c0 + j at y[r * row_product_lanes(g) + j]; the
// lanes past g hold nothing to read). Each column's products are summed as
// a lone product sums them (K's columns in order, an exact zero of x
// skipped: it never multiplies a stored inf), in the host's vector
// registers with no fused multiply-add, so the numbers are those of a
// column alone on any host.
inline constexpr std::size_t kRowProductColumns = 32;
constexpr std::size_t row_product_lanes(std::size_t g) { return g <= 1 ? 1 : g <= 8 ? 8 : kRowProductColumns; }
void sparse_mat_rows(const SparseMatrix& k, const double* x, std::size_t w, std::size_t c0, std::size_t g,
                     std::vector<double>& y);

// Column-major dense block.
struct DenseMatrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> data;

  static DenseMatrix zeros(std::size_t r, std::size_t c) { return {r, c, std::vector<double>(r * c, 0.0)}; }
  double& operator()(std::size_t r, std::size_t c) { return data[c * rows + r]; }
  double operator()(std::size_t r, std::size_t c) const { return data[c * rows + r]; }
  double* column(std::size_t c) { return data.data() + c * rows; }
  const double* column(std::size_t c) const { return data.data() + c * rows; }
};

// Why a compression failed: a triplet outside the matrix (a fault of the
// caller) or memory exhausted by the entries of a large structure.
struct SparseBuildError {
  enum class Kind { OutOfRange, OutOfMemory };
  Kind kind = Kind::OutOfRange;
  std::string text;
};

// Builds the compressed-column matrix from triplets taken in list order
// (the chunks one after another). Duplicates are summed in list order, so the
// result is the same whatever produced the list. Two stable counting passes:
// O(entries + rows + cols), no comparison sort. Fails on an index out of
// range or on exhausted memory, saying which and why.
Result<SparseMatrix, SparseBuildError> build_csc(std::size_t rows, std::size_t cols, std::span<const Triplet> triplets);
Result<SparseMatrix, SparseBuildError> build_csc(std::size_t rows, std::size_t cols,
                                                 std::span<const std::vector<Triplet>> chunks);

// Dense copy (missing entries 0), for consumers that truly need one.
DenseMatrix to_dense(const SparseMatrix& a);

// y = A x for a dense vector x of length cols.
std::vector<double> sparse_mul_vec(const SparseMatrix& a, std::span<const double> x);

}  // namespace tavo
