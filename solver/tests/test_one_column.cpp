#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "blas.hpp"
#include "crew.hpp"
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
// one thread and with their rows side by side by a crew of two, four and
// eight: the library's bits either way. Side by side, the forward solve carries the
// chains of the rows below along in pieces of rows: the blocks end inside
// a piece, on one, and past a chunk in the odd rows (8, 4, 2, 1) after the
// last group of 16, with as many rows below as a team's share and more.
TEST(OneColumn, StepsSideBySideGiveTheLibrarysBits) {
  if (!one_column::available()) GTEST_SKIP() << "the library loaded runs other kernels";
  std::mt19937_64 rng(8);
  struct Case {
    std::size_t ncol, nrow;
  };
  for (const Case c : {Case{900, 2500}, Case{1000, 1000}, Case{33, 700}, Case{413, 413 + 5}, Case{193, 193},
                       Case{288, 288 + 64}, Case{384 + 192 + 96 + 31, 703 + 129}, Case{769, 769 + 1},
                       Case{150, 620}}) {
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
      for (const int threads : {1, 2, 4, 8}) {
        std::vector<double> x = b, below(m), back = b;
        auto steps = [&](Team* team) {
          one_column::forward(unit, c.ncol, c.nrow, l.data(), x.data(), below.data(), team);
          one_column::backward(unit, c.ncol, c.nrow, l.data(), back.data(), y.data(), team);
        };
        if (threads == 1) {
          steps(nullptr);
        } else {
          tbb::task_arena arena(threads);
          Crew crew;
          std::atomic<bool> taken{false};
          arena.execute([&] {
            crew.run([&] {
              if (taken.exchange(true)) return false;
              crew.with_team(steps);
              crew.finish();
              return true;
            });
          });
        }
        EXPECT_TRUE(same_bits(x, x_lib) && same_bits(below, below_lib))
            << "forward " << c.ncol << " x " << c.nrow << ", unit " << unit << ", threads " << threads;
        EXPECT_TRUE(same_bits(back, back_lib))
            << "backward " << c.ncol << " x " << c.nrow << ", unit " << unit << ", threads " << threads;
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

// A path-bound factor cuts more of its dense steps where the library makes
// the same bits: products by columns at multiples of its column groups
// (with or without the row cuts; one and two blocks of the inner
// dimension; either form of the product), a panel's update of its diagonal
// block in strips, a panel's triangular solve by groups of rows. Each cut
// must come out as the whole call on shapes other than those the first-use
// checks try, the rows ending in every narrow kernel.
TEST(OneColumn, ProductCutByColumnsGivesTheLibrarysBits) {
  const std::size_t block = blas::gemm_row_block(), group = blas::gemm_column_block();
  if (block == 0 || group == 0) GTEST_SKIP() << "the library loaded blocks its products otherwise";
  std::mt19937_64 rng(11);
  struct Case {
    std::size_t m, n, k, width;
    bool by_rows;
  };
  for (const Case c : {Case{478, 256, 64, 7 * group, false}, Case{478, 256, 64, 7 * group, true},
                       Case{2 * block + 95, 250, 64, 10 * group, true}, Case{301, 130, 64, 5 * group, false},
                       Case{245, 100, 700, 2 * group, false}, Case{5 * block + 7, 190, 520, 3 * group, true}})
    for (const double beta : {1.0, 0.0}) {
      const double alpha = beta == 0.0 ? 1.0 : -1.0;
      const std::vector<double> a = random_values(rng, c.m * c.k), b = random_values(rng, c.n * c.k);
      std::vector<double> whole = random_values(rng, c.m * c.n), cut = whole;
      blas::gemm(false, true, c.m, c.n, c.k, alpha, a.data(), c.m, b.data(), c.n, beta, whole.data(), c.m);
      std::vector<std::size_t> rows{0};
      if (c.by_rows)
        for (std::size_t r = block; r + block <= c.m; r += block) rows.push_back(r);
      rows.push_back(c.m);
      for (std::size_t q = 0; q + 1 < rows.size(); ++q)
        for (std::size_t c0 = 0; c0 < c.n; c0 += c.width) {
          const std::size_t r0 = rows[q], r1 = rows[q + 1], c1 = c0 + 2 * c.width > c.n ? c.n : c0 + c.width;
          ASSERT_TRUE(blas::gemm_cut_allowed(r1 - r0, c1 - c0, c.k));
          blas::gemm(false, true, r1 - r0, c1 - c0, c.k, alpha, a.data() + r0, c.m, b.data() + c0, c.n, beta,
                     cut.data() + c0 * c.m + r0, c.m);
          if (c1 == c.n) break;
        }
      EXPECT_TRUE(same_bits(whole, cut)) << c.m << " x " << c.n << " x " << c.k << ", beta " << beta;
    }
}

TEST(OneColumn, DiagonalUpdateInStripsGivesTheLibrarysBits) {
  const std::size_t strip = blas::syrk_strip();
  if (strip == 0) GTEST_SKIP() << "the library loaded runs other kernels";
  std::mt19937_64 rng(12);
  for (std::size_t n = strip; n <= 4 * strip; n += strip) {
    const std::size_t k = 64, ld = n + 37;  // inside a taller block
    const std::vector<double> a = random_values(rng, ld * k);
    std::vector<double> whole = random_values(rng, ld * n), cut = whole;
    blas::syrk(n, k, -1.0, a.data(), ld, 1.0, whole.data(), ld);
    for (std::size_t s0 = 0; s0 < n; s0 += strip)
      blas::syrk_strip_update(n, strip, s0, k, a.data(), ld, cut.data(), ld);
    EXPECT_TRUE(same_bits(whole, cut)) << n;
  }
}

TEST(OneColumn, PanelSolveByRowGroupsGivesTheLibrarysBits) {
  const std::size_t group = blas::trsm_row_group();
  if (group == 0) GTEST_SKIP() << "the library loaded runs other kernels";
  std::mt19937_64 rng(13);
  struct Case {
    std::size_t m, n, step;
  };
  for (const Case c : {Case{734, 64, 4 * group}, Case{158, 64, 2 * group}, Case{255, 29, group},
                       Case{97, 64, 5 * group}})
    for (const bool unit : {false, true}) {
      std::vector<double> l = random_values(rng, c.n * c.n);
      for (std::size_t j = 0; j < c.n; ++j) l[j * c.n + j] = 3.0 + std::abs(l[j * c.n + j]);
      std::vector<double> whole = random_values(rng, c.m * c.n), cut = whole;
      blas::trsm(true, true, unit, c.m, c.n, l.data(), c.n, whole.data(), c.m);
      for (std::size_t r = 0; r < c.m; r += c.step)
        blas::trsm(true, true, unit, std::min(c.step, c.m - r), c.n, l.data(), c.n, cut.data() + r, c.m);
      EXPECT_TRUE(same_bits(whole, cut)) << c.m << " x " << c.n << " by " << c.step << ", unit " << unit;
    }
}

}  // namespace
}  // namespace tavo
