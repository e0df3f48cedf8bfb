#pragma once
// The record-rendering number and text forms: the bytes that fingerprints
// hash, so every character here is a stored format.
#include <string>
#include <string_view>

namespace tavo::fmt {

// A 64-bit float as records render it: shortest round-trip digits with at
// least one fractional digit ("80.0", "0.0001"), exponent form without plus
// sign or padding when the magnitude is below 1e-4 or at least 1e16 ("1e-5",
// "1.5e16"); "NaN", "inf", "-inf", "0.0", "-0.0".
std::string debug_f64(double v);

// A text between double quotes with backslash escapes for the double quote,
// the backslash, tab, carriage return, line feed and NUL, and "\u{hex}" for
// other control and invisible format characters. Input is UTF-8.
std::string debug_str(std::string_view s);

}  // namespace tavo::fmt
