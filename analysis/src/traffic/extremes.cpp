// Loads on one influence line: sign-matched areas, point loads, moving
// convoys and patterns, LM71 and the EN 1991-2 road models.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tavo/analysis/traffic/extremes.hpp"
#include "traffic/moving.hpp"
#include "traffic/segment.hpp"

namespace tavo {

namespace {

namespace tr = traffic;

using detail::count_below;
using detail::kTinyWidth;
using detail::on_segment;

// Splits the stretch of width w with ordinates c (start) and d (end) into its
// positive and negative areas; a stretch that changes sign splits at the
// interpolated zero. An all-zero stretch counts (as 0) in the positive part.
struct Split {
  // Both parts keep their sign: neg is zero or below when w is not negative, and pos + neg equals
  // signed_area up to rounding.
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
    // The ordinates have strictly opposite signs here, so c - d cannot be zero. With w = 4, c = 3
    // and d = -1 the zero lies at z = 3, and the two triangles are 4.5 and -0.5, which add up to
    // the signed area of 4.
    const double z = c / (c - d) * w;
    const double tc = z * c * 0.5, td = (w - z) * d * 0.5;
    (c > 0.0 ? s.pos : s.neg) += tc;
    (d > 0.0 ? s.pos : s.neg) += td;
  }
  return s;
}

// Effect of the axles with the reference at r, summed in list order.
double axles_effect(const InfluenceLine& il, const std::vector<tr::ConvoyAxle>& axles, double r) {
  double e = 0.0;
  // influence_line_il_at reads 0 beyond either end of the line, so an axle that has not arrived or
  // has already left adds nothing.
  for (const auto& a : axles) e += a.load * influence_line_il_at(il, r + a.offset);
  return e;
}

}  // namespace

SignedAreas sign_matched_areas(const InfluenceLine& il) {
  SignedAreas a;
  // Starting at 1 pairs each abscissa with the one before it, so an empty line or a single point
  // gives zero areas.
  for (std::size_t i = 1; i < il.x.size(); ++i) {
    const Split s = split(il.x[i] - il.x[i - 1], il.values[i - 1], il.values[i]);
    a.pos += s.pos;
    a.neg += s.neg;
  }
  return a;
}

// A negative load swaps the roles of the areas. With pos = 4.5, neg = -0.5 and q = -2 the maximum
// is 1, from the negative area, and the minimum is -9.
Extremes uniform_load_extremes(const SignedAreas& a, double q) {
  if (q >= 0.0) return {q * a.pos, q * a.neg};
  return {q * a.neg, q * a.pos};
}

SignedAreas influence_line_udl_outside(const InfluenceLine& il, double lo, double hi) {
  // Outside an empty interval lies the whole line; taking the stretch between
  // inverted bounds as both "left of lo" and "right of hi" would load it twice.
  if (!(lo <= hi)) return sign_matched_areas(il);
  // NaN bounds have already left through the negated test above, so lo <= hi holds from here on.
  SignedAreas a;
  auto add = [&](const Split& s) {
    a.pos += s.pos;
    a.neg += s.neg;
  };
  for (std::size_t i = 1; i < il.x.size(); ++i) {
    const double xa = il.x[i - 1], xb = il.x[i];
    const double va = il.values[i - 1], vb = il.values[i];
    // The segment is clipped to the part before lo and the part after hi. From 0 to 10 with lo = 4
    // and hi = 6 it gives 0 to 4 and 6 to 10; a segment wholly before lo is taken whole as the
    // left part and has no right part.
    const double left = std::min(xb, lo), right = std::max(xa, hi);
    const bool has_left = xa < left, has_right = xb > right;
    // On a near-vertical step the interpolation below would divide by almost nothing, so the start
    // ordinate is held over the loaded width.
    if (std::fabs(xb - xa) < kTinyWidth) {
      auto flat = [&](double w) { (va >= 0.0 ? a.pos : a.neg) += w * va; };
      if (has_left) flat(left - xa);
      if (has_right) flat(xb - right);
      continue;
    }
    // This form returns va exactly at xa and vb exactly at xb, so a segment that is loaded whole
    // gets the same areas as in sign_matched_areas.
    auto v = [&](double x) {
      const double t = (x - xa) / (xb - xa);
      return t * vb + (1.0 - t) * va;
    };
    if (has_left) add(split(left - xa, va, v(left)));
    if (has_right) add(split(xb - right, v(right), vb));
  }
  return a;
}

