/*
 * Pins the exact text that debug_f64 and debug_str return. Doubles run through one table-driven
 * test that pairs a value with its expected text, while strings are compared one by one, with the
 * expected side holding the surrounding quotes and the escapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/model/text/format_debug.hpp"

using tavo::fmt::debug_f64;
using tavo::fmt::debug_str;

struct FloatCase {
  double v;
  const char* text;
};

class DebugF64 : public ::testing::TestWithParam<FloatCase> {};

TEST_P(DebugF64, RendersRecordForm) { EXPECT_EQ(debug_f64(GetParam().v), GetParam().text); }

// The rows bracket the switch between plain and exponent form: 0.0001 and 9999999999999998.0 stay
// plain, while 0.00001 turns into 1e-5 and 1e16 keeps its exponent. Whole numbers in plain form
// keep a ".0". Negative zero keeps its sign, but NaN loses it.
INSTANTIATE_TEST_SUITE_P(
    Table, DebugF64,
    ::testing::Values(FloatCase{0.1, "0.1"}, FloatCase{100.0, "100.0"}, FloatCase{1.0, "1.0"},
                      FloatCase{0.5, "0.5"}, FloatCase{1234.5, "1234.5"},
                      FloatCase{1e-4, "0.0001"}, FloatCase{0.00012, "0.00012"},
                      FloatCase{1e15, "1000000000000000.0"},
                      FloatCase{9999999999999998.0, "9999999999999998.0"},
                      FloatCase{1e16, "1e16"}, FloatCase{1.5e16, "1.5e16"},
                      FloatCase{123456789012345680.0, "1.2345678901234568e17"},
                      FloatCase{0.00001, "1e-5"}, FloatCase{1.5e-5, "1.5e-5"},
                      FloatCase{-2.5e-7, "-2.5e-7"}, FloatCase{5e-324, "5e-324"},
                      FloatCase{std::numeric_limits<double>::max(), "1.7976931348623157e308"},
                      FloatCase{0.0, "0.0"}, FloatCase{-0.0, "-0.0"}, FloatCase{-80.0, "-80.0"},
                      FloatCase{1.6500000000000001, "1.6500000000000001"},
                      FloatCase{std::nan(""), "NaN"}, FloatCase{-std::nan(""), "NaN"},
                      FloatCase{INFINITY, "inf"}, FloatCase{-INFINITY, "-inf"}));

TEST(DebugStr, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_str("or"), "\"or\"");
  EXPECT_EQ(debug_str("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_str("t\tr\rn\n"), "\"t\\tr\\rn\\n\"");
  // The explicit length 3 carries the embedded NUL; built from the bare literal, the view would
  // stop after the first z.
  EXPECT_EQ(debug_str(std::string_view("z\0z", 3)), "\"z\\0z\"");
  EXPECT_EQ(debug_str("\x01\x7f"), "\"\\u{1}\\u{7f}\"");
  // A single quote, a blank and non-ASCII letters pass unchanged.
  EXPECT_EQ(debug_str(" 'é' "), "\" 'é' \"");
  // Zero-width space (U+200B) and a line separator (U+2028) are made visible.
  EXPECT_EQ(debug_str("a\xe2\x80\x8b" "b\xe2\x80\xa8"), "\"a\\u{200b}b\\u{2028}\"");
  // A stray continuation byte is escaped, never copied as invalid UTF-8.
  EXPECT_EQ(debug_str("\x80"), "\"\\u{80}\"");
}
