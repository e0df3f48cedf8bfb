#include "tavo/analysis/traffic/pattern.hpp"

#include <algorithm>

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

}  // namespace tavo::traffic
