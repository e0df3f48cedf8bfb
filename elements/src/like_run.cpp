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
Block negated(const Block& a) { return {-a[0], -a[1], -a[2], -a[3]}; }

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
void set_half(std::array<double, 4>& v, int h, int end, const Pair& p) {
  v[end * h] = p[0];
  if (h == 2) v[end * h + 1] = p[1];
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

}  // namespace

RunForm run_form(const RunLevel& l, int h) {
  const Block k00 = block_of(l.k, h, 0, 0), k10 = block_of(l.k, h, 1, 0);
  const Block g0 = rows_of(l.rigid, h, 0), g1 = rows_of(l.rigid, h, 1);
  RunForm f;
  for (int e = 0; e < h * h; ++e) {
    f.near_rigid[static_cast<std::size_t>(e)] = !(std::fabs(k00[e]) < std::fabs(g0[e]));
    f.far_rigid[static_cast<std::size_t>(e)] = !(std::fabs(k10[e]) < std::fabs(g1[e]));
  }
  return f;
}

void close_level(RunLevel& l, int h, double length, const RunForm& form) {
  // G = K R, R's end-0 rows the identity and its end-1 rows R1: G1 = K10 +
  // K11 R1, G0 = K00 + K01 R1. Of each pair of entries the form keeps the
  // one computed and derives the other from it, K01 the transpose of K10
  // (symmetric by construction).
  const Block r1 = rigid_at(length, h);
  const Block k11 = block_of(l.k, h, 1, 1), kr1 = mul(k11, r1, h);
  Block k10 = block_of(l.k, h, 1, 0), g1 = rows_of(l.rigid, h, 1);
  for (int e = 0; e < h * h; ++e) {
    if (form.far_rigid[static_cast<std::size_t>(e)]) k10[e] = g1[e] - kr1[e];
    else g1[e] = k10[e] + kr1[e];
  }
  const Block k01 = transposed(k10, h), kr0 = mul(k01, r1, h);
  Block k00 = block_of(l.k, h, 0, 0), g0 = rows_of(l.rigid, h, 0);
  for (int e = 0; e < h * h; ++e) {
    if (form.near_rigid[static_cast<std::size_t>(e)]) k00[e] = g0[e] - kr0[e];
    else g0[e] = k00[e] + kr0[e];
  }
  set_block(l.k, h, 0, 0, k00);
  set_block(l.k, h, 0, 1, k01);
  set_block(l.k, h, 1, 0, k10);
  set_rows(l.rigid, h, 0, g0);
  set_rows(l.rigid, h, 1, g1);
}

RunLevel halve(const RunLevel& a, const RunLevel& b, int h, double len, std::size_t& negative) {
  // Run a over [0, len], run b over [len, 2 len], the node between them
  // condensed. The rigid motions' forces from the halves' own, b's turned
  // about a's start (its rotation is a's rotation plus a translation by
  // len); the loads' forces likewise.
  const Block a00 = block_of(a.k, h, 0, 0), a01 = block_of(a.k, h, 0, 1), a10 = block_of(a.k, h, 1, 0),
              a11 = block_of(a.k, h, 1, 1);
  const Block b00 = block_of(b.k, h, 0, 0), b01 = block_of(b.k, h, 0, 1), b10 = block_of(b.k, h, 1, 0),
              b11 = block_of(b.k, h, 1, 1);
  const Block turn = rigid_at(len, h);
  const Block pivot = plus(a11, b00);
  negative = negatives(pivot, h);
  const Block inv = inverse(pivot, h);
  const Block gi = plus(rows_of(a.rigid, h, 1), mul(rows_of(b.rigid, h, 0), turn, h));
  const Block a01_inv = mul(a01, inv, h), b10_inv = mul(b10, inv, h);
  RunLevel out;
  set_block(out.k, h, 0, 0, minus(a00, mul(a01_inv, a10, h)));
  set_block(out.k, h, 1, 0, negated(mul(b10_inv, a10, h)));
  set_block(out.k, h, 1, 1, minus(b11, mul(b10_inv, b01, h)));
  set_block(out.k, h, 0, 1, negated(mul(a01_inv, b01, h)));
  set_rows(out.rigid, h, 0, minus(rows_of(a.rigid, h, 0), mul(a01_inv, gi, h)));
  set_rows(out.rigid, h, 1, minus(mul(rows_of(b.rigid, h, 1), turn, h), mul(b10_inv, gi, h)));
  const Pair fm{a.fixed[h] + b.fixed[0], h == 2 ? a.fixed[3] + b.fixed[1] : 0.0};
  const Pair f0 = mulv(a01_inv, fm, h), f1 = mulv(b10_inv, fm, h);
  set_half(out.fixed, h, 0, {a.fixed[0] - f0[0], h == 2 ? a.fixed[1] - f0[1] : 0.0});
  set_half(out.fixed, h, 1, {b.fixed[h] - f1[0], h == 2 ? b.fixed[3] - f1[1] : 0.0});
  return out;
}

