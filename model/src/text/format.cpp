/*
 * Writes numbers as text in several fixed styles, with small helpers for hexadecimal, ASCII case
 * and hashing. The shortest forms first reduce a number to a sign, its significant digits and a
 * decimal exponent, and the append functions then lay these out with or without an exponent. NaN
 * and infinities have no such digits, so the public formatters handle them before that step.
 */
#include "tavo/model/text/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace tavo::fmt {

bool positional_magnitude(double v) {
  const double a = std::fabs(v);
  return a == 0.0 || (a >= 1e-4 && a < 1e16);
}

std::string shortest(double v, bool point_zero) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string out;
  if (positional_magnitude(v))
    append_positional(out, shortest_digits(v), point_zero);
  else
    append_exponent(out, shortest_digits(v), false);
  return out;
}

std::string positional(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // 1e23 is "100000000000000000000000", not the exact binary expansion.
  std::string out;
  append_positional(out, shortest_digits(v), false);
  return out;
}

// Needs a finite value. For 1234.5 to_chars writes 1.2345e+03, which becomes the digits 12345, n =
// 5 and exp10 = 3.
ShortestDigits shortest_digits(double v) {
  ShortestDigits d;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  if (s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t epos = s.find('e');
  for (char ch : s.substr(0, epos))
    if (ch != '.') d.digits[d.n++] = ch;
  std::string_view ex = s.substr(epos + 1);
  // from_chars does not accept a leading plus sign.
  if (ex.front() == '+') ex.remove_prefix(1);
  std::from_chars(ex.data(), ex.data() + ex.size(), d.exp10);
  return d;
}

void append_positional(std::string& out, const ShortestDigits& d, bool point_zero) {
  if (d.negative) out.push_back('-');
  if (d.exp10 < 0) {
    out += "0.";
    // 0.0025 has digits 25 and exponent -3, so two zeros go between the point and the digits.
    out.append(static_cast<std::size_t>(-d.exp10 - 1), '0');
    out.append(d.digits, d.n);
    return;
  }
  // Number of digits before the point. 1200 has digits 12 and int_len 4, so two zeros are
  // appended; 12.5 has digits 125 and int_len 2, so the point falls inside them.
  const auto int_len = static_cast<std::size_t>(d.exp10) + 1;
  if (d.n <= int_len) {
    out.append(d.digits, d.n);
    out.append(int_len - d.n, '0');
    if (point_zero) out += ".0";
  } else {
    out.append(d.digits, int_len);
    out.push_back('.');
    out.append(d.digits + int_len, d.n - int_len);
  }
}

void append_exponent(std::string& out, const ShortestDigits& d, bool plus_sign) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.n > 1) {
    out.push_back('.');
    out.append(d.digits + 1, d.n - 1);
  }
  out.push_back('e');
  if (plus_sign && d.exp10 >= 0) out.push_back('+');
  out += std::to_string(d.exp10);
}

std::string exp3(double v) { return exp_digits(v, 3); }

std::string exp_digits(double v, int digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, digits);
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
  // An exponent made of zeros alone must still leave one: 1.5 with three digits becomes 1.500e0.
  ex = nz == std::string::npos ? "0" : ex.substr(nz);
  return mant + (neg ? "-" : "") + ex;
}

std::string hex64(std::uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string ascii_lower(std::string s) {
  // Bytes outside A to Z stay as they are, so UTF-8 sequences survive.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Passing the previous result as h continues the hash over data held in pieces; with n = 0 it
// returns h unchanged.
std::uint64_t fnv1a64(const void* data, std::size_t n, std::uint64_t h) {
  auto p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace tavo::fmt
