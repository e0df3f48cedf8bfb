/*
 * Derives traffic lanes from a road width and gives each its EN 1991-2 LM1 load, a two-axle tandem
 * plus a uniform load per metre of lane. There are two divisions: the carriageway one shares the
 * whole chargeable width equally among its lanes, while the notional one cuts lanes of mostly
 * fixed width and keeps the rest as a residual strip. Both feed lm1_per_lane_loads, which picks
 * the load from a lane's place in the list, so the order of the widths decides which lane is
 * heaviest. Traffic classes are parsed to a 0-based index that selects the adjustment factors, and
 * failures come back as error values that to_string turns into messages.
 */
#include <cmath>

#include "tavo/analysis/traffic/road.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::traffic {

namespace {

using fmt::shortest;

// Short tag of the French national traffic classification and lane table.
constexpr const char* kFrenchAnnexTag = "NF";

// The lane rule as every message quotes it.
constexpr const char* kArt22Rule = "(n = floor(width/3), with 5..6 m -> 2)";

std::string num(std::uint64_t v) { return std::to_string(v); }

// Held LM1/LM2 factors by class index; class 3 (index 2) has none.
constexpr EurocodeAlpha kAlphas[6] = {
    {1.0, 1.0, 1.0, 1.2, 1.2, 0.8},
    {0.9, 0.8, 0.7, 1.0, 1.0, 0.8},
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {0.32, 0.48, 0.58, 2.09, 2.09, 0.56},
    {0.2, 0.3, 0.36, 1.3, 1.3, 0.36},
    {0.06, 0.09, 0.21, 0.76, 0.76, 0.15},
};

// Smallest EN 1991-2 notional lane.
constexpr double kNotionalLane = 3.0;

}  // namespace

const char* bridge_class_name(BridgeClass c) {
  switch (c) {
    case BridgeClass::Premiere: return "Premiere";
    case BridgeClass::Deuxieme: return "Deuxieme";
    case BridgeClass::Troisieme: return "Troisieme";
  }
  // Reached only by a value outside the enumeration; it yields empty text.
  return "";
}

Result<BridgeClass, std::string> parse_bridge_class(std::int64_t value) {
  switch (value) {
    case 1: return BridgeClass::Premiere;
    case 2: return BridgeClass::Deuxieme;
    case 3: return BridgeClass::Troisieme;
    default: return fail("bridge class must be 1, 2 or 3 (got " + std::to_string(value) + ")");
  }
}

std::string road_error::to_string(const RoadTrafficError& e) {
  // One overload per error alternative; std::visit rejects the build if one is absent.
  struct V {
    std::string operator()(const road_error::ChargeableWidth& x) const {
      return "carriageway chargeable width = " + shortest(x.width) +
             " m must be finite and > 0 (Fascicule 61 Titre II Art. 2.1)";
    }
    std::string operator()(const road_error::NoLane& x) const {
      return "carriageway chargeable width = " + shortest(x.width) +
             " m yields no traffic lane (Fascicule 61 Titre II Art. 2.2: n = floor(width/3), "
             "with 5..6 m -> 2); a road carriageway is at least 3 m wide";
    }
    std::string operator()(const road_error::WidthAboveCap& x) const {
      return x.what + " = " + shortest(x.width) + " m exceeds " +
             shortest(kMaxCarriagewayWidth) +
             " m, the widest carriageway the lane division accepts; divide a wider deck into "
             "several carriageways";
    }
    // Quotes the derived count beside the requested one, because the width alone fixes the number
    // of lanes.
    std::string operator()(const road_error::LaneCountMismatch& x) const {
      return "lane count " + num(x.requested) +
             " contradicts Fascicule 61 Titre II Art. 2.2: a chargeable width of " +
             shortest(x.width) + " m yields " + num(x.derived) + " lane(s) " + kArt22Rule +
             "; the count is derived, not chosen";
    }
    std::string operator()(const road_error::A1EmptyCell& x) const {
      return std::string("Fascicule 61 Titre II Art. 4.21 a1 has no cell for class ") +
             bridge_class_name(x.bridge_class) + " with " + num(x.loaded_lanes) +
             " loaded lane(s) (empty cell - excluded by the class definition)";
    }
    std::string operator()(const road_error::NoPrimaryData& x) const {
      return "traffic load system '" + x.system + "' is not built in: " + x.reference;
    }
    std::string operator()(const road_error::WeightCount& x) const {
      return "transverse weight vector has " + num(x.entries) + " entries but the carriageway has " +
             num(x.lanes) + " lane(s)";
    }
    std::string operator()(const road_error::RoulableWidth& x) const {
      return "EN 1991-2 carriageway roulable width = " + shortest(x.width) +
             " m is below the smallest notional lane (" + shortest(x.smallest_lane) +
             " m): outside the EC1-2 Table 4.1 / " + kFrenchAnnexTag +
             " Tableau 1-1 domain (a road carriageway is >= " + shortest(x.smallest_lane) + " m)";
    }
    std::string operator()(const road_error::Lm3LaneCount& x) const {
      // No lane and several lanes share one error type but call for different advice, so the count
      // chooses the text.
      if (x.count == 0)
        return "EN 1991-2 LM3 was given no designated VS lane (lanes is empty): give the lane the special "
               "vehicle runs on";
      return "EN 1991-2 LM3 was given " + num(x.count) +
             " designated VS lanes: one special vehicle occupies one path, and the placement "
             "along the influence line with lane weights does not spread one convoy "
             "across lanes; give exactly one VS lane";
    }
    std::string operator()(const road_error::TrafficClassRange& x) const {
      return std::string("EN 1991-2 traffic class must be 1, 2, 3 (EN/") + kFrenchAnnexTag +
             ") or 4, 5, 6 (tonnage 19t/12t/3.5t) (got " + std::to_string(x.value) +
             "); the class is required, with no default";
    }
    std::string operator()(const road_error::BadValue& x) const {
      // An empty rule leaves just "must be finite"; otherwise the rule is joined on with "and".
      return x.name + " must be finite" + (x.rule.empty() ? "" : " and " + x.rule) + " (got " +
             shortest(x.value) + ")";
    }
    std::string operator()(const road_error::BeamIndex& x) const {
      return "beam_index " + num(x.index) + " is out of range for " + num(x.beams) +
             " beam offset(s) in beam_x";
    }
  };
  return std::visit(V{}, e);
}

