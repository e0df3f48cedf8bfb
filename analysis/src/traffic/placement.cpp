// Worst transverse placement of road loads over lanes: carriageway lanes
// (one load per lane, LM1 and LM4), the LM3 special vehicle with its
// accompanying LM1, and EN LM1 on notional lanes with the numbering search.
#include <algorithm>
#include <cmath>

#include "tavo/analysis/traffic/placement.hpp"
#include "traffic/moving.hpp"

namespace tavo {

namespace {

namespace tr = traffic;
namespace re = traffic::road_error;

// Frequent values of LM1 accompanying a special vehicle (EN 1991-2 A.3(5)).
constexpr double kUdlFrequent = 0.4;
constexpr double kTandemFrequent = 0.75;
// LM4 crowd, kN/m2.
constexpr double kCrowd = 5.0;

// The larger and the smaller of two values, passing over a NaN operand.
double larger(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (a > b ? a : b); }
double smaller(double a, double b) { return std::isnan(a) ? b : std::isnan(b) ? a : (a < b ? a : b); }

// A lane adds to the maximum only the part that increases it and to the
// minimum only the part that decreases it; a negative weight swaps the roles
// of its longitudinal maximum and minimum.
void add_weighted(const ExtremePair& e, double w, double& max, double& min) {
  const double a = w * e.first, b = w * e.second;
  const double hi = larger(a, b), lo = smaller(a, b);
  if (hi > 0.0) max += hi;
  if (lo < 0.0) min += lo;
}

std::vector<double> unit_or(const std::optional<std::vector<double>>& weights, std::size_t n) {
  return weights ? *weights : std::vector<double>(n, 1.0);
}

// A lane whose weight is NaN would add nothing to either extreme and drop out
// of the carriageway without a word; an infinite one swamps every other lane.
Status<tr::RoadTrafficError> check_weights(const std::optional<std::vector<double>>& weights) {
  if (!weights) return Unit{};
  for (std::size_t i = 0; i < weights->size(); ++i)
    if (!std::isfinite((*weights)[i]))
      return fail(re::BadValue{"transverse weight of lane " + std::to_string(i + 1), "", (*weights)[i]});
  return Unit{};
}

ExtremePair pair_of(const Extremes& e) { return {e.max, e.min}; }

// A caller's load with a value that is not finite (non_finite_refusal),
// refused with the same text as the pattern drivers, `prefix` naming the
// lane it is on.
Status<tr::RoadTrafficError> refused_load(std::optional<RangeRefusal> r, const std::string& prefix = {}) {
  if (!r) return Unit{};
  return fail(re::BadValue{prefix + r->field, r->range, r->value});
}

}  // namespace

Extremes lane_load_extreme(const tr::LaneLoad& l, const InfluenceLine& il) {
  const Extremes u = uniform_load_extremes(sign_matched_areas(il), l.udl);
  Extremes e;
  if (!l.pattern.axles.empty() || !l.pattern.segments.empty()) e = detail::pattern_extremes(il, l.pattern);
  return {u.max + e.max, u.min + e.min};
}

Result<GoverningPlacement, tr::RoadTrafficError> worst_placement_per_lane(
    const InfluenceLine& il, const tr::Carriageway& c, const std::vector<tr::LaneLoad>& loads,
    const std::optional<std::vector<double>>& weights) {
  for (std::size_t i = 0; i < loads.size(); ++i) {
    auto r = refuse_unless_finite("udl", loads[i].udl);
    if (!r) r = tr::non_finite_refusal(loads[i].pattern);
    TAVO_TRY([[maybe_unused]] Unit finite, refused_load(r, "lane " + std::to_string(i + 1) + " "));
  }
  const std::size_t lanes = c.lanes.size(), n = loads.size();
  if (n != lanes) return fail(re::WeightCount{lanes, n});
  if (weights && weights->size() != n) return fail(re::WeightCount{n, weights->size()});
  TAVO_TRY(auto ok, check_weights(weights));
  (void)ok;
  GoverningPlacement g;
  g.lane_weights = unit_or(weights, n);
  g.per_lane.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    g.per_lane.push_back(pair_of(lane_load_extreme(loads[i], il)));
    add_weighted(g.per_lane.back(), g.lane_weights[i], g.max, g.min);
  }
  if (std::isfinite(g.max) && std::isfinite(g.min)) return g;
  // Loads or weights whose weighted sum passes the largest number.
  std::vector<NamedLoad> named;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string lane = "lane " + std::to_string(i + 1) + " ";
    named.push_back({lane + "udl", loads[i].udl});
    for (NamedLoad& l : pattern_loads(loads[i].pattern)) named.push_back({lane + l.name, l.value});
    if (weights) named.push_back({"transverse weight of lane " + std::to_string(i + 1), (*weights)[i]});
  }
  auto finite = finite_effect({g.max, g.min}, named);
  if (finite) return g;
  TAVO_TRY([[maybe_unused]] Unit refused, refused_load(std::move(finite).error()));
  return g;
}

