// Parabolic tendons and passage-point duct profiles.
#include <cmath>

#include "tavo/model/text/format.hpp"
#include "tavo/model/materials/prestress.hpp"

namespace tavo::prestress {

// The order of the checks decides the answer: with several bad fields the first in the list is the
// one reported. A force of zero passes, a negative one does not.
std::optional<RangeRefusal> tendon_refusal(const Tendon& t) {
  const std::optional<RangeRefusal> checks[] = {
      refuse_unless_finite("e_start", t.e_start), refuse_unless_finite("e_mid", t.e_mid),
      refuse_unless_finite("e_end", t.e_end), refuse_unless_at_least("force", t.force, 0.0)};
  for (const auto& r : checks)
    if (r) return r;
  return std::nullopt;
}

double sag(const Tendon& t) { return t.e_mid - (t.e_start + t.e_end) / 2.0; }

// The parabola through e_start at xi = 0, e_mid at 0.5 and e_end at 1. Here xi is the fraction of
// the length, not a distance, and it is not clamped.
double e_at(const Tendon& t, double xi) {
  return t.e_start + (4.0 * t.e_mid - 3.0 * t.e_start - t.e_end) * xi +
         2.0 * (t.e_start - 2.0 * t.e_mid + t.e_end) * xi * xi;
}

std::pair<double, double> end_moments(const Tendon& t) {
  return {t.force * t.e_start, t.force * t.e_end};
}

// Takes the opposite sign to the sag: force 1000, sag 0.2 and length 10 give -8 * 1000 * 0.2 / 100
// = -16.
double balancing_udl(const Tendon& t, double length) {
  // A zero or negative length yields 0, so balancing_udl_refusal accepts it. A NaN length fails
  // this comparison and is caught there by its NaN result.
  if (length <= 0.0) return 0.0;
  return -8.0 * t.force * sag(t) / (length * length);
}

std::optional<RangeRefusal> balancing_udl_refusal(const Tendon& t, double length) {
  if (std::isfinite(balancing_udl(t, length))) return std::nullopt;
  // The formula is retraced from the inside out, so the refusal names the first quantity that
  // stopped being finite; the length is blamed once sag and 8 P sag are both finite.
  if (!std::isfinite(sag(t)))
    return RangeRefusal{"e_mid", "such that the sag e_mid - (e_start + e_end)/2 is finite", t.e_mid};
  if (!std::isfinite(8.0 * t.force * sag(t)))
    return RangeRefusal{"force", "small enough that 8 P sag is finite", t.force};
  return RangeRefusal{"length", "large enough that 8 P sag / length^2 is finite", length};
}

std::optional<RangeRefusal> end_moments_refusal(const Tendon& t) {
  const auto [m0, m1] = end_moments(t);
  if (std::isfinite(m0) && std::isfinite(m1)) return std::nullopt;
  return RangeRefusal{"force", "small enough that the anchor moments P e are finite", t.force};
}

std::optional<RangeRefusal> anchor_tangents_refusal(const Tendon& t, double length) {
  const auto [s0, s1] = anchor_tangents(t, length);
  if (std::isfinite(s0) && std::isfinite(s1)) return std::nullopt;
  return RangeRefusal{"length", "large enough that the anchor slopes are finite", length};
}

std::optional<RangeRefusal> e_at_refusal(const Tendon& t, double xi) {
  if (std::isfinite(e_at(t, xi))) return std::nullopt;
  return RangeRefusal{"xi", "small enough that the eccentricity there is finite", xi};
}

// Derivatives of e_at at xi = 0 and xi = 1, divided by the length to turn them into slopes per
// unit of x.
std::pair<double, double> anchor_tangents(const Tendon& t, double length) {
  if (length <= 0.0) return {0.0, 0.0};
  return {(4.0 * t.e_mid - 3.0 * t.e_start - t.e_end) / length,
          (t.e_start - 4.0 * t.e_mid + 3.0 * t.e_end) / length};
}

Result<PassageProfile, std::string> build_passage_profile(
    const std::vector<std::pair<double, double>>& points) {
  std::size_t n = points.size();
  if (n < 3) return fail("a passage-point profile needs at least 3 points (a parabola)");
  // A NaN or infinite coordinate would pass every ordering and slope test and
  // leave a profile of NaN spans.
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(points[k].first) || !std::isfinite(points[k].second))
      return fail("passage-point coordinates must be finite (got (" +
                  fmt::shortest(points[k].first) + ", " + fmt::shortest(points[k].second) +
                  ") at point " + std::to_string(k) + ")");
  for (std::size_t k = 0; k + 1 < n; ++k)
    if (points[k].first >= points[k + 1].first)
      return fail("passage-point abscissae must be strictly increasing along the bar");

