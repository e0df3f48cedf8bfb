#include "tavo/analysis/traffic/pattern.hpp"

#include <algorithm>
#include <string>

namespace tavo::traffic {

ConvoyPattern to_kn(ConvoyPattern p) {
  for (auto& a : p.axles) a.load *= kKnPerTonne;
  for (auto& s : p.segments) s.total *= kKnPerTonne;
  return p;
}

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

}  // namespace tavo::traffic
