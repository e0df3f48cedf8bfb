#pragma once
// The h x h blocks (h = 1 along the axis or in torsion, h = 2 in bending)
// that a line's end values and end forces fall into, shared by the bed
// line and the runs of like stretches that condense it: row-major with
// stride h, a (2h)^2 matrix over two ends read block by block.
#include <array>

namespace tavo::end_blocks {

using Block = std::array<double, 4>;
using Pair = std::array<double, 2>;

inline Block mul(const Block& x, const Block& y, int h) {
  Block r{};
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) {
      double s = 0;
      for (int k = 0; k < h; ++k) s += x[h * i + k] * y[h * k + j];
      r[h * i + j] = s;
    }
  return r;
}

inline Pair mulv(const Block& x, const Pair& v, int h) {
  Pair r{};
  for (int i = 0; i < h; ++i) {
    double s = 0;
    for (int k = 0; k < h; ++k) s += x[h * i + k] * v[k];
    r[i] = s;
  }
  return r;
}

inline Block inverse(const Block& x, int h) {
  if (h == 1) return {1.0 / x[0], 0, 0, 0};
  const double det = x[0] * x[3] - x[1] * x[2];
  return {x[3] / det, -x[1] / det, -x[2] / det, x[0] / det};
}

// Block (bi, bj) of a (2h)^2 matrix over two ends.
inline Block block_of(const std::array<double, 16>& m, int h, int bi, int bj) {
  Block r{};
  const int w = 2 * h;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) r[h * i + j] = m[w * (bi * h + i) + bj * h + j];
  return r;
}

inline void set_block(std::array<double, 16>& m, int h, int bi, int bj, const Block& b) {
  const int w = 2 * h;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) m[w * (bi * h + i) + bj * h + j] = b[h * i + j];
}

// The values of one end in a vector over two ends.
inline void set_half(std::array<double, 4>& v, int h, int end, const Pair& p) {
  v[end * h] = p[0];
  if (h == 2) v[end * h + 1] = p[1];
}

}  // namespace tavo::end_blocks