// Entry j holds the areas from the first abscissa up to abscissa j, so a stretch between two
// positions is the difference of two reads. The table keeps only a pointer to the line: il must
// outlive it and stay unchanged while it is in use.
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
  return cumulative_areas_given_below(t, count_below(t.line->x, x), x);
}

// The argument below must be the count that count_below gives for this same x, since it selects
// the segment that x falls in. A caller that already holds the count can pass it and skip the
// search.
CumulativeAreas cumulative_areas_given_below(const AreaPrefixTable& t, std::size_t below, double x) {
  const InfluenceLine& il = *t.line;
  const std::size_t n = il.x.size();
  // Positions before the line read as zero and positions past it as the full totals, so an
  // interval that overhangs either end is cut to the line without a special case.
  if (n == 0 || x <= il.x[0]) return {};
  if (x >= il.x[n - 1]) return {t.signed_area[n - 1], t.positive[n - 1], t.negative[n - 1]};
  // The lower limit of 1 keeps k - 1 from wrapping round below zero.
  const std::size_t k = std::max<std::size_t>(below, 1);
  // The partial segment is split afresh, because its zero may lie before or after x. On a segment
  // of width 4 from 3 to -1, stopping 3.5 along at ordinate -0.5 gives 4.5 positive and -0.125
  // negative.
  const Split s = split(x - il.x[k - 1], il.values[k - 1], on_segment(il, k, x));
  return {t.signed_area[k - 1] + s.signed_area, t.positive[k - 1] + s.pos, t.negative[k - 1] + s.neg};
}

SignedAreas areas_outside(const AreaPrefixTable& t, double a, double b) {
  return areas_outside_given_below(t, a, count_below(t.line->x, a), b, count_below(t.line->x, b));
}

// Takes the whole-line totals and removes what lies between a and b. As a difference of running
// sums it can deviate by rounding from influence_line_udl_outside, which adds the outer stretches
// directly.
SignedAreas areas_outside_given_below(const AreaPrefixTable& t, double a, std::size_t below_a, double b,
                                      std::size_t below_b) {
  const std::size_t n = t.line->x.size();
  if (n == 0) return {};
  SignedAreas out{t.positive[n - 1], t.negative[n - 1]};
  // An empty or inverted interval removes nothing, which leaves the whole line loaded, as in
  // influence_line_udl_outside.
  if (a < b) {
    const CumulativeAreas ca = cumulative_areas_given_below(t, below_a, a),
                          cb = cumulative_areas_given_below(t, below_b, b);
    out.pos -= cb.positive - ca.positive;
    out.neg -= cb.negative - ca.negative;
  }
  return out;
}

// Gives the signed area between a and b, with positive and negative stretches cancelling. Any part
// of the interval beyond the line adds nothing, since each segment is clipped to it.
double influence_line_integral(const InfluenceLine& il, double a, double b) {
  const std::size_t n = il.x.size();
  if (!(a < b) || n < 2) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 1; i < n; ++i) {
    const double lo = std::max(il.x[i - 1], a), hi = std::min(il.x[i], b);
    if (!(lo < hi)) continue;
    // A step narrower than kTinyWidth uses its start ordinate, so no interpolation is done across
    // it.
    if (std::fabs(il.x[i] - il.x[i - 1]) < kTinyWidth)
      sum += (hi - lo) * il.values[i - 1];
    else
      sum += (hi - lo) * (on_segment(il, i, lo) + on_segment(il, i, hi)) * 0.5;
  }
  return sum;
}

// The line is straight between its abscissae, so its extremes lie at the listed ordinates and no
// position in between needs a look. The load always stands on the line: with ordinates 1 and 3 and
// p = 2 the result is 6 and 2, not 6 and 0.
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

// Passes a finite effect through and otherwise blames the load of largest magnitude. With qk =
// 1e200 and alpha_q = 1e150 the product overflows and qk is named. On a tie the load listed first
// is named, so the order of the list matters.
Result<Extremes, RangeRefusal> finite_effect(const Extremes& e, const std::vector<NamedLoad>& loads) {
  if (std::isfinite(e.max) && std::isfinite(e.min)) return e;
  const NamedLoad* largest = nullptr;
  for (const NamedLoad& l : loads)
    if (!largest || std::fabs(l.value) > std::fabs(largest->value)) largest = &l;
  // With no load to blame, the non-finite effect is returned as it is.
  if (!largest) return e;
  return fail(RangeRefusal{largest->name, "small enough that its effect on this line is finite", largest->value});
}

