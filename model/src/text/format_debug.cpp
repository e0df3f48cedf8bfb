/*
 * Writes numbers, texts and characters in an unambiguous debug form, with quotes and escapes. The
 * append functions add to an existing string, and the debug functions wrap them to return a new
 * one. Texts and characters share one escaping routine, told which of the two it serves because
 * the delimiting quote differs. Numbers reuse the digit layout of the plain formatter but keep a
 * decimal point on whole positional values.
 */
#include "tavo/model/text/format_debug.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "tavo/model/text/format.hpp"
#include "unicode.hpp"

namespace tavo::fmt {

void append_debug_f64(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "inf" : "-inf";
    return;
  }
  if (v == 0.0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // 5 becomes 5.0, so it still reads as a floating-point number; 1e20 stays 1e20, without an added
  // .0.
  if (positional_magnitude(v))
    append_positional(out, shortest_digits(v), true);
  else
    append_exponent(out, shortest_digits(v), false);
}

std::string debug_f64(double v) {
  std::string s;
  append_debug_f64(s, v);
  return s;
}

namespace {

void append_hex_escape(std::string& out, std::uint32_t c) {
  char hex[16];
  auto r = std::to_chars(hex, hex + sizeof hex, c, 16);
  out += "\\u{";
  out.append(hex, r.ptr);
  out += '}';
}

// One character of a text (in_text) or of a character literal, given with
// its UTF-8 bytes.
void append_escaped(std::string& out, char32_t c, std::string_view bytes, bool in_text) {
  switch (c) {
    case U'\t': out += "\\t"; return;
    case U'\r': out += "\\r"; return;
    case U'\n': out += "\\n"; return;
    case U'\0': out += "\\0"; return;
    case U'\\': out += "\\\\"; return;
    // A quote is escaped only where it would end the literal: the double quote in a text, the
    // single quote in a character.
    case U'"': out += in_text ? "\\\"" : "\""; return;
    case U'\'': out += in_text ? "'" : "\\'"; return;
    default: break;
  }
  if (unicode::needs_escape(c))
    append_hex_escape(out, static_cast<std::uint32_t>(c));
  else
    out.append(bytes);
}

}  // namespace

void append_debug_str(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Printable ASCII other than the quote and backslash needs no decoding and is copied directly.
    if (b >= 0x20 && b < 0x7f && b != '"' && b != '\\') {  // the common case
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = 0;
    const char32_t c = unicode::decode_utf8(s, i, len);
    if (len == 0) {  // not UTF-8: escaped by value, never copied
      append_hex_escape(out, b);
      ++i;
      continue;
    }
    append_escaped(out, c, s.substr(i, len), true);
    i += len;
  }
  out += '"';
}

std::string debug_str(std::string_view s) {
  std::string out;
  append_debug_str(out, s);
  return out;
}

void append_debug_char(std::string& out, char32_t c) {
  out += '\'';
  char utf8[4];
  std::size_t n = 0;
  // Encodes the character as UTF-8, since append_escaped copies bytes when no escape is needed.
  // U+00E9 takes two: 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
  if (c < 0x80) {
    utf8[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    utf8[n++] = static_cast<char>(0xC0 | (c >> 6));
    utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    utf8[n++] = static_cast<char>(0xE0 | (c >> 12));
    utf8[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    utf8[n++] = static_cast<char>(0xF0 | (c >> 18));
    utf8[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    utf8[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  append_escaped(out, c, std::string_view(utf8, n), false);
  out += '\'';
}

std::string debug_char(char32_t c) {
  std::string s;
  append_debug_char(s, c);
  return s;
}

}  // namespace tavo::fmt