Pair run_middle(const RunLevel& a, const RunLevel& b, int h, const Pair& va, const Pair& vb) {
  // The node's own equation, its neighbours' displacements as loads.
  const Block inv = inverse(plus(block_of(a.k, h, 1, 1), block_of(b.k, h, 0, 0)), h);
  const Pair x = mulv(block_of(a.k, h, 1, 0), va, h), y = mulv(block_of(b.k, h, 0, 1), vb, h);
  const Pair load{x[0] + y[0] + a.fixed[h] + b.fixed[0], x[1] + y[1] + (h == 2 ? a.fixed[3] + b.fixed[1] : 0.0)};
  const Pair m = mulv(inv, load, h);
  return {-m[0], -m[1]};
}

Pair run_start_force(const RunLevel& l, int h, double length, const Pair& va, const Pair& vb) {
  // The start's rigid motion and what the end departs from it: on a
  // stretch this short, the forces of its bending on the departure, those
  // of the bed on the rigid motion, each to its own digits.
  const Pair r = mulv(rigid_at(length, h), va, h);
  const Pair rest{vb[0] - r[0], vb[1] - r[1]};
  const Pair a = mulv(rows_of(l.rigid, h, 0), va, h), b = mulv(block_of(l.k, h, 0, 1), rest, h);
  return {a[0] + b[0] + l.fixed[0], a[1] + b[1] + (h == 2 ? l.fixed[1] : 0.0)};
}

LikeRun like_run(int half, double unit, int levels, const std::array<double, 16>& k0, const std::array<double, 8>& g0) {
  const int h = half;
  LikeRun run;
  run.half = h;
  run.levels = levels;
  run.unit = unit;
  run.level.assign(static_cast<std::size_t>(levels) + 1, {});
  RunLevel& first = run.level[0];
  first.k = k0;
  first.rigid = g0;
  close_level(first, h, unit, run_form(first, h));
  for (int j = 1; j <= levels; ++j) {
    const double len = std::ldexp(unit, j - 1);
    const RunLevel& l = run.level[static_cast<std::size_t>(j) - 1];
    std::size_t neg = 0;
    RunLevel next = halve(l, l, h, len, neg);
    if (neg > 0) {
      const double runs = std::ldexp(static_cast<double>(neg), levels - j);
      const double room = static_cast<double>(std::numeric_limits<std::size_t>::max() - run.negative);
      run.negative = runs >= room ? std::numeric_limits<std::size_t>::max()
                                  : run.negative + static_cast<std::size_t>(runs);
    }
    close_level(next, h, 2.0 * len, run_form(next, h));
    run.level[static_cast<std::size_t>(j)] = next;
  }
  return run;
}

std::array<double, 16> run_stiffness(const LikeRun& run) { return run.level.back().k; }

RunStretch run_stretch(const LikeRun& run, Pair va, Pair vb, double at) {
  const int h = run.half;
  double lo = 0.0;
  for (int j = run.levels; j >= 1; --j) {
    const RunLevel& l = run.level[static_cast<std::size_t>(j) - 1];
    const Pair mid = run_middle(l, l, h, va, vb);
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
  out.start_force = run_start_force(run.level[0], h, run.unit, va, vb);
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
