/*
 * Prints values as indented JSON text and reads JSON back through a cursor that moves forward over
 * one buffer. The writer keeps a stack of open brackets with their member counts, from which
 * commas and indentation follow, so a key must come before its value and every begin needs its
 * end. A typed read skips blanks, looks at the first byte and hands over to the number or string
 * parser. Containers are walked with next_element or next_key, then object_colon before a value,
 * and end_seq or end_map takes the closing bracket. A failure carries a message and a byte
 * position, which describe turns into line and column.
 */
#include "json.hpp"

#include <charconv>
#include <cmath>

#include "tavo/io/snapshot.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/format_debug.hpp"

namespace tavo::snapshot {

void append_json_f64(std::string& out, double v) {
  if (!std::isfinite(v)) {  // never printed: the conversion refuses non-finite states
    out += "null";
    return;
  }
  // Zero is printed apart from the digit search so that its sign survives: parse_number reads
  // "-0.0" back as a negative zero.
  if (v == 0.0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  const fmt::ShortestDigits d = fmt::shortest_digits(v);
  // Exponents from -5 to 15, both included, print in positional form; smaller and larger ones
  // print with an exponent.
  if (d.exp10 >= -5 && d.exp10 <= 15)
    fmt::append_positional(out, d, true);
  else
    fmt::append_exponent(out, d, true);
}

std::string json_f64(double v) {
  std::string out;
  append_json_f64(out, v);
  return out;
}

namespace json {

// ---------------------------------------------------------------- writer

void append_quoted(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // The unsigned copy matters: where char is signed, a byte from 0x80 up would be negative, pass
    // the test below 0x20 and be escaped. As it stands, such bytes go out unchanged, so UTF-8 text
    // keeps its form.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void Writer::newline_indent(std::size_t level) {
  out_.push_back('\n');
  out_.append(2 * level, ' ');
}

// Puts the comma and the new line before an array element. In an object key() has already done
// both, so a value after a key goes on the same line.
void Writer::before_value() {
  if (levels_.empty() || !levels_.back().array) return;  // top level, or after a key
  Level& l = levels_.back();
  if (l.count++) out_.push_back(',');
  newline_indent(levels_.size());
}

// Needs an open object on the stack, since levels_.back() is read without a test. The count is
// raised here and not by the value that follows, so each member counts once.
void Writer::key(std::string_view k) {
  Level& l = levels_.back();
  if (l.count++) out_.push_back(',');
  newline_indent(levels_.size());
  append_quoted(out_, k);
  out_ += ": ";
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back({false, 0});
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back({true, 0});
}

void Writer::end_object() {
  const bool any = levels_.back().count > 0;
  // The level is popped before indenting, so the bracket lines up with the line that opened it.
  // With no member there is no new line, and an empty object prints as {}.
  levels_.pop_back();
  if (any) newline_indent(levels_.size());
  out_.push_back('}');
}

void Writer::end_array() {
  const bool any = levels_.back().count > 0;
  levels_.pop_back();
  if (any) newline_indent(levels_.size());
  out_.push_back(']');
}

void Writer::str(std::string_view s) {
  before_value();
  append_quoted(out_, s);
}
void Writer::f64(double v) {
  before_value();
  append_json_f64(out_, v);
}
void Writer::i64(std::int64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void Writer::u64(std::uint64_t v) {
  before_value();
  out_ += std::to_string(v);
}
void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}
void Writer::null() {
  before_value();
  out_ += "null";
}

// ---------------------------------------------------------------- messages

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string found_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::U64: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::I64: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::F64: break;
  }
  // Floats go through the same printing as the documents, so a whole float such as 3 is told apart
  // from an integer in messages.
  return "floating point `" + json_f64(n.f) + "`";
}

// ---------------------------------------------------------------- cursor basics

namespace {
bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr int kMaxDepth = 128;  // the 128th open array or object is refused
}  // namespace

std::optional<unsigned char> Cursor::peek() const {
  if (pos_ >= s_.size()) return std::nullopt;
  return static_cast<unsigned char>(s_[pos_]);
}

// Returns 0 at the end of the text, which no digit or punctuation test matches. A zero byte in the
// text looks the same, so code that must tell the end apart uses peek() or pos_.
unsigned char Cursor::peek_or_null() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : 0; }