Result<Carriageway, RoadTrafficError> carriageway_lane_division(std::vector<std::uint64_t> bars,
                                                                double w,
                                                                BridgeClass bridge_class) {
  // These checks must precede the conversion to an integer below, which is undefined for NaN,
  // infinity or a value too large for the type. The cap also bounds how many lanes are allocated.
  if (!std::isfinite(w) || !(w > 0.0)) return fail(road_error::ChargeableWidth{w});
  if (w > kMaxCarriagewayWidth)
    return fail(road_error::WidthAboveCap{"carriageway chargeable width", w});
  // From 5 m up to but not including 6 m the floor would give 1, so that range is set to 2: 5.5 m
  // makes two lanes of 2.75 m. Elsewhere the floor holds: 7 m gives 2 lanes and 10 m gives 3.
  const std::uint64_t n = (w >= 5.0 && w < 6.0) ? 2 : static_cast<std::uint64_t>(std::floor(w / 3.0));
  // Below 3 m the rule gives no lane: such a deck cannot take road traffic,
  // and a carriageway without lanes would load nothing without a word.
  if (n == 0) return fail(road_error::NoLane{w});
  // The lanes fill the full width with no residual, so they can be wider than 3 m: 7 m gives 3.5 m
  // each.
  const double b = w / static_cast<double>(n);
  Carriageway c;
  c.carried_bars = std::move(bars);
  c.chargeable_width = w;
  c.bridge_class = bridge_class;
  c.lanes.reserve(n);
  // The third value is the lane centre measured from the carriageway axis. Three lanes of 3.5 m
  // stand at -3.5, 0 and 3.5, two at -1.75 and 1.75. The index is converted to double before the
  // subtraction because the unsigned difference would wrap for lanes left of the axis.
  for (std::uint64_t i = 0; i < n; ++i)
    c.lanes.push_back({i, b, (static_cast<double>(i) - static_cast<double>(n - 1) / 2.0) * b});
  return c;
}

Status<RoadTrafficError> check_lane_count(const Carriageway& c, std::uint64_t requested) {
  if (requested == c.lanes.size()) return Unit{};
  return fail(road_error::LaneCountMismatch{c.chargeable_width, c.lanes.size(), requested});
}

// Classes 1 to 6 become indices 0 to 5, the row numbers of the factor table. Code that builds a
// TrafficClass by other means must keep to that range, since eurocode_alpha does not check it.
Result<TrafficClass, RoadTrafficError> parse_traffic_class(std::int64_t value) {
  if (value < 1 || value > 6) return fail(road_error::TrafficClassRange{value});
  return TrafficClass{static_cast<std::uint8_t>(value - 1)};
}

Result<EurocodeAlpha, RoadTrafficError> eurocode_alpha(TrafficClass c) {
  // Index 2 is class 3, whose table row is all zeros. Letting it through would give lanes without
  // load instead of an error.
  if (c.index == 2)
    return fail(road_error::NoPrimaryData{
        "EN 1991-2 LM1 class 3",
        "its adjustment factors alpha_Q, alpha_q and beta are set by the National Annex, not here; "
        "give them yourself to InfluenceLine.lm1 (alpha_q, alpha_q_axle) and lm2 (beta_q), or give "
        "the lane loads to worst_placement_per_lane"});
  return kAlphas[c.index];
}

