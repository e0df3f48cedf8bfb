// The optimiser's dispatched vector kernels: the width chosen for this host
// must give the baseline width's answer bit for bit (so a tuning does not
// change with the machine it runs on), and both must be the plain sums.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reglage/optim/kernels.hpp"

namespace tavo::reglage {
namespace {

// Entries of mixed magnitudes and signs, so that any change in the order of
// the sums shows in the last bits.
std::vector<double> entries(std::size_t count, double seed) {
  std::vector<double> v(count);
  for (std::size_t i = 0; i < count; ++i)
    v[i] = std::sin(seed * static_cast<double>(i + 1)) * std::pow(10.0, static_cast<double>(i % 7) - 3);
  return v;
}

TEST(ReglageKernels, DispatchedWidthMatchesBaselineBitForBit) {
  SCOPED_TRACE(kernels::width());
  // Lengths around the lane count and the column groups, and the size of a
  // tuning at its caps.
  for (std::size_t n : {1u, 7u, 8u, 9u, 31u, 257u}) {
    for (std::size_t m : {1u, 2u, 3u, 5u, 9u, 64u}) {
      const std::size_t ld = n + 3;
      const std::vector<double> a = entries(ld * m, 0.37), x = entries(n, 1.3), c = entries(m, 0.71);
      std::vector<double> d(m), db(m);
      kernels::dots(a.data(), ld, m, x.data(), n, d.data());
      kernels::baseline::dots(a.data(), ld, m, x.data(), n, db.data());
      for (std::size_t j = 0; j < m; ++j) {
        ASSERT_EQ(d[j], db[j]) << "dots n=" << n << " m=" << m << " j=" << j;
        double plain = 0, mag = 0;
        for (std::size_t i = 0; i < n; ++i) {
          plain += a[j * ld + i] * x[i];
          mag += std::fabs(a[j * ld + i] * x[i]);
        }
        EXPECT_NEAR(d[j], plain, 1e-14 * mag);
      }

      std::vector<double> y = entries(ld * m, 0.53), yb = y;
      const std::size_t skip = m / 2;
      kernels::rank_one_update(y.data(), ld, m, c.data(), x.data(), n, skip);
      kernels::baseline::rank_one_update(yb.data(), ld, m, c.data(), x.data(), n, skip);
      const std::vector<double> y0 = entries(ld * m, 0.53);
      for (std::size_t r = 0; r < m; ++r)
        for (std::size_t i = 0; i < ld; ++i) {
          ASSERT_EQ(y[r * ld + i], yb[r * ld + i]);
          const double want = r == skip || i >= n ? y0[r * ld + i] : y0[r * ld + i] - c[r] * x[i];
          EXPECT_EQ(y[r * ld + i], want) << "rank_one_update r=" << r << " i=" << i;
        }

      std::vector<double> s(n), sb(n);
      kernels::combine(a.data(), ld, m, c.data(), n, s.data());
      kernels::baseline::combine(a.data(), ld, m, c.data(), n, sb.data());
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(s[i], sb[i]) << "combine n=" << n << " m=" << m << " i=" << i;
        double plain = 0;
        for (std::size_t r = 0; r < m; ++r) plain += c[r] * a[r * ld + i];
        EXPECT_EQ(s[i], plain);
      }
    }
  }
}

}  // namespace
}  // namespace tavo::reglage
