/*
 * Turns a text signature such as `f($self, a, b=1)` into a Signature record and builds the
 * docstring that carries it. parse_signature cuts out the name and the parameter list,
 * split_params cuts the list at its commas, and parse_default types the text after each `=`. A
 * missing parenthesis, an unreadable default or a required parameter after an optional one throws
 * Panic.
 */
#include <charconv>
#include <cmath>
#include <optional>

#include "frame/bind.hpp"

namespace tavo::py {

namespace {

// The result still views the caller's characters, so it must not outlive them.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the parameter list at top-level commas (quotes and brackets kept).
std::vector<std::string_view> split_params(std::string_view s) {
  std::vector<std::string_view> out;
  int depth = 0;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      // Skips the escaped character, so `\"` inside a string does not close it.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ',' && depth == 0) {
      out.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  // An empty last piece is dropped, so `()` gives no parameters and `(1,)` one item; an empty
  // piece before a comma is kept.
  auto last = trim(s.substr(start));
  if (!last.empty()) out.push_back(last);
  return out;
}

using Scalar = std::variant<bool, std::int64_t, double, std::string>;

// A scalar literal, or nothing when the text is not one.
std::optional<Scalar> parse_scalar(std::string_view v) {
  if (v == "True") return Scalar{true};
  if (v == "False") return Scalar{false};
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return Scalar{std::string(v.substr(1, v.size() - 2))};
  // Text without a point or exponent is tried as an integer first, so `1` stays an integer and
  // `1.0` is a double. An integer beyond 64 bits falls through and is read as a double.
  bool is_float = v.find_first_of(".eE") != std::string_view::npos;
  if (!is_float) {
    std::int64_t i = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), i);
    if (r.ec == std::errc() && r.ptr == v.data() + v.size()) return Scalar{i};
  }
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  // The pointer test refuses trailing text such as `1.5x`; isfinite refuses `inf` and `nan`, which
  // from_chars accepts.
  if (r.ec == std::errc() && r.ptr == v.data() + v.size() && std::isfinite(d)) return Scalar{d};
  return std::nullopt;
}

// Python's own literal forms only: introspection evaluates the text, so a
// default it cannot read ("...", "inf") would hide the whole signature.
Default parse_default(std::string_view v, std::string_view where) {
  if (v == "None") return NoneDefault{};
  const bool list = v.size() >= 2 && v.front() == '[' && v.back() == ']';
  if (list || (v.size() >= 2 && v.front() == '(' && v.back() == ')')) {
    TupleDefault t;
    t.list = list;
    std::string_view inner = trim(v.substr(1, v.size() - 2));
    for (auto item : split_params(inner)) {
      auto s = parse_scalar(item);
      if (!s) throw Panic("unparsable tuple default '" + std::string(v) + "' in signature " + std::string(where));
      t.items.push_back(*s);
    }
    // Counted after the split, so `(1,)` is refused like `(1)`, while `()` and `[1]` pass.
    if (t.items.size() == 1 && !list)
      throw Panic("a one-item default is written as a list ([x]), not '" + std::string(v) + "', in " +
                  std::string(where));
    return t;
  }
  if (auto s = parse_scalar(v)) return std::visit([](auto&& x) -> Default { return x; }, *s);
  throw Panic("default '" + std::string(v) + "' in signature " + std::string(where) +
              " is not a literal help() can show: write its value, or None and say in the docstring what "
              "None stands for");
}

}  // namespace

Signature parse_signature(std::string_view text, std::string_view owner) {
  Signature sig;
  sig.text = std::string(text);
  sig.owner = std::string(owner);
  auto open = text.find('(');
  // The last `)` closes the list, so a tuple default keeps its own: `f(a, b=(1, 2))` splits into
  // `a` and `b=(1, 2)`.
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    throw Panic("malformed text signature: " + std::string(text));
  sig.name = std::string(trim(text.substr(0, open)));
  bool seen_optional = false;
  for (auto p : split_params(text.substr(open + 1, close - open - 1))) {
    // The receiver only sets a flag: `f($self, a, b=1)` gives two params, with required at 1.
    if (p == "$self") {
      sig.has_self = true;
      continue;
    }
    Param param;
    auto eq = p.find('=');
    if (eq == std::string_view::npos) {
      param.name = std::string(p);
      // Keeps the parameters without a default first, so they are exactly the first `required`
      // entries of params.
      if (seen_optional) throw Panic("required parameter after optional in " + sig.text);
      ++sig.required;
    } else {
      param.name = std::string(trim(p.substr(0, eq)));
      param.def = parse_default(trim(p.substr(eq + 1)), text);
      seen_optional = true;
    }
    sig.params.push_back(std::move(param));
  }
  return sig;
}

std::string docstring(const Signature& sig, std::string_view doc) {
  bool keyword_param = false;
  for (const Param& p : sig.params) keyword_param = keyword_param || p.name == "class";
  // CPython takes the line before the `--` marker as the signature and the rest as the
  // documentation.
  if (!keyword_param) return sig.text + "\n--\n\n" + std::string(doc);
  // Introspection reads the signature line with Python's own parser, which
  // refuses a parameter named `class`: that line would hide the whole
  // signature. It stays the docstring's first line instead, which help()
  // shows on every Python version.
  std::string line = sig.text;
  // Drops the `$`, which is not Python syntax: `f($self, class)` becomes `f(self, class)`. Without
  // a receiver the line stays as it is.
  if (auto p = line.find("($self"); p != std::string::npos)
    line.replace(p + 1, 5, "self");
  return line + "\n\n" + std::string(doc) + "\n\n`class` is a Python keyword: give it by position.";
}

std::string Signature::display_name() const {
  if (owner.empty()) return name + "()";
  return owner + "." + name + "()";
}

}  // namespace tavo::py
