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
// for that use to report).
void load_ahead() noexcept;
// The library's name for the kernels it runs ("SkylakeX", "Haswell",
// "Prescott" for its generic x86-64 ones, ...); empty when it does not say.
std::string kernel_family();
// Lower triangle of C = beta C + alpha A A^T, A n x k.
void syrk(std::size_t n, std::size_t k, double alpha, const double* a, std::size_t lda, double beta, double* c,
          std::size_t ldc);

}  // namespace tavo::blas
