#pragma once
// The fixed vehicle tables: Fascicule 61 Titre II road systems (Bc, Bt, Br),
// the military vehicles Mc/Me 80 and 120, the exceptional convoys D and E,
// the 1982/83 convoy types and the EN 1991-2 Load Model 3 special vehicles.
// All in tonnes and metres; every vehicle drives front first towards
// increasing abscissa (see traffic_pattern.hpp), so its reference point is its
// rear end.
#include <string>
#include <string_view>
#include <vector>

#include "tavo/analysis/traffic/pattern.hpp"
#include "tavo/model/services/result.hpp"

namespace tavo::traffic {

// Nominal to characteristic value of the exceptional convoys; applied by the
// caller, never by the library.
inline constexpr double kExceptionalConvoyFactor = 1.1;

// Minimum distance between the front axles of two Bc trucks in one file:
// the 10.50 m overall length of a truck.
inline constexpr double kBcTruckLength = 10.5;

ConvoyPattern bc_truck();   // art. 5.21: 12 t + 1.5 m + 12 t + 4.5 m + 6 t (front)
// A file of two Bc trucks whose front axles stand `front_axle_distance` apart,
// raised to 10.5 m (a NaN also gives 10.5 m); an infinite distance is refused.
Result<ConvoyPattern, std::string> bc_convoy(double front_axle_distance);
ConvoyPattern bt_tandem();  // art. 5.41
ConvoyPattern br_wheel();   // art. 5.3
ConvoyPattern mc80();       // art. 9.21
ConvoyPattern me80();       // art. 9.22
ConvoyPattern mc120();      // art. 9.31
ConvoyPattern me120();      // art. 9.32
ConvoyPattern convoi_d();   // art. 10.2
ConvoyPattern convoi_e();   // art. 10.3

// Wheel patterns for plan influence surfaces (2.00 m wheel track, dy = ±1).
std::vector<WheelLoad> bc_truck_wheels();
std::vector<WheelLoad> bt_tandem_wheels();

// A 1982/83 convoy type by name (C2, D2F1, D3F1, D3F2, E2F1, E3F1, E3F2):
// ASCII upper-cased, full stops removed. Nominal loads.
Result<ConvoyPattern, std::string> convoi_type(std::string_view name);

enum class SpecialVehicle { C1, C2, D2F1, D3F1, D3F2, E2F1, E3F1, E3F2, VS_48_GRUE };

// Library name lookup: ASCII upper-cased, spaces, full stops and underscores
// removed; VS48GRUE, VS48 and GRUE48 all name the 48 t crane.
Result<SpecialVehicle, std::string> parse_special_vehicle(std::string_view name);
ConvoyPattern special_vehicle_convoy(SpecialVehicle v);     // tonnes
ConvoyPattern special_vehicle_convoy_kn(SpecialVehicle v);  // kN (x 9.81)
double special_vehicle_total_tonnes(SpecialVehicle v);

}  // namespace tavo::traffic