// Leaves the cursor on the first byte that is not blank, so callers may look at it again with
// peek_or_null() or take it with eat().
std::optional<unsigned char> Cursor::peek_ws() {
  while (pos_ < s_.size() && blank(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  return peek();
}

std::optional<unsigned char> Cursor::next() {
  auto b = peek();
  if (b) ++pos_;
  return b;
}

// Places the error on the byte not yet read by counting it as read. At the end of the text there
// is no such byte, and the position is held to the size.
Error Cursor::ahead(std::string msg) const { return {std::move(msg), std::min(s_.size(), pos_ + 1), true}; }

std::string Cursor::describe(const Error& e) const {
  std::size_t line = 1, column = 0;
  const std::size_t end = std::min(e.pos, s_.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (s_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return e.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Status Cursor::enter() {
  if (++depth_ >= kMaxDepth) {
    // A refused bracket is taken off the count again, so the depth after a failure is what it was
    // before the call.
    --depth_;
    return fail(ahead("recursion limit exceeded"));
  }
  return Unit{};
}

// Checks the letters of a literal after its first one, which the caller has already taken: "rue"
// for true. A wrong letter is consumed before the refusal.
Status Cursor::ident(std::string_view rest) {
  for (char expected : rest) {
    auto b = next();
    if (!b) return fail(here("EOF while parsing a value"));
    if (*b != static_cast<unsigned char>(expected)) return fail(here("expected true, false or null"));
  }
  return Unit{};
}

// ---------------------------------------------------------------- numbers

// The grammar of a JSON number with the point of every refusal; integers
// without fraction or exponent stay integers while they fit 64 bits (a
// negative zero is a float, as is anything below the signed range).
Status Cursor::parse_number(bool negative, Number& out) {
  // The caller has already taken the minus sign; stepping back over it lets the conversion below
  // see the signed text.
  const std::size_t start = negative ? pos_ - 1 : pos_;
  auto first = next();
  if (!first) return fail(here("EOF while parsing a value"));
  bool is_float = false;
  bool overflow = false;
  std::uint64_t sig = 0;
  if (*first == '0') {
    // A leading zero must stand alone: "0", "0.5" and "0e1" pass, "01" is refused at the 1.
    if (digit(peek_or_null())) return fail(ahead("invalid number"));
  } else if (*first >= '1' && *first <= '9') {
    sig = *first - '0';
    while (digit(peek_or_null())) {
      const std::uint64_t dgt = peek_or_null() - '0';
      // Tests before multiplying whether sig * 10 + dgt would pass UINT64_MAX. With sig at
      // 1844674407370955161 a next digit 5 still fits, as (UINT64_MAX - 5) / 10 equals sig, while
      // a 6 overflows. The digits after an overflow are still consumed, because the number is then
      // converted from its text.
      if (!overflow && (sig > (UINT64_MAX - dgt) / 10)) overflow = true;
      if (!overflow) sig = sig * 10 + dgt;
      eat();
    }
  } else {
    return fail(here("invalid number"));
  }
  if (overflow) is_float = true;
  if (peek_or_null() == '.') {
    eat();
    is_float = true;
    bool any = false;
    while (digit(peek_or_null())) {
      eat();
      any = true;
    }
    if (!any) return fail(peek() ? ahead("invalid number") : ahead("EOF while parsing a value"));
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    is_float = true;
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    auto d = next();
    if (!d) return fail(here("EOF while parsing a value"));
    if (!digit(*d)) return fail(here("invalid number"));
    while (digit(peek_or_null())) eat();
  }
  if (!is_float) {
    if (!negative) {
      out = {Number::Kind::U64, sig, 0, 0};
      return Unit{};
    }
    // The sign of the wrapped result tells whether the value fits. 5 gives -5, and 2^63 gives
    // INT64_MIN, both negative and kept as integers. 2^63 + 1 wraps to the positive INT64_MAX, and
    // 0 stays 0, so these two go on to the float below.
    const std::int64_t neg = static_cast<std::int64_t>(0 - sig);  // wrapping negation
    if (neg < 0) {
      out = {Number::Kind::I64, 0, neg, 0};
      return Unit{};
    }
    out = {Number::Kind::F64, 0, 0, -static_cast<double>(sig)};
    return Unit{};
  }
  // Correctly rounded conversion of the whole text of the number.
  const char* b = s_.data() + start;
  const char* e = s_.data() + pos_;
  double v = 0;
  auto res = std::from_chars(b, e, v);
  // The conversion reports too large and too small with the same code and leaves v untouched, so
  // the text itself must be looked at to choose between refusal and zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond the double range: infinite magnitudes are refused, magnitudes
    // below the smallest subnormal read as a signed zero. The decimal
    // exponent of the first significant digit tells the two apart.
    long exp10 = 0, frac_shift = 0;
    bool seen_nonzero = false, in_frac = false;
    const char* p = b + (negative ? 1 : 0);
    long int_digits_after = 0;
    for (; p < e && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        in_frac = true;
        continue;
      }
      if (!seen_nonzero) {
        if (*p != '0') {
          seen_nonzero = true;
          int_digits_after = 0;
          // Counts the place of the first nonzero digit after the point: in "0.001" two zeros and
          // the digit itself make 3, for an exponent of -3. A first digit before the point needs
          // no shift, and the integer digits after it are counted instead: "123" gives 2.
          frac_shift = in_frac ? frac_shift + 1 : 0;
        } else if (in_frac) {
          ++frac_shift;
        }
      } else if (!in_frac) {
        ++int_digits_after;
      }
    }
    long explicit_exp = 0;
    if (p < e) {
      ++p;
      bool neg_exp = false;
      if (*p == '+' || *p == '-') neg_exp = *p++ == '-';
      // Further exponent digits are dropped once the value reaches 100000000. It then stays below
      // 10^9, which fits a 32-bit long, however many digits the text has.
      for (; p < e; ++p)
        if (explicit_exp < 100000000) explicit_exp = explicit_exp * 10 + (*p - '0');
      if (neg_exp) explicit_exp = -explicit_exp;
    }
    // For "0.001e400" this is 400 - 3 = 397, positive and so refused; for "1e-400" it is -400,
    // which reads as zero. Only the sign matters, since a value that got here is far from 1 in
    // either direction.
    exp10 = explicit_exp + (frac_shift ? -frac_shift : int_digits_after);
    if (exp10 > 0) return fail(here("number out of range"));
    v = negative ? -0.0 : 0.0;
  }
  if (!std::isfinite(v)) return fail(here("number out of range"));
  out = {Number::Kind::F64, 0, 0, v};
  return Unit{};
}

// ---------------------------------------------------------------- strings

Status Cursor::hex_escape(std::uint16_t& out) {
  // With fewer than four bytes left the cursor goes to the end, so the error is reported there and
  // the loop below never reads past the text.
  if (s_.size() - pos_ < 4) {
    pos_ = s_.size();
    return fail(here("EOF while parsing a string"));
  }
  // The four digits are taken together: a bad one is reported after all four.
  std::uint16_t v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const unsigned char c = static_cast<unsigned char>(s_[pos_ + i]);
    int h = 0;
    if (c >= '0' && c <= '9')
      h = c - '0';
    else if (c >= 'a' && c <= 'f')
      h = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      h = c - 'A' + 10;
    else
      ok = false;
    v = static_cast<std::uint16_t>(v * 16 + h);
  }
  pos_ += 4;
  if (!ok) return fail(here("invalid escape"));
  out = v;
  return Unit{};
}

namespace {
// Encodes a code point in one to four bytes, six bits to each byte after the first. 0xE9 becomes
// C3 A9: its top bits 3 go into 0xC0 and its low bits 0x29 into 0x80.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

// Starts after the opening quote, which the caller has taken, and consumes the closing one.
// Earlier content of out is dropped, and after a failure it holds the part decoded so far.
Status Cursor::parse_string_body(std::string& out) {
  out.clear();
  for (;;) {
    auto b = next();
    if (!b) return fail(here("EOF while parsing a string"));
    const unsigned char c = *b;
    if (c == '"') return Unit{};
    if (c < 0x20) return fail(here("control character (\\u0000-\\u001F) found while parsing a string"));
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    auto e = next();
    if (!e) return fail(here("EOF while parsing a string"));
    switch (*e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        std::uint16_t n1 = 0;
        if (auto r = hex_escape(n1); !r) return r;
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail(here("lone leading surrogate in hex escape"));
        // A code point above 0xFFFF comes as two escapes that must follow each other directly.
        // Each half gives ten bits: D83D and DE00 make 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (n1 >= 0xD800 && n1 <= 0xDBFF) {
          auto bs = next();
          if (!bs) return fail(here("EOF while parsing a string"));
          if (*bs != '\\') return fail(here("unexpected end of hex escape"));
          auto u = next();
          if (!u) return fail(here("EOF while parsing a string"));
          if (*u != 'u') return fail(here("unexpected end of hex escape"));
          std::uint16_t n2 = 0;
          if (auto r = hex_escape(n2); !r) return r;
          if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(here("lone leading surrogate in hex escape"));
          append_utf8(out, 0x10000u + ((static_cast<std::uint32_t>(n1) - 0xD800u) << 10) + (n2 - 0xDC00u));
        } else {
          append_utf8(out, n1);
        }
        break;
      }
      default: return fail(here("invalid escape"));
    }
  }
}

// ---------------------------------------------------------------- refusals of a value

// The found-value text of the value ahead, read whole; the error is placed
// after it, or before the bracket of an array or object.
Error Cursor::invalid_type_here(std::string_view expected) {
  const unsigned char b = peek_or_null();
  std::string found;
  switch (b) {
    case 'n': {
      eat();
      if (auto r = ident("ull"); !r) return std::move(r).error();
      found = "null";
      break;
    }
    case 't': {
      eat();
      if (auto r = ident("rue"); !r) return std::move(r).error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      eat();
      if (auto r = ident("alse"); !r) return std::move(r).error();
      found = "boolean `false`";
      break;
    }
    case '-':
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      const bool neg = b == '-';
      if (neg) eat();
      Number n;
      if (auto r = parse_number(neg, n); !r) return std::move(r).error();
      found = found_number(n);
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (auto r = parse_string_body(s); !r) return std::move(r).error();
      found = "string " + fmt::debug_str(s);
      break;
    }
    case '[': found = "an array"; break;
    case '{': found = "an object"; break;
    default: return ahead("expected value");
  }
  return here(invalid_type(found, expected));
}

