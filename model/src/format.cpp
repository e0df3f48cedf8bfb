#include "tavo/model/format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace tavo::fmt {

std::string shortest(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Fixed notation of a double needs at most ~330 characters (1e308, 5e-324).
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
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

std::uint64_t fnv1a64(const void* data, std::size_t n, std::uint64_t h) {
  auto p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace tavo::fmt
