#include "tavo/elements/like_run.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <tuple>
#include <utility>

#include "end_blocks.hpp"

namespace tavo {

namespace {

using namespace end_blocks;

Block plus(const Block& a, const Block& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]}; }
Block minus(const Block& a, const Block& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]}; }
Block negated(const Block& a) { return {-a[0], -a[1], -a[2], -a[3]}; }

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

Block transposed(const Block& b, int h) { return h == 2 ? Block{b[0], b[2], b[1], b[3]} : b; }

}  // namespace

std::size_t pivot_negatives(const std::array<double, 4>& a, int h) {
  if (h == 1) return a[0] < 0.0 ? 1 : 0;
  const double b = 0.5 * (a[1] + a[2]);
  const double det = a[0] * a[3] - b * b;
  if (det < 0.0) return 1;
  if (det > 0.0) return a[0] < 0.0 ? 2 : 0;
  return (a[0] < 0.0 || a[3] < 0.0) ? 1 : 0;
}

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
  negative = pivot_negatives(pivot, h);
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

namespace {
// A coupling of the ends below this share of their stiffness no longer
// counts (the reach of a run, and what a kept coupling is read against in
// a varying run's settled series).
constexpr double kUncoupled = 0x1p-60;

// Whether the two ends of a stretch of stiffness k no longer couple: K01
// below kUncoupled of the largest diagonal entry of K00 and K11.
bool ends_uncoupled(const std::array<double, 16>& k, int h) {
  const int w = 2 * h;
  double diagonal = 0.0, coupling = 0.0;
  for (int r = 0; r < h; ++r)
    for (int q = 0; q < h; ++q) {
      diagonal = std::max({diagonal, std::fabs(k[static_cast<std::size_t>(w * r + q)]),
                           std::fabs(k[static_cast<std::size_t>(w * (h + r) + h + q)])});
      coupling = std::max(coupling, std::fabs(k[static_cast<std::size_t>(w * r + h + q)]));
    }
  return coupling <= kUncoupled * diagonal;
}
}  // namespace

int like_reach(const LikeRun& run) {
  for (int j = 1; j <= run.levels; ++j)
    if (ends_uncoupled(run.level[static_cast<std::size_t>(j)].k, run.half)) return j;
  return run.levels;
}