  PassageProfile prof;
  // The first parabola uses three points and each later one adds a point, so n points give n - 2
  // spans.
  prof.spans.reserve(n - 2);
  {
    // Lagrange form of the parabola through the first three points, expanded into a x^2 + b x + c.
    // The strictly increasing abscissae keep l, m and o from being differences of equal points.
    // Points (0, 0), (4, 0.2), (8, 0) give a = -0.0125, b = 0.1, c = 0.
    auto [x0, e0] = points[0];
    auto [x1, e1] = points[1];
    auto [x2, e2] = points[2];
    double l = (x2 - x1) * (x2 - x0);
    double m = (x1 - x2) * (x1 - x0);
    double o = (x0 - x2) * (x0 - x1);
    double a = e2 / l + (e1 / m + e0 / o);
    double b = -((x0 + x1) * e2 / l + ((x0 + x2) * e1 / m + (x1 + x2) * e0 / o));
    double c = x0 * x1 * e2 / l + (x0 * x2 * e1 / m + x1 * x2 * e0 / o);
    prof.spans.push_back({x0, x2, a, b, c});
  }
  // Each further span starts on the previous tangent and reaches its point.
  for (std::size_t k = 1; k + 2 < n; ++k) {
    const ProfileSpan& prev = prof.spans.back();
    auto [xa, ea] = points[k + 1];
    auto [xb, eb] = points[k + 2];
    // Slope of the previous span at its end xa, which the new span must share so that the duct has
    // no kink.
    double t = 2.0 * prev.a * xa + prev.b;
    double dx = xb - xa;
    double de = eb - ea;
    // Solves for the curvature that leaves xa with slope t and still reaches eb. After the example
    // above t = -0.1, and a next point (12, -0.2) gives a = (-0.2 + 0.4) / 16 = 0.0125, b = -0.3,
    // c = 1.6.
    double a = (de - dx * t) / (dx * dx);
    double b = t - 2.0 * a * xa;
    double c = ea + (xa * a * xa - xa * t);
    prof.spans.push_back({xa, xb, a, b, c});
  }
  for (const auto& s : prof.spans) {
    // The slope is linear within a span, so its largest absolute value lies at one of the two
    // ends.
    for (double x : {s.x_start, s.x_end}) {
      double slope = std::fabs(2.0 * s.a * x + s.b);
      // Written as a negated comparison so that a NaN slope, from overflowing coefficients, is
      // refused too.
      if (!(slope <= kMaxProfileSlope))
        return fail("passage-point profile slope |e'| = " + fmt::shortest(slope) +
                    " exceeds the small-slope limit (" + fmt::shortest(kMaxProfileSlope) +
                    "); space the passage points further apart along the bar, so the duct stays flatter");
    }
  }
  return prof;
}

namespace {

const ProfileSpan& span_at(const PassageProfile& p, double x) {
  // At a joint the earlier span answers; value and slope agree there by construction, up to
  // rounding. An x outside the profile extends the first or last parabola.
  for (const auto& s : p.spans)
    if (s.x_end >= x) return s;
  return p.spans.back();
}

double span_slope(const ProfileSpan& s, double x) { return 2.0 * s.a * x + s.b; }

}  // namespace

double profile_e(const PassageProfile& p, double x) {
  const auto& s = span_at(p, x);
  return s.a * x * x + s.b * x + s.c;
}

double profile_slope(const PassageProfile& p, double x) { return span_slope(span_at(p, x), x); }

// Sums the absolute slope changes from the start up to x, so bends in opposite directions add up
// instead of cancelling. Slopes going 0.1, -0.1, 0 over two spans give 0.2 + 0.1 = 0.3.
double profile_alpha(const PassageProfile& p, double x) {
  double alpha = 0.0;
  for (const auto& s : p.spans) {
    if (x >= s.x_end) {
      alpha += std::fabs(span_slope(s, s.x_end) - span_slope(s, s.x_start));
    } else {
      alpha += std::fabs(span_slope(s, x) - span_slope(s, s.x_start));
      break;
    }
  }
  return alpha;
}

std::pair<double, double> profile_x_range(const PassageProfile& p) {
  return {p.spans.front().x_start, p.spans.back().x_end};
}

// Samples the profile at both ends and the middle of its range. One span is reproduced up to
// rounding; with several spans the tendon's single parabola matches the duct at these three
// stations but may differ between them.
Tendon profile_to_tendon(const PassageProfile& p, std::int64_t bar, double force) {
  auto [x0, x1] = profile_x_range(p);
  return Tendon{bar, profile_e(p, x0), profile_e(p, (x0 + x1) / 2.0), profile_e(p, x1), force};
}

}  // namespace tavo::prestress