// Axles come first and blocks after them, each numbered from 0 in the caller's order, so a refusal
// points at an entry the caller can find.
std::vector<NamedLoad> pattern_loads(const tr::ConvoyPattern& p, std::string_view block) {
  std::vector<NamedLoad> out;
  out.reserve(p.axles.size() + p.segments.size());
  for (std::size_t i = 0; i < p.axles.size(); ++i) out.push_back({"axle " + std::to_string(i) + " load", p.axles[i].load});
  for (std::size_t i = 0; i < p.segments.size(); ++i)
    out.push_back({std::string(block) + " " + std::to_string(i) + " total", p.segments[i].total});
  return out;
}

Result<Extremes, RangeRefusal> influence_line_udl_extreme(const InfluenceLine& il, double q, std::string_view name) {
  const SignedAreas a = sign_matched_areas(il);
  return finite_effect({q * a.pos, q * a.neg}, {{std::string(name), q}});
}

Result<Extremes, RangeRefusal> influence_line_udl_outside_extreme(const InfluenceLine& il, double q, double lo,
                                                                  double hi) {
  const SignedAreas a = influence_line_udl_outside(il, lo, hi);
  return finite_effect({q * a.pos, q * a.neg}, {{"q", q}});
}

Result<Extremes, RangeRefusal> influence_line_point_load_extreme(const InfluenceLine& il, double p) {
  return finite_effect(point_load_extreme(il, p), {{"p", p}});
}

namespace {

using detail::run_over;

tr::PatternExtent axles_extent(const std::vector<tr::ConvoyAxle>& axles) {
  return tr::pattern_extent(tr::ConvoyPattern{axles, {}});
}

}  // namespace

Extremes detail::axles_extremes(const InfluenceLine& il, const std::vector<tr::ConvoyAxle>& axles) {
  // Returning here gives zero extremes and avoids asking for the extent of an empty axle list.
  if (axles.empty() || il.x.empty()) return {};
  detail::MovingLoad m = run_over(il, axles_extent(axles));
  m.axles = axles;
  return detail::moving_load_extremes(il, m);
}

// Does not test its loads for finite values; the public functions below do that before they call
// it.
Extremes detail::pattern_extremes(const InfluenceLine& il, const tr::ConvoyPattern& p) {
  if (p.segments.empty()) return axles_extremes(il, p.axles);
  if (il.x.empty()) return {};
  detail::MovingLoad m = run_over(il, tr::pattern_extent(p));
  m.axles = p.axles;
  m.blocks = p.segments;
  return detail::moving_load_extremes(il, m);
}

Result<Extremes, RangeRefusal> influence_line_moving_load_extreme(const InfluenceLine& il,
                                                                  const std::vector<tr::ConvoyAxle>& axles) {
  const tr::ConvoyPattern p{axles, {}};
  // Non-finite input is refused before the sweep; finite_effect then catches finite loads whose
  // effect overflows.
  if (auto r = tr::non_finite_refusal(p)) return fail(std::move(*r));
  return finite_effect(detail::axles_extremes(il, axles), pattern_loads(p));
}

Result<Extremes, RangeRefusal> influence_line_pattern_extreme(const InfluenceLine& il, const tr::ConvoyPattern& p) {
  if (auto r = tr::non_finite_refusal(p)) return fail(std::move(*r));
  return finite_effect(detail::pattern_extremes(il, p), pattern_loads(p));
}

Result<double, RangeRefusal> pattern_effect_at(const InfluenceLine& il, const tr::ConvoyPattern& given, double r) {
  if (auto refused = tr::non_finite_refusal(given)) return fail(std::move(*refused));
  // A block too short for its intensity, read as the sweep reads it.
  const double tol = il.x.empty() ? 0.0 : tr::on_line_tolerance(given, il.x.front(), il.x.back());
  const tr::ConvoyPattern p = tr::with_short_blocks_as_axles(given, tol);
  double e = axles_effect(il, p.axles, r);
  for (const auto& seg : p.segments) {
    // A block without positive length has no intensity, and the division below would fail on it.
    if (!(seg.length > 0.0)) continue;
    const double a = seg.start + r;
    // A total of 100 over a length of 5 is an intensity of 20; if only 2 of that length stands on
    // the line, at ordinate 1, the block adds 40.
    e += (seg.total / seg.length) * influence_line_integral(il, a, seg.length + a);
  }
  // The names come from the pattern as given, because turning short blocks into axles may change
  // the numbering. The single value serves as both extremes to reuse the check.
  auto checked = finite_effect(Extremes{e, e}, pattern_loads(given));
  if (!checked) return fail(std::move(checked).error());
  return e;
}

