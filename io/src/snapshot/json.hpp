#pragma once
// The JSON layer of the snapshot document: a pretty writer with the fixed
// byte form, and a single-pass reader that reads straight into typed fields.
//
// The reader's messages and positions are part of the document contract
// (the engineer reads them when a hand-edited save point is refused), so the
// order of its checks matters as much as the checks themselves: every
// routine below consumes exactly the bytes that decide its verdict.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavo/model/services/result.hpp"

namespace tavo::snapshot::json {

// What a numeric field of a save point takes, as its messages say it.
inline constexpr std::string_view kWholeNumber = "a whole number >= 0";
inline constexpr std::string_view kWholeNumber32 = "a whole number from 0 to 4294967295";
inline constexpr std::string_view kSignedWholeNumber = "a whole number";
inline constexpr std::string_view kNumber = "a number";

// ---------------------------------------------------------------- writer

class Writer {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);  // inside an object, before its value
  void str(std::string_view s);
  void f64(double v);
  void i64(std::int64_t v);
  void u64(std::uint64_t v);
  void boolean(bool v);
  void null();
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    bool array = false;
    std::size_t count = 0;
  };
  void before_value();
  void newline_indent(std::size_t level);
  std::string out_;
  std::vector<Level> levels_;
};

// A string between double quotes with the document's escapes.
void append_quoted(std::string& out, std::string_view s);

// ---------------------------------------------------------------- reader

// A reader error: its message and, once known, the byte offset it points
// after. Errors of record rules (missing field, invalid type, ...) are made
// without a position and placed by the routine that read the value.
struct Error {
  std::string message;
  std::size_t pos = 0;
  bool placed = false;
};
using Status = tavo::Status<Error>;

// What a JSON number parsed to, as the document's integer and float fields
// see it.
struct Number {
  enum class Kind { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// How a record reads: its name in messages, its array-form name and its
// fields in key order.
struct FieldRule {
  std::string_view key;
  bool optional_in_object = false;  // absent key: the record's default
  bool default_in_array = false;    // array cut before it: the default
};
struct RecordShape {
  std::string_view name;        // "a case state"
  std::string_view array_name;  // "a case state (an array of 5 values)"
  std::span<const FieldRule> fields;
};

class Cursor {
 public:
  explicit Cursor(std::string_view text) : s_(text) {}

  // Typed fields. `expected` says in messages what the field takes ("a whole
  // number >= 0", "a number", ...).
  Status read_u64(std::uint64_t& out, std::string_view expected = kWholeNumber, std::uint64_t max = UINT64_MAX);
  Status read_u32(std::uint32_t& out);
  Status read_i64(std::int64_t& out);
  Status read_f64(double& out);
  Status read_bool(bool& out);
  Status read_string(std::string& out);
  // null, or `read_some` for a value.
  template <class F>
  Status read_optional(bool& is_null, F&& read_some);
  // A list: a JSON array of any length, `read_item` once per element.
  template <class F>
  Status read_list(F&& read_item);
  // A fixed-length array of `n` elements.
  template <class F>
  Status read_fixed(std::size_t n, std::string_view expected, F&& read_item);
  // A record in object or array form; `read_field(i)` reads field i.
  template <class F>
  Status read_record(const RecordShape& shape, F&& read_field);

  // Only blanks may follow the document.
  Status end_of_document();

  // "message at line L column C".
  std::string describe(const Error& e) const;

 private:
  // Byte access.
  std::optional<unsigned char> peek_ws();  // skips blanks; the next byte, if any
  std::optional<unsigned char> peek() const;
  unsigned char peek_or_null() const;
  void eat() { ++pos_; }
  std::optional<unsigned char> next();

  // Errors at the current point (after the last byte read) and after the
  // byte just ahead.
  Error here(std::string msg) const { return {std::move(msg), pos_, true}; }
  Error ahead(std::string msg) const;
  static Error unplaced(std::string msg) { return {std::move(msg), 0, false}; }
  Error place(Error e) const {
    if (!e.placed) {
      e.pos = pos_;
      e.placed = true;
    }
    return e;
  }

  Status ident(std::string_view rest);
  Status parse_number(bool negative, Number& out);
  Status read_number(Number& out, std::string_view expected);
  Status parse_string_body(std::string& out);  // after the opening quote
  Status hex_escape(std::uint16_t& out);
  Error invalid_type_here(std::string_view expected);  // reads the offending value
  Status ignore_value();
  Status ignore_integer();
  Status ignore_string();

