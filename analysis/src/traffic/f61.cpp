/*
 * Computes road bridge load coefficients from small tables and closed formulas; the functions
 * share no mutable state and can be called in any order. Numeric arguments are tested before they
 * enter a formula, and a refused one comes back as an error. Class and count select a table cell
 * through col and row, and an excluded cell becomes an error for a1 and nullopt for bc.
 */
#include <algorithm>
#include <cmath>

#include "tavo/analysis/traffic/f61.hpp"

namespace tavo::traffic {

namespace {

// a1 (Art. 4.21) by loaded lanes 1..5+ and class; 0 marks an excluded cell.
constexpr double kA1[5][3] = {
    {1.0, 1.0, 0.9}, {1.0, 0.9, 0.8}, {0.9, 0.0, 0.0}, {0.75, 0.0, 0.0}, {0.7, 0.0, 0.0}};
// Reference lane width v0 (Art. 4.22), m.
constexpr double kV0[3] = {3.5, 3.0, 2.75};
// bc (Art. 5.22) by loaded files 1..5+ and class; 0 marks an excluded cell.
constexpr double kBc[5][3] = {
    {1.2, 1.0, 1.0}, {1.1, 1.0, 0.8}, {0.95, 0.0, 0.0}, {0.8, 0.0, 0.0}, {0.7, 0.0, 0.0}};

// The enumerator values serve as column numbers, so their order must match the columns of the
// tables.
std::size_t col(BridgeClass c) { return static_cast<std::size_t>(c); }
// Counts above 5 share the last row: 7 gives row 4. A count of 0 would wrap to a huge index, so
// both callers turn it away first.
std::size_t row(std::uint64_t count) { return static_cast<std::size_t>(std::min<std::uint64_t>(count, 5) - 1); }

Status<RoadTrafficError> check_value(const char* name, double v, bool zero_ok) {
  if (std::isfinite(v) && (v > 0.0 || (zero_ok && v == 0.0))) return Unit{};
  return fail(road_error::BadValue{name, zero_ok ? ">= 0" : "> 0", v});
}

double a_of_l(double l) { return 0.23 + 36.0 / (12.0 + l); }

}  // namespace

Result<double, RoadTrafficError> al_magnitude(double loaded_length) {
  TAVO_TRY([[maybe_unused]] Unit ok, check_value("loaded_length", loaded_length, true));
  return a_of_l(loaded_length);
}

Result<double, RoadTrafficError> system_a_intensity(BridgeClass c, std::uint64_t loaded_lanes,
                                                    double l, double v) {
  const double a1 = loaded_lanes == 0 ? 0.0 : kA1[row(loaded_lanes)][col(c)];
  if (a1 == 0.0) return fail(road_error::A1EmptyCell{c, loaded_lanes});
  TAVO_TRY([[maybe_unused]] Unit ok_l, check_value("loaded_length", l, true));
  TAVO_TRY([[maybe_unused]] Unit ok_v, check_value("lane_width", v, false));
  // The floor is the Fascicule's (400 - 0.2 l) kg/m2.
  const double a1_total = std::max(a1 * a_of_l(l), 0.4 - 0.0002 * l);
  // The width ratio scales the floor too. One lane in the first column with l = 24 and v = 3 gives
  // 1.23 * 3.5 / 3 = 1.435.
  return a1_total * (kV0[col(c)] / v);
}

std::optional<double> coef_bc(BridgeClass c, std::uint64_t files) {
  if (files == 0) return std::nullopt;
  const double v = kBc[row(files)][col(c)];
  if (v == 0.0) return std::nullopt;
  return v;
}

std::optional<double> coef_bt(BridgeClass c) {
  switch (c) {
    case BridgeClass::Premiere: return 1.0;
    case BridgeClass::Deuxieme: return 0.9;
    case BridgeClass::Troisieme: return std::nullopt;
  }
  return std::nullopt;
}

Result<double, RoadTrafficError> coef_majoration_dynamique(double span_l, double dead_g,
                                                           double live_s) {
  TAVO_TRY([[maybe_unused]] Unit ok_l, check_value("span_l", span_l, false));
  TAVO_TRY([[maybe_unused]] Unit ok_g, check_value("dead_g", dead_g, true));
  TAVO_TRY([[maybe_unused]] Unit ok_s, check_value("live_s", live_s, true));
  // Without live load the ratio would divide by zero, so the term is dropped. Span 20, dead 300
  // and live 100 give 1 + 0.08 + 0.046 = 1.126.
  const double live = live_s > 0.0 ? 0.6 / (1.0 + 4.0 * dead_g / live_s) : 0.0;
  return 1.0 + 0.4 / (1.0 + 0.2 * span_l) + live;
}

Result<double, RoadTrafficError> courbon_coefficient(std::span<const double> beam_x, double load_e,
                                                     std::uint64_t beam_index) {
  const std::size_t n = beam_x.size();
  // This also refuses an empty beam_x, so n is at least 1 in the divisions below.
  if (beam_index >= n) return fail(road_error::BeamIndex{beam_index, n});
  for (double x : beam_x)
    if (!std::isfinite(x)) return fail(road_error::BadValue{"beam_x", "", x});
  if (!std::isfinite(load_e)) return fail(road_error::BadValue{"load_e", "", load_e});
  double mean = 0.0;
  for (double x : beam_x) mean += x;
  mean /= static_cast<double>(n);
  double s = 0.0;
  for (double x : beam_x) s += (x - mean) * (x - mean);
  const double share = 1.0 / static_cast<double>(n);
  // All beams at one offset: the eccentricity twists nothing, equal shares.
  if (!(s > 0.0)) return share;
  // load_e is measured from the mean beam position. Beams at -2, 0 and 2 with load_e = 1 have s =
  // 8 and take 0.083, 0.333 and 0.583, which add up to 1.
  return share + load_e * (beam_x[beam_index] - mean) / s;
}

}  // namespace tavo::traffic