// ---------------------------------------------------------------- typed fields

// The number ahead, or the refusal of the value that stands there instead.
Status Cursor::read_number(Number& out, std::string_view expected) {
  auto b = peek_ws();
  if (!b) return fail(ahead("EOF while parsing a value"));
  if (*b != '-' && !digit(*b)) return fail(invalid_type_here(expected));
  const bool neg = *b == '-';
  if (neg) eat();
  return parse_number(neg, out);
}

// Takes whole numbers from 0 to max and leaves out untouched on failure. A negative integer is a
// wrong value, while a float is a wrong type; that covers "3.0" and integers too long for 64 bits,
// which parse_number returns as floats.
Status Cursor::read_u64(std::uint64_t& out, std::string_view expected, std::uint64_t max) {
  Number n;
  if (auto r = read_number(n, expected); !r) return r;
  switch (n.kind) {
    case Number::Kind::U64:
      if (n.u > max) return fail(here(invalid_value(found_number(n), expected)));
      out = n.u;
      return Unit{};
    case Number::Kind::I64: return fail(here(invalid_value(found_number(n), expected)));
    case Number::Kind::F64: break;
  }
  return fail(here(invalid_type(found_number(n), expected)));
}

Status Cursor::read_u32(std::uint32_t& out) {
  std::uint64_t v = 0;
  // The limit is passed down so that the refusal names the 32-bit expectation, and the cast below
  // cannot lose bits.
  if (auto r = read_u64(v, kWholeNumber32, UINT32_MAX); !r) return r;
  out = static_cast<std::uint32_t>(v);
  return Unit{};
}

