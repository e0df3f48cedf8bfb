// Traffic loads: the EN 1991-2 rail and road load models, the Fascicule 61
// Titre II vehicles and coefficients, and carriageways with their lane
// division. Every function is a pure function of its arguments; a pattern
// travels as (axles, segments): [(offset, load)], [(start, length, total)].
#include <tuple>
#include <utility>
#include <vector>

#include "frame/bind.hpp"
#include "tavo/analysis/traffic/f61.hpp"
#include "tavo/analysis/traffic/pattern.hpp"
#include "tavo/analysis/traffic/rail.hpp"
#include "tavo/analysis/traffic/road.hpp"
#include "tavo/analysis/traffic/vehicles.hpp"

namespace tavo::py {

namespace tr = tavo::traffic;

namespace {

using Pair = std::pair<double, double>;
using Triple = std::tuple<double, double, double>;

// Turns axle structs into plain (offset, load) pairs in their stored order. Units are not touched:
// the rail and LM1 loads stay in kN and the Fascicule 61 vehicles in t, so the caller must know
// which model the pattern came from.
std::vector<Pair> axles_of(const std::vector<tr::ConvoyAxle>& axles) {
  std::vector<Pair> out;
  out.reserve(axles.size());
  for (const auto& a : axles) out.emplace_back(a.offset, a.load);
  return out;
}

// The third value is `total` as stored, with no division by the length. A caller that needs a load
// per metre divides it: a total of 1000 over a length of 10 gives 100 per metre.
std::vector<Triple> segments_of(const tr::ConvoyPattern& p) {
  std::vector<Triple> out;
  out.reserve(p.segments.size());
  for (const auto& s : p.segments) out.emplace_back(s.start, s.length, s.total);
  return out;
}

// Builds the common return shape of the load models. Both lists are present even when one is
// empty, so a pattern without segments still unpacks as (axles, segments).
PyObject* pattern_py(const tr::ConvoyPattern& p) {
  return to_py(std::make_tuple(axles_of(p.axles), segments_of(p)));
}

// For builders that can fail, such as those that take an argument: unwrap raises the error or
// yields the pattern, which pattern_py then converts. Builders that return a bare pattern, such as
// bc_truck, call pattern_py directly. R is deduced, so a temporary result is forwarded without a
// copy at this step.
template <class R>
PyObject* checked_pattern_py(R&& r) {
  return pattern_py(unwrap(std::forward<R>(r)));
}

// Wheel loads use a flat list of (dx, dy, load) instead of the (axles, segments) pair, because an
// influence surface needs the transverse position dy, which a pattern does not carry.
PyObject* wheels_py(const std::vector<tr::WheelLoad>& wheels) {
  std::vector<Triple> out;
  for (const auto& w : wheels) out.emplace_back(w.dx, w.dy, w.load);
  return to_py(out);
}

// Reads argument i and validates it in two steps: u8 converts the number, then parse_bridge_class
// accepts or rejects it as a class. Code past this call can rely on a valid enum value.
tr::BridgeClass bridge_class(Call& c, std::size_t i) {
  return unwrap(tr::parse_bridge_class(c.u8(i)));
}

// The counterpart of bridge_class for the EN 1991-2 traffic classes. The two numberings are
// separate, so a Fascicule 61 class must not be passed on as a traffic class.
tr::TrafficClass traffic_class(Call& c, std::size_t i) {
  return unwrap(tr::parse_traffic_class(c.u8(i)));
}

}  // namespace

// ---------------------------------------------------------------- carriageway

TAVO_CLASS(
    tr::Carriageway, "Carriageway",
    "tavo.Carriageway: a declarative carriageway: the carried deck line, its chargeable width "
    "and the Fascicule 61 Titre II Art. 2.2 lane division. Made by `Model.add_carriageway`; it "
    "keeps no link to the model.",

    attribute("carried_bars", "Carried deck-line bar ids.",
           [](Call& c) -> PyObject* { return to_py(c.self<tr::Carriageway>().carried_bars); }),
    attribute("chargeable_width", "Largeur chargeable (m).",
           [](Call& c) -> PyObject* { return to_py(c.self<tr::Carriageway>().chargeable_width); }),
    attribute("lane_count", "Number of notional traffic lanes (Fasc. 61 Art. 2.2).",
           [](Call& c) -> PyObject* {
             // The count is the size of `lanes`, not a stored number, so it always agrees with the
             // lengths of lane_widths and lane_centres.
             return to_py(static_cast<std::uint64_t>(c.self<tr::Carriageway>().lanes.size()));
           }),
    attribute("lane_widths", "Per-lane width (m).",
           [](Call& c) -> PyObject* {
             // Walks `lanes` in the same order as lane_centres, so equal indices in the two lists
             // mean the same lane. A lane spans centre ± width/2: a width of 3.5 and a centre of
             // 1.75 cover 0 to 3.5 m from the axis.
             return list_of(c.self<tr::Carriageway>().lanes,
                            [](const tr::CarriagewayLane& l) { return to_py(l.width); });
           }),
    attribute("lane_centres",
           "Per-lane transverse centre position from the carriageway axis (m, signed).",
           [](Call& c) -> PyObject* {
             return list_of(c.self<tr::Carriageway>().lanes,
                            [](const tr::CarriagewayLane& l) { return to_py(l.centre); });
           }),

    method("check_lane_count($self, requested)",
           "Returns None when `requested` equals the lane count derived from the chargeable width "
           "(Fasc. 61 Art. 2.2); raises ValueError otherwise: the count is derived, not chosen.",
           [](Call& c) -> PyObject* {
             const std::uint64_t requested = c.u64(0);
             // unwrap is called for its error alone: a mismatch raises and nothing is kept on
             // success. The carriageway is not altered to fit the requested count.
             unwrap(tr::check_lane_count(c.self<tr::Carriageway>(), requested));
             return none();
           }),
    method("lm1_lane_loads($self, class)",
           "EN 1991-2 Load Model 1 per lane, lane 1 first: a list of (udl kN/m, axles) with the "
           "tandem axles as (offset m, load kN). `class` is the traffic class, required (1, 2 "
           "national annex; 4, 5, 6 tonnage 19t/12t/3.5t with the UDL density factor "
           "alpha_wq = 3·(nv/w)); class 3 has no held factors.",
           [](Call& c) -> PyObject* {
             // The class is parsed before any load is computed, so an unknown class raises first.
             // Each lane then gives its UDL as an intensity next to its tandem axles; the segments
             // of the lane pattern are not part of the returned tuple.
             const tr::TrafficClass t = traffic_class(c, 0);
             const auto loads = unwrap(tr::lm1_lane_loads(c.self<tr::Carriageway>(), t));
             return list_of(loads, [](const tr::LaneLoad& l) {
               return to_py(std::make_tuple(l.udl, axles_of(l.pattern.axles)));
             });
           }),
    method("lm_alphas($self, class)",
           "EN 1991-2 adjustment factors of traffic `class` (required): (alpha_Q1, alpha_Qi, "
           "alpha_q1, alpha_qi, alpha_qr, beta_Q).",
           [](Call& c) -> PyObject* {
             // The factors depend on the class argument alone; nothing is read from the
             // carriageway. They are returned by position, so the tuple below must keep the order
             // given in the docstring.
             const auto a = unwrap(tr::eurocode_alpha(traffic_class(c, 0)));
             return to_py(
                 std::make_tuple(a.alpha_Q1, a.alpha_Qi, a.alpha_q1, a.alpha_qi, a.alpha_qr, a.beta_Q));
           }));

// The comma expression calls register_member_order during static initialisation and then yields
// true. The bool has no other role than to let the call run at namespace scope, so removing it as
// an unused variable would also remove the registration.
static const bool carriageway_member_order =
    (register_member_order("Carriageway",
                           {"check_lane_count", "lm1_lane_loads", "lm_alphas", "lm3", "lm3_custom"}),
     true);

TAVO_EXTEND(
    "Model",
    method("add_carriageway($self, bars, chargeable_width, class=1)",
           "Declares a carriageway over the deck bars `bars` (ids, not checked) with the "
           "chargeable width `chargeable_width` (m, between the restraint strips) and the "
           "Fascicule 61 bridge `class` (1, 2 or 3), divided into lanes by Titre II Art. 2.2. "
           "Returns a `Carriageway`; the model is not changed.",
           [](Call& c) -> PyObject* {
             // Everything is converted and the class validated before the division is made. The
             // ids are then moved into the carriageway, so `bars` must not be read afterwards. The
             // lambda does not use the Model it is called on, which is why the ids cannot be
             // checked against it here.
             auto bars = c.u64_seq(0);
             const double width = c.f64(1);
             const tr::BridgeClass cls = bridge_class(c, 2);
             return new_object(unwrap(tr::carriageway_lane_division(std::move(bars), width, cls)));
           }));

TAVO_FUNCTION("en_notional_lanes(roulable_width)",
              "EN 1991-2 Table 4.1 notional lanes of a roulable width w (m): (lane count, lane "
              "width m, residual width m). w < 5.4: one 3 m lane; 5.4 <= w < 6: two lanes of w/2; "
              "otherwise floor(w/3) lanes of 3 m.",
              [](Call& c) -> PyObject* {
                // Examples: 5 m gives one 3 m lane and 2 m residual; 5.4 m gives two lanes of 2.7
                // m and no residual; 7 m gives floor(7/3) = 2 lanes of 3 m and 1 m residual.
                const auto n = unwrap(tr::notional_lane_division(c.f64(0)));
                return to_py(std::make_tuple(n.n_lanes, n.lane_width, n.residual_width));
              });

// ---------------------------------------------------------------- Fascicule 61 coefficients

TAVO_FUNCTION("al_magnitude(loaded_length)",
              "Fascicule-61 lane load `A(l) = 0.23 + 36/(12+l)` (t/m²).",
              [](Call& c) -> PyObject* { return to_py(unwrap(tr::al_magnitude(c.f64(0)))); });

// For l = 24 m, A(l) = 0.23 + 36/36 = 1.23 and the lower bound is 0.3952, so with a1 = 1 the first
// term governs. For l = 300 m and a1 = 0.9 the product is about 0.311 and the bound 0.34 takes
// over. The result is then scaled by a2.
TAVO_FUNCTION("system_a_intensity(class, loaded_lanes, loaded_length, lane_width)",
              "Fasc. 61 art. 4.21/4.22 System A intensity A2 = a2·max(a1·A(l), 0.4 - 0.0002·l) "
              "(t/m²) for bridge `class` (1/2/3), the number of loaded lanes, the loaded length l "
              "(m) and the lane width v (m), with a2 = v0/v.",
              [](Call& c) -> PyObject* {
                const std::uint8_t cls = c.u8(0);
                const std::uint64_t lanes = c.u64(1);
                const double l = c.f64(2);
                const double v = c.f64(3);
                // The class is parsed after all four arguments have been converted, so an argument
                // of the wrong type is reported ahead of an unknown class.
                const tr::BridgeClass bc = unwrap(tr::parse_bridge_class(cls));
                return to_py(unwrap(tr::system_a_intensity(bc, lanes, l, v)));
              });

TAVO_FUNCTION("coef_majoration_dynamique(span_l, dead_g, live_s)",
              "Fasc. 61 art. 5.5 dynamic amplification δ = 1 + 0.4/(1 + 0.2·L) + 0.6/(1 + 4·G/S) "
              "for span L (m), dead load G and system-B load S (t); also used for the military "
              "loads per art. 9.6 with S the military weight.",
              [](Call& c) -> PyObject* {
                // G and S enter as a ratio, so they must share one unit. For L = 20, G = 100 and S
                // = 50: 1 + 0.4/5 + 0.6/9 ≈ 1.147.
                const double l = c.f64(0), g = c.f64(1), s = c.f64(2);
                return to_py(unwrap(tr::coef_majoration_dynamique(l, g, s)));
              });

TAVO_FUNCTION("coef_bc(class, files)",
              "Fasc. 61 art. 5.22 `bc` coefficient for bridge `class` (1/2/3) and number of "
              "loaded files; `None` where the class excludes that many files.",
              [](Call& c) -> PyObject* {
                const std::uint8_t cls = c.u8(0);
                const std::uint64_t files = c.u64(1);
                // Two outcomes are kept apart: an invalid class raises through unwrap, while a
                // number of files that the class excludes is a normal answer and reaches Python as
                // None. Callers must test for None before multiplying.
                return to_py(tr::coef_bc(unwrap(tr::parse_bridge_class(cls)), files));
              });

// None for the third class means that the coefficient does not exist there, not that it is zero or
// one. An invalid class number raises instead, through bridge_class.
TAVO_FUNCTION("coef_bt(class)",
              "Fasc. 61 art. 5.42 `bt` coefficient for bridge `class` (1/2/3; `None` for 3rd "
              "class).",
              [](Call& c) -> PyObject* { return to_py(tr::coef_bt(bridge_class(c, 0))); });

// ---------------------------------------------------------------- vehicles
// Every vehicle drives front first towards increasing abscissa: its reference
// is the rear end and its front axle has the largest offset.

TAVO_FUNCTION_NOARGS("bc_truck()",
                     "One Bc truck (art. 5.21): 6 t + 4.5 m + 12 t + 1.5 m + 12 t. Listed rear "
                     "axle first: the 6 t front axle leads at the largest offset.",
                     [](Call&) -> PyObject* { return pattern_py(tr::bc_truck()); });

// At the default distance the axles of the file stand at 0, 1.5, 6, 10.5, 12 and 16.5 m from the
// rearmost one: the second truck repeats the first, shifted by 10.5 m.
TAVO_FUNCTION("bc_convoy(front_axle_distance=10.5)",
              "A file of two Bc trucks (t, m): the leading truck's front axle stands "
              "`front_axle_distance` ahead of the other's, clamped to the 10.50 m length of one "
              "truck.",
              [](Call& c) -> PyObject* { return checked_pattern_py(tr::bc_convoy(c.f64(0))); });

TAVO_FUNCTION_NOARGS("bc_truck_wheels()",
                     "Bc truck wheels for an `InfluenceSurface`: (dx, dy, load t), 2.00 m wheel "
                     "track, front axle at the largest dx.",
                     [](Call&) -> PyObject* { return wheels_py(tr::bc_truck_wheels()); });

// A single load still travels as a pattern, so callers can treat it like any other vehicle.
TAVO_FUNCTION_NOARGS("br_wheel()", "The isolated 10 t Br wheel (art. 5.3).",
                     [](Call&) -> PyObject* { return pattern_py(tr::br_wheel()); });

TAVO_FUNCTION_NOARGS("bt_tandem()", "One Bt tandem (art. 5.41): two 16 t axles 1.35 m apart.",
                     [](Call&) -> PyObject* { return pattern_py(tr::bt_tandem()); });

// The same tandem as bt_tandem with each axle resolved into wheels across the track; use this one
// where the transverse position matters and bt_tandem along a line.
TAVO_FUNCTION_NOARGS("bt_tandem_wheels()",
                     "Bt tandem wheels for an `InfluenceSurface`: (dx, dy, load t), 2.00 m wheel "
                     "track.",
                     [](Call&) -> PyObject* { return wheels_py(tr::bt_tandem_wheels()); });

// A tracked vehicle is spread over its length: 72 t over 4.90 m is about 14.7 t/m.
TAVO_FUNCTION_NOARGS("mc80()", "Mc 80 tracked vehicle (art. 9.21): 72 t over 4.90 m.",
                     [](Call&) -> PyObject* { return pattern_py(tr::mc80()); });

TAVO_FUNCTION_NOARGS("mc120()", "Mc 120 tracked vehicle (art. 9.31): 110 t over 6.10 m.",
                     [](Call&) -> PyObject* { return pattern_py(tr::mc120()); });

TAVO_FUNCTION_NOARGS("psi_frequent()",
                     "EN 1991-2 frequent-combination factors of the road models: (psi_UDL, "
                     "psi_TS, psi_LM2) = (0.4, 0.75, 0.75); the characteristic combination uses 1.",
                     [](Call&) -> PyObject* {
                       // constexpr forces the factors to be evaluated at compile time, so
                       // tr::psi_frequent must stay a constexpr function or this line stops
                       // compiling.
                       constexpr auto p = tr::psi_frequent();
                       return to_py(std::make_tuple(p.udl, p.ts, p.lm2));
                     });

TAVO_FUNCTION_NOARGS("me80()", "Me 80 axle group (art. 9.22): two 22 t axles 1.50 m apart.",
                     [](Call&) -> PyObject* { return pattern_py(tr::me80()); });

TAVO_FUNCTION_NOARGS("me120()", "Me 120 axle group (art. 9.32): two 33 t axles 1.80 m apart.",
                     [](Call&) -> PyObject* { return pattern_py(tr::me120()); });

// With 11 m trailers and axes 19 m apart, the clear gap is 8 m and the whole convoy is 30 m long
// and weighs 280 t.
TAVO_FUNCTION_NOARGS("convoi_d()",
                     "Convoi-type D (art. 10.2): two 140 t / 11 m trailers, axes 19 m apart. δ = 1 "
                     "(art. 10.5).",
                     [](Call&) -> PyObject* { return pattern_py(tr::convoi_d()); });

// Here the clear gap is 33 - 15 = 18 m, the overall length 48 m and the total 400 t.
TAVO_FUNCTION_NOARGS("convoi_e()",
                     "Convoi-type E (art. 10.3): two 200 t / 15 m trailers, axes 33 m apart. δ = 1 "
                     "(art. 10.5).",
                     [](Call&) -> PyObject* { return pattern_py(tr::convoi_e()); });

// The factor 1.1 is left to the caller: a nominal 10 t is returned as 10, and its characteristic
// value is 11 t. The accepted names differ from those of special_vehicle_pattern, which also
// ignores spaces and underscores.
TAVO_FUNCTION("convoi_type(name)",
              "A 1982/83 exceptional convoy type by name (C2, D2F1, D3F1, D3F2, E2F1, E3F1, E3F2; "
              "case and full stops ignored), nominal loads in t. Characteristic value = nominal × "
              "1.1, no dynamic amplification (§4.4).",
              [](Call& c) -> PyObject* { return checked_pattern_py(tr::convoi_type(c.str(0))); });

TAVO_FUNCTION("special_vehicle_pattern(name)",
              "EN 1991-2 Load Model 3 special vehicle by name (C1, C2, D2F1, D3F1, D3F2, E2F1, "
              "E3F1, E3F2, VS_48_GRUE; case, spaces, full stops and underscores ignored): (axles, "
              "blocks, total weight), all in t.",
              [](Call& c) -> PyObject* {
                // The name is the one input that can fail. Once parsed, the same enum value feeds
                // both the pattern and the total weight, so the two describe the same vehicle. The
                // result is a flat triple, hence no call to pattern_py.
                const auto v = unwrap(tr::parse_special_vehicle(c.str(0)));
                const auto p = tr::special_vehicle_convoy(v);
                return to_py(
                    std::make_tuple(axles_of(p.axles), segments_of(p), tr::special_vehicle_total_tonnes(v)));
              });

// ---------------------------------------------------------------- rail

TAVO_FUNCTION("lm71_pattern(alpha, tail_length)",
              "EN 1991-2 LM71 (kN, m): four 250·alpha kN axles 1.6 m apart and 80·alpha kN/m "
              "tails of `tail_length` starting 0.8 m outside the end axles. `alpha` is required, "
              "one of LM71_ALPHA_CLASSES.",
              [](Call& c) -> PyObject* {
                // For alpha = 1.1 the axles weigh 275 kN and the tails 88 kN/m. The axles span 3 ×
                // 1.6 = 4.8 m, so the tails are 4.8 + 2 × 0.8 = 6.4 m apart.
                const double alpha = c.f64(0), tail = c.f64(1);
                return checked_pattern_py(tr::lm71_pattern(alpha, tail));
              });

TAVO_FUNCTION("sw0(alpha)",
              "EN 1991-2 SW/0 (kN, m): two 15 m patches of 133·alpha kN/m, 5.3 m apart. `alpha` "
              "is required, one of LM71_ALPHA_CLASSES.",
              [](Call& c) -> PyObject* { return checked_pattern_py(tr::sw0(c.f64(0))); });

// Takes no alpha, unlike LM71 and SW/0. Each patch carries 25 × 150 = 3750 kN over an overall
// length of 57 m.
TAVO_FUNCTION_NOARGS("sw2()", "EN 1991-2 SW/2 (kN, m): two 25 m patches of 150 kN/m, 7.0 m apart.",
                     [](Call&) -> PyObject* { return pattern_py(tr::sw2()); });

TAVO_FUNCTION("unloaded_train(length)", "EN 1991-2 unloaded train: 10 kN/m over `length` (m).",
              [](Call& c) -> PyObject* { return checked_pattern_py(tr::unloaded_train(c.f64(0))); });

// For L_phi = 25 m: 1.44/4.8 + 0.82 = 1.12. Short lengths meet the upper limit (1 m gives 2.62,
// held at 1.67) and long ones the lower (100 m gives about 0.97, raised to 1.00).
TAVO_FUNCTION("phi2(l_phi)",
              "EN 1991-2 6.4.5.2 dynamic factor of carefully maintained track: "
              "1.44/(sqrt(L_phi) - 0.2) + 0.82 within [1.00, 1.67]. The determinant length l_phi (m, "
              "EN 1991-2 Table 6.2) is refused unless above 0 and at most 2000 m (one in mm).",
              [](Call& c) -> PyObject* { return to_py(unwrap(tr::phi2(c.f64(0)))); });

// For L_phi = 25 m: 2.16/4.8 + 0.73 = 1.18, above the 1.12 of phi2 for the same length.
TAVO_FUNCTION("phi3(l_phi)",
              "EN 1991-2 6.4.5.2 dynamic factor of standard track: 2.16/(sqrt(L_phi) - 0.2) + "
              "0.73 within [1.00, 2.00]; l_phi (m) as for phi2.",
              [](Call& c) -> PyObject* { return to_py(unwrap(tr::phi3(c.f64(0)))); });

TAVO_FUNCTION("dynamic_factor(l_phi, maintenance=\"standard\")",
              "Phi2 (\"careful\") or Phi3 (\"standard\") track maintenance, of the determinant length "
              "`l_phi` (m, above 0 and at most 2000).",
              [](Call& c) -> PyObject* {
                const double l = c.f64(0);
                const std::string word = c.str(1);
                // The maintenance word is parsed before the length is used, so an unknown word is
                // reported ahead of a length out of range.
                const auto m = unwrap(tr::parse_maintenance(word));
                return to_py(unwrap(tr::dynamic_factor(l, m)));
              });

// With n = 18 coaches the train has 2 × 18 + 10 = 46 axles. The loads leave here in kN whatever
// the unit of the model, so 200 kN must be passed on as 200000 to a model in N.
TAVO_FUNCTION("hslm_a(k)",
              "EN 1991-2 HSLM-A universal train A`k` (k = 1..10): 2n + 10 axles of P kN, no "
              "segment, as (axles [(offset m, load kN)], segments []). The sweeps apply loads in the model's force "
              "unit: for a model in N give them [(x, 1e3 * p) for x, p in axles].",
              [](Call& c) -> PyObject* { return checked_pattern_py(tr::hslm_a(c.u8(0))); });

TAVO_FUNCTION("hslm_a_params(k)",
              "Parameters of HSLM-A train `k` (Table E.1): (coaches between the power cars, coach "
              "length D m, bogie axle spacing d m, point force P kN).",
              [](Call& c) -> PyObject* {
                const auto t = unwrap(tr::hslm_a_params(c.u8(0)));
                // The coach count is cast to a fixed 64-bit integer so that it reaches Python as a
                // whole number, unlike the three dimensions and forces beside it.
                return to_py(std::make_tuple(static_cast<std::uint64_t>(t.n_coaches), t.coach_length_d,
                                             t.axle_spacing_d, t.point_force_kn));
              });

// The span range is half open: 1 m is accepted and 7 m is not. The span selects the train and is
// not itself part of the returned pattern.
TAVO_FUNCTION("hslm_b(span_l)",
              "EN 1991-2 HSLM-B for a span 1 m <= L < 7 m: N axles of 170 kN at spacing d (in kN: a model in N "
              "multiplies the loads by 1e3, as for hslm_a).",
              [](Call& c) -> PyObject* { return checked_pattern_py(tr::hslm_b(c.f64(0))); });

TAVO_FUNCTION("hslm_b_nd(span_l)",
              "HSLM-B (N, d) for a span 1 m <= L < 7 m, read from the nearest chart span.",
              [](Call& c) -> PyObject* {
                // The pair describes the whole train: N = 10 and d = 3.5 m would mean 9 × 3.5 =
                // 31.5 m between end axles and 1700 kN in all. N is a count, d a length in metres.
                const auto b = unwrap(tr::hslm_b_nd(c.f64(0)));
                return to_py(std::make_tuple(static_cast<std::uint64_t>(b.n), b.d));
              });

TAVO_FUNCTION("hslm_resonance_sweep(axles, segments, speeds_m_s)",
              "Refuses every call: a resonance sweep needs the structure's mass, damping and "
              "stiffness; use `Model.hslm_resonance_sweep`.",
              [](Call& c) -> PyObject* {
                // The converted arguments are discarded; converting them makes a malformed call
                // fail on its own bad argument before the general refusal below. The tuple order
                // matches axles_of and segments_of, so the output of hslm_a passes this stage.
                c.seq(0, [](PyObject* o) {
                  auto t = as_tuple(o, 2);
                  return tr::ConvoyAxle{as_f64(t[0]), as_f64(t[1])};
                });
                c.seq(1, [](PyObject* o) {
                  auto t = as_tuple(o, 3);
                  return tr::ConvoySegment{as_f64(t[0]), as_f64(t[1]), as_f64(t[2])};
                });
                c.f64_seq(2);
                // Every call that gets past the conversions ends here. The lambda has no return
                // statement after this line, so raise_value_error must not return to it.
                raise_value_error(to_string(tr::model_free_sweep_rejected("hslm_resonance_sweep")));
              });

TAVO_FUNCTION("courbon_coefficient(beam_x, load_e, beam_index)",
              "Courbon transverse distribution: share of beam `beam_index` of a load at "
              "eccentricity `load_e` (m) over beams at transverse offsets `beam_x` (m): 1/n + "
              "e·(x_i - x̄)/Σ(x_k - x̄)².",
              [](Call& c) -> PyObject* {
                // Example: beams at -3, 0 and 3 m have mean 0 and a sum of squares of 18. A load
                // at e = 1.5 m gives the beam at 3 m a share of 1/3 + 1.5 × 3/18 ≈ 0.583, the
                // middle one 0.333 and the far one 0.083, which add up to 1. Offsets and
                // eccentricity must therefore use the same sign convention.
                const auto x = c.f64_seq(0);
                const double e = c.f64(1);
                const std::uint64_t i = c.u64(2);
                return to_py(unwrap(tr::courbon_coefficient(x, e, i)));
              });

}  // namespace tavo::py
