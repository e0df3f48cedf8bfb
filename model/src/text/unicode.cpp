/*
 * Decodes UTF-8 one code point at a time and classifies code points as white space or as needing
 * an escape. The functions share no state; needs_escape searches a constant table of ranges.
 */
#include "unicode.hpp"

#include <algorithm>
#include <iterator>

namespace tavo::unicode {

char32_t decode_utf8(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c0 = b(i);
  // Set first so that each refusal below returns with length 0.
  len = 0;
  if (c0 < 0x80) {
    len = 1;
    return c0;
  }
  std::size_t n;
  char32_t cp;
  char32_t min;
  if ((c0 & 0xE0) == 0xC0) {
    n = 2, cp = c0 & 0x1F, min = 0x80;
  } else if ((c0 & 0xF0) == 0xE0) {
    n = 3, cp = c0 & 0x0F, min = 0x800;
  } else if ((c0 & 0xF8) == 0xF0) {
    n = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (i + n > s.size()) return 0xFFFD;
  for (std::size_t k = 1; k < n; ++k) {
    const unsigned char ck = b(i + k);
    if ((ck & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (ck & 0x3F);
  }
  // min catches overlong forms: C0 80 decodes to 0, below 0x80, and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  len = n;
  return cp;
}

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {
struct Range {
  char32_t first, last;
};
constexpr Range kEscape[] = {
#include "unicode_escape.inc"
};
}  // namespace

bool needs_escape(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return false;
  // upper_bound finds the first range starting after c, so the one before it is the last that
  // could hold c. This needs kEscape sorted by first and free of overlaps.
  auto it = std::upper_bound(std::begin(kEscape), std::end(kEscape), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  if (it == std::begin(kEscape)) return false;
  --it;
  return c <= it->last;
}

}  // namespace tavo::unicode
