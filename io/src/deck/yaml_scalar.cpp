/*
 * Turns the text of a YAML scalar into a typed value, and writes values back as text for messages
 * and number keys. An integer is read as a sign and a 128-bit magnitude, checked against one
 * type's range and only then narrowed, so the integer readers share one digit loop. resolve_scalar
 * chooses the route by tag and quoting style; plain untagged text is tried as null, boolean,
 * integer and float in that order, and otherwise stays text. The parsers answer text that does not
 * fit with an empty optional, whereas an unfit core tag throws.
 */
#include "deck/yaml_scalar.hpp"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_debug.hpp"

namespace tavo::deck {

bool is_null_word(std::string_view v) { return v == "~" || v == "null" || v == "Null" || v == "NULL"; }

// Other spellings, such as yes, on or tRUE, give nullopt and so stay text when untagged.
std::optional<bool> parse_bool_word(std::string_view v) {
  if (v == "true" || v == "True" || v == "TRUE") return true;
  if (v == "false" || v == "False" || v == "FALSE") return false;
  return std::nullopt;
}

bool digits_but_not_number(std::string_view v) {
  // The sign goes first so that -007 counts like 007. A lone 0 is too short to match, and 0.5
  // fails on its point.
  if (!v.empty() && (v[0] == '-' || v[0] == '+')) v.remove_prefix(1);
  if (v.size() <= 1 || v[0] != '0') return false;
  for (char c : v.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

namespace {

bool starts_with_sign(std::string_view v) { return !v.empty() && (v[0] == '+' || v[0] == '-'); }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // Larger than the radixes in use, so the one test d >= radix refuses foreign characters as well
  // as digits too big for the radix.
  return 99;
}

// One integer type's range as magnitudes, for a radix conversion that sees
// overflow instead of wrapping.
struct IntRange {
  bool is_signed;
  u128 max_pos;  // largest positive value
  u128 max_neg;  // magnitude of the most negative value
};
constexpr u128 kU128Max = ~u128(0);
// A signed type reaches one further down than up: 2^63 - 1 above zero, 2^63 below. An unsigned
// type has 0 here because its minus sign is never taken off.
constexpr IntRange kI64{true, u128(std::numeric_limits<std::int64_t>::max()), u128(1) << 63};
constexpr IntRange kU64{false, u128(std::numeric_limits<std::uint64_t>::max()), 0};
constexpr IntRange kI128{true, kU128Max >> 1, (kU128Max >> 1) + 1};
constexpr IntRange kU128{false, kU128Max, 0};

// Size and sign stay apart so that the most negative value, whose size exceeds the largest
// positive one, needs no special case while its digits are read.
struct Magnitude {
  u128 mag = 0;
  bool neg = false;
};

// Digits in `radix` behind one optional sign ('-' only for signed types).
std::optional<Magnitude> from_str_radix(std::string_view s, unsigned radix, IntRange r) {
  if (s.empty()) return std::nullopt;
  Magnitude m;
  // A sign alone has no digits; without this test the loop would not run and "-" would read as
  // zero.
  if ((s[0] == '+' || s[0] == '-') && s.size() == 1) return std::nullopt;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-' && r.is_signed) {
    m.neg = true;
    s.remove_prefix(1);
  }
  u128 limit = m.neg ? r.max_neg : r.max_pos;
  for (char c : s) {
    unsigned d = static_cast<unsigned>(digit_value(c));
    if (d >= radix) return std::nullopt;
    // Tests before multiplying, so mag * radix + d cannot pass the limit or wrap. For u64 in
    // decimal the limit is 18446744073709551615: with mag 1844674407370955161 a next digit 5 still
    // fits, while 6 lowers the quotient to 1844674407370955160 and is refused.
    if (m.mag > (limit - d) / radix) return std::nullopt;
    m.mag = m.mag * radix + d;
  }
  return m;
}

struct Prefix {
  std::string_view text;
  unsigned radix;
};
// The prefixes are lower case only, so 0X1F is no integer, though the digits behind a prefix may
// be of either case.
constexpr Prefix kPrefixes[] = {{"0x", 16}, {"0o", 8}, {"0b", 2}};

// "0x1f", "0o17", "0b101" (a '+' in front already taken off): the magnitude
// in the prefix's radix, if it reads.
std::optional<Magnitude> positive_prefixed(std::string_view unpositive, IntRange r) {
  // substr(0, 2) of a shorter text is just that text, and a match proves two characters are there,
  // so substr(2) stays in bounds.
  for (const Prefix& p : kPrefixes)
    if (unpositive.substr(0, 2) == p.text)
      if (auto m = from_str_radix(unpositive.substr(2), p.radix, r)) return m;
  return std::nullopt;
}

// A sign behind a radix prefix ("0x-1f"): no integer at all.
bool sign_after_prefix(std::string_view unpositive) {
  for (const Prefix& p : kPrefixes)
    if (unpositive.substr(0, 2) == p.text && starts_with_sign(unpositive.substr(2))) return true;
  return false;
}

// "-0x1f", "-0o17", "-0b101": the negative magnitude, if it reads.
std::optional<Magnitude> negative_prefixed(std::string_view scalar, IntRange r) {
  for (const Prefix& p : kPrefixes) {
    if (scalar.size() >= 3 && scalar[0] == '-' && scalar.substr(1, 2) == p.text) {
      // Puts the sign back in front of the bare digits, "-0x1f" becoming "-1f", so that they are
      // checked against max_neg and the type's minimum can be written in any of the radixes.
      std::string negative(1, '-');
      negative += scalar.substr(3);
      if (auto m = from_str_radix(negative, p.radix, r)) return m;
    }
  }
  return std::nullopt;
}

// An integer field of a signed type: [+] or - in front of 0x/0o/0b or decimal digits.
std::optional<Magnitude> parse_signed(std::string_view scalar, IntRange r) {
  std::string_view unpositive = scalar;
  if (!scalar.empty() && scalar[0] == '+') {
    unpositive = scalar.substr(1);
    // from_str_radix takes a sign of its own, so "+-5" would otherwise read as -5.
    if (starts_with_sign(unpositive)) return std::nullopt;
  }
  // Must come before positive_prefixed, which for a signed type would hand "-1f" to from_str_radix
  // and read 0x-1f as -31.
  if (sign_after_prefix(unpositive)) return std::nullopt;
  if (auto m = positive_prefixed(unpositive, r)) return m;
  if (auto m = negative_prefixed(scalar, r)) return m;
  if (digits_but_not_number(scalar)) return std::nullopt;
  return from_str_radix(unpositive, 10, r);
}

std::optional<Magnitude> parse_unsigned(std::string_view scalar, IntRange r) {
  std::string_view unpositive = scalar;
  if (!unpositive.empty() && unpositive[0] == '+') unpositive.remove_prefix(1);
  if (sign_after_prefix(unpositive)) return std::nullopt;
  if (auto m = positive_prefixed(unpositive, r)) return m;
  // A minus sign has no place in an unsigned value, and a second plus would be taken off by
  // from_str_radix, making "++5" read as 5.
  if (starts_with_sign(unpositive)) return std::nullopt;
  if (digits_but_not_number(scalar)) return std::nullopt;
  return from_str_radix(unpositive, 10, r);
}

// Negative integers (and plain decimals) of a signed type.
std::optional<Magnitude> parse_negative(std::string_view scalar, IntRange r) {
  if (auto m = negative_prefixed(scalar, r)) return m;
  if (digits_but_not_number(scalar)) return std::nullopt;
  return from_str_radix(scalar, 10, r);
}

std::int64_t to_i64(Magnitude m) {
  // Negates in 128 bits because the magnitude 2^63 of the smallest value does not fit a positive
  // int64_t.
  return m.neg ? static_cast<std::int64_t>(-static_cast<i128>(m.mag)) : static_cast<std::int64_t>(m.mag);
}
i128 to_i128(Magnitude m) {
  // The most negative i128 has no positive counterpart: negate in unsigned.
  return m.neg ? static_cast<i128>(~m.mag + 1) : static_cast<i128>(m.mag);
}

// The decimal float grammar: [sign] digits [. digits] [e [sign] digits],
// at least one digit before the exponent; nothing else (no hex, no inf words).
bool decimal_float_syntax(std::string_view s) {
  std::size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point count together, so "5." and ".5" pass while "." and "-" do
  // not.
  if (digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  }
  return i == n;
}

// Correctly rounded decimal conversion, independent of the process locale
// (the interpreter may have set a comma decimal point).
double decimal_to_double(std::string_view s) {
  // Created once, on the first call, and reused by later ones.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a terminating zero, which a string_view does not promise.
  std::string z(s);
  return strtod_l(z.c_str(), nullptr, c_locale);
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view v) {
  if (auto m = parse_signed(v, kI64)) return to_i64(*m);
  return std::nullopt;
}

std::optional<std::uint64_t> parse_u64(std::string_view v) {
  if (auto m = parse_unsigned(v, kU64)) return static_cast<std::uint64_t>(m->mag);
  return std::nullopt;
}

std::optional<double> parse_f64(std::string_view scalar) {
  std::string_view unpositive = scalar;
  if (!scalar.empty() && scalar[0] == '+') {
    unpositive = scalar.substr(1);
    if (starts_with_sign(unpositive)) return std::nullopt;
  }
  if (unpositive == ".inf" || unpositive == ".Inf" || unpositive == ".INF")
    return std::numeric_limits<double>::infinity();
  if (scalar == "-.inf" || scalar == "-.Inf" || scalar == "-.INF") return -std::numeric_limits<double>::infinity();
  // Compared with the whole scalar, not the text behind the plus, so +.nan is refused while +.inf
  // is read.
  if (scalar == ".nan" || scalar == ".NaN" || scalar == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  if (!decimal_float_syntax(unpositive)) return std::nullopt;
  double d = decimal_to_double(unpositive);
  if (!std::isfinite(d)) return std::nullopt;  // overflow is not a silent infinity
  return d;
}

namespace {

ScalarValue text_value(std::string_view v) {
  ScalarValue s;
  s.kind = ScalarValue::Kind::Str;
  // Keeps a view and not a copy: the characters behind v must outlive the returned value.
  s.s = v;
  return s;
}

// Integers of any width a plain scalar can spell, narrowest kind first.
std::optional<ScalarValue> resolve_int(std::string_view v) {
  ScalarValue s;
  // The order decides the kind: 5 is U64, -5 fails here and becomes I64, 18446744073709551616
  // overflows both and becomes U128, and -9223372036854775809 is left for I128.
  if (auto m = parse_unsigned(v, kU64)) {
    s.kind = ScalarValue::Kind::U64;
    s.u = static_cast<std::uint64_t>(m->mag);
    return s;
  }
  if (auto m = parse_negative(v, kI64)) {
    s.kind = ScalarValue::Kind::I64;
    s.i = to_i64(*m);
    return s;
  }
  if (auto m = parse_unsigned(v, kU128)) {
    s.kind = ScalarValue::Kind::U128;
    s.wide_u = m->mag;
    return s;
  }
  if (auto m = parse_negative(v, kI128)) {
    s.kind = ScalarValue::Kind::I128;
    s.wide_i = to_i128(*m);
    return s;
  }
  return std::nullopt;
}

ScalarValue resolve_untagged(std::string_view v) {
  ScalarValue s;
  if (v.empty() || is_null_word(v)) return s;  // Unit
  if (auto b = parse_bool_word(v)) {
    s.kind = ScalarValue::Kind::Bool;
    s.b = *b;
    return s;
  }
  if (auto i = resolve_int(v)) return *i;
  // parse_f64 accepts leading zeros, so without this guard 007 would turn into 7.0 instead of
  // staying text.
  if (!digits_but_not_number(v)) {
    if (auto f = parse_f64(v)) {
      s.kind = ScalarValue::Kind::F64;
      s.f = *f;
      return s;
    }
  }
  return text_value(v);
}

[[noreturn]] void invalid_value(std::string_view v, const char* expected) {
  throw YamlError::message("invalid value: string " + fmt::debug_str(v) + ", expected " + expected);
}

}  // namespace

ScalarValue resolve_scalar(const Document& doc, const Event& ev, bool tagged_already) {
  std::string_view v = doc.value(ev);
  // Core tags are tested without regard to style, so a quoted "5" tagged as an integer still
  // resolves to one.
  if (ev.has_tag && !tagged_already) {
    std::string_view tag = doc.tag(ev);
    ScalarValue s;
    if (tag == kTagBool) {
      auto b = parse_bool_word(v);
      if (!b) invalid_value(v, "a boolean");
      s.kind = ScalarValue::Kind::Bool;
      s.b = *b;
      return s;
    }
    if (tag == kTagInt) {
      auto i = resolve_int(v);
      if (!i) invalid_value(v, "an integer");
      return *i;
    }
    if (tag == kTagFloat) {
      auto f = parse_f64(v);
      if (!f) invalid_value(v, "a float");
      s.kind = ScalarValue::Kind::F64;
      s.f = *f;
      return s;
    }
    if (tag == kTagNull) {
      if (!is_null_word(v)) invalid_value(v, "null");
      return s;
    }
    // A local tag such as !name leaves plain text to the usual resolution; other tags, and quoted
    // text under a local tag, give text.
    if (!tag.empty() && tag[0] == '!' && ev.style == ScalarStyle::Plain) return resolve_untagged(v);
    return text_value(v);
  }
  if (ev.style == ScalarStyle::Plain) return resolve_untagged(v);
  return text_value(v);
}

std::string u128_text(u128 v) {
  // The loop below writes no digit for zero.
  if (v == 0) return "0";
  std::string s;
  while (v) {
    // Remainders come lowest digit first, so each goes to the front: 120 builds "0", "20", "120".
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

std::string i128_text(i128 v) {
  if (v >= 0) return u128_text(static_cast<u128>(v));
  std::string s(1, '-');
  // Negating as unsigned also covers the minimum, which has no positive i128. For -5 the
  // complement is 4, and adding 1 gives 5.
  s += u128_text(~static_cast<u128>(v) + 1);
  return s;
}

std::string float_text(double v) { return fmt::shortest(v, true); }

std::string number_key_text(double v) {
  // These are spellings that parse_f64 reads back, unlike the "NaN" and "inf" of float_text.
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  // Positional for decimal exponents -5 to 15, exponent form beyond.
  const fmt::ShortestDigits d = fmt::shortest_digits(v);
  std::string out;
  if (d.exp10 >= -5 && d.exp10 <= 15)
    fmt::append_positional(out, d, true);
  else
    fmt::append_exponent(out, d, false);
  return out;
}

// Only the member that belongs to kind is read; the others keep their defaults.
std::string unexpected_text(const ScalarValue& v) {
  using K = ScalarValue::Kind;
  switch (v.kind) {
    case K::Unit: return "null";
    case K::Bool: return std::string("boolean `") + (v.b ? "true" : "false") + "`";
    case K::U64: return "integer `" + std::to_string(v.u) + "`";
    case K::I64: return "integer `" + std::to_string(v.i) + "`";
    case K::U128: return "integer `" + u128_text(v.wide_u) + "` (beyond 64 bits)";
    case K::I128: return "integer `" + i128_text(v.wide_i) + "` (beyond 64 bits)";
    case K::F64: return "floating point `" + float_text(v.f) + "`";
    case K::Str: return "string " + fmt::debug_str(v.s);
  }
  return {};
}

}  // namespace tavo::deck
