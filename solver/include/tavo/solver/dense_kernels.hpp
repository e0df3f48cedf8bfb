#pragma once
// Dense kernels of the system's optimised BLAS and LAPACK for the other
// libraries: the library picks its code for the host CPU when loaded, so a
// portable build still runs the host's vector instructions where dense
// products are hot (the Lanczos orthogonalisation, for one). Every call runs
// on the calling thread alone, so a result never depends on the number of
// threads. Column-major throughout.
#include <cstddef>

namespace tavo::blas {

// On the calling thread before a factorisation or solve: loads the library
// once, and refuses (std::bad_alloc) when a capped address space has no room
// left for its work buffer.
void single_threaded();

// C = beta C + alpha op(A) op(B), op = transpose when the flag is set.
void gemm(bool ta, bool tb, std::size_t m, std::size_t n, std::size_t k, double alpha, const double* a,
          std::size_t lda, const double* b, std::size_t ldb, double beta, double* c, std::size_t ldc);

// B = B op(L)^-1 (right side) or op(L)^-1 B (left side), L lower triangular.
void trsm(bool right, bool trans, bool unit, std::size_t m, std::size_t n, const double* l, std::size_t ldl,
          double* b, std::size_t ldb);

// Every eigenpair of the symmetric n x n matrix A (lower triangle read):
// eigenvalues ascending into w, orthonormal eigenvectors over A (column i
// belongs to w[i]). False when the iteration fails to converge.
bool syevd(std::size_t n, double* a, std::size_t lda, double* w);

// The widest vector extension the host runs, for loops compiled at several
// widths (each width doing a value's operations in one order, so that the
// width taken changes no bit): AVX-512F, else AVX2, else the baseline.
enum class VectorWidth { Baseline, Avx2, Avx512 };
VectorWidth host_vector_width();

}  // namespace tavo::blas