namespace {
// Walks a run's halvings down to the stretch holding `at` (counted in
// stretches from the run's start): at each level the middle node's
// displacements follow from the two halves and the ends, and the half that
// holds `at` is kept. `level(j, lo)` is the run of 2^j stretches starting lo
// stretches in: the same for every start in a run of like stretches, read
// where it stands in a varying one.
template <class Level>
RunStretch stretch_by_halvings(int levels, int h, double unit, const Level& level, Pair va, Pair vb, double at) {
  double lo = 0.0;
  for (int j = levels; j >= 1; --j) {
    const double half_run = std::ldexp(1.0, j - 1);
    const Pair mid = run_middle(level(j - 1, lo), level(j - 1, lo + half_run), h, va, vb);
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
  out.start_force = run_start_force(level(0, lo), h, unit, va, vb);
  return out;
}
}  // namespace

RunStretch run_stretch(const LikeRun& run, Pair va, Pair vb, double at) {
  const auto level = [&](int j, double) -> const RunLevel& { return run.level[static_cast<std::size_t>(j)]; };
  return stretch_by_halvings(run.levels, run.half, run.unit, level, va, vb, at);
}
namespace {

// A level of few runs keeps each of them: no more than this many.
constexpr std::size_t kEachRuns = 64;
// The samples a level of many runs tries, more until its series settle.
constexpr std::array<std::size_t, 4> kSamples{17, 33, 65, 129};
// A sample's series has settled where the last quarter of its Chebyshev
// coefficients falls below this share of what it is read against.
constexpr double kSettled = 0x1p-46;
constexpr std::size_t kValues = 28;  // k, rigid, fixed
using Values = std::array<double, kValues>;

Values values_of(const RunLevel& l) {
  Values v{};
  std::copy(l.k.begin(), l.k.end(), v.begin());
  std::copy(l.rigid.begin(), l.rigid.end(), v.begin() + 16);
  std::copy(l.fixed.begin(), l.fixed.end(), v.begin() + 24);
  return v;
}

RunLevel level_of(const Values& v) {
  RunLevel l;
  std::copy(v.begin(), v.begin() + 16, l.k.begin());
  std::copy(v.begin() + 16, v.begin() + 24, l.rigid.begin());
  std::copy(v.begin() + 24, v.end(), l.fixed.begin());
  return l;
}

// Chebyshev-Lobatto points of [0, span], from 0 up.
double sample_at(double span, std::size_t k, std::size_t n) {
  return 0.5 * span * (1.0 - std::cos(std::numbers::pi * static_cast<double>(k) / static_cast<double>(n - 1)));
}

// The runs' values at s by the barycentric formula on the samples.
RunLevel interpolated(const VaryingRun::Level& l, double s) {
  const std::size_t n = l.runs.size();
  double den = 0.0;
  Values num{};
  for (std::size_t k = 0; k < n; ++k) {
    const double d = s - sample_at(l.span, k, n);
    if (d == 0.0) return l.runs[k];
    double w = (k % 2 == 0 ? 1.0 : -1.0) / d;
    if (k == 0 || k + 1 == n) w *= 0.5;
    den += w;
    const Values v = values_of(l.runs[k]);
    for (std::size_t i = 0; i < kValues; ++i) num[i] += w * v[i];
  }
  for (double& x : num) x /= den;
  return level_of(num);
}

// The form that keeps, of each pair, the entry smaller on all the runs.
RunForm common_form(const std::vector<RunLevel>& runs, int h) {
  std::array<double, 4> k00{}, g0{}, k10{}, g1{};
  for (const RunLevel& l : runs)
    for (int e = 0; e < h * h; ++e) {
      const int i = e / h, j = e % h;
      const auto u = static_cast<std::size_t>(e);
      k00[u] = std::max(k00[u], std::fabs(l.k[static_cast<std::size_t>(2 * h * i + j)]));
      k10[u] = std::max(k10[u], std::fabs(l.k[static_cast<std::size_t>(2 * h * (h + i) + j)]));
      g0[u] = std::max(g0[u], std::fabs(l.rigid[static_cast<std::size_t>(h * i + j)]));
      g1[u] = std::max(g1[u], std::fabs(l.rigid[static_cast<std::size_t>(h * (h + i) + j)]));
    }
  RunForm f;
  for (std::size_t e = 0; e < 4; ++e) {
    f.near_rigid[e] = !(k00[e] < g0[e]);
    f.far_rigid[e] = !(k10[e] < g1[e]);
  }
  return f;
}

// Whether the samples' series have settled: for each value the level
// keeps as computed (its form's), the last quarter of its Chebyshev
// coefficients against the largest of them, a kept coupling against the
// far end's stiffness in its row (below kUncoupled of it, it no longer
// counts), a load's end force or moment against the largest of the runs'
// load actions, a moment over the run's length `len` taken as a force
// (what the particular solution leaves of a load can be rounding in one
// of them alone).
bool settled(const std::vector<RunLevel>& runs, int h, const RunForm& form, double len) {
  const std::size_t n = runs.size();
  std::vector<std::size_t> kept;
  const int w = 2 * h;
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < h; ++j) {
      const auto e = static_cast<std::size_t>(h * i + j);
      kept.push_back(static_cast<std::size_t>(w * (h + i) + h + j));  // K11
      kept.push_back(form.near_rigid[e] ? 16 + e : static_cast<std::size_t>(w * i + j));
      kept.push_back(form.far_rigid[e] ? 16 + static_cast<std::size_t>(h * (h + i) + j)
                                       : static_cast<std::size_t>(w * (h + i) + j));
    }
  for (int r = 0; r < w; ++r) kept.push_back(24 + static_cast<std::size_t>(r));
  std::vector<Values> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = values_of(runs[k]);
  for (const std::size_t q : kept) {
    double big = 0.0;
    for (const Values& x : v) big = std::max(big, std::fabs(x[q]));
    if (big == 0.0) continue;
    double floor = 0.0;
    if (q >= 24) {
      const bool moment = (q - 24) % static_cast<std::size_t>(h) == 1;
      for (const RunLevel& l : runs)
        for (int r = 0; r < w; ++r) {
          const double f = std::fabs(l.fixed[static_cast<std::size_t>(r)]);
          const bool other = r % h == 1;
          floor = std::max(floor, moment == other ? f : moment ? f * len : f / len);
        }
    }
    if (q < 16 && q / static_cast<std::size_t>(w) >= static_cast<std::size_t>(h) &&
        q % static_cast<std::size_t>(w) < static_cast<std::size_t>(h)) {
      // A coupling K10: against the far end's stiffness in its row.
      const std::size_t row = q / static_cast<std::size_t>(w);
      for (const RunLevel& l : runs)
        for (int j = 0; j < h; ++j)
          floor = std::max(floor, kUncoupled * std::fabs(l.k[row * static_cast<std::size_t>(w) +
                                                             static_cast<std::size_t>(h + j)]));
    }
    double top = 0.0, tail = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      double cj = 0.0;
      for (std::size_t k = 0; k < n; ++k) {
        const double t = v[k][q] * std::cos(std::numbers::pi * static_cast<double>(j * k % (2 * (n - 1))) /
                                            static_cast<double>(n - 1));
        cj += (k == 0 || k + 1 == n) ? 0.5 * t : t;
      }
      cj = std::fabs(cj) * 2.0 / static_cast<double>(n - 1);
      top = std::max(top, cj);
      if (4 * j >= 3 * n) tail = std::max(tail, cj);
    }
    if (!(tail <= kSettled * std::max(top, floor))) return false;
  }
  return true;
}

}  // namespace

