#pragma once
// Value forms of the one-line record renderings. The structural and concrete
// fingerprints hash these texts, so every byte is part of a stored format:
// change nothing here without changing the snapshot schema.
#include <string>
#include <string_view>

namespace tavo::fmt {

// 64-bit float: shortest round-trip digits; positional with at least one
// fractional digit when 1e-4 <= |x| < 1e16 or x is zero ("0.0", "-0.0",
// "2.5", "30000000000.0"), otherwise exponent form without ".0" on a whole
// mantissa, plus sign or leading zeros ("1e-5", "1.5e16"); "NaN", "inf", "-inf".
void debug_f64(std::string& out, double v);
std::string debug_f64(double v);

// Text between double quotes: \" \\ \t \r \n \0 escaped, non-printable and
// combining characters as \u{hex}; everything else as UTF-8.
void debug_str(std::string& out, std::string_view utf8);

// One character between single quotes, escaped like text except that a
// double quote stays and a single quote gets a backslash.
void debug_char(std::string& out, char32_t c);
std::string debug_char(char32_t c);

}  // namespace tavo::fmt
