#pragma once
// The number text of result tables and calculation reports.
#include <string>

namespace tavo::fmt {

// Fixed notation rounded to six decimals, trailing zeros and a trailing point
// dropped, ".0" added to a whole number: 0.05 -> "0.05", 2 -> "2.0",
// -1e-7 -> "-0.0" (only an exact zero loses its sign); "NaN", "+inf", "-inf".
std::string format_value(double v);

}  // namespace tavo::fmt