std::optional<VaryingRun> varying_run(int half, double unit, int levels, const RunPieceAt& piece) {
  const int h = half;
  VaryingRun run;
  run.half = h;
  run.levels = levels;
  run.unit = unit;
  run.level.resize(static_cast<std::size_t>(levels) + 1);
  for (int j = 0; j <= levels; ++j) {
    VaryingRun::Level& l = run.level[static_cast<std::size_t>(j)];
    const double len = std::ldexp(unit, j);
    const double count = std::ldexp(1.0, levels - j);
    // The run starting at s at this level: a stretch, or two runs of the
    // level below joined.
    const auto at = [&](double s) {
      if (j == 0) return piece(s);
      std::size_t neg = 0;
      const RunLevel next = halve(varying_level(run, j - 1, s), varying_level(run, j - 1, s + 0.5 * len), h,
                                  0.5 * len, neg);
      if (neg > 0) run.definite = false;
      return next;
    };
    const auto close_all = [&] {
      l.form = common_form(l.runs, h);
      for (RunLevel& r : l.runs) close_level(r, h, len, l.form);
    };
    if (count <= static_cast<double>(kEachRuns)) {
      l.each = true;
      for (std::size_t m = 0; m < static_cast<std::size_t>(count); ++m) l.runs.push_back(at(static_cast<double>(m) * len));
      close_all();
      continue;
    }
    l.span = (count - 1.0) * len;
    bool ok = false;
    for (const std::size_t n : kSamples) {
      l.runs.clear();
      for (std::size_t k = 0; k < n; ++k) l.runs.push_back(at(sample_at(l.span, k, n)));
      close_all();
      if ((ok = settled(l.runs, h, l.form, len))) break;
    }
    if (!ok) return std::nullopt;
  }
  return run;
}

RunLevel varying_level(const VaryingRun& run, int j, double s) {
  const VaryingRun::Level& l = run.level[static_cast<std::size_t>(j)];
  if (!l.each) {
    RunLevel r = interpolated(l, s);
    close_level(r, run.half, std::ldexp(run.unit, j), l.form);
    return r;
  }
  const double m = std::round(s / std::ldexp(run.unit, j));
  const auto i = static_cast<std::size_t>(std::clamp(m, 0.0, static_cast<double>(l.runs.size() - 1)));
  return l.runs[i];
}

RunStretch varying_stretch(const VaryingRun& run, Pair va, Pair vb, double at) {
  const auto level = [&](int j, double lo) { return varying_level(run, j, lo * run.unit); };
  return stretch_by_halvings(run.levels, run.half, run.unit, level, va, vb, at);
}

int varying_reach(const VaryingRun& run) {
  for (int j = 1; j <= run.levels; ++j) {
    bool apart = true;
    for (const RunLevel& l : run.level[static_cast<std::size_t>(j)].runs)
      if (!ends_uncoupled(l.k, run.half)) apart = false;
    if (apart) return j;
  }
  return run.levels;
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

CondensedCore condensed_core(int w, const CoreEnds& ends) {
  CondensedCore out;
  std::array<double, 4> d{};
  std::tie(out.shift, d) = ends({}, true);
  std::array<double, 16> C{}, D{};
  for (int j = 0; j < w; ++j) {
    std::array<double, 4> e{};
    e[static_cast<std::size_t>(j)] = 1.0;
    const auto [X, Y] = ends(e, false);
    for (int i = 0; i < w; ++i) {
      C[static_cast<std::size_t>(w * i + j)] = X[static_cast<std::size_t>(i)];
      D[static_cast<std::size_t>(w * i + j)] = Y[static_cast<std::size_t>(i)];
    }
  }
  // C^-1 by columns.
  for (int j = 0; j < w; ++j) {
    std::array<double, 4> e{};
    e[static_cast<std::size_t>(j)] = 1.0;
    const auto col = solve_dense(C, e, w);
    for (int i = 0; i < w; ++i) out.inv[static_cast<std::size_t>(w * i + j)] = col[static_cast<std::size_t>(i)];
  }
  for (int i = 0; i < w; ++i)
    for (int j = 0; j < w; ++j) {
      double v = 0.0;
      for (int q = 0; q < w; ++q)
        v += D[static_cast<std::size_t>(w * i + q)] * out.inv[static_cast<std::size_t>(w * q + j)];
      out.stiffness[static_cast<std::size_t>(w * i + j)] = v;
    }
  for (int i = 0; i < w; ++i) {
    double v = d[static_cast<std::size_t>(i)];
    for (int j = 0; j < w; ++j)
      v -= out.stiffness[static_cast<std::size_t>(w * i + j)] * out.shift[static_cast<std::size_t>(j)];
    out.fixed[static_cast<std::size_t>(i)] = v;
  }
  return out;
}

}  // namespace tavo
