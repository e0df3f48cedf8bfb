// Loads on one influence line: sign-matched areas, point loads, moving
// convoys and patterns, LM71 and the EN 1991-2 road models.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tavo/analysis/traffic/extremes.hpp"
#include "traffic/sweep.hpp"

namespace tavo {

namespace {

namespace tr = traffic;

constexpr double kTinyWidth = 2.220446049250313e-16;

// Positions of a convoy sweep handed to one worker at a time.
constexpr std::uint64_t kConvoyChunk = 512;
constexpr std::uint64_t kLm3Chunk = 256;

// Splits the stretch of width w with ordinates c (start) and d (end) into its
// positive and negative areas; a stretch that changes sign splits at the
// interpolated zero. An all-zero stretch counts (as 0) in the positive part.
struct Split {
  double signed_area = 0.0, pos = 0.0, neg = 0.0;
};
Split split(double w, double c, double d) {
  Split s;
  s.signed_area = w * (c + d) * 0.5;
  if (c >= 0.0 && d >= 0.0) {
    s.pos = s.signed_area;
  } else if (c <= 0.0 && d <= 0.0) {
    s.neg = s.signed_area;
  } else {
    const double z = c / (c - d) * w;
    const double tc = z * c * 0.5, td = (w - z) * d * 0.5;
    (c > 0.0 ? s.pos : s.neg) += tc;
    (d > 0.0 ? s.pos : s.neg) += td;
  }
  return s;
}

// Ordinate at x on segment [k-1, k] (linear; the left ordinate on a segment
// narrower than rounding).
double on_segment(const InfluenceLine& il, std::size_t k, double x) {
  const double xa = il.x[k - 1], xb = il.x[k];
  if (std::fabs(xb - xa) < kTinyWidth) return il.values[k - 1];
  const double t = (x - xa) / (xb - xa);
  return t * il.values[k] + (1.0 - t) * il.values[k - 1];
}

// Number of positions smaller than x (the line's positions read as ascending).
std::size_t count_below(const std::vector<double>& p, double x) {
  return static_cast<std::size_t>(std::lower_bound(p.begin(), p.end(), x) - p.begin());
}

std::uint64_t at_least_one(std::uint64_t steps) { return steps == 0 ? 1 : steps; }

// Load positions between two polls for an interruption in the sweeps that
// run on the calling thread.
constexpr std::uint64_t kPollEvery = 1 << 16;

// Effect of the axles with the reference at r, summed in list order.
double axles_effect(const InfluenceLine& il, const std::vector<tr::ConvoyAxle>& axles, double r) {
  double e = 0.0;
  for (const auto& a : axles) e += a.load * influence_line_il_at(il, r + a.offset);
  return e;
}

}  // namespace

SignedAreas sign_matched_areas(const InfluenceLine& il) {
  SignedAreas a;
  for (std::size_t i = 1; i < il.x.size(); ++i) {
    const Split s = split(il.x[i] - il.x[i - 1], il.values[i - 1], il.values[i]);
    a.pos += s.pos;
    a.neg += s.neg;
  }
  return a;
}

Extremes uniform_load_extremes(const SignedAreas& a, double q) {
  if (q >= 0.0) return {q * a.pos, q * a.neg};
  return {q * a.neg, q * a.pos};
}

SignedAreas influence_line_udl_outside(const InfluenceLine& il, double lo, double hi) {
  // Outside an empty interval lies the whole line; taking the stretch between
  // inverted bounds as both "left of lo" and "right of hi" would load it twice.
  if (!(lo <= hi)) return sign_matched_areas(il);
  SignedAreas a;
  auto add = [&](const Split& s) {
    a.pos += s.pos;
    a.neg += s.neg;
  };
  for (std::size_t i = 1; i < il.x.size(); ++i) {
    const double xa = il.x[i - 1], xb = il.x[i];
    const double va = il.values[i - 1], vb = il.values[i];
    const double left = std::min(xb, lo), right = std::max(xa, hi);
    const bool has_left = xa < left, has_right = xb > right;
    if (std::fabs(xb - xa) < kTinyWidth) {
      auto flat = [&](double w) { (va >= 0.0 ? a.pos : a.neg) += w * va; };
      if (has_left) flat(left - xa);
      if (has_right) flat(xb - right);
      continue;
    }
    auto v = [&](double x) {
      const double t = (x - xa) / (xb - xa);
      return t * vb + (1.0 - t) * va;
    };
    if (has_left) add(split(left - xa, va, v(left)));
    if (has_right) add(split(xb - right, v(right), vb));
  }
  return a;
}

AreaPrefixTable build_area_prefix_table(const InfluenceLine& il) {
  AreaPrefixTable t;
  t.line = &il;
  const std::size_t n = il.x.size();
  if (n == 0) return t;
  t.signed_area.assign(n, 0.0);
  t.positive.assign(n, 0.0);
  t.negative.assign(n, 0.0);
  for (std::size_t j = 1; j < n; ++j) {
    const Split s = split(il.x[j] - il.x[j - 1], il.values[j - 1], il.values[j]);
    t.signed_area[j] = t.signed_area[j - 1] + s.signed_area;
    t.positive[j] = t.positive[j - 1] + s.pos;
    t.negative[j] = t.negative[j - 1] + s.neg;
  }
  return t;
}

CumulativeAreas cumulative_areas_at(const AreaPrefixTable& t, double x) {
  const InfluenceLine& il = *t.line;
  const std::size_t n = il.x.size();
  if (n == 0 || x <= il.x[0]) return {};
  if (x >= il.x[n - 1]) return {t.signed_area[n - 1], t.positive[n - 1], t.negative[n - 1]};
  const std::size_t k = std::max<std::size_t>(count_below(il.x, x), 1);
  const Split s = split(x - il.x[k - 1], il.values[k - 1], on_segment(il, k, x));
  return {t.signed_area[k - 1] + s.signed_area, t.positive[k - 1] + s.pos, t.negative[k - 1] + s.neg};
}

SignedAreas areas_outside(const AreaPrefixTable& t, double a, double b) {
  const std::size_t n = t.line->x.size();
  if (n == 0) return {};
  SignedAreas out{t.positive[n - 1], t.negative[n - 1]};
  if (a < b) {
    const CumulativeAreas ca = cumulative_areas_at(t, a), cb = cumulative_areas_at(t, b);
    out.pos -= cb.positive - ca.positive;
    out.neg -= cb.negative - ca.negative;
  }
  return out;
}

double influence_line_integral(const InfluenceLine& il, double a, double b) {
  const std::size_t n = il.x.size();
  if (!(a < b) || n < 2) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    const double lo = std::max(il.x[i - 1], a), hi = std::min(il.x[i], b);
    if (!(lo < hi)) continue;
    if (std::fabs(il.x[i] - il.x[i - 1]) < kTinyWidth)
      sum += (hi - lo) * il.values[i - 1];
    else
      sum += (hi - lo) * (on_segment(il, i, lo) + on_segment(il, i, hi)) * 0.5;
  }
  return sum;
}

