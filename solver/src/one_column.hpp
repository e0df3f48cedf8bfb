#pragma once
// The dense steps of a one-column solve through a wide supernode, each
// value made by the very operations the BLAS's own kernels make for it, in
// their order: the library's results bit for bit, without its copies of
// the blocks into packed buffers (which cost a third of a one-column solve)
// and, for the large supernodes at the top of the tree that every solve
// waits on, on several threads (each value's operations are fixed by its
// place in the block, not by who computes it).
//
// The order is the one the library's AVX-512 kernels ("SkylakeX") make on
// one thread: products of a panel against a vector in blocks of 384 of the
// inner dimension, one fused multiply-add chain per value within a block;
// the small-matrix kernels' eight-lane dot products and their reduction
// trees; triangular solves by diagonal blocks of 384, 192 rows at a time,
// 16 rows (then 8, 4, 2, 1) solved together, with the reciprocal of the
// pivot. It is taken only where the library loaded runs those kernels on
// an AVX-512 host and gives these bits on a set of blocks that goes through
// every one of those paths (checked once per process); otherwise the
// library itself is called, as before.
#include <cstddef>

namespace tavo {
class Team;
}

namespace tavo::one_column {

// Whether the steps below give the loaded library's bits on this host.
bool available();

// Forward step through the nrow x ncol block l (column-major, leading
// dimension nrow, the ncol x ncol lower triangle on top): x (ncol values)
// becomes L11^-1 x, and below (nrow - ncol values) receives L21 x. `unit`:
// L11 has a unit diagonal (LDLT). With a `team`, the rows go side by side
// by it.
void forward(bool unit, std::size_t ncol, std::size_t nrow, const double* l, double* x, double* below,
             Team* team = nullptr);
// Backward step: x becomes L11^-T (x - L21^T below).
void backward(bool unit, std::size_t ncol, std::size_t nrow, const double* l, double* x, const double* below,
              Team* team = nullptr);

// The single library calls they are made of, with one right-hand side
// (for the check against the library).
// c = A x, A m x k (gemm "N", "N", alpha 1, beta 0).
void gemm_n(std::size_t m, std::size_t k, const double* a, std::size_t lda, const double* x, double* c);
// c -= A^T x, A k x m (gemm "T", "N", alpha -1, beta 1).
void gemm_t(std::size_t m, std::size_t k, const double* a, std::size_t lda, const double* x, double* c);
// b = L^-1 b and b = L^-T b, L n x n lower (trsm "L", "L", "N" / "T").
void trsm_n(bool unit, std::size_t n, const double* l, std::size_t lda, double* b);
void trsm_t(bool unit, std::size_t n, const double* l, std::size_t lda, double* b);

}  // namespace tavo::one_column
