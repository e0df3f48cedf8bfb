#pragma once
// Transverse placement over the lanes of a carriageway: each lane's
// longitudinal extreme on one influence line, times the lane's transverse
// weight (a Courbon coefficient or a transverse ordinate, 1 when none is
// given), enters the carriageway maximum only where it increases it and the
// minimum only where it decreases it; a relieving lane stays unloaded. The
// governing maximum is therefore never below 0 and the minimum never above.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tavo/analysis/traffic/extremes.hpp"
#include "tavo/analysis/traffic/road.hpp"
#include "tavo/analysis/traffic/vehicles.hpp"

namespace tavo {

using ExtremePair = std::pair<double, double>;  // (max, min)

// Uniform load on the sign-matched zones of the whole line (for each extreme
// the zones it aggravates, uniform_load_extremes) plus the lane's pattern at
// its worst position.
Extremes lane_load_extreme(const traffic::LaneLoad& l, const InfluenceLine& il);

struct GoverningPlacement {
  std::vector<double> lane_weights;    // the weights used
  std::vector<ExtremePair> per_lane;   // longitudinal extremes before the weights
  double max = 0.0;
  double min = 0.0;
};

// One lane load per lane, in lane order.
Result<GoverningPlacement, traffic::RoadTrafficError> worst_placement_per_lane(
    const InfluenceLine& il, const traffic::Carriageway& c, const std::vector<traffic::LaneLoad>& loads,
    const std::optional<std::vector<double>>& weights);
// The same lane load on every lane.
Result<GoverningPlacement, traffic::RoadTrafficError> worst_placement(const InfluenceLine& il,
                                                                      const traffic::Carriageway& c,
                                                                      const traffic::LaneLoad& load,
                                                                      const std::optional<std::vector<double>>& weights);
// EN 1991-2 LM1 of a traffic class on the lanes in their stored order.
Result<GoverningPlacement, traffic::RoadTrafficError> lm1_worst_placement(
    const InfluenceLine& il, const traffic::Carriageway& c, traffic::TrafficClass t,
    const std::optional<std::vector<double>>& weights);
// EN 1991-2 LM4: 5 kN/m2 crowd over each lane's width.
Result<GoverningPlacement, traffic::RoadTrafficError> lm4_worst_placement(
    const InfluenceLine& il, const traffic::Carriageway& c, const std::optional<std::vector<double>>& weights);

// ---------------------------------------------------------------- LM3 on a carriageway

struct Lm3Placement {
  std::vector<ExtremePair> per_lane;   // before the weights; the vehicle lane holds the vehicle term
  std::vector<double> lane_weights;
  double max = 0.0;
  double min = 0.0;
  ExtremePair vehicle_term{0.0, 0.0};  // vehicle plus its accompanying UDL, before its weight
};

// EN 1991-2 Annex A: the special vehicle (kN) on one designated lane with the
// frequent LM1 UDL of that lane outside the exclusion zone (the footprint
// widened by half the clearance at each end), frequent LM1 on the others.
Result<Lm3Placement, traffic::RoadTrafficError> lm3_custom(const InfluenceLine& il, const traffic::Carriageway& c,
                                                           const traffic::ConvoyPattern& vehicle_kn,
                                                           const std::vector<std::uint64_t>& lanes,
                                                           traffic::TrafficClass t, double clearance,
                                                           const std::optional<std::vector<double>>& weights);
Result<Lm3Placement, traffic::RoadTrafficError> lm3(const InfluenceLine& il, const traffic::Carriageway& c,
                                                    traffic::SpecialVehicle v, const std::vector<std::uint64_t>& lanes,
                                                    traffic::TrafficClass t, double clearance,
                                                    const std::optional<std::vector<double>>& weights);
// The designated lane's term: vehicle and UDL q_d extremised together.
ExtremePair lm3_vehicle_term(const InfluenceLine& il, const traffic::ConvoyPattern& vehicle, double clearance,
                             double q_d);

// ---------------------------------------------------------------- EN LM1 on notional lanes

struct EnLm1Placement {
  std::vector<double> lane_weights;            // one per notional lane
  std::vector<std::uint64_t> max_numbering;    // lane number 1..3 at each position, 0 for none
  std::vector<std::uint64_t> min_numbering;
  double max = 0.0;
  double min = 0.0;
  ExtremePair residual{0.0, 0.0};              // the residual area's part of (max, min)
};

// EN 1991-2 4.2.3 / 4.3.2: the roulable width divided into notional lanes and
// a residual area; numbered lanes 1..3 assigned to positions (or left out) to
// give the largest and, separately, the smallest effect.
Result<EnLm1Placement, traffic::RoadTrafficError> lm1_en_worst_placement(
    const InfluenceLine& il, double roulable_width, traffic::TrafficClass t,
    const std::optional<std::vector<double>>& weights);

}  // namespace tavo