Extremes point_load_extreme(const InfluenceLine& il, double p) {
  if (il.values.empty()) return {};
  double vmax = -std::numeric_limits<double>::infinity(), vmin = std::numeric_limits<double>::infinity();
  for (double v : il.values) {
    if (v > vmax) vmax = v;
    if (v < vmin) vmin = v;
  }
  if (p >= 0.0) return {p * vmax, p * vmin};
  return {p * vmin, p * vmax};
}

namespace {

// The reference positions of a convoy crossing the line in s equal steps: from
// its foremost axle on the first abscissa (r0) to its hindmost on the last.
struct ConvoyRun {
  std::uint64_t s;
  double r0, dr;
  double omin, omax;  // the hindmost and foremost axle offsets
};
ConvoyRun convoy_run(const InfluenceLine& il, const std::vector<tr::ConvoyAxle>& axles, std::uint64_t steps) {
  double omax = 0.0, omin = 0.0;
  for (const auto& a : axles) {
    omax = std::max(omax, a.offset);
    omin = std::min(omin, a.offset);
  }
  const std::uint64_t s = at_least_one(steps);
  const double r0 = il.x.front() - omax;
  return {s, r0, ((il.x.back() - omin) - r0) / static_cast<double>(s), omin, omax};
}

}  // namespace

Extremes influence_line_moving_load_extreme(const InfluenceLine& il, const std::vector<tr::ConvoyAxle>& axles,
                                            std::uint64_t steps) {
  if (axles.empty() || il.x.empty()) return {};
  [[maybe_unused]] const auto [s, r0, dr, omin, omax] = convoy_run(il, axles, steps);
  return detail::to_extremes(detail::sweep_positions(s, kConvoyChunk, [&](std::uint64_t k) {
    const double e = axles_effect(il, axles, static_cast<double>(k) * dr + r0);
    return std::pair<double, double>(e, e);
  }));
}

