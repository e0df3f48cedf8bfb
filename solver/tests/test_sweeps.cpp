#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "block_layout.hpp"
#include "sweeps.hpp"
#include "tavo/solver/sparse.hpp"

namespace tavo {
namespace {

// A narrow supernode's block: columns f .. f + ncol - 1, random entries
// with a dominant diagonal, the rows below it every other position after it.
struct NarrowBlock {
  std::size_t ncol, nrow, f;
  std::vector<double> l;
  std::vector<std::int32_t> rs;
};
NarrowBlock narrow_block(std::mt19937_64& rng, std::size_t ncol, std::size_t nrow, std::size_t f) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  NarrowBlock b{ncol, nrow, f, std::vector<double>(nrow * ncol), std::vector<std::int32_t>(nrow)};
  for (double& v : b.l) v = u(rng);
  for (std::size_t j = 0; j < ncol; ++j) b.l[j * nrow + j] = 2.0 + std::abs(u(rng));
  for (std::size_t i = 0; i < ncol; ++i) b.rs[i] = static_cast<std::int32_t>(f + i);
  for (std::size_t i = ncol; i < nrow; ++i) b.rs[i] = static_cast<std::int32_t>(f + ncol + 2 * (i - ncol) + 1);
  return b;
}

// The sweeps are compiled for several vector widths and the host's widest
// is taken: every width must give the baseline's bits, whatever the number
// of right-hand sides (full vectors, remainders, one), or results would
// depend on the machine.
TEST(Sweeps, EveryWidthGivesTheBaselineBits) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const std::size_t n = 40;
  const NarrowBlock b = narrow_block(rng, 7, 19, 3);
  const std::size_t ncol = b.ncol, nrow = b.nrow, f = b.f;
  const std::vector<double>& l = b.l;
  const std::vector<std::int32_t>& rs = b.rs;
  for (const std::size_t w : {1u, 3u, 8u, 13u, 32u})
    for (const bool cholesky : {true, false})
      for (const bool forward : {true, false}) {
        std::vector<double> x(n * w);
        for (double& v : x) v = u(rng);
        const std::vector<double> start = x;
        std::vector<double> ref = x;
        if (forward) {
          sweeps::forward(cholesky, l.data(), ncol, nrow, rs.data(), x.data(), f, w, nrow);
          sweeps::baseline::forward(cholesky, l.data(), ncol, nrow, rs.data(), ref.data(), f, w, nrow);
        } else {
          sweeps::backward(cholesky, l.data(), ncol, nrow, rs.data(), x.data(), f, w);
          sweeps::baseline::backward(cholesky, l.data(), ncol, nrow, rs.data(), ref.data(), f, w);
        }
        EXPECT_EQ(std::memcmp(x.data(), ref.data(), x.size() * sizeof(double)), 0)
            << sweeps::width() << ", w " << w << (cholesky ? " LLT" : " LDLT") << (forward ? " forward" : " backward");
        // And each column is that column swept alone.
        for (std::size_t c = 0; c < w; ++c) {
          std::vector<double> one(n);
          for (std::size_t i = 0; i < n; ++i) one[i] = start[i * w + c];
          if (forward) sweeps::baseline::forward(cholesky, l.data(), ncol, nrow, rs.data(), one.data(), f, 1, nrow);
          else sweeps::baseline::backward(cholesky, l.data(), ncol, nrow, rs.data(), one.data(), f, 1);
          for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(one[i], ref[i * w + c]) << "w " << w << ", column " << c;
        }
      }
}

