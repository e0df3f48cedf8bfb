/*
 * Works on a convoy pattern, whose axles are point loads and whose segments are uniform blocks
 * held by their total: it rescales loads, measures reach, derives a length tolerance and refuses
 * values that cannot be computed with. Blocks no longer than that tolerance become axles in
 * with_short_blocks_as_axles, and load_sum_refusal does not judge their intensity, so the two
 * agree only when given the same tolerance.
 */
#include "tavo/analysis/traffic/pattern.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace tavo::traffic {

ConvoyPattern to_kn(ConvoyPattern p) {
  for (auto& a : p.axles) a.load *= kKnPerTonne;
  for (auto& s : p.segments) s.total *= kKnPerTonne;
  return p;
}

// Widens the default extent, so its starting bounds stay part of the result. A NaN offset compares
// false and leaves the bounds as they were.
PatternExtent pattern_extent(const ConvoyPattern& p) {
  PatternExtent e;
  for (const auto& a : p.axles) {
    e.lo = std::min(e.lo, a.offset);
    e.hi = std::max(e.hi, a.offset);
  }
  for (const auto& s : p.segments) {
    e.lo = std::min(e.lo, s.start);
    e.hi = std::max(e.hi, s.start + s.length);
  }
  return e;
}

double on_line_tolerance(const ConvoyPattern& p, double a, double b) {
  // The floor of 1 keeps the tolerance above rounding error near the origin. A line from 0 to 40
  // under a load reaching offset 60 takes scale 60.
  double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
  for (const auto& x : p.axles) scale = std::max(scale, std::fabs(x.offset));
  for (const auto& s : p.segments) scale = std::max({scale, std::fabs(s.start), std::fabs(s.start + s.length)});
  return kOnLineRelTol * scale;
}

ConvoyPattern with_short_blocks_as_axles(ConvoyPattern p, double tol) {
  const auto is_short = [&](const ConvoySegment& s) { return s.length > 0.0 && s.length <= tol; };
  // The total goes to the block's middle, which keeps both resultant and moment. This has to run
  // before the erase, which drops the same blocks. Blocks of zero or negative length are not short
  // and stay.
  for (const auto& s : p.segments)
    if (is_short(s)) p.axles.push_back({s.start + 0.5 * s.length, s.total});
  std::erase_if(p.segments, is_short);
  return p;
}

// Returns the first offender, axles before blocks, with indices counted from 0.
std::optional<RangeRefusal> non_finite_refusal(const ConvoyPattern& p, std::string_view block) {
  for (std::size_t i = 0; i < p.axles.size(); ++i) {
    const std::string at = "axle " + std::to_string(i);
    if (auto r = refuse_unless_finite(at + " offset", p.axles[i].offset)) return r;
    if (auto r = refuse_unless_finite(at + " load", p.axles[i].load)) return r;
  }
  for (std::size_t i = 0; i < p.segments.size(); ++i) {
    const std::string at = std::string(block) + " " + std::to_string(i);
    if (auto r = refuse_unless_finite(at + " start", p.segments[i].start)) return r;
    if (auto r = refuse_unless_finite(at + " length", p.segments[i].length)) return r;
    if (auto r = refuse_unless_finite(at + " total", p.segments[i].total)) return r;
  }
  return std::nullopt;
}

std::optional<RangeRefusal> load_sum_refusal(const ConvoyPattern& p, double tol, std::string_view block) {
  // Finite loads can still overflow when added: two axles of 1e308 sum to infinity. Magnitudes are
  // summed so that opposite signs cannot hide it.
  double sum = 0.0;
  bool dense = true;  // every block's intensity finite
  for (const auto& a : p.axles) sum += std::fabs(a.load);
  for (const auto& s : p.segments) {
    sum += std::fabs(s.total);
    if (s.length > tol && !std::isfinite(s.total / s.length)) dense = false;
  }
  if (std::isfinite(sum) && dense) return std::nullopt;
  std::string name;
  // The refusal names the largest load by magnitude but reports it signed; the strict comparison
  // keeps the earlier one on a tie.
  double largest = 0.0;
  for (std::size_t i = 0; i < p.axles.size(); ++i)
    if (name.empty() || std::fabs(p.axles[i].load) > std::fabs(largest)) {
      name = "axle " + std::to_string(i) + " load";
      largest = p.axles[i].load;
    }
  for (std::size_t i = 0; i < p.segments.size(); ++i)
    if (name.empty() || std::fabs(p.segments[i].total) > std::fabs(largest)) {
      name = std::string(block) + " " + std::to_string(i) + " total";
      largest = p.segments[i].total;
    }
  return RangeRefusal{name, "small enough that the pattern's loads sum to a finite number", largest};
}

}  // namespace tavo::traffic