Extremes influence_line_pattern_extreme(const InfluenceLine& il, const tr::ConvoyPattern& p, std::uint64_t steps) {
  if (p.segments.empty()) return influence_line_moving_load_extreme(il, p.axles, steps);
  if (il.x.empty()) return {};
  const tr::PatternExtent ext = tr::pattern_extent(p);
  const AreaPrefixTable table = build_area_prefix_table(il);
  const std::uint64_t s = at_least_one(steps);
  const double r0 = il.x.front() - ext.hi;
  const double dr = ((il.x.back() - ext.lo) - r0) / static_cast<double>(s);
  detail::RunningExtremes acc;
  for (std::uint64_t k = 0;; ++k) {
    if (k % kPollEvery == 0) poll_interrupt();
    const double r = static_cast<double>(k) * dr + r0;
    double e = axles_effect(il, p.axles, r);
    for (const auto& seg : p.segments) {
      if (!(seg.length > 0.0)) continue;
      const double a = seg.start + r, b = seg.length + a;
      e += (seg.total / seg.length) *
           (cumulative_areas_at(table, b).signed_area - cumulative_areas_at(table, a).signed_area);
    }
    acc.take(e, e);
    if (k == s) break;
  }
  return detail::to_extremes(acc);
}

double pattern_effect_at(const InfluenceLine& il, const tr::ConvoyPattern& p, double r) {
  double e = axles_effect(il, p.axles, r);
  for (const auto& seg : p.segments) {
    if (!(seg.length > 0.0)) continue;
    const double a = seg.start + r;
    e += (seg.total / seg.length) * influence_line_integral(il, a, seg.length + a);
  }
  return e;
}

Result<Extremes, tr::RailLoadError> influence_line_lm71_extreme(const InfluenceLine& il, double alpha,
                                                                std::uint64_t steps) {
  TAVO_TRY(auto ok, tr::check_lm71_alpha(alpha));
  (void)ok;
  const std::size_t n = il.x.size();
  if (n == 0) return Extremes{};
  const double q = 80.0 * alpha, axle = 250.0 * alpha;
  static constexpr double kAxles[4] = {0.0, 1.6, 3.2, 4.8};
  const std::uint64_t s = at_least_one(steps);
  const AreaPrefixTable table = build_area_prefix_table(il);
  // Axle group off the structure: the tails on every zone of matching sign.
  detail::RunningExtremes acc;
  acc.take(q * table.positive[n - 1], q * table.negative[n - 1]);
  const double c = il.x.front() - 4.8;
  const double delta = (il.x.back() - c) / static_cast<double>(s);
  for (std::uint64_t g = 0;; ++g) {
    if (g % kPollEvery == 0) poll_interrupt();
    const double r = static_cast<double>(g) * delta + c;
    double P = 0.0, N = 0.0;
    for (double off : kAxles) {
      const double e = axle * influence_line_il_at(il, r + off);
      (e > 0.0 ? P : N) += e;
    }
    const SignedAreas out = areas_outside(table, r - 0.8, r + 4.8 + 0.8);
    P += q * out.pos;
    N += q * out.neg;
    acc.take(P, N);
    if (g == s) break;
  }
  return detail::to_extremes(acc);
}

Extremes influence_line_lm1(const InfluenceLine& il, double qk, double alpha_q, double qk_axle, double alpha_q_axle,
                            double axle_spacing, std::uint64_t steps) {
  const SignedAreas a = sign_matched_areas(il);
  const double q = qk * alpha_q, p = qk_axle * alpha_q_axle;
  const Extremes t = influence_line_moving_load_extreme(il, {{0.0, p}, {axle_spacing, p}}, steps);
  const Extremes u = uniform_load_extremes(a, q);
  return {u.max + t.max, u.min + t.min};
}

Extremes influence_line_lm2(const InfluenceLine& il, double qak, double beta_q) {
  return point_load_extreme(il, qak * beta_q);
}

Result<Extremes, tr::RoadTrafficError> influence_line_lm2_class(const InfluenceLine& il, tr::TrafficClass c,
                                                                bool one_wheel) {
  TAVO_TRY(const tr::EurocodeAlpha a, tr::eurocode_alpha(c));
  return point_load_extreme(il, a.beta_Q * (one_wheel ? 200.0 : 400.0));
}

Extremes influence_line_lm3_with_lm1(const InfluenceLine& il, const std::vector<tr::ConvoyAxle>& axles,
                                     double clearance, double q, std::uint64_t steps) {
  if (axles.empty() || il.values.empty()) return {};
  const auto [s, r0, dr, omin, omax] = convoy_run(il, axles, steps);
  const AreaPrefixTable table = build_area_prefix_table(il);
  return detail::to_extremes(detail::sweep_positions(s, kLm3Chunk, [&](std::uint64_t k) {
    const double r = static_cast<double>(k) * dr + r0;
    double v = 0.0;
    for (const auto& a : axles) v += influence_line_il_at(il, a.offset + r) * a.load;
    const double lo = (omin + r) - clearance * 0.5, hi = (r + omax) + clearance * 0.5;
    const Extremes u = uniform_load_extremes(areas_outside(table, lo, hi), q);
    return std::pair<double, double>(v + u.max, v + u.min);
  }));
}

}  // namespace tavo
