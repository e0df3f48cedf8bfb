#include "tavo/elements/like_run.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace tavo {

namespace {

// h x h blocks (h = 1 or 2), row-major with stride h.
using Block = std::array<double, 4>;
using Pair = std::array<double, 2>;

Block mul(const Block& x, const Block& y, int h) {
  Block r{};
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j)
      for (int k = 0; k < h; ++k) r[h * i + j] += x[h * i + k] * y[h * k + j];
  return r;
}

Pair mulv(const Block& x, const Pair& v, int h) {
  Pair r{};
  for (int i = 0; i < h; ++i)
    for (int k = 0; k < h; ++k) r[i] += x[h * i + k] * v[k];
  return r;
}

Block inverse(const Block& x, int h) {
  if (h == 1) return {1.0 / x[0], 0, 0, 0};
  const double det = x[0] * x[3] - x[1] * x[2];
  return {x[3] / det, -x[1] / det, -x[2] / det, x[0] / det};
}

Block plus(const Block& a, const Block& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }
Block minus(const Block& a, const Block& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]}; }

// Blocks of a (2h)^2 stiffness over its two ends.
Block block_of(const std::array<double, 16>& m, int h, int bi, int bj) {
  Block r{};
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) r[h * i + j] = m[2 * h * (bi * h + i) + bj * h + j];
  return r;
}
void set_block(std::array<double, 16>& m, int h, int bi, int bj, const Block& b) {
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) m[2 * h * (bi * h + i) + bj * h + j] = b[h * i + j];
}
// The rows of one end in the forces of the rigid motions, (2h) x h.
Block rows_of(const std::array<double, 8>& g, int h, int end) {
  Block r{};
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) r[h * i + j] = g[h * (end * h + i) + j];
  return r;
}
void set_rows(std::array<double, 8>& g, int h, int end, const Block& b) {
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) g[h * (end * h + i) + j] = b[h * i + j];
}

// The values at x from the run's start of its rigid motions, h x h
// (translation, rotation): w = 1 and w = x, psi = 1.
Block rigid_at(double x, int h) { return h == 2 ? Block{1.0, x, 0.0, 1.0} : Block{1.0, 0, 0, 0}; }

// Negative eigenvalues of the symmetric part of a pivot block.
std::size_t negatives(const Block& a, int h) {
  if (h == 1) return a[0] < 0.0 ? 1 : 0;
  const double b = 0.5 * (a[1] + a[2]);
  const double det = a[0] * a[3] - b * b;
  if (det < 0.0) return 1;
  if (det > 0.0) return a[0] < 0.0 ? 2 : 0;
  return (a[0] < 0.0 || a[3] < 0.0) ? 1 : 0;
}

Block transposed(const Block& b, int h) { return h == 2 ? Block{b[0], b[2], b[1], b[3]} : b; }

// The stiffness from its end-1 block (what departs from a rigid motion,
// the far end moving alone) and the forces of the rigid motions G = K R,
// R's end-0 rows the identity and its end-1 rows R1: K10 = G1 - K11 R1,
// K01 its transpose, K00 = G0 - K01 R1. Symmetric by construction, so that
// what the halvings round stays the rounding of a symmetric stiffness.
void close_stiffness(std::array<double, 16>& k, const std::array<double, 8>& g, int h, double length) {
  const Block r1 = rigid_at(length, h);
  const Block k10 = minus(rows_of(g, h, 1), mul(block_of(k, h, 1, 1), r1, h));
  const Block k01 = transposed(k10, h);
  set_block(k, h, 1, 0, k10);
  set_block(k, h, 0, 1, k01);
  set_block(k, h, 0, 0, minus(rows_of(g, h, 0), mul(k01, r1, h)));
}

}  // namespace