// Rank follows position in `widths`: the first lane takes the heaviest tandem and uniform load,
// the next two take lighter tandems, and lanes from the fourth on have no axles. An empty list
// gives an empty result.
std::vector<LaneLoad> lm1_per_lane_loads(const EurocodeAlpha& a, std::span<const double> widths,
                                         double s) {
  std::vector<LaneLoad> out;
  out.reserve(widths.size());
  for (std::size_t i = 0; i < widths.size(); ++i) {
    LaneLoad l;
    double q = 0.0;  // load on each tandem axle
    if (i == 0) q = a.alpha_Q1 * 300.0;
    else if (i == 1) q = a.alpha_Qi * 200.0;
    else if (i == 2) q = a.alpha_Qi * 100.0;
    // The tandem is two equal axles 1.2 m apart, each carrying q. A lane with q = 0 keeps an empty
    // pattern, so lane_load_extreme skips the moving sweep for it.
    if (q != 0.0) l.pattern.axles = {{0.0, q}, {1.2, q}};
    // Multiplying by the width turns kN/m2 into kN per metre of line. With factors of 1, a first
    // lane of 3.5 m gets 31.5 and any later one 8.75. The scale s touches only this uniform part,
    // not the axles.
    l.udl = i == 0 ? a.alpha_q1 * 9.0 * s * widths[i] : a.alpha_qi * 2.5 * s * widths[i];
    out.push_back(std::move(l));
  }
  return out;
}

// For the tonnage classes (index 3 and up) the scale cancels the real lane width, so each equal
// lane carries the uniform load of a 3 m lane. At 7 m with 2 lanes it is 6 / 7, and 3.5 m times
// that is 3 m. At 5.5 m it is 6 / 5.5, which raises the load instead. The width must not be 0.
double tonnage_udl_scale(TrafficClass c, std::uint64_t lanes, double chargeable_width) {
  if (c.index < 3) return 1.0;
  return 3.0 * static_cast<double>(lanes) / chargeable_width;
}

// Loads follow the order of c.lanes, so the first lane is always the heaviest; no other numbering
// is tried here.
Result<std::vector<LaneLoad>, RoadTrafficError> lm1_lane_loads(const Carriageway& c,
                                                               TrafficClass t) {
  TAVO_TRY(const EurocodeAlpha a, eurocode_alpha(t));
  const double s = tonnage_udl_scale(t, c.lanes.size(), c.chargeable_width);
  std::vector<double> widths;
  widths.reserve(c.lanes.size());
  for (const auto& l : c.lanes) widths.push_back(l.width);
  return lm1_per_lane_loads(a, widths, s);
}

Result<NotionalLanes, RoadTrafficError> notional_lane_division(double w) {
  // The finiteness test comes first because NaN compares false against both width limits and would
  // reach the integer conversion.
  if (!std::isfinite(w) || w < kNotionalLane)
    return fail(road_error::RoulableWidth{w, kNotionalLane});
  if (w > kMaxCarriagewayWidth)
    return fail(road_error::WidthAboveCap{"EN 1991-2 carriageway roulable width", w});
  NotionalLanes n;
  n.roulable_width = w;
  // One 3 m lane, with the rest residual: a 5 m width leaves 2 m.
  if (w < 5.4) {
    n.n_lanes = 1;
    n.lane_width = kNotionalLane;
  } else if (w < 6.0) {
    n.n_lanes = 2;
    // The width is halved, so the lanes are narrower than 3 m (5.8 m gives 2.9 m each) and the
    // residual is exactly 0.
    n.lane_width = w / 2.0;
  } else {
    // Lanes stay at 3 m and the remainder is left over: 10 m gives 3 lanes and 1 m residual.
    n.n_lanes = static_cast<std::uint64_t>(std::floor(w / kNotionalLane));
    n.lane_width = kNotionalLane;
  }
  n.residual_width = w - static_cast<double>(n.n_lanes) * n.lane_width;
  return n;
}

// Takes the lanes in numbering order, with the first as the heaviest.
Result<NotionalLaneLoads, RoadTrafficError> en_notional_lane_loads(const NotionalLanes& n,
                                                                   TrafficClass t) {
  TAVO_TRY(const EurocodeAlpha a, eurocode_alpha(t));
  const std::vector<double> widths(n.n_lanes, n.lane_width);
  NotionalLaneLoads out;
  // The scale is 1 for each class, including the tonnage ones, because the lane width used here is
  // already at most 3 m.
  out.lanes = lm1_per_lane_loads(a, widths, 1.0);
  // The residual strip has a uniform load only and no axles. A 1 m strip carries 2.5 times
  // alpha_qr in kN/m, and a zero width gives zero load.
  out.residual.udl = a.alpha_qr * 2.5 * n.residual_width;
  return out;
}

}  // namespace tavo::traffic