// A forward sweep stopped short of the block's last rows, the rest taken
// later by ranges of rows (as the solve does when the rows belong to a
// supernode solved on another thread), gives the whole sweep's bits. The
// tall block's ranges take one right-hand side by whole vectors of rows, by
// pairs of them and by a part of one.
TEST(Sweeps, ForwardTakenLaterGivesTheWholeSweep) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const auto& [nc, nr] : {std::pair<std::size_t, std::size_t>{5, 16}, {7, 60}}) {
    const NarrowBlock b = narrow_block(rng, nc, nr, 2);
    const std::size_t ncol = b.ncol, nrow = b.nrow, f = b.f;
    const std::size_t n = f + ncol + 2 * (nrow - ncol) + 1;
    const std::vector<double>& l = b.l;
    const std::vector<std::int32_t>& rs = b.rs;
    for (const std::size_t w : {1u, 4u, 11u})
      for (const bool cholesky : {true, false})
        for (const std::size_t reach : {ncol, ncol + 3, nrow - 1, nrow})
          for (const std::size_t first_range : {2u, 19u}) {
            std::vector<double> whole(n * w);
            for (double& v : whole) v = u(rng);
            std::vector<double> parts = whole;
            sweeps::baseline::forward(cholesky, l.data(), ncol, nrow, rs.data(), whole.data(), f, w, nrow);
            sweeps::forward(cholesky, l.data(), ncol, nrow, rs.data(), parts.data(), f, w, reach);
            // Two ranges, the first possibly empty.
            const std::size_t mid = std::min(nrow, reach + first_range);
            sweeps::forward_rows(l.data(), ncol, nrow, rs.data(), parts.data(), f, w, reach, mid);
            sweeps::forward_rows(l.data(), ncol, nrow, rs.data(), parts.data(), f, w, mid, nrow);
            EXPECT_EQ(std::memcmp(whole.data(), parts.data(), whole.size() * sizeof(double)), 0)
                << sweeps::width() << ", " << ncol << " x " << nrow << ", w " << w << (cholesky ? " LLT" : " LDLT")
                << ", reach " << reach << ", first range " << first_range;
          }
  }
}

// A panel's diagonal block factored on every width gives the baseline's
// bits, LL^T and LDL^T, and stops at the same refused pivot, its value in
// place.
TEST(Sweeps, DiagonalBlockOnEveryWidthGivesTheBaselineBits) {
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const std::size_t kb = 29, lda = 37;
  for (const bool cholesky : {true, false})
    for (const std::size_t refused : {kb, std::size_t{11}}) {
      std::vector<double> a(lda * kb);
      for (double& v : a) v = u(rng);
      for (std::size_t j = 0; j < kb; ++j) a[j * lda + j] = static_cast<double>(kb) + std::abs(u(rng));
      // A pivot refused: negative (LLT), or exactly zero (LDLT: its row
      // left of the diagonal cleared, so nothing is subtracted from it).
      if (refused < kb) {
        a[refused * lda + refused] = cholesky ? -1e3 : 0.0;
        if (!cholesky)
          for (std::size_t i = 0; i < refused; ++i) a[i * lda + refused] = 0.0;
      }
      std::vector<double> ref = a;
      const std::size_t got = sweeps::factor_diagonal(cholesky, a.data(), lda, kb);
      EXPECT_EQ(got, sweeps::baseline::factor_diagonal(cholesky, ref.data(), lda, kb));
      EXPECT_EQ(got, refused) << (cholesky ? "LLT" : "LDLT");
      EXPECT_EQ(std::memcmp(a.data(), ref.data(), a.size() * sizeof(double)), 0)
          << sweeps::width() << (cholesky ? " LLT" : " LDLT") << ", refused " << refused;
    }
}

