#pragma once
// Fixed-point number text with a chosen count of decimals, for messages and
// tags that state a value to a stated precision ("0.750", "2.500000000000").
#include <string>

namespace tavo::fmt {

// Rounded to `digits` decimals, never in exponent form, locale-free:
// 0.75 with 3 -> "0.750", pi with 3 -> "3.142"; "NaN", "inf", "-inf".
std::string fixed_digits(double v, int digits);

}  // namespace tavo::fmt
