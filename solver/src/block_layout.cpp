// The block is moved by pieces that stay in cache rather than entry by entry
// along the cycles of the whole permutation (a cache miss an entry): each
// column is put in the factor's order through one column of scratch; the
// columns' whole tiles of kRows rows are then brought together by tiles
// (the cycles of a small permutation of tiles, a tile copied at a time), and
// each tile's rows are laid out through a tile of scratch; the last rows,
// short of a tile, go through scratch of their own.
#include "block_layout.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tavo {

namespace {

constexpr std::size_t kRows = 256;

// Moves the tiles of kRows entries at a, tile `from(q)` to tile q for every
// q below count, along the cycles of the permutation.
template <class From>
void permute_tiles(double* a, std::size_t count, From&& from) {
  std::vector<bool> placed(count, false);
  std::vector<double> first(kRows);
  for (std::size_t q0 = 0; q0 < count; ++q0) {
    if (placed[q0]) continue;
    std::memcpy(first.data(), a + q0 * kRows, kRows * sizeof(double));
    for (std::size_t q = q0;;) {
      placed[q] = true;
      const std::size_t f = from(q);
      if (f == q0) {
        std::memcpy(a + q * kRows, first.data(), kRows * sizeof(double));
        break;
      }
      std::memcpy(a + q * kRows, a + f * kRows, kRows * sizeof(double));
      q = f;
    }
  }
}

// The kRows x w tile at g from columns to rows (or back), through `tile`.
void turn_tile(double* g, std::size_t w, bool to_rows, std::vector<double>& tile) {
  std::memcpy(tile.data(), g, kRows * w * sizeof(double));
  for (std::size_t k = 0; k < kRows; ++k)
    for (std::size_t c = 0; c < w; ++c) {
      if (to_rows) g[k * w + c] = tile[c * kRows + k];
      else g[c * kRows + k] = tile[k * w + c];
    }
}

}  // namespace

void columns_to_factor_rows(double* x, std::size_t n, std::size_t w, const std::int32_t* perm) {
  std::vector<double> y(n);
  for (std::size_t c = 0; c < w; ++c) {
    double* col = x + c * n;
    for (std::size_t i = 0; i < n; ++i) y[i] = col[static_cast<std::size_t>(perm[i])];
    std::copy(y.begin(), y.end(), col);
  }
  if (w == 1) return;
  const std::size_t nb = n / kRows, tail = n - nb * kRows, whole = nb * kRows;
  // The columns' last rows aside, then their whole tiles side by side:
  // tile (c, r) at c nb + r.
  std::vector<double> rest(w * tail);
  for (std::size_t c = 0; c < w; ++c) std::memcpy(rest.data() + c * tail, x + c * n + whole, tail * sizeof(double));
  for (std::size_t c = 1; c < w; ++c) std::memmove(x + c * whole, x + c * n, whole * sizeof(double));
  // Tile (c, r) to r w + c: the w column tiles of rows r kRows .. side by side.
  permute_tiles(x, w * nb, [&](std::size_t q) { return q % w * nb + q / w; });
  // Each group of w tiles (kRows x w, by columns) laid out by rows.
  std::vector<double> tile(kRows * w);
  for (std::size_t r = 0; r < nb; ++r) turn_tile(x + r * kRows * w, w, true, tile);
  for (std::size_t k = 0; k < tail; ++k)
    for (std::size_t c = 0; c < w; ++c) x[(whole + k) * w + c] = rest[c * tail + k];
}

void factor_rows_to_columns(double* x, std::size_t n, std::size_t w, const std::int32_t* perm) {
  if (w > 1) {
    const std::size_t nb = n / kRows, tail = n - nb * kRows, whole = nb * kRows;
    std::vector<double> rest(w * tail);
    for (std::size_t k = 0; k < tail; ++k)
      for (std::size_t c = 0; c < w; ++c) rest[c * tail + k] = x[(whole + k) * w + c];
    std::vector<double> tile(kRows * w);
    for (std::size_t r = 0; r < nb; ++r) turn_tile(x + r * kRows * w, w, false, tile);
    permute_tiles(x, w * nb, [&](std::size_t q) { return q % nb * w + q / nb; });
    for (std::size_t c = w; c-- > 1;) std::memmove(x + c * n, x + c * whole, whole * sizeof(double));
    for (std::size_t c = 0; c < w; ++c) std::memcpy(x + c * n + whole, rest.data() + c * tail, tail * sizeof(double));
  }
  std::vector<double> y(n);
  for (std::size_t c = 0; c < w; ++c) {
    double* col = x + c * n;
    for (std::size_t i = 0; i < n; ++i) y[static_cast<std::size_t>(perm[i])] = col[i];
    std::copy(y.begin(), y.end(), col);
  }
}

}  // namespace tavo
