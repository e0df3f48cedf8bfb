/*
 * Pins the exact text of numbers as they appear in messages and stored texts: the shortest form,
 * fixed-digit exponents, the purely positional form and 64-bit hex, along with a byte hash. A
 * table of values checks the shortest and three-decimal exponent forms side by side. Other tests
 * read the text back with strtod and demand the same double, so a form that loses digits fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "tavo/model/text/format.hpp"

using tavo::fmt::exp3;
using tavo::fmt::hex64;
using tavo::fmt::positional;
using tavo::fmt::shortest;

struct FormatCase {
  double v;
  const char* shortest;
  const char* exp3;
};

class NumberForms : public ::testing::TestWithParam<FormatCase> {};

// Comparing text rather than doubles lets the table tell -0 from 0, which compare equal, and check
// NaN, which equals nothing.
TEST_P(NumberForms, ShortestAndExponent) {
  const auto& c = GetParam();
  EXPECT_EQ(shortest(c.v), c.shortest);
  EXPECT_EQ(exp3(c.v), c.exp3);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Positional from 1e-4 up to 1e16, exponent form beyond: a loading age of
// 1e-300 days reads "1e-300", not three hundred digits.
INSTANTIATE_TEST_SUITE_P(
    Messages, NumberForms,
    ::testing::Values(FormatCase{28.0, "28", "2.800e1"}, FormatCase{0.5, "0.5", "5.000e-1"},
                      FormatCase{0.0025, "0.0025", "2.500e-3"}, FormatCase{12.0, "12", "1.200e1"},
                      FormatCase{1e-4, "0.0001", "1.000e-4"}, FormatCase{9.999e-5, "9.999e-5", "9.999e-5"},
                      FormatCase{1e-8, "1e-8", "1.000e-8"}, FormatCase{1e-7, "1e-7", "1.000e-7"},
                      FormatCase{1e-300, "1e-300", "1.000e-300"}, FormatCase{-2.5e-5, "-2.5e-5", "-2.500e-5"},
                      FormatCase{2.1e11, "210000000000", "2.100e11"}, FormatCase{0.0, "0", "0.000e0"},
                      FormatCase{-0.0, "-0", "-0.000e0"}, FormatCase{0.1, "0.1", "1.000e-1"},
                      FormatCase{-1.5, "-1.5", "-1.500e0"}, FormatCase{9999999999999998.0, "9999999999999998", "1.000e16"},
                      FormatCase{1e16, "1e16", "1.000e16"}, FormatCase{-1.5e16, "-1.5e16", "-1.500e16"},
                      FormatCase{1e21, "1e21", "1.000e21"}, FormatCase{1e300, "1e300", "1.000e300"},
                      FormatCase{123.0, "123", "1.230e2"}, FormatCase{NAN, "NaN", "NaN"},
                      FormatCase{kInf, "inf", "inf"}, FormatCase{-kInf, "-inf", "-inf"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::to_string(info.index); });

// The second argument counts digits after the point, padded with zeros: 12.0 with 2 gives
// "1.20e1". The exponent itself is not padded.
TEST(NumberForms, TwoDigitExponent) {
  EXPECT_EQ(tavo::fmt::exp_digits(2.5e-3, 2), "2.50e-3");
  EXPECT_EQ(tavo::fmt::exp_digits(12.0, 2), "1.20e1");
}

// The flag adds ".0" to a whole value written positionally. A value that already has a fraction,
// or is in exponent form, stays as it was.
TEST(NumberForms, WholeValueWithItsDecimalWhenAsked) {
  EXPECT_EQ(shortest(1000.0, true), "1000.0");
  EXPECT_EQ(shortest(-0.0, true), "-0.0");
  EXPECT_EQ(shortest(2.5, true), "2.5");
  EXPECT_EQ(shortest(1e300, true), "1e300");
}

// The same value in both forms: positional needs 323 zeros after the point before its single
// digit.
TEST(NumberForms, SmallestSubnormal) {
  EXPECT_EQ(shortest(5e-324), "5e-324");
  EXPECT_EQ(positional(5e-324), "0." + std::string(323, '0') + "5");
}

// The limit of 24 characters is reached by -2.2250738585072014e-308: sign, 17 digits, point and a
// five-character exponent.
TEST(NumberForms, ShortestRoundTripsInFewCharacters) {
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 123456.789e-5, 5e-324, 1.7976931348623157e308, -2.2250738585072014e-308,
                   1e-300, 9.999999999999999e15}) {
    std::string s = shortest(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
    EXPECT_LE(s.size(), 24u) << s;
  }
}

TEST(NumberForms, PositionalNeverTakesAnExponent) {
  // The form of texts stored byte for byte in save points.
  for (double v : {0.1 + 0.2, 1e-7, 1e23, 28.0, -2.5e-5}) {
    std::string s = positional(v);
    EXPECT_EQ(s.find('e'), std::string::npos) << s;
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
  EXPECT_EQ(positional(1e-7), "0.0000001");
  EXPECT_EQ(positional(28.0), "28");
  // 1e23 has no exact double; the nearest lies slightly below. The text must take the shortest
  // digits that read back, here a single 1, and fill up with zeros instead of printing the exact
  // stored value.
  EXPECT_EQ(positional(1e23), "100000000000000000000000");
}

TEST(NumberForms, Fingerprint) {
  // Sixteen lower-case digits with leading zeros, so each fingerprint has the same width.
  EXPECT_EQ(hex64(0x1F), "0x000000000000001f");
  EXPECT_EQ(hex64(0), "0x0000000000000000");
  EXPECT_EQ(hex64(0xFFFFFFFFFFFFFFFFULL), "0xffffffffffffffff");
  // FNV-1a 64 reference values.
  EXPECT_EQ(tavo::fmt::fnv1a64("", 0), 0xcbf29ce484222325ULL);
  // The length is passed separately, so the string's closing null byte is not hashed.
  EXPECT_EQ(tavo::fmt::fnv1a64("a", 1), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(tavo::fmt::fnv1a64("foobar", 6), 0x85944171f73967e8ULL);
}
