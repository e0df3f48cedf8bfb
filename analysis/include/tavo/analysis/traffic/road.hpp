#pragma once
// Road carriageways: the Fascicule 61 Titre II bridge classes and lane
// division (Art. 2.2), the EN 1991-2 traffic classes with their adjustment
// factors, the Load Model 1 load of each lane, the EN 1991-2 notional lanes
// (Table 4.1), and the error of all road traffic code.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavo/analysis/traffic/pattern.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo::traffic {

// Fascicule 61 bridge class (classes 1, 2, 3).
enum class BridgeClass : std::uint8_t { Premiere, Deuxieme, Troisieme };
const char* bridge_class_name(BridgeClass c);  // "Premiere", "Deuxieme", "Troisieme"
// 1, 2, 3 -> class; anything else: "bridge class must be 1, 2 or 3 (got N)".
Result<BridgeClass, std::string> parse_bridge_class(std::int64_t value);

// EN 1991-2 traffic class 1..6, held as its index 0..5: 1 and 2 from the
// national annex, 3 accepted but without held factors, 4/5/6 the tonnage
// classes (19 t, 12 t, 3.5 t).
struct TrafficClass {
  std::uint8_t index = 0;
  int number() const { return index + 1; }
};

// The widest carriageway the lane division accepts. The widest road decks
// built carry well under this; a larger figure is a unit or input slip, and
// each lane is a record every placement engine loops over.
inline constexpr double kMaxCarriagewayWidth = 200.0;

namespace road_error {
struct ChargeableWidth {
  double width;
};
// A chargeable width below 3 m (outside the 5..6 m band): no lane at all.
struct NoLane {
  double width;
};
// Width above kMaxCarriagewayWidth; `what` names the width ("carriageway
// chargeable width", "EN 1991-2 carriageway roulable width").
struct WidthAboveCap {
  std::string what;
  double width;
};
struct LaneCountMismatch {
  double width;
  std::uint64_t derived;
  std::uint64_t requested;
};
struct A1EmptyCell {
  BridgeClass bridge_class;
  std::uint64_t loaded_lanes;
};
struct NoPrimaryData {
  std::string system;
  std::string reference;
};
struct WeightCount {
  std::uint64_t lanes;
  std::uint64_t entries;
};
struct RoulableWidth {
  double width;
  double smallest_lane;
};
struct Lm3LaneCount {
  std::uint64_t count;
};
struct TrafficClassRange {
  std::int64_t value;
};
// A real argument outside its domain: "<name> must be finite[ and <rule>] (got v)".
struct BadValue {
  std::string name;
  std::string rule;
  double value;
};
struct BeamIndex {
  std::uint64_t index;
  std::uint64_t beams;
};
}  // namespace road_error

using RoadTrafficError =
    std::variant<road_error::ChargeableWidth, road_error::NoLane, road_error::WidthAboveCap,
                 road_error::LaneCountMismatch, road_error::A1EmptyCell,
                 road_error::NoPrimaryData, road_error::WeightCount, road_error::RoulableWidth,
                 road_error::Lm3LaneCount, road_error::TrafficClassRange, road_error::BadValue,
                 road_error::BeamIndex>;

namespace road_error {
// Display text (found by argument-dependent lookup on the error value).
std::string to_string(const RoadTrafficError& e);
}  // namespace road_error

// ---------------------------------------------------------------- carriageway

struct CarriagewayLane {
  std::uint64_t index = 0;
  double width = 0.0;   // m
  double centre = 0.0;  // m, signed from the carriageway axis
};

// A declared carriageway: the carried deck bars (ids as given, unchecked),
// the lanes derived from the chargeable width, and the bridge class.
struct Carriageway {
  std::vector<std::uint64_t> carried_bars;
  std::vector<CarriagewayLane> lanes;
  double chargeable_width = 0.0;
  BridgeClass bridge_class = BridgeClass::Premiere;
};

// Fascicule 61 Titre II Art. 2.2: n = floor(w/3) lanes of w/n, two lanes of
// w/2 for 5 <= w < 6; lane 0 has the most negative centre.
Result<Carriageway, RoadTrafficError> carriageway_lane_division(std::vector<std::uint64_t> bars,
                                                                double chargeable_width,
                                                                BridgeClass bridge_class);

// The lane count is derived from the width, never chosen.
Status<RoadTrafficError> check_lane_count(const Carriageway& c, std::uint64_t requested);

// ---------------------------------------------------------------- EN 1991-2 LM1

Result<TrafficClass, RoadTrafficError> parse_traffic_class(std::int64_t value);

// Load Model 1 and 2 adjustment factors of one traffic class.
struct EurocodeAlpha {
  double alpha_Q1;
  double alpha_Qi;
  double alpha_q1;
  double alpha_qi;
  double alpha_qr;
  double beta_Q;
};
Result<EurocodeAlpha, RoadTrafficError> eurocode_alpha(TrafficClass c);

// The moving and uniform load of one lane, kN and kN/m: the tandem as the
// pattern's axles (no blocks) and the UDL line load on the lane.
struct LaneLoad {
  ConvoyPattern pattern;
  double udl = 0.0;
};

// Lanes 0, 1, 2 carry tandems of 300, 200, 100 kN per axle (two axles 1.2 m
// apart) times alpha_Q1/alpha_Qi; UDL 9.0 kN/m2 on lane 0, 2.5 kN/m2 on the
// others, times the lane width and the density multiplier s.
std::vector<LaneLoad> lm1_per_lane_loads(const EurocodeAlpha& a, std::span<const double> widths,
                                         double s);

// UDL density multiplier: 1 for classes 1-3, 3 n / w for the tonnage classes,
// which makes each lane's UDL its density times 3 m.
double tonnage_udl_scale(TrafficClass c, std::uint64_t lanes, double chargeable_width);

// LM1 loads of every lane of a carriageway (tonnage correction included).
Result<std::vector<LaneLoad>, RoadTrafficError> lm1_lane_loads(const Carriageway& c,
                                                               TrafficClass t);

// EN 1991-2 4.2.3 / Table 4.1 division of a roulable width.
struct NotionalLanes {
  double roulable_width = 0.0;
  std::uint64_t n_lanes = 0;
  double lane_width = 0.0;
  double residual_width = 0.0;
};
Result<NotionalLanes, RoadTrafficError> notional_lane_division(double roulable_width);

struct NotionalLaneLoads {
  std::vector<LaneLoad> lanes;
  LaneLoad residual;  // no axle; alpha_qr x 2.5 kN/m2 over the remaining area
};
Result<NotionalLaneLoads, RoadTrafficError> en_notional_lane_loads(const NotionalLanes& n,
                                                                   TrafficClass t);

}  // namespace tavo::traffic
