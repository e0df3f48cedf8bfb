#pragma once
// Dense kernels of the supernodal factor and solves: the system's optimised
// BLAS, which picks its code for the host CPU when loaded, so a portable
// build still runs the host's vector instructions. It is always run on one
// thread, inside our own tasks: the parallel work and its fixed order of
// sums are ours, so results do not depend on the number of threads.
// Column-major, lower-triangular conventions throughout.
#include <cstddef>
#include <string>

#include "tavo/solver/dense_kernels.hpp"

namespace tavo::blas {

// single_threaded, gemm, trsm and syevd: tavo/solver/dense_kernels.hpp.
// Loads the library ahead of its first use, when it can (what fails is left
// for that use to report), and on several threads checks its blocking.
void load_ahead() noexcept;
// The library's name for the kernels it runs ("SkylakeX", "Haswell",
// "Prescott" for its generic x86-64 ones, ...); empty when it does not say.
std::string kernel_family();
// Lower triangle of C = beta C + alpha A A^T, A n x k.
void syrk(std::size_t n, std::size_t k, double alpha, const double* a, std::size_t lda, double beta, double* c,
          std::size_t ldc);
// Rows at whose multiples a product C -= A B^T (or C = A B^T into new
// storage) may be cut into products of fewer rows without changing a bit:
// the row blocks of the library's own product on one thread (192 for its AVX-512 kernels, "SkylakeX"), so that
// each row is made by the same kernel in the same way. Every piece but the
// last must be a whole number of blocks and leave at least one more block,
// and every piece must stay above the small-matrix limit
// (gemm_cut_allowed); 0 when the library's blocking is not known (checked
// once against the library itself).
std::size_t gemm_row_block();
bool gemm_cut_allowed(std::size_t rows, std::size_t n, std::size_t k);
// Columns at whose multiples such a product (rows whole, or cut at the row
// blocks) may also be cut into products of fewer columns without changing a
// bit: the library's kernel takes the columns of B twelve at a time (its
// packing six or twelve), and only the rows past its last eight-row group
// are summed differently in a twelve-column group (the inner dimension in
// two or four partial sums) than in a narrower one. A cut at a multiple of
// twelve from the product's first column leaves every column in the group
// of the same width, every row in the same row group, the inner dimension
// in the same blocks: each entry made by the same operations in the same
// order. Every piece must stay above the small-matrix limit. 0 when not
// known (checked once against the library itself, with the row cuts).
std::size_t gemm_column_block();
// Columns by which the lower triangle of a product C -= A A^T of n = 64,
// 128, 192 or 256 columns and an inner dimension of 64 (a panel's update of
// the next columns of a block) may be made in strips without changing a
// bit: each strip's triangle by a product of its own, the rows below it
// within the n by a block product. The library makes every one of those
// entries with its sixteen- and eight-row kernels, which sum the inner
// dimension in order from zero and subtract the sum from C once, whether
// in the triangular product or in the block one. 0 when not known (checked
// once against the library itself).
std::size_t syrk_strip();
// Strip s0 .. s0 + strip of C -= A A^T over an n x n lower block (A n x k):
// the strip's triangle by syrk, the block's rows below it by one product.
// The strips write apart, so they may run side by side.
void syrk_strip_update(std::size_t n, std::size_t strip, std::size_t s0, std::size_t k, const double* a,
                       std::size_t lda, double* c, std::size_t ldc);
// Rows at whose multiples a triangular solve X L^T = B (B of up to 256 rows,
// L of up to 64 columns, the panel's rows below its diagonal block) may be
// cut into solves of fewer rows without changing a bit: the library solves
// every row on its own, sixteen rows at a time, the rows past the last
// sixteen by narrower kernels, so a cut at a multiple of sixteen from the
// first row leaves every row with the same operations. 0 when not known
// (checked once against the library itself).
std::size_t trsm_row_group();

}  // namespace tavo::blas
