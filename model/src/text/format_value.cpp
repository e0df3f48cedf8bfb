#include "tavo/model/text/format_value.hpp"

#include <charconv>
#include <cmath>

namespace tavo::fmt {

std::string format_value(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+inf" : "-inf";
  if (v == 0.0) v = 0.0;  // an exact -0.0 prints as 0.0
  // 1e308 in fixed notation with six decimals fits in ~320 characters.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  std::string s(buf, res.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

}  // namespace tavo::fmt
