// Queries of an influence surface: the bilinear ordinate and the worst
// position of a wheel pattern driven over the deck in plan.
#include <algorithm>
#include <cmath>

#include "tavo/analysis/traffic/influence.hpp"
#include "tavo/model/text/format.hpp"
#include "traffic/moving.hpp"
#include "traffic/segment.hpp"
#include "traffic/sweep.hpp"

namespace tavo {

namespace {

using detail::kTinyWidth;

// Positions handed to one worker at a time.
constexpr std::uint64_t kPositionsPerChunk = 256;

// Interval of v in the ascending list p and the fraction along it; false when
// v lies outside [p[0], p[n-1]].
bool locate(const std::vector<double>& p, double v, std::size_t& i, double& t) {
  const std::size_t n = p.size();
  if (n == 0 || v < p[0] || v > p[n - 1]) return false;
  i = 0;
  t = 0.0;
  if (n == 1) return true;
  const std::size_t below = static_cast<std::size_t>(std::lower_bound(p.begin(), p.end(), v) - p.begin());
  i = below == 0 ? 0 : below - 1;
  const double w = p[i + 1] - p[i];
  t = std::fabs(w) < kTinyWidth ? 0.0 : (v - p[i]) / w;
  return true;
}

// Bilinear ordinate at the deck's own coordinates (u along, v across).
double ordinate(const InfluenceSurface& s, double u, double v) {
  std::size_t i = 0, j = 0;
  double tx = 0.0, ty = 0.0;
  const bool in_x = locate(s.xs, u, i, tx);
  if (!locate(s.ys, v, j, ty) || !in_x) return 0.0;
  const std::size_t nx = s.xs.size(), ny = s.ys.size();
  const std::size_t i1 = std::min(i + 1, nx - 1), j1 = std::min(j + 1, ny - 1);
  auto val = [&](std::size_t r, std::size_t c) { return s.values[r * nx + c]; };
  return (1.0 - ty) * ((1.0 - tx) * val(j, i) + tx * val(j, i1)) + ty * ((1.0 - tx) * val(j1, i) + tx * val(j1, i1));
}

// A wheel in the deck's own coordinates: at (U + a, V + b) when the pattern's
// reference point is at (U, V) = (X - (Y - ys[0]) skew, Y).
struct OwnWheel {
  double a, b, load;
};

// Sorted distinct values.
void sort_unique(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

double influence_surface_at(const InfluenceSurface& s, double x, double y) {
  // A rectangular grid reads the global X as it stands.
  if (s.skew != 0.0 && !s.ys.empty()) x -= (y - s.ys.front()) * s.skew;
  return ordinate(s, x, y);
}

// Within a cell of the arrangement cut by the lines on which some wheel
// stands on a grid column (U = xs[c] - a) or row (V = ys[r] - b), every
// wheel keeps its cell of the surface, so the sum is bilinear in (U, V) and
// takes its extremes at the corners. A skew grid is a rectangle in (U, V)
// with every wheel's offsets sheared alike, so the same corners serve. Across
// the deck the range of V keeps every wheel on it, and the sum is continuous
// there; along it a wheel leaving an end line drops its ordinate, so each
// corner on which a wheel stands on an end line also counts as the limit with
// that wheel just off the deck (on either side).
Result<Extremes, std::string> influence_surface_place_pattern(const InfluenceSurface& s,
                                                              const std::vector<traffic::WheelLoad>& wheels) {
  if (s.xs.empty() || s.ys.empty() || wheels.empty()) return Extremes{};
  for (std::size_t k = 0; k < wheels.size(); ++k) {
    const auto& w = wheels[k];
    if (!std::isfinite(w.dx) || !std::isfinite(w.dy) || !std::isfinite(w.load))
      return fail("wheel " + std::to_string(k) + " (dx, dy, load) = (" + fmt::shortest(w.dx) + ", " +
                  fmt::shortest(w.dy) + ", " + fmt::shortest(w.load) + ") is not finite");
  }
  std::vector<OwnWheel> own;
  own.reserve(wheels.size());
  for (const auto& w : wheels) own.push_back({s.skew != 0.0 ? w.dx - w.dy * s.skew : w.dx, w.dy, w.load});

  const double x0 = s.xs.front(), x1 = s.xs.back(), y0 = s.ys.front(), y1 = s.ys.back();
  double b_min = own.front().b, b_max = own.front().b, scale = std::max({1.0, std::fabs(x0), std::fabs(x1),
                                                                        std::fabs(y0), std::fabs(y1)});
  for (const auto& w : own) {
    b_min = std::min(b_min, w.b);
    b_max = std::max(b_max, w.b);
    scale = std::max({scale, std::fabs(w.a), std::fabs(w.b)});
  }
  // A wheel this close to a line is on it: the rounding of U + a must not
  // take a wheel placed on an end line off the deck.
  const double tol = traffic::kOnLineRelTol * scale;

  // Across: from the wheel with the smallest dy on the first row to the one
  // with the largest on the last.
  const double v_lo = y0 - b_min;
  double v_hi = y1 - b_max;
  if (v_lo > v_hi + tol)
    return fail("the wheel pattern spans " + fmt::shortest(b_max - b_min) + " across (dy from " +
                fmt::shortest(b_min) + " to " + fmt::shortest(b_max) + ") and the deck only " +
                fmt::shortest(y1 - y0) + " (Y from " + fmt::shortest(y0) + " to " + fmt::shortest(y1) +
                "): no position keeps every wheel on the deck");
  v_hi = std::max(v_hi, v_lo);
  std::vector<double> vs{v_lo, v_hi};
  for (double y : s.ys)
    for (const auto& w : own) {
      const double v = y - w.b;
      if (v >= v_lo - tol && v <= v_hi + tol) vs.push_back(std::clamp(v, v_lo, v_hi));
    }
  sort_unique(vs);
  // Along: every position with a wheel on a column, from the foremost wheel
  // (largest offset along) on the first column to the rearmost on the last.
  std::vector<double> us;
  us.reserve(s.xs.size() * own.size());
  for (double x : s.xs)
    for (const auto& w : own) us.push_back(x - w.a);
  sort_unique(us);

  auto corner = [&](double u_ref, double v_ref, detail::RunningExtremes& acc) {
    // Sums in wheel order from -0.0: every wheel on the deck; those leaving
    // over the first end line (U decreasing); over the last (U increasing).
    double all = -0.0, past_first = -0.0, past_last = -0.0;
    std::size_t n_all = 0, n_first = 0, n_last = 0;
    for (const auto& w : own) {
      double u = u_ref + w.a;
      if (u < x0 - tol || u > x1 + tol) continue;
      const bool on_first = u <= x0 + tol, on_last = u >= x1 - tol;
      if (on_first) u = x0;
      if (on_last) u = x1;
      const double e = w.load * ordinate(s, u, std::clamp(v_ref + w.b, y0, y1));
      all += e;
      ++n_all;
      if (!on_first) {
        past_first += e;
        ++n_first;
      }
      if (!on_last) {
        past_last += e;
        ++n_last;
      }
    }
    if (n_all > 0) acc.take(all, all);
    if (n_first > 0 && n_first < n_all) acc.take(past_first, past_first);
    if (n_last > 0 && n_last < n_all) acc.take(past_last, past_last);
  };
  const std::uint64_t nv = vs.size();
  const std::uint64_t rows_per_chunk = nv >= kPositionsPerChunk ? 1 : kPositionsPerChunk / nv;
  const auto r = detail::sweep_positions(us.size() - 1, rows_per_chunk, [&](std::uint64_t iu) {
    detail::RunningExtremes row;
    for (double v : vs) corner(us[iu], v, row);
    return std::pair<double, double>(row.max, row.min);
  });
  return detail::to_extremes(r);
}

Result<Extremes, std::string> influence_surface_convoy(const InfluenceSurface& s,
                                                       const std::vector<traffic::WheelLoad>& wheels, bool both_sens) {
  TAVO_TRY(const Extremes a, influence_surface_place_pattern(s, wheels));
  if (!both_sens) return a;
  std::vector<traffic::WheelLoad> image = wheels;
  for (auto& w : image) w.dx = -w.dx;
  TAVO_TRY(const Extremes b, influence_surface_place_pattern(s, image));
  // Where one side is NaN the other is taken.
  return Extremes{std::fmax(a.max, b.max), std::fmin(a.min, b.min)};
}

}  // namespace tavo
