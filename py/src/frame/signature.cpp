#include <charconv>
#include <cmath>

#include "frame/bind.hpp"

namespace tavo::py {

namespace {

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
  auto last = trim(s.substr(start));
  if (!last.empty()) out.push_back(last);
  return out;
}

Default parse_default(std::string_view v, std::string_view where) {
  if (v == "None") return NoneDefault{};
  if (v == "...") return Ellipsis{};
  if (v == "True") return true;
  if (v == "False") return false;
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
    return std::string(v.substr(1, v.size() - 2));
  bool is_float = v.find_first_of(".eE") != std::string_view::npos || v == "inf" || v == "-inf";
  if (!is_float) {
    std::int64_t i = 0;
    auto r = std::from_chars(v.data(), v.data() + v.size(), i);
    if (r.ec == std::errc() && r.ptr == v.data() + v.size()) return i;
  }
  double d = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), d);
  if (r.ec == std::errc() && r.ptr == v.data() + v.size()) return d;
  throw Panic("unparsable default '" + std::string(v) + "' in signature " + std::string(where));
}

}  // namespace

Signature parse_signature(std::string_view text, std::string_view owner) {
  Signature sig;
  sig.text = std::string(text);
  sig.owner = std::string(owner);
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    throw Panic("malformed text signature: " + std::string(text));
  sig.name = std::string(trim(text.substr(0, open)));
  bool seen_optional = false;
  for (auto p : split_params(text.substr(open + 1, close - open - 1))) {
    if (p == "$self") {
      sig.has_self = true;
      continue;
    }
    Param param;
    auto eq = p.find('=');
    if (eq == std::string_view::npos) {
      param.name = std::string(p);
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

std::string Signature::display_name() const {
  if (owner.empty()) return name + "()";
  return owner + "." + name + "()";
}

}  // namespace tavo::py
