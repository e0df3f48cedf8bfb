// Compiled without contraction of a * b + c into fused multiply-adds (see
// solver/CMakeLists.txt), which would round differently on hosts that have
// them.
#include "sweeps.hpp"

#include <cmath>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "tavo/solver/dense_kernels.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo::sweeps {

namespace {

using Idx = std::int32_t;

// Solves with the ncol by ncol lower triangle at the top of a block stored by columns, nrow apart,
// and takes each solved row off the rows still to come. The triangle's rows are x rows f to f +
// ncol - 1; a lower block row i lands on x row rs[i]. Cholesky, with l's columns {2, 1, 4} and {_,
// 3, 5}, f = 0, rs[2] = 2 and x = (4, 11, 30): x0 = 2 leaves (2, 9, 22), then x1 = 3 leaves 7 in
// the last row.
template <bool Cholesky>
[[gnu::always_inline]] inline void forward_body(const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs,
                                                double* x, std::size_t f, std::size_t w, std::size_t reach) {
  if (w == 1) {  // a lone column: each x_j held in a register, no loop over columns
    for (std::size_t j = 0; j < ncol; ++j) {
      const double* lj = l + j * nrow;
      double xj = x[f + j];
      // Without Cholesky the triangle counts as unit lower: lj[j] is not read, and the division by
      // D is not made in either sweep.
      if constexpr (Cholesky) xj /= lj[j];
      x[f + j] = xj;
      for (std::size_t i = j + 1; i < ncol; ++i) x[f + i] -= lj[i] * xj;
      // Block rows from reach on are left untouched, so whoever passes reach < nrow must have
      // forward_rows take them later. A reach of ncol or less updates nothing below the triangle.
      for (std::size_t i = ncol; i < reach; ++i) x[rs[i]] -= lj[i] * xj;
    }
    return;
  }
  // With several right-hand sides x is held by rows, w values each, so row i starts at i * w and
  // the inner loops run over adjacent memory. Every right-hand side gets the same operations in
  // the same order as the lone one above.
  for (std::size_t j = 0; j < ncol; ++j) {
    const double* lj = l + j * nrow;
    double* xj = x + (f + j) * w;
    if constexpr (Cholesky) {
      const double d = lj[j];
      for (std::size_t c = 0; c < w; ++c) xj[c] /= d;
    }
    for (std::size_t i = j + 1; i < ncol; ++i) {
      const double li = lj[i];
      double* xi = x + (f + i) * w;
      for (std::size_t c = 0; c < w; ++c) xi[c] -= li * xj[c];
    }
    for (std::size_t i = ncol; i < reach; ++i) {
      const double li = lj[i];
      double* xi = x + static_cast<std::size_t>(rs[i]) * w;
      for (std::size_t c = 0; c < w; ++c) xi[c] -= li * xj[c];
    }
  }
}

// Takes the block's solved columns off block rows p to q - 1 only, the part that a forward sweep
// with a short reach leaves out. Rows f to f + ncol - 1 of x must already be final, and p must be
// at least ncol, since the triangle's own rows are solved by forward_body.
[[gnu::always_inline]] inline void forward_rows_body(const double* l, std::size_t ncol, std::size_t nrow,
                                                     const Idx* rs, double* x, std::size_t f, std::size_t w,
                                                     std::size_t p, std::size_t q) {
  // Row by row (each row's terms by columns in order, as the forward
  // sweep gives them): a few rows of many descendants are the usual take.
  if (w == 1) {
    for (std::size_t i = p; i < q; ++i) {
      double xi = x[rs[i]];
      // Walks across a row of l, hence the stride of nrow. The columns go upward from 0, so the
      // differences round just as they do when forward_body makes them; another order could change
      // the last bits.
      for (std::size_t j = 0; j < ncol; ++j) xi -= l[j * nrow + i] * x[f + j];
      x[rs[i]] = xi;
    }
    return;
  }
  for (std::size_t i = p; i < q; ++i) {
    double* xi = x + static_cast<std::size_t>(rs[i]) * w;
    for (std::size_t j = 0; j < ncol; ++j) {
      const double li = l[j * nrow + i];
      const double* xj = x + (f + j) * w;
      for (std::size_t c = 0; c < w; ++c) xi[c] -= li * xj[c];
    }
  }
}

// Solves with the transpose of the same block: x_j loses the products of column j's entries below
// the diagonal with the rows they stand for, then is divided by the diagonal under Cholesky. The
// rows named by rs must be final beforehand. With l's columns {2, 1, 4} and {_, 3, 5} and x = (12,
// 11, 1): x1 = (11 - 5) / 3 = 2, then x0 = (12 - 2 - 4) / 2 = 3.
template <bool Cholesky>
[[gnu::always_inline]] inline void backward_body(const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs,
                                                 double* x, std::size_t f, std::size_t w) {
  if (w == 1) {  // a lone column: x_j's differences taken in a register, in the same order
    // Columns go from last to first because x_j needs every later x of the triangle. The test
    // comes before the decrement, so the unsigned j stops cleanly at 0 and ncol = 0 does nothing.
    for (std::size_t j = ncol; j-- > 0;) {
      const double* lj = l + j * nrow;
      double xj = x[f + j];
      for (std::size_t i = j + 1; i < ncol; ++i) xj -= lj[i] * x[f + i];
      for (std::size_t i = ncol; i < nrow; ++i) xj -= lj[i] * x[rs[i]];
      if constexpr (Cholesky) xj /= lj[j];
      x[f + j] = xj;
    }
    return;
  }
  for (std::size_t j = ncol; j-- > 0;) {
    const double* lj = l + j * nrow;
    double* xj = x + (f + j) * w;
    for (std::size_t i = j + 1; i < ncol; ++i) {
      const double li = lj[i];
      const double* xi = x + (f + i) * w;
      for (std::size_t c = 0; c < w; ++c) xj[c] -= li * xi[c];
    }
    // There is no reach here: all rows below the triangle are read, and none of them is written.
    for (std::size_t i = ncol; i < nrow; ++i) {
      const double li = lj[i];
      const double* xi = x + static_cast<std::size_t>(rs[i]) * w;
      for (std::size_t c = 0; c < w; ++c) xj[c] -= li * xi[c];
    }
    if constexpr (Cholesky) {
      const double d = lj[j];
      for (std::size_t c = 0; c < w; ++c) xj[c] /= d;
    }
  }
}

// Factors a kb by kb diagonal block in place, each column updating those to its right, and reads
// and writes only the lower triangle. Returns kb on success, else the index of the first pivot it
// refuses. For {4, 2; 2, 5}, Cholesky leaves 2, 1, 2; the other form leaves d = 4, l = 0.5, d = 4.
template <bool Cholesky>
[[gnu::always_inline]] inline std::size_t factor_diagonal_body(double* a, std::size_t lda, std::size_t kb) {
  auto at = [&](std::size_t i, std::size_t j) -> double& { return a[j * lda + i]; };
  for (std::size_t j = 0; j < kb; ++j) {
    const double d = at(j, j);
    if constexpr (Cholesky) {
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // pivots. On return the columns before j are finished, while column j and those after it
      // already carry their updates, so the block is no longer the input.
      if (!(d > 0.0) || !std::isfinite(d)) return j;
      const double ljj = std::sqrt(d);
      at(j, j) = ljj;
      for (std::size_t i = j + 1; i < kb; ++i) at(i, j) /= ljj;
      for (std::size_t c = j + 1; c < kb; ++c) {
        const double lcj = at(c, j);
        for (std::size_t i = c; i < kb; ++i) at(i, c) -= at(i, j) * lcj;
      }
    } else {
      // Negative pivots are accepted here; only zero, infinity and NaN stop the factorization. The
      // pivot d stays on the diagonal, with the unit diagonal of L implied, which is what the
      // sweeps without Cholesky expect.
      if (d == 0.0 || !std::isfinite(d)) return j;
      for (std::size_t i = j + 1; i < kb; ++i) at(i, j) /= d;
      for (std::size_t c = j + 1; c < kb; ++c) {
        // vc is l_cj * d, so the update subtracts l_ij * d * l_cj. In the 2 by 2 example vc = 0.5
        // * 4 = 2 and the last pivot becomes 5 - 0.5 * 2 = 4.
        const double vc = at(c, j) * d;
        for (std::size_t i = c; i < kb; ++i) at(i, c) -= at(i, j) * vc;
      }
    }
  }
  return kb;
}

// Adds a sparse matrix, held by compressed columns, times columns c0 to c0 + g - 1 of the row-held
// x into y. Rows of y are G wide whatever g is, and y is added to, so the caller sets its starting
// values. g must not exceed G, or xc overflows.
template <std::size_t G>
[[gnu::always_inline]] inline void product_lanes(const std::size_t* col_ptr, const std::size_t* row_idx,
                                                 const double* values, std::size_t ncols, const double* x,
                                                 std::size_t w, std::size_t c0, std::size_t g, double* y) {
  for (std::size_t c = 0; c < ncols; ++c) {
    double xc[G] = {};
    std::size_t nonzero = 0;
    const double* row = x + c * w + c0;
    for (std::size_t j = 0; j < g; ++j) {
      xc[j] = row[j];
      // NaN compares unequal to zero and so counts as nonzero, which carries it into y; -0.0
      // counts as zero.
      nonzero += xc[j] != 0.0;
    }
    // A matrix column whose x values are all zero is skipped whole, so even an infinite entry in
    // it leaves y alone.
    if (nonzero == 0) continue;
    const std::size_t p0 = col_ptr[c], p1 = col_ptr[c + 1];
    // With g = 3 and G = 8, x values (2, 1, 5) come here and all eight lanes are added without a
    // test, while (2, 0, 5) goes to the branch below.
    if (nonzero == g) {  // the lanes past g add v 0 to rows nobody reads
      for (std::size_t p = p0; p < p1; ++p) {
        const double v = values[p];
        double* yr = y + row_idx[p] * G;
        double sum[G];
        for (std::size_t j = 0; j < G; ++j) sum[j] = yr[j] + v * xc[j];
        for (std::size_t j = 0; j < G; ++j) yr[j] = sum[j];
      }
    } else {
      // Zero lanes are skipped one by one, since 0 times an infinite or NaN entry would put NaN
      // into y. Each column's result thus does not depend on which columns share its group.
      for (std::size_t p = p0; p < p1; ++p) {
        const double v = values[p];
        double* yr = y + row_idx[p] * G;
        for (std::size_t j = 0; j < G; ++j)
          if (xc[j] != 0.0) yr[j] += v * xc[j];
      }
    }
  }
}

// One lane per column when there is one (a lone case), else rows of 8 or
// of 32: no lane works for nothing.
[[gnu::always_inline]] inline void product_body(const std::size_t* col_ptr, const std::size_t* row_idx,
                                                const double* values, std::size_t ncols, const double* x,
                                                std::size_t w, std::size_t c0, std::size_t g, double* y) {
  // The lane count chosen here is also the row stride of y, so the caller must size and read y by
  // row_product_lanes(g) for the same g.
  switch (row_product_lanes(g)) {
    case 1: return product_lanes<1>(col_ptr, row_idx, values, ncols, x, w, c0, g, y);
    case 8: return product_lanes<8>(col_ptr, row_idx, values, ncols, x, w, c0, g, y);
    default: return product_lanes<kRowProductColumns>(col_ptr, row_idx, values, ncols, x, w, c0, g, y);
  }
}

// Stamps out one set of entry points per instruction set. The bodies are always_inline so that
// they are compiled inside the function carrying the target attribute and take its vector width.
// The run-time cholesky flag is turned into a template argument once per call, outside the loops.
#define TAVO_SWEEPS(attr, suffix)                                                                                  \
  attr void forward_##suffix(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs,  \
                             double* x, std::size_t f, std::size_t w, std::size_t reach) {                        \
    if (cholesky) forward_body<true>(l, ncol, nrow, rs, x, f, w, reach);                                          \
    else forward_body<false>(l, ncol, nrow, rs, x, f, w, reach);                                                  \
  }                                                                                                               \
  attr void forward_rows_##suffix(const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x,  \
                                  std::size_t f, std::size_t w, std::size_t p, std::size_t q) {                   \
    forward_rows_body(l, ncol, nrow, rs, x, f, w, p, q);                                                          \
  }                                                                                                               \
  attr void backward_##suffix(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, \
                              double* x, std::size_t f, std::size_t w) {                                          \
    if (cholesky) backward_body<true>(l, ncol, nrow, rs, x, f, w);                                                \
    else backward_body<false>(l, ncol, nrow, rs, x, f, w);                                                        \
  }                                                                                                               \
  attr std::size_t factor_diagonal_##suffix(bool cholesky, double* a, std::size_t lda, std::size_t kb) {      \
    return cholesky ? factor_diagonal_body<true>(a, lda, kb) : factor_diagonal_body<false>(a, lda, kb);           \
  }                                                                                                               \
  attr void product_##suffix(const std::size_t* col_ptr, const std::size_t* row_idx, const double* values,        \
                             std::size_t ncols, const double* x, std::size_t w, std::size_t c0, std::size_t g,    \
                             double* y) {                                                                         \
    product_body(col_ptr, row_idx, values, ncols, x, w, c0, g, y);                                                \
  }

