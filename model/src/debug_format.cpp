/*
 * Writes doubles, texts and single characters in an escaped, byte-stable form by appending to a
 * caller's string. Numbers are split into a digit string and a decimal exponent, and the point is
 * then placed by hand. Texts and characters share one escape routine, which differs between them
 * only in the quote it protects. The overloads that return a string wrap the appending ones, so
 * both give the same bytes.
 */
#include "tavo/model/debug_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "unicode.hpp"

namespace tavo::fmt {

void debug_f64(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  // Negative zero also compares equal to 0, so the sign has to come from signbit.
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits (nearest among the shortest) in scientific
  // form, "d.ddde[+-]xx"; then placed by the decimal exponent.
  char buf[40];
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so
  // the buffer cannot run out and the error code is not read.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  bool neg = s.front() == '-';
  if (neg) s.remove_prefix(1);
  const std::size_t epos = s.find('e');
  std::string digits;
  digits.reserve(20);
  for (char ch : s.substr(0, epos))
    if (ch != '.') digits += ch;
  const int exp10 = std::atoi(std::string(s.substr(epos + 1)).c_str());  // x = d.ddd * 10^exp10
  if (neg) out += '-';
  const double a = std::fabs(v);
  if (a >= 1e-4 && a < 1e16) {
    // 0.05 has digits "5" and point -1, giving "0." + "0" + "5"; 1250 has "125" and point 4,
    // giving "125" + "0" + ".0"; 12.5 has point 2 and splits into "12" and "5".
    const int point = exp10 + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(point));
      out += '.';
      out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    // Printing the parsed integer drops the plus sign and padding of to_chars: "1e-05" becomes
    // "1e-5".
    out += std::to_string(exp10);
  }
}

std::string debug_f64(double v) {
  std::string s;
  debug_f64(s, v);
  return s;
}

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One character of a text (in_text) or of a character literal.
void escape_one(std::string& out, char32_t c, bool in_text) {
  // These cases come before the needs_escape test, so tab, line feed and NUL get their short forms
  // rather than a hex escape.
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    case U'\\': out += "\\\\"; return;
    case U'"':
      out += in_text ? "\\\"" : "\"";
      return;
    case U'\'':
      out += in_text ? "'" : "\\'";
      return;
    default: break;
  }
  if (unicode::needs_escape(c)) {
    char buf[16];
    // At most 3 + 8 hex digits + 1 characters and the terminator, 13 bytes in all, so 16 are
    // enough.
    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
    out += buf;
    return;
  }
  append_utf8(out, c);
}

}  // namespace

void debug_str(std::string& out, std::string_view utf8) {
  out += '"';
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    // The apostrophe passes here too, because within a text it needs no backslash.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {  // the common case
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t c = unicode::decode_utf8(utf8, i, len);
    escape_one(out, c, true);
    // The loop moves on only by the length the decoder reports, so that length must be at least 1.
    i += len;
  }
  out += '"';
}

void debug_char(std::string& out, char32_t c) {
  out += '\'';
  escape_one(out, c, false);
  out += '\'';
}

std::string debug_char(char32_t c) {
  std::string s;
  debug_char(s, c);
  return s;
}

}  // namespace tavo::fmt