Result<GoverningPlacement, tr::RoadTrafficError> worst_placement(const InfluenceLine& il, const tr::Carriageway& c,
                                                                 const tr::LaneLoad& load,
                                                                 const std::optional<std::vector<double>>& weights) {
  TAVO_TRY([[maybe_unused]] Unit finite, refused_load(tr::non_finite_refusal(load.pattern)));
  return worst_placement_per_lane(il, c, std::vector<tr::LaneLoad>(c.lanes.size(), load), weights);
}

Result<GoverningPlacement, tr::RoadTrafficError> lm1_worst_placement(const InfluenceLine& il,
                                                                     const tr::Carriageway& c, tr::TrafficClass t,
                                                                     const std::optional<std::vector<double>>& weights) {
  TAVO_TRY(auto loads, tr::lm1_lane_loads(c, t));
  return worst_placement_per_lane(il, c, loads, weights);
}

Result<GoverningPlacement, tr::RoadTrafficError> lm4_worst_placement(
    const InfluenceLine& il, const tr::Carriageway& c, const std::optional<std::vector<double>>& weights) {
  std::vector<tr::LaneLoad> loads(c.lanes.size());
  for (std::size_t i = 0; i < loads.size(); ++i) loads[i].udl = kCrowd * c.lanes[i].width;
  return worst_placement_per_lane(il, c, loads, weights);
}

// ---------------------------------------------------------------- LM3

ExtremePair lm3_vehicle_term(const InfluenceLine& il, const tr::ConvoyPattern& vehicle, double clearance,
                             double q_d) {
  if (il.x.empty()) return {0.0, 0.0};
  const tr::PatternExtent ext = tr::pattern_extent(vehicle);
  detail::MovingLoad m = detail::run_over(il, ext);
  m.axles = vehicle.axles;
  m.blocks = vehicle.segments;
  m.outside = detail::MovingLoad::Outside{ext.lo - clearance / 2.0, ext.hi + clearance / 2.0, q_d};
  return pair_of(detail::moving_load_extremes(il, m));
}

Result<Lm3Placement, tr::RoadTrafficError> lm3_custom(const InfluenceLine& il, const tr::Carriageway& c,
                                                      const tr::ConvoyPattern& vehicle_kn,
                                                      const std::vector<std::uint64_t>& lanes, tr::TrafficClass t,
                                                      double clearance,
                                                      const std::optional<std::vector<double>>& weights) {
  TAVO_TRY([[maybe_unused]] Unit finite, refused_load(tr::non_finite_refusal(vehicle_kn, "block")));
  const std::size_t n = c.lanes.size();
  if (lanes.empty()) return fail(re::Lm3LaneCount{0});
  for (std::uint64_t l : lanes)
    if (l >= n) return fail(re::LaneCountMismatch{c.chargeable_width, n, l + 1});
  if (lanes.size() > 1) return fail(re::Lm3LaneCount{lanes.size()});
  if (weights && weights->size() != n) return fail(re::WeightCount{n, weights->size()});
  TAVO_TRY(auto ok, check_weights(weights));
  (void)ok;
  TAVO_TRY(auto loads, tr::lm1_lane_loads(c, t));
  for (auto& l : loads) {
    l.udl *= kUdlFrequent;
    for (auto& a : l.pattern.axles) a.load *= kTandemFrequent;
  }
  const std::size_t d = lanes.front();
  Lm3Placement p;
  p.lane_weights = unit_or(weights, n);
  p.vehicle_term = lm3_vehicle_term(il, vehicle_kn, clearance, std::max(loads[d].udl, 0.0));
  p.per_lane.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    p.per_lane.push_back(i == d ? p.vehicle_term : pair_of(lane_load_extreme(loads[i], il)));
    add_weighted(p.per_lane.back(), p.lane_weights[i], p.max, p.min);
  }
  return p;
}

Result<Lm3Placement, tr::RoadTrafficError> lm3(const InfluenceLine& il, const tr::Carriageway& c,
                                               tr::SpecialVehicle v, const std::vector<std::uint64_t>& lanes,
                                               tr::TrafficClass t, double clearance,
                                               const std::optional<std::vector<double>>& weights) {
  return lm3_custom(il, c, tr::special_vehicle_convoy_kn(v), lanes, t, clearance, weights);
}

// ---------------------------------------------------------------- EN LM1 on notional lanes

