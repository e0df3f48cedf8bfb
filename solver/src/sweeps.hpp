#pragma once
// Sweeps of the solve through a narrow supernode, and products of the
// stiffness with solved columns, on a block stored by rows (row r of the
// block holds its w values at x + r * w): each row's values are
// contiguous, so one read of a matrix entry serves every column in vector
// registers. A portable build compiles for
// the oldest x86-64 vector width; these loops are most of a many-case
// solve, so they are compiled for several widths and the widest the host
// runs is taken; so is the factorisation of a panel's diagonal block, on
// the longest path through every large supernode's factor. Every width does
// each value's operations in one order (no fused multiply-add), so a
// column's result is bit-identical on any host, for any w, and to the
// column-by-column sweep.
#include <cstddef>
#include <cstdint>

namespace tavo::sweeps {

// The supernode's columns f .. f + ncol - 1: nrow x ncol block l
// (column-major, the ncol rows of the diagonal block on top, then the rows
// rs[ncol] .. rs[nrow - 1] below). Cholesky: x_j /= l_jj before it is used;
// LDLT (unit diagonal): not.
// Forward: for each column j, x_i -= l_ij x_j for every row i below j, of
// the block's first `reach` rows (nrow: all of them).
void forward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const std::int32_t* rs, double* x,
             std::size_t f, std::size_t w, std::size_t reach);
// What the forward sweep leaves out past its reach, for the rows p .. q - 1
// of the block (ncol <= p): x_i -= l_ij x_j for each column j in order, the
// columns already swept.
void forward_rows(const double* l, std::size_t ncol, std::size_t nrow, const std::int32_t* rs, double* x,
                  std::size_t f, std::size_t w, std::size_t p, std::size_t q);
// Backward: for each column j from the last, x_j -= l_ij x_i over the rows
// i below j, in order, then (Cholesky) x_j /= l_jj.
void backward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const std::int32_t* rs, double* x,
              std::size_t f, std::size_t w);

// Product of a compressed-column matrix (ncols columns) with the g <=
// kRowProductColumns columns c0 .. c0 + g - 1 of a block stored by rows (row
// e at x + e w), added into y held by rows of row_product_lanes(g). A
// column's products are summed as a lone product sums them: the matrix's
// columns in order, an exact zero of x skipped.
void product(const std::size_t* col_ptr, const std::size_t* row_idx, const double* values, std::size_t ncols,
             const double* x, std::size_t w, std::size_t c0, std::size_t g, double* y);

// Unblocked factorisation in place of the kb x kb diagonal block of a panel
// (column-major at a, leading dimension lda, lower triangle): LL^T, or LDL^T
// with D on the diagonal and a unit L below. Returns the column of the first
// pivot refused (not strictly positive, or zero, or not finite; its value
// left in place), kb when none is.
std::size_t factor_diagonal(bool cholesky, double* a, std::size_t lda, std::size_t kb);

// The vector width taken on this host: "avx512", "avx2" or "baseline".
const char* width();

// The same sweeps at the baseline width, whatever the host: the reference
// the dispatched ones must match bit for bit.
namespace baseline {
void forward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const std::int32_t* rs, double* x,
             std::size_t f, std::size_t w, std::size_t reach);
void forward_rows(const double* l, std::size_t ncol, std::size_t nrow, const std::int32_t* rs, double* x,
                  std::size_t f, std::size_t w, std::size_t p, std::size_t q);
void backward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const std::int32_t* rs, double* x,
              std::size_t f, std::size_t w);
void product(const std::size_t* col_ptr, const std::size_t* row_idx, const double* values, std::size_t ncols,
             const double* x, std::size_t w, std::size_t c0, std::size_t g, double* y);
std::size_t factor_diagonal(bool cholesky, double* a, std::size_t lda, std::size_t kb);
}  // namespace baseline

}  // namespace tavo::sweeps