  Status enter();  // one more array or object open
  void leave() { --depth_; }
  Status end_seq();
  Status end_map();
  // The array or object whose bracket is ahead: `body` reads its members;
  // the closing bracket is read even after a refusal, which is placed after
  // the bytes read.
  template <class F>
  Status bracketed(bool array, F&& body);
  Status next_member(unsigned char close, bool& first, bool& more);
  // For a list or record element: true when an element follows, false at
  // the closing bracket.
  Status next_element(bool& first, bool& more);
  Status next_key(bool& first, bool& more, std::string& key);
  Status object_colon();

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

std::string found_number(const Number& n);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);

// ---------------------------------------------------------------- templates

template <class F>
Status Cursor::read_optional(bool& is_null, F&& read_some) {
  auto b = peek_ws();
  if (b && *b == 'n') {
    eat();
    if (auto r = ident("ull"); !r) return r;
    is_null = true;
    return Unit{};
  }
  is_null = false;
  return read_some();
}

template <class F>
Status Cursor::bracketed(bool array, F&& body) {
  if (auto r = enter(); !r) return r;
  eat();
  Status inside = body();
  leave();
  Status tail = array ? end_seq() : end_map();
  if (!inside) return fail(place(std::move(inside).error()));
  if (!tail) return fail(place(std::move(tail).error()));
  return Unit{};
}

template <class F>
Status Cursor::read_list(F&& read_item) {
  auto b = peek_ws();
  if (!b) return fail(ahead("EOF while parsing a value"));
  if (*b != '[') return fail(invalid_type_here("an array"));
  return bracketed(true, [&]() -> Status {
    bool first = true;
    for (;;) {
      bool more = false;
      if (auto r = next_element(first, more); !r || !more) return r;
      if (auto r = read_item(); !r) return r;
    }
  });
}

template <class F>
Status Cursor::read_fixed(std::size_t n, std::string_view expected, F&& read_item) {
  auto b = peek_ws();
  if (!b) return fail(ahead("EOF while parsing a value"));
  if (*b != '[') return fail(invalid_type_here(expected));
  return bracketed(true, [&]() -> Status {
    bool first = true;
    for (std::size_t i = 0; i < n; ++i) {
      bool more = false;
      if (auto r = next_element(first, more); !r) return r;
      if (!more) return fail(unplaced(invalid_length(i, expected)));
      if (auto r = read_item(i); !r) return r;
    }
    return Unit{};
  });
}

template <class F>
Status Cursor::read_record(const RecordShape& shape, F&& read_field) {
  auto b = peek_ws();
  if (!b) return fail(ahead("EOF while parsing a value"));
  if (*b == '[')
    return bracketed(true, [&]() -> Status {
      bool first = true;
      for (std::size_t i = 0; i < shape.fields.size(); ++i) {
        bool more = false;
        if (auto r = next_element(first, more); !r) return r;
        if (!more) {
          if (shape.fields[i].default_in_array) continue;
          return fail(unplaced(invalid_length(i, shape.array_name)));
        }
        if (auto r = read_field(i); !r) return r;
      }
      return Unit{};
    });
  if (*b != '{') return fail(invalid_type_here(shape.name));
  return bracketed(false, [&]() -> Status {
    std::uint64_t seen = 0;  // records have at most 64 fields
    bool first = true;
    std::string key;
    for (;;) {
      bool more = false;
      if (auto r = next_key(first, more, key); !r) return r;
      if (!more) break;
      std::size_t f = 0;
      while (f < shape.fields.size() && shape.fields[f].key != key) ++f;
      if (f == shape.fields.size()) {  // a key of no field: its value is skipped
        if (auto r = object_colon(); !r) return r;
        if (auto r = ignore_value(); !r) return r;
        continue;
      }
      // Refused before its colon is read: the message points after the key.
      if (seen & (std::uint64_t{1} << f)) return fail(unplaced("duplicate field `" + key + "`"));
      seen |= std::uint64_t{1} << f;
      if (auto r = object_colon(); !r) return r;
      if (auto r = read_field(f); !r) return r;
    }
    for (std::size_t i = 0; i < shape.fields.size(); ++i)
      if (!(seen & (std::uint64_t{1} << i)) && !shape.fields[i].optional_in_object)
        return fail(unplaced("missing field `" + std::string(shape.fields[i].key) + "`"));
    return Unit{};
  });
}

}  // namespace tavo::snapshot::json