// The empty attribute gives the set built with the file's own target flags, the one set present on
// every platform.
TAVO_SWEEPS(, base)
#if defined(__x86_64__) && defined(__GNUC__)
TAVO_SWEEPS([[gnu::target("avx2")]], avx2)
TAVO_SWEEPS([[gnu::target("avx512f")]], avx512)
#endif
#undef TAVO_SWEEPS

#if defined(__x86_64__) && defined(__GNUC__)
// A take of one right-hand side, eight rows a vector register: each row's
// terms still go by columns in order, one product and one difference each,
// as the row-by-row loop makes them; only the rows go side by side. The
// rows gathered lie apart in x, the entries of a column together in the
// block.
[[gnu::target("avx512f")]] void forward_rows_lanes(const double* l, std::size_t ncol, std::size_t nrow,
                                                   const Idx* rs, double* x, std::size_t f, std::size_t p,
                                                   std::size_t q) {
  // The rows rs[p] to rs[q - 1] must be distinct: rows of one group are gathered together and
  // scattered together, so of two equal ones only one update would survive. They must also lie
  // outside f to f + ncol - 1, whose values are read throughout.
  std::size_t i = p;
  for (; i + 16 <= q; i += 16) {
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rs + i));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rs + i + 8));
    __m512d a0 = _mm512_i32gather_pd(r0, x, 8), a1 = _mm512_i32gather_pd(r1, x, 8);
    const double* lj = l + i;
    for (std::size_t j = 0; j < ncol; ++j, lj += nrow) {
      const __m512d xj = _mm512_set1_pd(x[f + j]);
      // The product and the difference are separate instructions on purpose: a fused one would
      // round once instead of twice and part from the scalar loop.
      a0 = _mm512_sub_pd(a0, _mm512_mul_pd(_mm512_loadu_pd(lj), xj));
      a1 = _mm512_sub_pd(a1, _mm512_mul_pd(_mm512_loadu_pd(lj + 8), xj));
    }
    _mm512_i32scatter_pd(x, r0, a0, 8);
    _mm512_i32scatter_pd(x, r1, a1, 8);
  }
  // At most 15 rows remain, taken in one or two rounds. For p = 0 and q = 27, the loop above takes
  // 16 rows, then come a full 8 with mask 0xff and a last 3 with mask 0b111.
  for (; i < q; i += 8) {
    const __mmask8 m = i + 8 <= q ? __mmask8(0xff) : __mmask8((1u << (q - i)) - 1);
    // The indices are copied out so that a short last group does not read rs past q; the zeros
    // filling the rest are masked off and touch no row of x.
    alignas(32) Idx part[8] = {};
    for (std::size_t k = i; k < q && k < i + 8; ++k) part[k - i] = rs[k];
    const __m256i r = _mm256_load_si256(reinterpret_cast<const __m256i*>(part));
    __m512d a = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), m, r, x, 8);
    const double* lj = l + i;
    for (std::size_t j = 0; j < ncol; ++j, lj += nrow)
      a = _mm512_sub_pd(a, _mm512_mul_pd(_mm512_maskz_loadu_pd(m, lj), _mm512_set1_pd(x[f + j])));
    // The mask also guards the loads from l, which could otherwise run past the end of the last
    // column, and here it keeps the unused lanes from being written to row 0.
    _mm512_mask_i32scatter_pd(x, m, r, a, 8);
  }
}
// Gathering pays only for a lone right-hand side. With w > 1 each row's values are already
// adjacent in x, and the plain loop over c can be vectorized as it stands.
[[gnu::target("avx512f")]] void forward_rows_avx512_lanes(const double* l, std::size_t ncol, std::size_t nrow,
                                                          const Idx* rs, double* x, std::size_t f, std::size_t w,
                                                          std::size_t p, std::size_t q) {
  if (w == 1) forward_rows_lanes(l, ncol, nrow, rs, x, f, p, q);
  else forward_rows_avx512(l, ncol, nrow, rs, x, f, w, p, q);
}
#endif

