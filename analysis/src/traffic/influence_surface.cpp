// Queries of an influence surface: the bilinear ordinate and the worst
// position of a wheel pattern slid over the deck in plan.
#include <algorithm>
#include <cmath>

#include "tavo/analysis/traffic/influence.hpp"
#include "traffic/sweep.hpp"

namespace tavo {

namespace {

constexpr double kTinyWidth = 2.220446049250313e-16;

// Cells of the wheel-position grid handed to one worker at a time.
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

}  // namespace

double influence_surface_at(const InfluenceSurface& s, double x, double y) {
  std::size_t i = 0, j = 0;
  double tx = 0.0, ty = 0.0;
  const bool in_x = locate(s.xs, x, i, tx);
  if (!locate(s.ys, y, j, ty) || !in_x) return 0.0;
  const std::size_t nx = s.xs.size(), ny = s.ys.size();
  const std::size_t i1 = std::min(i + 1, nx - 1), j1 = std::min(j + 1, ny - 1);
  auto v = [&](std::size_t r, std::size_t c) { return s.values[r * nx + c]; };
  return (1.0 - ty) * ((1.0 - tx) * v(j, i) + tx * v(j, i1)) + ty * ((1.0 - tx) * v(j1, i) + tx * v(j1, i1));
}

Extremes influence_surface_place_pattern(const InfluenceSurface& s, const std::vector<traffic::WheelLoad>& wheels,
                                         std::uint64_t steps_x, std::uint64_t steps_y) {
  if (s.xs.empty() || s.ys.empty() || wheels.empty()) return {};
  double dx_min = 0.0, dx_max = 0.0, dy_min = 0.0, dy_max = 0.0;
  for (const auto& w : wheels) {
    dx_min = std::min(dx_min, w.dx);
    dx_max = std::max(dx_max, w.dx);
    dy_min = std::min(dy_min, w.dy);
    dy_max = std::max(dy_max, w.dy);
  }
  const std::uint64_t nsx = std::max<std::uint64_t>(steps_x, 1), nsy = std::max<std::uint64_t>(steps_y, 1);
  const double x0 = s.xs.front() - dx_max, x1 = s.xs.back() - dx_min;
  const double y0 = s.ys.front() - dy_max, y1 = s.ys.back() - dy_min;
  const double sx = (x1 - x0) / static_cast<double>(nsx), sy = (y1 - y0) / static_cast<double>(nsy);

  auto effect = [&](std::uint64_t ix, std::uint64_t iy) {
    const double xr = x0 + static_cast<double>(ix) * sx, yr = y0 + static_cast<double>(iy) * sy;
    double e = -0.0;
    for (const auto& w : wheels) e += w.load * influence_surface_at(s, xr + w.dx, yr + w.dy);
    return e;
  };
  // Positions run ix-major (ix = p div (nsy + 1)); a row of nsy + 1 positions
  // is one unit of work, rows are grouped until a chunk holds enough cells.
  const std::uint64_t rows_per_chunk =
      nsy >= kPositionsPerChunk - 1 ? 1 : (kPositionsPerChunk + nsy) / (nsy + 1);
  const auto r = detail::sweep_positions(nsx, rows_per_chunk, [&](std::uint64_t ix) {
    detail::RunningExtremes row;
    for (std::uint64_t iy = 0;; ++iy) {
      const double e = effect(ix, iy);
      row.take(e, e);
      if (iy == nsy) break;
    }
    return std::pair<double, double>(row.max, row.min);
  });
  return detail::to_extremes(r);
}

Extremes influence_surface_convoy(const InfluenceSurface& s, const std::vector<traffic::WheelLoad>& wheels,
                                  std::uint64_t steps_x, std::uint64_t steps_y, bool both_sens) {
  const Extremes a = influence_surface_place_pattern(s, wheels, steps_x, steps_y);
  if (!both_sens) return a;
  std::vector<traffic::WheelLoad> image = wheels;
  for (auto& w : image) w.dx = -w.dx;
  const Extremes b = influence_surface_place_pattern(s, image, steps_x, steps_y);
  // Where one side is NaN the other is taken.
  return {std::fmax(a.max, b.max), std::fmin(a.min, b.min)};
}

}  // namespace tavo
