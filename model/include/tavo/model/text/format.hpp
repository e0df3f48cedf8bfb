#pragma once
// The number forms that appear inside messages. One place, used everywhere.
#include <cstdint>
#include <cstddef>
#include <string>

namespace tavo::fmt {

// A number inside a message: the shortest decimal digits that read back to
// the same double, laid out positionally where that stays short (zero and
// 1e-4 <= |v| < 1e16: "28", "0.0025", "210000000000") and in exponent form
// beyond, so a tiny or huge value never prints hundreds of digits ("1e-300",
// "2.5e-7", "1.5e16"); "NaN", "inf", "-inf". A whole value has no fractional
// part ("28") unless `point_zero` asks for one ("28.0").
std::string shortest(double v, bool point_zero = false);
// The same digits always laid out without an exponent (1e-7 is "0.0000001"):
// the form of texts that a stored document keeps byte for byte (the ledger
// notes of a save point), which must not change with the message form.
std::string positional(double v);
// Whether a finite magnitude is laid out positionally by `shortest` and by
// the record renderings: zero or 1e-4 <= |v| < 1e16.
bool positional_magnitude(double v);

// Exponent form with three mantissa decimals and an unpadded exponent without
// plus sign: 0.0025 -> "2.500e-3", 12.0 -> "1.200e1".
std::string exp3(double v);
// The same exponent form with `digits` mantissa decimals (2 gives "2.50e-3").
std::string exp_digits(double v, int digits);

// The shortest decimal digits that read back to the same finite double
// (the nearest among equally short ones) and the decimal exponent of the
// first: v = +-d1.d2d3... x 10^exp10. Zero gives the digit "0", exponent 0.
struct ShortestDigits {
  char digits[20];
  std::size_t n = 0;
  int exp10 = 0;
  bool negative = false;
};
ShortestDigits shortest_digits(double v);
// Those digits with their sign, laid out without exponent: "0.00025",
// "1234.5", and "28" or, with `point_zero`, "28.0" for a whole value.
void append_positional(std::string& out, const ShortestDigits& d, bool point_zero);
// In exponent form: "1.5e16" and "1e-6", or "1.5e+16" with `plus_sign`.
void append_exponent(std::string& out, const ShortestDigits& d, bool plus_sign);

// "0x" and exactly 16 lower-case hexadecimal digits.
std::string hex64(std::uint64_t v);

// Lower-cases ASCII letters A-Z only; every other byte is kept.
std::string ascii_lower(std::string s);

// FNV-1a 64-bit hash, the base of the structural and concrete fingerprints.
std::uint64_t fnv1a64(const void* data, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ULL);

}  // namespace tavo::fmt
