#pragma once
// Plain scalars under the YAML 1.2 core schema: null, booleans, integers
// (decimal, 0x, 0o, 0b), floats (.inf, .nan), else text; explicit core tags
// (!!null, !!bool, !!int, !!float) must fit their form. Also the number and
// text forms that refusals quote.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "deck/yaml_document.hpp"

namespace tavo::deck {

using u128 = unsigned __int128;
using i128 = __int128;

inline constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
inline constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
inline constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";

bool is_null_word(std::string_view v);                 // ~ null Null NULL
std::optional<bool> parse_bool_word(std::string_view v);  // true True TRUE false False FALSE
// A decimal with a leading zero and more digits (007) is text in YAML 1.2.
bool digits_but_not_number(std::string_view v);

// Integer fields: sign, decimal or 0x/0o/0b digits, within the type's range.
std::optional<std::int64_t> parse_i64(std::string_view v);
std::optional<std::uint64_t> parse_u64(std::string_view v);
// Float fields: a finite decimal number (leading zeros allowed) or the
// special forms .inf/-.inf/.nan in their three spellings.
std::optional<double> parse_f64(std::string_view v);

// What a scalar resolves to, as far as a refusal needs to say it.
struct ScalarValue {
  enum class Kind { Unit, Bool, U64, I64, U128, I128, F64, Str } kind = Kind::Unit;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  u128 wide_u = 0;
  i128 wide_i = 0;
  double f = 0;
  std::string_view s;
};

// Resolves a scalar event. `tagged_already`: the node's tag was taken as a
// user tag, so the text is resolved as if untagged. Throws a YamlError when a
// core tag does not fit its text ("invalid value: string \"x\", expected an integer").
ScalarValue resolve_scalar(const Document& doc, const Event& ev, bool tagged_already);

// The found kind of a refusal: "integer `5`", "string \"a\"", "null", ...
std::string unexpected_text(const ScalarValue& v);

// A float as a message quotes it, a whole one with a decimal (1000 ->
// "1000.0", 1e300 -> "1e300"); "inf", "NaN".
std::string float_text(double v);
// A float as a YAML number key is written: shortest digits, exponent form
// outside 1e-5..1e16 ("1e40", "0.0001", "12.0"), ".nan", ".inf", "-.inf".
std::string number_key_text(double v);
std::string u128_text(u128 v);
std::string i128_text(i128 v);

}  // namespace tavo::deck