Status Cursor::read_i64(std::int64_t& out) {
  Number n;
  if (auto r = read_number(n, kSignedWholeNumber); !r) return r;
  switch (n.kind) {
    case Number::Kind::U64:
      // Numbers without a minus sign arrive as unsigned, so the upper bound is tested here:
      // 9223372036854775807 is accepted and 9223372036854775808 refused.
      if (n.u > static_cast<std::uint64_t>(INT64_MAX)) return fail(here(invalid_value(found_number(n), kSignedWholeNumber)));
      out = static_cast<std::int64_t>(n.u);
      return Unit{};
    case Number::Kind::I64: out = n.i; return Unit{};
    case Number::Kind::F64: break;
  }
  return fail(here(invalid_type(found_number(n), kSignedWholeNumber)));
}

// Integers are accepted as well, so "3" and "3.0" read the same. An integer beyond 2^53 may be
// rounded to a nearby double.
Status Cursor::read_f64(double& out) {
  Number n;
  if (auto r = read_number(n, kNumber); !r) return r;
  switch (n.kind) {
    case Number::Kind::U64: out = static_cast<double>(n.u); break;
    case Number::Kind::I64: out = static_cast<double>(n.i); break;
    case Number::Kind::F64: out = n.f; break;
  }
  return Unit{};
}

