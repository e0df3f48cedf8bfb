#include "tavo/model/format_fixed.hpp"

#include <charconv>
#include <cmath>
#include <vector>

namespace tavo::fmt {

std::string fixed_digits(double v, int digits) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // The largest double has 309 integral digits; room for those, the point
  // and the decimals asked for.
  std::vector<char> buf(320 + static_cast<std::size_t>(digits < 0 ? 0 : digits));
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, digits);
  return std::string(buf.data(), res.ptr);
}

}  // namespace tavo::fmt
