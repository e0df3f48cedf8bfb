/*
 * Builds the escaped rendering of a double or of a UTF-8 text as a new string. A number is reduced
 * to its shortest digits and exponent, then laid out in positional or exponent form by magnitude.
 * A text is walked one code point at a time: the decoder moves the index and flags malformed
 * bytes, and the loop then picks a short escape, a hex escape or a plain copy of the source bytes.
 */
#include "tavo/model/format_debug.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tavo::fmt {

std::string debug_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0.0) return std::signbit(v) ? "-0.0" : "0.0";

  // Shortest round-trip digits, read off the scientific form "d.ddde±xx".
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  auto epos = s.find('e');
  std::string digits;
  for (char ch : s.substr(0, epos))
    if (ch != '.') digits.push_back(ch);
  int exp10 = std::atoi(std::string(s.substr(epos + 1)).c_str());  // v = d1.d2.. * 10^exp10

  double a = std::fabs(v);
  // The test is on the magnitude, so negative values switch form at the same limits; 1e16 itself
  // already takes the exponent form.
  if (a >= 1e-4 && a < 1e16) {
    if (exp10 >= 0) {
      // 80 has digits "8" and exponent 1, so int_len is 2 and one zero is added before ".0"; 12.5
      // has three digits for int_len 2 and splits into "12" and "5".
      auto int_len = static_cast<std::size_t>(exp10) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out.push_back('.');
        out += digits.substr(int_len);
      }
    } else {
      out += "0.";
      // 0.0001 has exponent -4, so three zeros precede the "1".
      out.append(static_cast<std::size_t>(-exp10 - 1), '0');
      out += digits;
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out.push_back('e');
  out += std::to_string(exp10);
  return out;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; advances i. A byte that starts no valid
// sequence is returned alone with `bad` set, so it is escaped, never copied.
char32_t next_code_point(std::string_view s, std::size_t& i, bool& bad) {
  bad = false;
  auto b0 = static_cast<unsigned char>(s[i]);
  // The leading bits give the sequence length; a continuation byte (0x80 to 0xBF) matches none and
  // yields 0. The bounds test that follows keeps the loop below from reading past the end of a
  // truncated sequence.
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    bad = true;
    return b0;
  }
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xc0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is read again as a
      // start of its own: 0xC3 followed by "A" gives an escape for 0xC3 and then a plain "A".
      ++i;
      bad = true;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3f);
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// Characters that would be invisible or change the layout of a one-line
// rendering: controls, the common format characters and the line and
// paragraph separators.
bool needs_unicode_escape(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  if (c == 0xad || c == 0x61c || c == 0x180e) return true;
  if (c >= 0x200b && c <= 0x200f) return true;
  if (c >= 0x2028 && c <= 0x202e) return true;
  if (c >= 0x2060 && c <= 0x206f) return true;
  if (c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb)) return true;
  // The decoder does not reject surrogates, nor four-byte values above 0x10FFFF, so both are
  // caught here.
  if (c >= 0xd800 && c <= 0xdfff) return true;
  if (c > 0x10ffff) return true;
  return false;
}

}  // namespace

std::string debug_str(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    bool bad = false;
    char32_t c = next_code_point(s, i, bad);
    // Each continue goes on to the next character of the while loop, skipping the general handling
    // below. A malformed byte is at least 0x80 and so matches none of these cases.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // bad must be tested as well: a stray 0xE9 has the value of a printable character and would
    // otherwise be copied as a broken byte.
    if (bad || needs_unicode_escape(c)) {
      char hex[16];
      auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(hex, r.ptr);
      out += "}";
    } else {
      // Copies the original bytes from start up to the advanced index, so nothing is encoded
      // again.
      out.append(s.substr(start, i - start));
    }
  }
  out += "\"";
  return out;
}

}  // namespace tavo::fmt
