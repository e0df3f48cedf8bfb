/*
 * Checks format_value against a table of doubles and expected texts, covering rounding to six
 * decimals, signs and non-finite values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/model/text/format_value.hpp"

using tavo::fmt::format_value;

TEST(FormatValue, TableAndReportNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Trailing zeros go but one decimal stays: 1234.5678904 rounds to 1234.567890 and prints as
  // 1234.56789. Exact -0.0 loses its sign, whereas -1e-7 rounds to "-0.0".
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.5, "1.5"},       {2.0, "2.0"},           {0.0, "0.0"},   {-0.0, "0.0"},
      {0.1, "0.1"},       {1e-7, "0.0"},          {-1e-7, "-0.0"}, {-0.25, "-0.25"},
      {0.05, "0.05"},     {100.0, "100.0"},       {1234.5678904, "1234.56789"},
      // 5e-7 is stored just below the tie: rounding uses the exact binary value.
      {5e-7, "0.0"},      {0.0000015, "0.000002"},
      {std::nan(""), "NaN"}, {inf, "+inf"},        {-inf, "-inf"},
      {1e21, "1000000000000000000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value(c.v), c.text) << c.v;
}