Result<Extremes, tr::RailLoadError> influence_line_lm71_extreme(const InfluenceLine& il, double alpha) {
  TAVO_TRY(auto ok, tr::check_lm71_alpha(alpha));
  (void)ok;
  const std::size_t n = il.x.size();
  if (n == 0) return Extremes{};
  // Alpha scales the uniform load and the axles alike: 1.21 gives 96.8 and 302.5.
  const double q = 80.0 * alpha, axle = 250.0 * alpha;
  // The axle group from its front axle on the first abscissa to its rear
  // axle on the last, the uniform load kept 0.8 m clear of its end axles.
  const std::vector<tr::ConvoyAxle> axles{{0.0, axle}, {1.6, axle}, {3.2, axle}, {4.8, axle}};
  const tr::PatternExtent ext = axles_extent(axles);
  detail::MovingLoad m = run_over(il, ext);
  m.axles = axles;
  m.axles_by_sign = true;
  // The bounds are offsets from the reference, so the gap travels with the axles. With axles from
  // 0 to 4.8 it runs from -0.8 to 5.6.
  m.outside = detail::MovingLoad::Outside{ext.lo - 0.8, ext.hi + 0.8, q};
  const Extremes on = detail::moving_load_extremes(il, m);
  // Axle group off the structure: the tails on every zone of matching sign.
  const SignedAreas all = sign_matched_areas(il);
  return Extremes{std::max(on.max, q * all.pos), std::min(on.min, q * all.neg)};
}

Result<Extremes, RangeRefusal> influence_line_lm1(const InfluenceLine& il, double qk, double alpha_q, double qk_axle,
                                                  double alpha_q_axle, double axle_spacing) {
  const SignedAreas a = sign_matched_areas(il);
  const double q = qk * alpha_q, p = qk_axle * alpha_q_axle;
  // The two axles and the uniform load are each placed at their own worst and then added, with no
  // gap in the uniform load around the axles.
  const Extremes t = detail::axles_extremes(il, {{0.0, p}, {axle_spacing, p}});
  const Extremes u = uniform_load_extremes(a, q);
  // The list holds the separate arguments and not their products, so a refusal names something the
  // caller passed in.
  return finite_effect({u.max + t.max, u.min + t.min},
                       {{"qk", qk}, {"alpha_q", alpha_q}, {"qk_axle", qk_axle}, {"alpha_q_axle", alpha_q_axle}});
}

Result<Extremes, RangeRefusal> influence_line_lm2(const InfluenceLine& il, double qak, double beta_q) {
  return finite_effect(point_load_extreme(il, qak * beta_q), {{"qak", qak}, {"beta_q", beta_q}});
}

Result<Extremes, tr::RoadTrafficError> influence_line_lm2_class(const InfluenceLine& il, tr::TrafficClass c,
                                                                bool one_wheel) {
  TAVO_TRY(const tr::EurocodeAlpha a, tr::eurocode_alpha(c));
  // The wheel carries half the axle, so one_wheel halves both extremes.
  return point_load_extreme(il, a.beta_Q * (one_wheel ? 200.0 : 400.0));
}

Result<Extremes, RangeRefusal> influence_line_lm3_with_lm1(const InfluenceLine& il,
                                                           const std::vector<tr::ConvoyAxle>& axles,
                                                           double clearance, double q) {
  // This test comes before the early return, so a non-finite axle is refused even on an empty
  // line.
  if (auto r = tr::non_finite_refusal(tr::ConvoyPattern{axles, {}})) return fail(std::move(*r));
  if (axles.empty() || il.values.empty()) return Extremes{};
  const tr::PatternExtent ext = axles_extent(axles);
  detail::MovingLoad m = run_over(il, ext);
  m.axles = axles;
  // The clearance is shared between the two ends: 50 keeps the uniform load 25 away from each
  // outermost axle.
  m.outside = detail::MovingLoad::Outside{ext.lo - clearance * 0.5, ext.hi + clearance * 0.5, q};
  std::vector<NamedLoad> loads = pattern_loads(tr::ConvoyPattern{axles, {}});
  loads.push_back({"lm1_q_freq", q});
  return finite_effect(detail::moving_load_extremes(il, m), loads);
}

}  // namespace tavo
