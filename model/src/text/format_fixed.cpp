#include "tavo/model/text/format_fixed.hpp"

#include <charconv>
#include <cmath>

namespace tavo::fmt {

std::string fixed(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // 1e308 in fixed notation needs 309 digits before the point.
  char buf[700];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, res.ptr);
}

}  // namespace tavo::fmt
