#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "blas.hpp"
#include "one_column.hpp"

namespace tavo {
namespace {

std::vector<double> random_values(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& e : v) e = u(rng);
  return v;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A size near one of the library's thresholds (multiples of 8 and 16, the
// inner blocks of 384 and 768, the small kernels' limits) or anywhere.
std::size_t near_threshold(std::mt19937_64& rng) {
  static const std::size_t marks[] = {1, 4, 8, 16, 32, 192, 384, 768, 1000, 1200};
  const std::size_t mark = marks[rng() % std::size(marks)];
  const long v = static_cast<long>(mark) + static_cast<long>(rng() % 9) - 4;
  return rng() % 3 == 0 ? 1 + rng() % 1600 : static_cast<std::size_t>(std::max(1L, v));
}

// The solve of one column through a wide supernode leaves the library's
// products and triangular solves to these steps only where they give its
// bits: each must match the library call it stands for on every path the
// library takes (small and blocked products, last rows and columns taken
// apart, partial blocks of a triangular solve, unit diagonals).
TEST(OneColumn, EveryStepGivesTheLibrarysBits) {
  if (!one_column::available()) GTEST_SKIP() << "the library loaded runs other kernels";
  std::mt19937_64 rng(5);
  for (int trial = 0; trial < 100; ++trial) {
    const std::size_t m = near_threshold(rng), k = near_threshold(rng), lda = m + rng() % 4;
    const std::vector<double> a = random_values(rng, lda * k), x = random_values(rng, std::max(m, k));
    std::vector<double> mine(m), lib(m);
    one_column::gemm_n(m, k, a.data(), lda, x.data(), mine.data());
    blas::gemm(false, false, m, 1, k, 1.0, a.data(), lda, x.data(), k, 0.0, lib.data(), m);
    ASSERT_TRUE(same_bits(mine, lib)) << "A x, " << m << " x " << k;

    // A is lda x k here: its transpose takes m values, k columns of A.
    mine = random_values(rng, k);
    lib = mine;
    one_column::gemm_t(k, m, a.data(), lda, x.data(), mine.data());
    blas::gemm(true, false, k, 1, m, -1.0, a.data(), lda, x.data(), m, 1.0, lib.data(), k);
    ASSERT_TRUE(same_bits(mine, lib)) << "A^T x, " << k << " x " << m;

    std::vector<double> l = random_values(rng, lda * m);
    for (std::size_t j = 0; j < m; ++j) l[j * lda + j] = 1.0 + std::abs(l[j * lda + j]);
    for (bool unit : {false, true})
      for (bool transposed : {false, true}) {
        mine = random_values(rng, m);
        lib = mine;
        if (transposed) one_column::trsm_t(unit, m, l.data(), lda, mine.data());
        else one_column::trsm_n(unit, m, l.data(), lda, mine.data());
        blas::trsm(false, transposed, unit, m, 1, l.data(), lda, lib.data(), m);
        ASSERT_TRUE(same_bits(mine, lib)) << (transposed ? "L^-T" : "L^-1") << " b, n " << m << ", unit " << unit;
      }
  }
}

// Forward and backward steps through a block (the triangular solve, then
// the product with the rows below; the product first, then the solve), on
// one thread and with their rows side by side on four: the library's bits
// either way.
TEST(OneColumn, StepsSideBySideGiveTheLibrarysBits) {
  if (!one_column::available()) GTEST_SKIP() << "the library loaded runs other kernels";
  std::mt19937_64 rng(8);
  struct Case {
    std::size_t ncol, nrow;
  };
  for (const Case c : {Case{900, 2500}, Case{1000, 1000}, Case{33, 700}, Case{413, 413 + 5}}) {
    const std::size_t m = c.nrow - c.ncol;
    std::vector<double> l = random_values(rng, c.nrow * c.ncol);
    for (std::size_t j = 0; j < c.ncol; ++j) l[j * c.nrow + j] = 1.0 + std::abs(l[j * c.nrow + j]);
    for (bool unit : {false, true}) {
      const std::vector<double> b = random_values(rng, c.ncol), y = random_values(rng, m);
      std::vector<double> x_lib = b, below_lib(m), back_lib = b;
      blas::trsm(false, false, unit, c.ncol, 1, l.data(), c.nrow, x_lib.data(), c.ncol);
      blas::gemm(false, false, m, 1, c.ncol, 1.0, l.data() + c.ncol, c.nrow, x_lib.data(), c.ncol, 0.0,
                 below_lib.data(), m);
      blas::gemm(true, false, c.ncol, 1, m, -1.0, l.data() + c.ncol, c.nrow, y.data(), m, 1.0, back_lib.data(),
                 c.ncol);
      blas::trsm(false, true, unit, c.ncol, 1, l.data(), c.nrow, back_lib.data(), c.ncol);
      for (bool spread : {false, true}) {
        std::vector<double> x = b, below(m), back = b;
        tbb::task_arena arena(4);
        arena.execute([&] {
          one_column::forward(unit, c.ncol, c.nrow, l.data(), x.data(), below.data(), spread);
          one_column::backward(unit, c.ncol, c.nrow, l.data(), back.data(), y.data(), spread);
        });
        EXPECT_TRUE(same_bits(x, x_lib) && same_bits(below, below_lib))
            << "forward " << c.ncol << " x " << c.nrow << ", unit " << unit << ", side by side " << spread;
        EXPECT_TRUE(same_bits(back, back_lib))
            << "backward " << c.ncol << " x " << c.nrow << ", unit " << unit << ", side by side " << spread;
      }
    }
  }
}

// The update tile a large block's next panel waits for is made by pieces
// of rows side by side, cut at the library's own row blocks: every shape
// (rows, tile widths, panel widths near the small-matrix limit) must come
// out as the whole product.
TEST(OneColumn, ProductCutAtTheLibrarysRowBlocksGivesItsBits) {
  const std::size_t block = blas::gemm_row_block();
  if (block == 0) GTEST_SKIP() << "the library loaded blocks its products otherwise";
  std::mt19937_64 rng(9);
  struct Case {
    std::size_t m, n, k;
  };
  for (const Case c : {Case{2 * block, 256, 64}, Case{2 * block + 1, 200, 64}, Case{5 * block + 77, 82, 64},
                       Case{3000, 256, 64}, Case{1234, 97, 57}, Case{4 * block - 1, 256, 1 + 1000000 / (192 * 256)}}) {
    if (!blas::gemm_cut_allowed(block, c.n, c.k)) continue;
    const std::vector<double> a = random_values(rng, c.m * c.k), b = random_values(rng, c.n * c.k);
    std::vector<double> whole = random_values(rng, c.m * c.n), cut = whole;
    blas::gemm(false, true, c.m, c.n, c.k, -1.0, a.data(), c.m, b.data(), c.n, 1.0, whole.data(), c.m);
    const std::size_t pieces = c.m / block;
    for (std::size_t q = 0; q < pieces; ++q) {
      const std::size_t r0 = q * block, r1 = q + 1 == pieces ? c.m : r0 + block;
      blas::gemm(false, true, r1 - r0, c.n, c.k, -1.0, a.data() + r0, c.m, b.data(), c.n, 1.0, cut.data() + r0, c.m);
    }
    EXPECT_TRUE(same_bits(whole, cut)) << c.m << " x " << c.n << " x " << c.k;
  }
}

}  // namespace
}  // namespace tavo
