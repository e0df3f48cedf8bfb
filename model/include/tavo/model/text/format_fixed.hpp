#pragma once
// Fixed notation with a chosen number of decimals, as in messages that quote
// a ratio to a stated precision ("0.150000").
#include <string>

namespace tavo::fmt {

// Rounded to `decimals` digits after the point, trailing zeros kept:
// fixed(0.15, 6) -> "0.150000"; "NaN", "inf", "-inf".
std::string fixed(double v, int decimals);

}  // namespace tavo::fmt
