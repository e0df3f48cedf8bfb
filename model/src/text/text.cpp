/*
 * Tells whether a UTF-8 text holds nothing but Unicode white space. is_blank walks the bytes from
 * the start, decode gives one code point and its length, and the walk stops at the first one that
 * is not white space. An empty text is blank, while a malformed sequence counts as content.
 */
#include "tavo/model/text/text.hpp"

#include <cstdint>

namespace tavo::fmt {

namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes one code point at s[i]; returns its length, or 0 for a malformed
// sequence (overlong forms and surrogates included).
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  std::size_t len;
  char32_t cp;
  if (b0 < 0x80) { out = b0; return 1; }
  // C0 and C1 are left out because they could only begin overlong forms, so the check below needs
  // no case for two bytes. C2 A0 gives (2 << 6) | 0x20 = 0xA0, the no-break space.
  if (b0 >= 0xC2 && b0 <= 0xDF) { len = 2; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { len = 3; cp = b0 & 0x0F; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { len = 4; cp = b0 & 0x07; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  out = cp;
  return len;
}

}  // namespace

bool is_blank(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    const std::size_t n = decode(utf8, i, cp);
    if (n == 0 || !is_white_space(cp)) return false;
    i += n;
  }
  return true;
}

}  // namespace tavo::fmt
