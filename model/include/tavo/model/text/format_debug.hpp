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
void append_debug_f64(std::string& out, double v);

// A text between double quotes with backslash escapes for the double quote,
// the backslash, tab, carriage return, line feed and NUL, and "\u{hex}" for
// characters that are not printable (controls, format characters,
// surrogates, private-use and unassigned code points, separators other than
// the ASCII space) or that combine with the one before (Grapheme_Extend).
// Input is UTF-8; a byte that starts no valid sequence is escaped by value.
std::string debug_str(std::string_view s);
void append_debug_str(std::string& out, std::string_view s);

// One character between single quotes, escaped like a text except that a
// double quote stays as it is and a single quote takes a backslash.
std::string debug_char(char32_t c);
void append_debug_char(std::string& out, char32_t c);

}  // namespace tavo::fmt
