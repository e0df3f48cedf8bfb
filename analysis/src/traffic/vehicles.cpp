/*
 * Builds convoy patterns, lists of point axles and uniformly loaded blocks at offsets along the
 * travel axis, from fixed tables in tonnes. Names typed by a user are normalised, matched against
 * a list and turned into a SpecialVehicle, or refused with a message that quotes the original
 * spelling. The convoy types and the special vehicles both read shared_table, so an edit there
 * changes both, and the total weight too. Apart from special_vehicle_convoy_kn, which passes its
 * table through to_kn, the patterns stay in tonnes.
 */
#include <algorithm>
#include <cmath>

#include "tavo/analysis/traffic/vehicles.hpp"
#include "tavo/model/text/format.hpp"

namespace tavo::traffic {

namespace {

ConvoyPattern axles_only(std::vector<ConvoyAxle> a) { return {std::move(a), {}}; }
ConvoyPattern blocks_only(std::vector<ConvoySegment> s) { return {{}, std::move(s)}; }

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Treats drop as a set of characters, not as a substring: " ._" removes each space, dot and
// underscore wherever it stands.
std::string without(std::string s, std::string_view drop) {
  std::erase_if(s, [&](char c) { return drop.find(c) != std::string_view::npos; });
  return s;
}

// The convoy types and special vehicles share their geometry. Published
// front first; the tractor-trailer convoys C1 and C2 are mirrored here so that
// their steering axle leads (largest offset).
ConvoyPattern shared_table(SpecialVehicle v) {
  // Block entries read start, length, total load. C1 is mirrored about its overall length 8.325 +
  // 7.75 = 16.075: the published axle at 4.1 moves to 16.075 - 4.1 = 11.975, the one at 0 to
  // 16.075, and the block then starts at 0.
  switch (v) {
    case SpecialVehicle::C1:  // published: (0,6) (2.75,12) (4.1,12) | [8.325, +7.75] 64 t
      return {{{11.975, 12.0}, {13.325, 12.0}, {16.075, 6.0}}, {{0.0, 7.75, 64.0}}};
    case SpecialVehicle::C2:  // published: (0,7) (2.75,12.75) (4.1,12.75) | [6.825, +7.75] 87.5 t
      return {{{10.475, 12.75}, {11.825, 12.75}, {14.575, 7.0}}, {{0.0, 7.75, 87.5}}};
    case SpecialVehicle::D2F1: return blocks_only({{0.0, 21.7, 245.0}});
    case SpecialVehicle::D3F1: return blocks_only({{0.0, 17.05, 250.0}});
    case SpecialVehicle::D3F2: return blocks_only({{0.0, 9.3, 125.0}, {24.0, 9.3, 125.0}});
    case SpecialVehicle::E2F1: return blocks_only({{0.0, 31.0, 350.0}});
    case SpecialVehicle::E3F1: return blocks_only({{0.0, 26.35, 400.0}});
    case SpecialVehicle::E3F2: return blocks_only({{0.0, 12.4, 188.0}, {24.0, 12.4, 188.0}});
    case SpecialVehicle::VS_48_GRUE:
      return axles_only({{0.0, 24.0}, {1.65, 24.0}, {3.68, 24.0}, {5.33, 24.0}});
  }
  // Reached only by a value outside the cases above; the pattern is then empty and its total
  // weight 0.
  return {};
}

}  // namespace

ConvoyPattern bc_truck() { return axles_only({{0.0, 12.0}, {1.5, 12.0}, {6.0, 6.0}}); }

// Only positive infinity is refused; NaN and negative infinity both end up at kBcTruckLength.
Result<ConvoyPattern, std::string> bc_convoy(double front_axle_distance) {
  if (std::isinf(front_axle_distance) && front_axle_distance > 0)
    return fail("front_axle_distance must be finite (got " + fmt::shortest(front_axle_distance) +
                ")");
  // Two trucks cannot overlap: the file is at least one truck length long.
  const double s = std::isnan(front_axle_distance)
                       ? kBcTruckLength
                       : std::max(front_axle_distance, kBcTruckLength);
  ConvoyPattern p = bc_truck();
  const std::size_t n = p.axles.size();
  // n is taken before the loop because push_back grows the list being read. With s = 20 the second
  // truck's axles land at 20, 21.5 and 26.
  for (std::size_t i = 0; i < n; ++i) p.axles.push_back({p.axles[i].offset + s, p.axles[i].load});
  return p;
}

ConvoyPattern bt_tandem() { return axles_only({{0.0, 16.0}, {1.35, 16.0}}); }
ConvoyPattern br_wheel() { return axles_only({{0.0, 10.0}}); }
ConvoyPattern mc80() { return blocks_only({{0.0, 4.9, 72.0}}); }
ConvoyPattern me80() { return axles_only({{0.0, 22.0}, {1.5, 22.0}}); }
ConvoyPattern mc120() { return blocks_only({{0.0, 6.1, 110.0}}); }
ConvoyPattern me120() { return axles_only({{0.0, 33.0}, {1.8, 33.0}}); }
ConvoyPattern convoi_d() { return blocks_only({{0.0, 11.0, 140.0}, {19.0, 11.0, 140.0}}); }
ConvoyPattern convoi_e() { return blocks_only({{0.0, 15.0, 200.0}, {33.0, 15.0, 200.0}}); }

// Each axle of bc_truck is split into two half loads at -1 and +1 across: 12 gives 6 + 6 and 6
// gives 3 + 3, 30 in all. Change both tables together.
std::vector<WheelLoad> bc_truck_wheels() {
  return {{0.0, -1.0, 6.0}, {0.0, 1.0, 6.0}, {1.5, -1.0, 6.0},
          {1.5, 1.0, 6.0},  {6.0, -1.0, 3.0}, {6.0, 1.0, 3.0}};
}

std::vector<WheelLoad> bt_tandem_wheels() {
  return {{0.0, -1.0, 8.0}, {0.0, 1.0, 8.0}, {1.35, -1.0, 8.0}, {1.35, 1.0, 8.0}};
}

Result<ConvoyPattern, std::string> convoi_type(std::string_view name) {
  // Only dots are dropped here, so "d2.f1" matches D2F1 while a name with a space is refused.
  const std::string key = without(ascii_upper(name), ".");
  static constexpr std::pair<std::string_view, SpecialVehicle> kTypes[] = {
      {"C2", SpecialVehicle::C2},     {"D2F1", SpecialVehicle::D2F1},
      {"D3F1", SpecialVehicle::D3F1}, {"D3F2", SpecialVehicle::D3F2},
      {"E2F1", SpecialVehicle::E2F1}, {"E3F1", SpecialVehicle::E3F1},
      {"E3F2", SpecialVehicle::E3F2},
  };
  for (const auto& [n, v] : kTypes)
    if (key == n) return shared_table(v);
  return fail("unknown convoy-type '" + std::string(name) + "' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)");
}

Result<SpecialVehicle, std::string> parse_special_vehicle(std::string_view name) {
  const std::string key = without(ascii_upper(name), " ._");
  // Keys must be upper case without space, dot or underscore, or they can never match:
  // "vs_48_grue" is looked up as VS48GRUE. A hyphen is kept, so "VS-48" is refused.
  static constexpr std::pair<std::string_view, SpecialVehicle> kNames[] = {
      {"C1", SpecialVehicle::C1},         {"C2", SpecialVehicle::C2},
      {"D2F1", SpecialVehicle::D2F1},     {"D3F1", SpecialVehicle::D3F1},
      {"D3F2", SpecialVehicle::D3F2},     {"E2F1", SpecialVehicle::E2F1},
      {"E3F1", SpecialVehicle::E3F1},     {"E3F2", SpecialVehicle::E3F2},
      {"VS48GRUE", SpecialVehicle::VS_48_GRUE}, {"VS48", SpecialVehicle::VS_48_GRUE},
      {"GRUE48", SpecialVehicle::VS_48_GRUE},
  };
  for (const auto& [n, v] : kNames)
    if (key == n) return v;
  return fail("unknown LM3 special vehicle '" + std::string(name) +
              "'; expected one of C1/C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2/VS_48_GRUE (the vehicle "
              "is required, with no default)");
}

ConvoyPattern special_vehicle_convoy(SpecialVehicle v) { return shared_table(v); }

ConvoyPattern special_vehicle_convoy_kn(SpecialVehicle v) { return to_kn(shared_table(v)); }

// Adds axle loads and block totals; C1 gives 12 + 12 + 6 + 64 = 94.
double special_vehicle_total_tonnes(SpecialVehicle v) {
  const ConvoyPattern p = shared_table(v);
  double t = 0.0;
  for (const auto& a : p.axles) t += a.load;
  for (const auto& s : p.segments) t += s.total;
  return t;
}

}  // namespace tavo::traffic