namespace {

// Best sum of gains of lanes k.. placed on free positions (or left out);
// leaving a lane out is tried first, then positions in increasing order, and
// only a strictly better option replaces the best, so ties keep lanes out and
// then take the lowest position. `better` is > for the maximum, < for the
// minimum. `choice[k]` receives the position of lane k (n for none).
template <class Better>
double numbering_search(const std::vector<std::vector<double>>& gain, std::size_t k, std::vector<bool>& used,
                        std::vector<std::size_t>& choice, const Better& better) {
  const std::size_t lanes = gain.size(), n = used.size();
  if (k == lanes) return 0.0;
  std::vector<std::size_t> sub(lanes, n), best_choice(lanes, n);
  double best = numbering_search(gain, k + 1, used, best_choice, better);
  best_choice[k] = n;
  for (std::size_t j = 0; j < n; ++j) {
    if (used[j]) continue;
    used[j] = true;
    std::fill(sub.begin(), sub.end(), n);
    const double v = gain[k][j] + numbering_search(gain, k + 1, used, sub, better);
    used[j] = false;
    if (better(v, best)) {
      best = v;
      best_choice = sub;
      best_choice[k] = j;
    }
  }
  for (std::size_t i = k; i < lanes; ++i) choice[i] = best_choice[i];
  return best;
}

std::vector<std::uint64_t> numbering_of(const std::vector<std::size_t>& choice, std::size_t n) {
  std::vector<std::uint64_t> out(n, 0);
  for (std::size_t k = 0; k < choice.size(); ++k)
    if (choice[k] < n) out[choice[k]] = k + 1;
  return out;
}

}  // namespace

Result<EnLm1Placement, tr::RoadTrafficError> lm1_en_worst_placement(const InfluenceLine& il, double roulable_width,
                                                                    tr::TrafficClass t,
                                                                    const std::optional<std::vector<double>>& weights) {
  TAVO_TRY(const tr::NotionalLanes lanes, tr::notional_lane_division(roulable_width));
  const std::size_t n = lanes.n_lanes;
  if (weights && weights->size() != n) return fail(re::WeightCount{n, weights->size()});
  TAVO_TRY(auto ok, check_weights(weights));
  (void)ok;
  TAVO_TRY(const tr::EurocodeAlpha a, tr::eurocode_alpha(t));

  const std::size_t numbered = std::min<std::size_t>(n, 3);
  const std::vector<tr::LaneLoad> lane_loads =
      tr::lm1_per_lane_loads(a, std::vector<double>(numbered, lanes.lane_width), 1.0);
  tr::LaneLoad unnumbered, residual;
  unnumbered.udl = (a.alpha_qi * 2.5) * lanes.lane_width;
  residual.udl = (a.alpha_qr * 2.5) * lanes.residual_width;

  std::vector<ExtremePair> numbered_ext;
  for (const auto& l : lane_loads) numbered_ext.push_back(pair_of(lane_load_extreme(l, il)));
  const ExtremePair x = pair_of(lane_load_extreme(unnumbered, il));
  const ExtremePair r = pair_of(lane_load_extreme(residual, il));

  EnLm1Placement p;
  p.lane_weights = unit_or(weights, n);
  std::vector<double> u_max(n), u_min(n);
  std::vector<std::vector<double>> gmax(numbered, std::vector<double>(n)), gmin = gmax;
  double res_max = 0.0, res_min = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    const double w = p.lane_weights[j];
    u_max[j] = larger(0.0, larger(x.first * w, x.second * w));
    u_min[j] = smaller(0.0, smaller(x.first * w, x.second * w));
    for (std::size_t k = 0; k < numbered; ++k) {
      const auto& e = numbered_ext[k];
      gmax[k][j] = larger(0.0, larger(e.first * w, e.second * w)) - u_max[j];
      gmin[k][j] = smaller(0.0, smaller(e.first * w, e.second * w)) - u_min[j];
    }
    // The residual area takes the weight of the most adverse position.
    res_max = larger(res_max, larger(r.first * w, r.second * w));
    res_min = smaller(res_min, smaller(r.first * w, r.second * w));
  }
  std::vector<bool> used(n, false);
  std::vector<std::size_t> cmax(numbered, n), cmin(numbered, n);
  const double best_max = numbering_search(gmax, 0, used, cmax, [](double v, double b) { return v > b; });
  const double best_min = numbering_search(gmin, 0, used, cmin, [](double v, double b) { return v < b; });

  double sum_max = 0.0, sum_min = 0.0;
  for (std::size_t j = 0; j < n; ++j) {
    sum_max += u_max[j];
    sum_min += u_min[j];
  }
  p.max = (sum_max + res_max) + best_max;
  p.min = (sum_min + res_min) + best_min;
  p.max_numbering = numbering_of(cmax, n);
  p.min_numbering = numbering_of(cmin, n);
  p.residual = {res_max, res_min};
  return p;
}

}  // namespace tavo