// One instruction set's kernels, with its name. The pointer types come from the base set, so every
// variant must keep exactly its signature.
struct Table {
  decltype(&forward_base) forward;
  decltype(&forward_rows_base) forward_rows;
  decltype(&backward_base) backward;
  decltype(&product_base) product;
  decltype(&factor_diagonal_base) factor_diagonal;
  const char* name;
};

// Chosen on the first call and kept for the life of the process; initialization of a static local
// is thread-safe. Any width without a case of its own, and any build without the x86 sets, falls
// to the baseline.
const Table& table() {
  static const Table t = [] {
    switch (blas::host_vector_width()) {
#if defined(__x86_64__) && defined(__GNUC__)
      case blas::VectorWidth::Avx512: return Table{forward_avx512, forward_rows_avx512_lanes, backward_avx512, product_avx512, factor_diagonal_avx512, "avx512"};
      case blas::VectorWidth::Avx2: return Table{forward_avx2, forward_rows_avx2, backward_avx2, product_avx2, factor_diagonal_avx2, "avx2"};
#endif
      default: return Table{forward_base, forward_rows_base, backward_base, product_base, factor_diagonal_base, "baseline"};
    }
  }();
  return t;
}

}  // namespace

// Run over blocks in an order that has each block's own rows fully updated before it is solved;
// rows left out by reach must be taken by forward_rows before their own block is solved.
void forward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x,
             std::size_t f, std::size_t w, std::size_t reach) {
  table().forward(cholesky, l, ncol, nrow, rs, x, f, w, reach);
}

