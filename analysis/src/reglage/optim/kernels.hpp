#pragma once
// Dense vector kernels of the dual simplex: the pricing of the row
// multipliers, the column of the basis inverse and its rank-one update. They
// are most of the optimiser's time on large tunings, and a portable build
// compiles them for the oldest x86-64 vector width; each kernel is therefore
// compiled for several widths and the widest the host runs is chosen when
// first called. Every width adds in the same order (fixed accumulator lanes,
// no fused multiply-add), so the answer is bit-identical on any host.
#include <cstddef>

namespace tavo::reglage::kernels {

// out[j] = a_j . x for the m vectors a_j of length n stored at a_j = a + j * lda.
void dots(const double* a, std::size_t lda, std::size_t m, const double* x, std::size_t n, double* out);

// y_r -= c[r] * x for the m rows y_r = y + r * ldy, skipping row `skip` and
// zero factors (the product-form update of an explicit inverse).
void rank_one_update(double* y, std::size_t ldy, std::size_t m, const double* c, const double* x, std::size_t n,
                     std::size_t skip);

// out = sum over r of c[r] * a_r, rows a_r = a + r * lda, summed in r order
// (a vector times a row-major matrix).
void combine(const double* a, std::size_t lda, std::size_t m, const double* c, std::size_t n, double* out);

// The vector width chosen on this host: "avx512", "avx2" or "baseline".
const char* width();

// The same kernels at the baseline width, whatever the host: the reference
// the dispatched ones must match bit for bit.
namespace baseline {
void dots(const double* a, std::size_t lda, std::size_t m, const double* x, std::size_t n, double* out);
void rank_one_update(double* y, std::size_t ldy, std::size_t m, const double* c, const double* x, std::size_t n,
                     std::size_t skip);
void combine(const double* a, std::size_t lda, std::size_t m, const double* c, std::size_t n, double* out);
}  // namespace baseline

}  // namespace tavo::reglage::kernels
