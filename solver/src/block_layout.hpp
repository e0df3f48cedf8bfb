#pragma once
// A block of right-hand sides laid out anew in its own storage: from w
// columns of n entries each (column-major, the equations' order) to n rows
// of w entries (row-major, the factor's order) and back. The solve then
// reads each factor entry once for all the block's columns, and many load
// cases need no second copy of their block. Pure data movement: every
// value keeps its bits.
#include <cstddef>
#include <cstdint>

namespace tavo {

// x: n x w column-major; afterwards row i holds column c's entry of
// equation perm[i] at x[i * w + c].
void columns_to_factor_rows(double* x, std::size_t n, std::size_t w, const std::int32_t* perm);
// The inverse: row-major rows in the factor's order back to columns in the
// equations' order.
void factor_rows_to_columns(double* x, std::size_t n, std::size_t w, const std::int32_t* perm);

}  // namespace tavo