void forward_rows(const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x, std::size_t f,
                  std::size_t w, std::size_t p, std::size_t q) {
  table().forward_rows(l, ncol, nrow, rs, x, f, w, p, q);
}

void backward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x,
              std::size_t f, std::size_t w) {
  table().backward(cholesky, l, ncol, nrow, rs, x, f, w);
}

void product(const std::size_t* col_ptr, const std::size_t* row_idx, const double* values, std::size_t ncols,
             const double* x, std::size_t w, std::size_t c0, std::size_t g, double* y) {
  table().product(col_ptr, row_idx, values, ncols, x, w, c0, g, y);
}

// A result below kb is the failing pivot's index, so callers must compare it with kb before using
// the block in the sweeps.
std::size_t factor_diagonal(bool cholesky, double* a, std::size_t lda, std::size_t kb) {
  return table().factor_diagonal(cholesky, a, lda, kb);
}

const char* width() { return table().name; }

namespace baseline {
// The functions in this namespace bypass table() and run the base set whatever the host offers,
// with the same arguments and rules as their namesakes above.
void forward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x,
             std::size_t f, std::size_t w, std::size_t reach) {
  forward_base(cholesky, l, ncol, nrow, rs, x, f, w, reach);
}
void forward_rows(const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x, std::size_t f,
                  std::size_t w, std::size_t p, std::size_t q) {
  forward_rows_base(l, ncol, nrow, rs, x, f, w, p, q);
}
void backward(bool cholesky, const double* l, std::size_t ncol, std::size_t nrow, const Idx* rs, double* x,
              std::size_t f, std::size_t w) {
  backward_base(cholesky, l, ncol, nrow, rs, x, f, w);
}
void product(const std::size_t* col_ptr, const std::size_t* row_idx, const double* values, std::size_t ncols,
             const double* x, std::size_t w, std::size_t c0, std::size_t g, double* y) {
  product_base(col_ptr, row_idx, values, ncols, x, w, c0, g, y);
}
std::size_t factor_diagonal(bool cholesky, double* a, std::size_t lda, std::size_t kb) {
  return factor_diagonal_base(cholesky, a, lda, kb);
}
}  // namespace baseline

}  // namespace tavo::sweeps
