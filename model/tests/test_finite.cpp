#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tavo/model/services/finite.hpp"

namespace tavo {
namespace {

// One inf or NaN anywhere (in a group of four or in the tail, either sign)
// makes the values non-finite; the largest, the smallest and signed zeros
// do not.
TEST(AllFinite, AnyInfOrNanAnywhere) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const double bad[] = {inf, -inf, std::nan("")};
  const double good[] = {0.0, -0.0, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::denorm_min(), 1.0};
  EXPECT_TRUE(all_finite(std::vector<double>{}));
  for (const std::size_t n : {1u, 3u, 4u, 9u}) {
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = good[i % 6];
    EXPECT_TRUE(all_finite(v)) << n;
    for (std::size_t at = 0; at < n; ++at)
      for (const double b : bad) {
        std::vector<double> w = v;
        w[at] = b;
        EXPECT_FALSE(all_finite(w)) << n << " values, " << b << " at " << at;
      }
  }
}

}  // namespace
}  // namespace tavo