LikeRun like_run(int half, double unit, int levels, const std::array<double, 16>& k0, const std::array<double, 8>& g0) {
  const int h = half;
  LikeRun run;
  run.half = h;
  run.levels = levels;
  run.unit = unit;
  run.k.assign(static_cast<std::size_t>(levels) + 1, {});
  run.rigid.assign(static_cast<std::size_t>(levels) + 1, {});
  run.k[0] = k0;
  run.rigid[0] = g0;
  close_stiffness(run.k[0], g0, h, unit);
  for (int j = 1; j <= levels; ++j) {
    // Two runs A and B of length len, the node between them condensed:
    // the end-1 block of the whole, as large as what it gives, and the
    // rigid motions' forces from the halves' own, B's turned about A's
    // start (its rotation is A's rotation plus a translation by len).
    const double len = std::ldexp(unit, j - 1);
    const auto& k = run.k[static_cast<std::size_t>(j) - 1];
    const auto& g = run.rigid[static_cast<std::size_t>(j) - 1];
    const Block k00 = block_of(k, h, 0, 0), k01 = block_of(k, h, 0, 1), k10 = block_of(k, h, 1, 0),
                k11 = block_of(k, h, 1, 1);
    const Block turn = rigid_at(len, h);
    const Block ga0 = rows_of(g, h, 0), ga1 = rows_of(g, h, 1);
    const Block gb0 = mul(ga0, turn, h), gb1 = mul(ga1, turn, h);
    const Block pivot = plus(k11, k00);
    const std::size_t neg = negatives(pivot, h);
    if (neg > 0) {
      const double runs = std::ldexp(static_cast<double>(neg), levels - j);
      const double room = static_cast<double>(std::numeric_limits<std::size_t>::max() - run.negative);
      run.negative = runs >= room ? std::numeric_limits<std::size_t>::max()
                                  : run.negative + static_cast<std::size_t>(runs);
    }
    const Block inv = inverse(pivot, h);
    const Block gi = plus(ga1, gb0);
    auto& kn = run.k[static_cast<std::size_t>(j)];
    auto& gn = run.rigid[static_cast<std::size_t>(j)];
    set_block(kn, h, 1, 1, minus(k11, mul(mul(k10, inv, h), k01, h)));
    set_rows(gn, h, 0, minus(ga0, mul(mul(k01, inv, h), gi, h)));
    set_rows(gn, h, 1, minus(gb1, mul(mul(k10, inv, h), gi, h)));
    close_stiffness(kn, gn, h, 2.0 * len);
  }
  return run;
}

std::array<double, 16> run_stiffness(const LikeRun& run) { return run.k.back(); }

RunStretch run_stretch(const LikeRun& run, Pair va, Pair vb, double at) {
  const int h = run.half;
  double lo = 0.0;
  // The rigid motion of a stretch's start values: translation w0 (u0),
  // rotation psi0.
  const auto rigid_fit = [&](const Pair& v) { return v; };
  for (int j = run.levels; j >= 1; --j) {
    // The node between the halves: the rigid motion of the start's values
    // carried there, less what the halves' stiffness gives for the rest.
    const double len = std::ldexp(run.unit, j - 1);
    const auto& k = run.k[static_cast<std::size_t>(j) - 1];
    const auto& g = run.rigid[static_cast<std::size_t>(j) - 1];
    const Pair alpha = rigid_fit(va);
    const Pair rest = [&] {
      const Pair r = mulv(rigid_at(2.0 * len, h), alpha, h);
      return Pair{vb[0] - r[0], vb[1] - r[1]};
    }();
    const Block gi = plus(rows_of(g, h, 1), mul(rows_of(g, h, 0), rigid_at(len, h), h));
    const Block inv = inverse(plus(block_of(k, h, 1, 1), block_of(k, h, 0, 0)), h);
    const Pair load = [&] {
      const Pair a = mulv(gi, alpha, h), b = mulv(block_of(k, h, 0, 1), rest, h);
      return Pair{a[0] + b[0], a[1] + b[1]};
    }();
    const Pair carried = mulv(rigid_at(len, h), alpha, h), back = mulv(inv, load, h);
    const Pair mid{carried[0] - back[0], carried[1] - back[1]};
    const double half_run = std::ldexp(1.0, j - 1);
    if (at < lo + half_run) {
      vb = mid;
    } else {
      va = mid;
      lo += half_run;
    }
  }
  RunStretch out;
  out.index = lo;
  out.va = va;
  out.vb = vb;
  const Pair alpha = rigid_fit(va);
  const Pair r = mulv(rigid_at(run.unit, h), alpha, h);
  const Pair rest{vb[0] - r[0], vb[1] - r[1]};
  const Pair a = mulv(rows_of(run.rigid[0], h, 0), alpha, h), b = mulv(block_of(run.k[0], h, 0, 1), rest, h);
  out.start_force = {a[0] + b[0], a[1] + b[1]};
  return out;
}

std::array<double, 4> solve_dense(std::array<double, 16> a, std::array<double, 4> b, int n) {
  for (int c = 0; c < n; ++c) {
    int best = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[n * r + c]) > std::fabs(a[n * best + c])) best = r;
    for (int j = 0; j < n; ++j) std::swap(a[n * c + j], a[n * best + j]);
    std::swap(b[c], b[best]);
    for (int r = c + 1; r < n; ++r) {
      const double f = a[n * r + c] / a[n * c + c];
      for (int j = c; j < n; ++j) a[n * r + j] -= f * a[n * c + j];
      b[r] -= f * b[c];
    }
  }
  std::array<double, 4> x{};
  for (int r = n - 1; r >= 0; --r) {
    double v = b[r];
    for (int j = r + 1; j < n; ++j) v -= a[n * r + j] * x[j];
    x[r] = v / a[n * r + r];
  }
  return x;
}

}  // namespace tavo