Status Cursor::read_bool(bool& out) {
  auto b = peek_ws();
  if (!b) return fail(ahead("EOF while parsing a value"));
  if (*b == 't' || *b == 'f') {
    eat();
    if (auto r = ident(*b == 't' ? "rue" : "alse"); !r) return r;
    out = *b == 't';
    return Unit{};
  }
  return fail(invalid_type_here("a boolean"));
}

Status Cursor::read_string(std::string& out) {
  auto b = peek_ws();
  if (!b) return fail(ahead("EOF while parsing a value"));
  if (*b != '"') return fail(invalid_type_here("a string"));
  eat();
  return parse_string_body(out);
}

// ---------------------------------------------------------------- containers

// Past the separator before the next member of an array (`close` ']') or
// an object ('}'): more is false at the closing bracket, which stays unread.
Status Cursor::next_member(unsigned char close, bool& first, bool& more) {
  const bool list = close == ']';
  auto b = peek_ws();
  if (!b) return fail(ahead(list ? "EOF while parsing a list" : "EOF while parsing an object"));
  if (*b == close) {
    more = false;
    return Unit{};
  }
  // A comma counts as a separator only after the first member. In "[,1]" it is left unread, and
  // the read of the element then refuses it.
  if (*b == ',' && !first) {
    eat();
    b = peek_ws();
  } else if (first) {
    first = false;
  } else {
    return fail(ahead(list ? "expected `,` or `]`" : "expected `,` or `}`"));
  }
  if (!b) return fail(ahead("EOF while parsing a value"));
  // The closing bracket was handled above, so meeting it here means that a comma came just before
  // it, as in "[1,]".
  if (*b == close) return fail(ahead("trailing comma"));
  more = true;
  return Unit{};
}

Status Cursor::next_element(bool& first, bool& more) { return next_member(']', first, more); }

Status Cursor::next_key(bool& first, bool& more, std::string& key) {
  // At the closing brace this returns success with more false and key untouched. Otherwise the
  // cursor is already on a byte that is not blank, so the quote can be tested directly.
  if (auto r = next_member('}', first, more); !r || !more) return r;
  if (peek_or_null() != '"') return fail(ahead("key must be a string"));
  eat();
  return parse_string_body(key);
}

Status Cursor::object_colon() {
  auto b = peek_ws();
  if (!b) return fail(ahead("EOF while parsing an object"));
  if (*b != ':') return fail(ahead("expected `:`"));
  eat();
  return Unit{};
}

// Takes the bracket that next_element leaves unread. It also serves a reader that has all the
// elements it wants: anything but the bracket is then refused as surplus.
Status Cursor::end_seq() {
  auto b = peek_ws();
  if (!b) return fail(ahead("EOF while parsing a list"));
  if (*b == ']') {
    eat();
    return Unit{};
  }
  if (*b == ',') {
    eat();
    auto c = peek_ws();
    if (c && *c == ']') return fail(ahead("trailing comma"));
    return fail(ahead("trailing characters"));
  }
  return fail(ahead("trailing characters"));
}

Status Cursor::end_map() {
  auto b = peek_ws();
  if (!b) return fail(ahead("EOF while parsing an object"));
  if (*b == '}') {
    eat();
    return Unit{};
  }
  if (*b == ',') return fail(ahead("trailing comma"));
  return fail(ahead("trailing characters"));
}

Status Cursor::end_of_document() {
  if (peek_ws()) return fail(ahead("trailing characters"));
  return Unit{};
}

// ---------------------------------------------------------------- skipped values