// The stiffness times solved columns stored by rows (the residual check of
// many load cases): on every width, each column's sums are those of the
// column alone, accumulated over K's columns in order and skipping an exact
// zero of x, so a stored inf beside a zero displacement gives no NaN.
TEST(Sweeps, RowProductIsEachColumnAlone) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const std::size_t n = 23, w = 37;
  std::vector<Triplet> t;
  for (std::size_t c = 0; c < n; ++c)
    for (std::size_t r = 0; r < n; ++r)
      if (r == c || u(rng) > 0.4) t.push_back({r, c, u(rng)});
  t.push_back({4, 9, std::numeric_limits<double>::infinity()});
  const SparseMatrix k = build_csc(n, n, t).value();
  std::vector<double> x(n * w);
  for (double& v : x) v = u(rng);
  for (std::size_t c = 0; c < w; ++c) x[9 * w + c] = c % 3 == 0 ? 0.0 : x[9 * w + c];  // some zeros at the inf
  for (std::size_t c = 0; c < w; ++c) x[9 * w + c] = c >= 20 ? 0.0 : x[9 * w + c];  // a row of zeros for some
  for (std::size_t c = 0; c < w; ++c) x[2 * w + c] = 0.0;                          // a row of zeros for all
  for (const std::size_t c0 : {0u, 5u, 20u})
    for (const std::size_t g : {1u, 3u, 8u, 9u, 17u}) {
      if (c0 + g > w || g > kRowProductColumns) continue;
      std::vector<double> y;
      sparse_mat_rows(k, x.data(), w, c0, g, y);
      const std::size_t lanes = row_product_lanes(g);
      ASSERT_EQ(y.size(), n * lanes);
      std::vector<double> ref(n * lanes, 0.0);
      sweeps::baseline::product(k.col_ptr.data(), k.row_idx.data(), k.values.data(), n, x.data(), w, c0, g,
                                ref.data());
      for (std::size_t j = 0; j < g; ++j) {
        std::vector<double> alone(n, 0.0);
        for (std::size_t c = 0; c < n; ++c) {
          const double xc = x[c * w + c0 + j];
          if (xc == 0.0) continue;
          for (std::size_t p = k.col_ptr[c]; p < k.col_ptr[c + 1]; ++p) alone[k.row_idx[p]] += k.values[p] * xc;
        }
        for (std::size_t r = 0; r < n; ++r) {
          const double got = y[r * lanes + j], base = ref[r * lanes + j];
          ASSERT_EQ(std::memcmp(&got, &alone[r], sizeof(double)), 0)
              << sweeps::width() << ", c0 " << c0 << ", g " << g << ", column " << j << ", row " << r;
          ASSERT_EQ(std::memcmp(&base, &alone[r], sizeof(double)), 0) << "baseline, column " << j << ", row " << r;
          ASSERT_FALSE(std::isnan(got)) << "row " << r;
        }
      }
    }
}

}  // namespace
}  // namespace tavo

namespace tavo {
namespace {

// A block of right-hand sides is laid out by rows in the factor's order
// inside its own storage, by tiles of rows: every entry lands where the
// plain permuted transpose puts it, whole tiles or not, one column or many,
// and comes back to its place.
TEST(BlockLayout, FactorRowsInPlaceAndBack) {
  std::mt19937_64 rng(5);
  for (const std::size_t n : {1u, 7u, 256u, 300u, 1000u, 1536u})
    for (const std::size_t w : {1u, 3u, 32u}) {
      std::vector<std::int32_t> perm(n);
      for (std::size_t i = 0; i < n; ++i) perm[i] = static_cast<std::int32_t>(i);
      std::shuffle(perm.begin(), perm.end(), rng);
      std::vector<double> x(n * w);
      for (std::size_t q = 0; q < x.size(); ++q) x[q] = static_cast<double>(q) + 0.25;
      const std::vector<double> start = x;
      columns_to_factor_rows(x.data(), n, w, perm.data());
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < w; ++c)
          ASSERT_EQ(x[i * w + c], start[c * n + static_cast<std::size_t>(perm[i])]) << n << " x " << w;
      factor_rows_to_columns(x.data(), n, w, perm.data());
      EXPECT_TRUE(x == start) << n << " x " << w;
    }
}

}  // namespace
}  // namespace tavo

#include "blas.hpp"

namespace tavo {
namespace {

// The dense kernels use the host's vector units: a CPU with AVX2 and fused
// multiply-adds never runs the library's generic x86-64 kernels, even when
// the library does not recognise it (its generic ones are several times
// slower at a large factor's dense products).
TEST(DenseKernels, TheHostsVectorUnitsNotTheGenericKernels) {
  const std::string family = blas::kernel_family();
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) EXPECT_NE(family, "Prescott");
#endif
  SUCCEED() << family;
}

}  // namespace
}  // namespace tavo
