/*
 * Turns numbers into compact text and supplies small byte-level helpers for hex, letter case and
 * hashing. Both number routines start from the scientific form of to_chars and rewrite it, one
 * into plain positional digits, the other into a tidier exponent. Nothing here keeps state between
 * calls.
 */
#include "tavo/model/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavo::fmt {

std::string shortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The shortest digits that read back, laid out without exponent. (Fixed
  // notation straight from to_chars would spell the exact binary value of
  // large numbers: 1e23 as 99999999999999991611392.)
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  if (sci[0] == '-') {
    out = "-";
    sci.erase(0, 1);
  }
  const auto epos = sci.find('e');
  const int exp10 = std::atoi(sci.c_str() + epos + 1);
  std::string digits;
  for (std::size_t i = 0; i < epos; ++i)
    if (sci[i] != '.') digits += sci[i];
  const int n = static_cast<int>(digits.size());
  // 0.05 has exponent -2, so one zero goes between "0." and "5"; 1e23 has the single digit "1" and
  // gets 23 zeros. A whole number gets no ".0": 2 stays "2".
  if (exp10 < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp10 - 1), '0');
    out += digits;
  } else if (exp10 + 1 >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(exp10 + 1 - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exp10 + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exp10 + 1));
  }
  return out;
}

std::string exp3(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 3);
  std::string s(buf, res.ptr);
  // to_chars writes "2.500e-03" / "1.200e+01": drop the plus sign and the
  // exponent's leading zeros.
  auto e = s.find('e');
  std::string mant = s.substr(0, e + 1);
  std::string ex = s.substr(e + 1);
  bool neg = false;
  if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
    neg = ex[0] == '-';
    ex.erase(0, 1);
  }
  auto nz = ex.find_first_not_of('0');
  // An exponent of "00" has no nonzero digit and must still leave one, so 1.5 gives "1.500e0".
  ex = nz == std::string::npos ? "0" : ex.substr(nz);
  return mant + (neg ? "-" : "") + ex;
}

std::string hex64(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// h is both the start value and the running state: passing a result back in continues the hash
// over the next piece, and n = 0 returns h unchanged. The product wraps modulo 2^64.
std::uint64_t fnv1a64(const void* data, std::size_t n, std::uint64_t h) {
  auto p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace tavo::fmt