Status Cursor::ignore_integer() {
  const unsigned char c = peek_or_null();
  // The end of the text also reads as 0 here, and the test keeps the cursor from moving past the
  // end.
  if (pos_ < s_.size()) eat();
  if (c == '0') {
    if (digit(peek_or_null())) return fail(ahead("invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (digit(peek_or_null())) eat();
  } else {
    return fail(here("invalid number"));
  }
  if (peek_or_null() == '.') {
    eat();
    bool any = false;
    while (digit(peek_or_null())) {
      eat();
      any = true;
    }
    if (!any) return fail(ahead("invalid number"));
  }
  if (peek_or_null() == 'e' || peek_or_null() == 'E') {
    eat();
    if (peek_or_null() == '+' || peek_or_null() == '-') eat();
    const unsigned char d = peek_or_null();
    if (pos_ < s_.size()) eat();
    if (!digit(d)) return fail(here("invalid number"));
    while (digit(peek_or_null())) eat();
  }
  return Unit{};
}

Status Cursor::ignore_string() {
  // The text is decoded and thrown away, so escapes in skipped strings and keys are held to the
  // same rules as in strings that are kept.
  std::string scratch;
  return parse_string_body(scratch);
}

// A well-formed value of any kind and depth, read without building it. Its
// nesting does not count towards the limit of the typed fields.
Status Cursor::ignore_value() {
  // Open brackets are kept here and not in recursive calls, so deep nesting does not use up the
  // call stack. The innermost open container is in enclosing, and stack holds the ones around it.
  std::vector<unsigned char> stack;
  std::optional<unsigned char> enclosing;
  for (;;) {
    auto b = peek_ws();
    if (!b) return fail(ahead("EOF while parsing a value"));
    std::optional<unsigned char> frame;
    switch (*b) {
      case 'n': eat(); if (auto r = ident("ull"); !r) return r; break;
      case 't': eat(); if (auto r = ident("rue"); !r) return r; break;
      case 'f': eat(); if (auto r = ident("alse"); !r) return r; break;
      case '-': eat(); if (auto r = ignore_integer(); !r) return r; break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        if (auto r = ignore_integer(); !r) return r;
        break;
      case '"': eat(); if (auto r = ignore_string(); !r) return r; break;
      case '[':
      case '{':
        if (enclosing) stack.push_back(*enclosing);
        enclosing.reset();
        eat();
        frame = *b;
        break;
      default: return fail(ahead("expected value"));
    }
    bool accept_comma;
    unsigned char f;
    if (frame) {
      // Right after an opening bracket no comma may come: the next byte either closes the
      // container or starts its first member. After a finished value a comma or the closing
      // bracket is required.
      accept_comma = false;
      f = *frame;
    } else if (enclosing) {
      accept_comma = true;
      f = *enclosing;
      enclosing.reset();
    } else if (!stack.empty()) {
      accept_comma = true;
      f = stack.back();
      stack.pop_back();
    } else {
      return Unit{};
    }
    // Closes as many containers as end at this point. In "[1,[2]]" the first ']' closes the inner
    // array and brings back the outer '[' from the stack; the second finds the stack empty and
    // ends the whole value.
    for (;;) {
      auto c = peek_ws();
      if (!c) return fail(ahead(f == '[' ? "EOF while parsing a list" : "EOF while parsing an object"));
      if (*c == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (*c == ']' && f == '[') || (*c == '}' && f == '{');
      if (!closes) {
        if (accept_comma) return fail(ahead(f == '[' ? "expected `,` or `]`" : "expected `,` or `}`"));
        break;
      }
      eat();
      if (stack.empty()) return Unit{};
      f = stack.back();
      stack.pop_back();
      accept_comma = true;
    }
    // In an object the key and its colon are consumed here, so the outer loop always starts at a
    // value. A comma before '}' is therefore refused as a missing key, not as a trailing comma as
    // in next_member.
    if (f == '{') {
      auto c = peek_ws();
      if (!c) return fail(ahead("EOF while parsing a value"));
      if (*c != '"') return fail(ahead("key must be a string"));
      eat();
      if (auto r = ignore_string(); !r) return r;
      auto colon = peek_ws();
      if (!colon) return fail(ahead("EOF while parsing an object"));
      if (*colon != ':') return fail(ahead("expected `:`"));
      eat();
    }
    enclosing = f;
  }
}

}  // namespace json
}  // namespace tavo::snapshot
