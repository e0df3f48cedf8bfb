// The vehicle library against the published tables (Fascicule 61 Titre II
// art. 5, 9, 10; the 1982/83 convoy types; EN 1991-2 LM3 vehicles). The
// tables are written front axle first; the library stores every vehicle with
// its front at the largest offset, so that it drives front first when an
// engine moves it towards increasing abscissa. The oracle mirrors the
// published table about its length and compares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "tavo/analysis/traffic/vehicles.hpp"

using namespace tavo::traffic;

namespace {

// Published geometry, front of the vehicle at 0, offsets growing rearwards.
struct Published {
  // Becomes the suffix of the generated test name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  // Held as a callable rather than a built pattern, so that the library runs inside the test body
  // and not while the table is being registered.
  std::function<ConvoyPattern()> make;
  ConvoyPattern front_first;
  // Tonnes, written out rather than summed from front_first: a load that is wrong in both the
  // table row and the library still fails against it.
  double total_t;
};

// Takes its argument by value, so the published row keeps its own order and offsets. It needs the
// front at 0 and nothing at a negative offset: the extent then starts at 0 and len is the
// vehicle's full length. Bc has len 6, and its axles at 0, 4.5 and 6 go to 6, 1.5 and 0.
ConvoyPattern mirrored(ConvoyPattern p) {
  const PatternExtent e = pattern_extent(p);
  const double len = e.hi - e.lo;
  for (auto& a : p.axles) a.offset = len - a.offset;
  // A block is placed by its lower end, and mirroring swaps its ends, so the new start comes from
  // the old far end. For E, len is 48: the block at 33 of length 15 goes to 0, the one at 0 goes
  // to 33.
  for (auto& s : p.segments) s.start = len - (s.start + s.length);
  return p;
}

// Mirroring reverses the offsets but not the order in the vectors, so both sides are put in
// ascending order before they are compared index by index.
void sort_pattern(ConvoyPattern& p) {
  std::sort(p.axles.begin(), p.axles.end(),
            [](auto& a, auto& b) { return a.offset < b.offset; });
  std::sort(p.segments.begin(), p.segments.end(),
            [](auto& a, auto& b) { return a.start < b.start; });
}

// Compares two patterns whatever the order of their entries. The size assertions stop the loops
// from indexing past the shorter pattern, but they leave only this function: the calling test
// carries on.
void expect_same(ConvoyPattern a, ConvoyPattern b) {
  sort_pattern(a);
  sort_pattern(b);
  ASSERT_EQ(a.axles.size(), b.axles.size());
  ASSERT_EQ(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < a.axles.size(); ++i) {
    // Positions get a tolerance because the mirror's subtractions round (16.075 - 2.75 for C1).
    // Loads and lengths are never recomputed, so they must match exactly.
    EXPECT_NEAR(a.axles[i].offset, b.axles[i].offset, 1e-12);
    EXPECT_EQ(a.axles[i].load, b.axles[i].load);
  }
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    EXPECT_NEAR(a.segments[i].start, b.segments[i].start, 1e-12);
    EXPECT_EQ(a.segments[i].length, b.segments[i].length);
    EXPECT_EQ(a.segments[i].total, b.segments[i].total);
  }
}

double total(const ConvoyPattern& p) {
  double t = 0;
  for (auto& a : p.axles) t += a.load;
  for (auto& s : p.segments) t += s.total;
  return t;
}

// Goes through the name parser, so the C1 and VS48 rows test the lookup as well as the geometry.
ConvoyPattern special(const char* name) {
  auto v = parse_special_vehicle(name);
  EXPECT_TRUE(v.ok()) << name;
  return special_vehicle_convoy(*v);
}

// Each pattern lists its axles as {offset, load}, then its blocks as {start, length, total}, in
// metres and tonnes. C1 sums to 6 + 12 + 12 + 64 = 94. Axles must stay front first, since the test
// takes the first one as the leading axle.
std::vector<Published> published() {
  using P = ConvoyPattern;
  return {
      // art. 5.21: front 6 t, 4.50 m, 12 t, 1.50 m, 12 t.
      {"Bc", bc_truck, P{{{0, 6}, {4.5, 12}, {6.0, 12}}, {}}, 30},
      {"Bt", bt_tandem, P{{{0, 16}, {1.35, 16}}, {}}, 32},
      {"Br", br_wheel, P{{{0, 10}}, {}}, 10},
      {"Mc80", mc80, P{{}, {{0, 4.9, 72}}}, 72},
      {"Me80", me80, P{{{0, 22}, {1.5, 22}}, {}}, 44},
      {"Mc120", mc120, P{{}, {{0, 6.1, 110}}}, 110},
      {"Me120", me120, P{{{0, 33}, {1.8, 33}}, {}}, 66},
      {"D", convoi_d, P{{}, {{0, 11, 140}, {19, 11, 140}}}, 280},
      {"E", convoi_e, P{{}, {{0, 15, 200}, {33, 15, 200}}}, 400},
      {"C1", [] { return special("C1"); },
       P{{{0, 6}, {2.75, 12}, {4.1, 12}}, {{8.325, 7.75, 64}}}, 94},
      {"C2", [] { return *convoi_type("C2"); },
       P{{{0, 7}, {2.75, 12.75}, {4.1, 12.75}}, {{6.825, 7.75, 87.5}}}, 120},
      {"D2F1", [] { return *convoi_type("D2F1"); }, P{{}, {{0, 21.7, 245}}}, 245},
      {"D3F1", [] { return *convoi_type("D3F1"); }, P{{}, {{0, 17.05, 250}}}, 250},
      {"D3F2", [] { return *convoi_type("D3F2"); }, P{{}, {{0, 9.3, 125}, {24, 9.3, 125}}}, 250},
      {"E2F1", [] { return *convoi_type("E2F1"); }, P{{}, {{0, 31, 350}}}, 350},
      {"E3F1", [] { return *convoi_type("E3F1"); }, P{{}, {{0, 26.35, 400}}}, 400},
      {"E3F2", [] { return *convoi_type("E3F2"); }, P{{}, {{0, 12.4, 188}, {24, 12.4, 188}}}, 376},
      {"VS48", [] { return special("VS_48_GRUE"); },
       P{{{0, 24}, {1.65, 24}, {3.68, 24}, {5.33, 24}}, {}}, 96},
  };
}

}  // namespace

class VehicleTable : public ::testing::TestWithParam<Published> {};

TEST_P(VehicleTable, IsThePublishedVehicleDrivingFrontFirst) {
  const auto& v = GetParam();
  const ConvoyPattern lib = v.make();
  expect_same(lib, mirrored(v.front_first));
  EXPECT_NEAR(total(lib), v.total_t, 1e-9);
  // Reference point at the rear end: nothing behind offset 0.
  const auto e = pattern_extent(lib);
  // The extent takes in offset 0 whatever the pattern, so this catches only something behind the
  // reference. A vehicle shifted forwards would pass here and is caught by expect_same above.
  EXPECT_EQ(e.lo, 0.0);
  // The published front axle (offset 0) leads: it has the largest offset.
  if (!v.front_first.axles.empty()) {
    // Vehicles made of blocks alone have no leading axle and skip this part.
    auto lead = std::max_element(lib.axles.begin(), lib.axles.end(),
                                 [](auto& a, auto& b) { return a.offset < b.offset; });
    EXPECT_EQ(lead->load, v.front_first.axles.front().load);
    // Also shows that no block reaches past the leading axle: in C1 that axle is at 16.075 and the
    // block ends at 7.75.
    EXPECT_EQ(lead->offset, e.hi);
  }
}

INSTANTIATE_TEST_SUITE_P(Library, VehicleTable, ::testing::ValuesIn(published()),
                         [](const auto& info) { return info.param.name; });

// Distances below 10.5 m, NaN and minus infinity all give 10.5, larger finite ones are kept, and
// only plus infinity is an error.
TEST(BcConvoy, SecondTruckFollowsAtTheFrontAxleDistance) {
  struct Case {
    double asked;
    double used;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto c : {Case{10.5, 10.5}, Case{3.0, 10.5}, Case{12.0, 12.0}, Case{nan, 10.5},
                 Case{-std::numeric_limits<double>::infinity(), 10.5}}) {
    SCOPED_TRACE(c.asked);
    auto p = *bc_convoy(c.asked);
    ASSERT_EQ(p.axles.size(), 6u);
    const auto truck = bc_truck();
    // Relies on the library's storage order, not just its geometry: the unshifted truck fills
    // entries 0 to 2, the shifted one 3 to 5, each from rear to front.
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(p.axles[i].offset, truck.axles[i].offset);
      EXPECT_EQ(p.axles[i + 3].offset, truck.axles[i].offset + c.used);
      EXPECT_EQ(p.axles[i + 3].load, truck.axles[i].load);
    }
    // Distance between the two 6 t front axles.
    EXPECT_EQ(p.axles[5].offset - p.axles[2].offset, c.used);
  }
  auto inf = bc_convoy(std::numeric_limits<double>::infinity());
  ASSERT_FALSE(inf.ok());
  EXPECT_EQ(inf.error(), "front_axle_distance must be finite (got inf)");
}

// Wheels come in pairs in the order of the axles: entries 2i and 2i + 1 belong to axle i, the
// negative dy first.
TEST(WheelPatterns, AxlesSplitOnTwoWheelsTwoMetresApart) {
  const auto bc = bc_truck();
  const auto w = bc_truck_wheels();
  ASSERT_EQ(w.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(w[2 * i].dx, bc.axles[i].offset);
    EXPECT_EQ(w[2 * i + 1].dx, bc.axles[i].offset);
    EXPECT_EQ(w[2 * i].dy, -1.0);
    EXPECT_EQ(w[2 * i + 1].dy, 1.0);
    EXPECT_EQ(w[2 * i].load + w[2 * i + 1].load, bc.axles[i].load);
  }
  const auto bt = bt_tandem_wheels();
  ASSERT_EQ(bt.size(), 4u);
  double t = 0;
  for (auto& x : bt) t += x.load;
  EXPECT_EQ(t, 32.0);
  // Entry 2 is the first wheel of the second axle, hence the full 1.35 m spacing.
  EXPECT_EQ(bt[2].dx, 1.35);
}

TEST(ConvoyType, NameNormalisation) {
  struct Case {
    const char* name;
    const char* error;  // null: accepted
  };
  // Case and dots are ignored, but a space is not. C1 and VS_48_GRUE are refused here although
  // parse_special_vehicle accepts them, and the message quotes the name as it was typed.
  for (auto c : {Case{"d2.f1", nullptr}, Case{"D2F1", nullptr}, Case{"e3.f.2", nullptr},
                 Case{"C1", "unknown convoy-type 'C1' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)"},
                 Case{"VS_48_GRUE",
                      "unknown convoy-type 'VS_48_GRUE' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)"},
                 Case{"d 2f1", "unknown convoy-type 'd 2f1' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)"},
                 Case{"", "unknown convoy-type '' (expected C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2)"}}) {
    SCOPED_TRACE(c.name);
    auto r = convoi_type(c.name);
    if (!c.error) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Being accepted is not enough: both spellings must give the same vehicle.
  expect_same(*convoi_type("d2.f1"), *convoi_type("D2F1"));
}

TEST(SpecialVehicle, NameLookupAndTotals) {
  struct Case {
    const char* name;
    SpecialVehicle v;
    double total;
  };
  // This parser is looser than convoi_type: it also ignores spaces and underscores and takes the
  // short forms vs48 and Grue_48. A hyphen is still refused, as the last case shows.
  for (auto c : {Case{"VS_48_GRUE", SpecialVehicle::VS_48_GRUE, 96},
                 Case{"vs 48 grue", SpecialVehicle::VS_48_GRUE, 96},
                 Case{"vs48", SpecialVehicle::VS_48_GRUE, 96},
                 Case{"Grue_48", SpecialVehicle::VS_48_GRUE, 96},
                 Case{"e3.f2", SpecialVehicle::E3F2, 376}, Case{"c1", SpecialVehicle::C1, 94},
                 Case{"C.2", SpecialVehicle::C2, 120}, Case{"d3_f1", SpecialVehicle::D3F1, 250}}) {
    SCOPED_TRACE(c.name);
    auto v = parse_special_vehicle(c.name);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, c.v);
    EXPECT_NEAR(special_vehicle_total_tonnes(*v), c.total, 1e-9);
  }
  auto bad = parse_special_vehicle("vs-48");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(),
            "unknown LM3 special vehicle 'vs-48'; expected one of "
            "C1/C2/D2F1/D3F1/D3F2/E2F1/E3F1/E3F2/VS_48_GRUE (the vehicle is required, with no default)");
}

TEST(SpecialVehicle, KilonewtonFormScalesLoadsOnly) {
  // One vehicle with axles and a block, one with blocks only and one with axles only, so both
  // loops get work.
  for (auto v : {SpecialVehicle::C1, SpecialVehicle::E3F2, SpecialVehicle::VS_48_GRUE}) {
    const auto t = special_vehicle_convoy(v);
    const auto kn = special_vehicle_convoy_kn(v);
    ASSERT_EQ(t.axles.size(), kn.axles.size());
    ASSERT_EQ(t.segments.size(), kn.segments.size());
    for (std::size_t i = 0; i < t.axles.size(); ++i) {
      EXPECT_EQ(kn.axles[i].offset, t.axles[i].offset);
      // Exact equality holds only if the library does this same single multiplication; splitting
      // the factor into steps could change the last bit.
      EXPECT_EQ(kn.axles[i].load, t.axles[i].load * 9.81);
    }
    for (std::size_t i = 0; i < t.segments.size(); ++i) {
      EXPECT_EQ(kn.segments[i].start, t.segments[i].start);
      EXPECT_EQ(kn.segments[i].length, t.segments[i].length);
      EXPECT_EQ(kn.segments[i].total, t.segments[i].total * 9.81);
    }
  }
}

TEST(PatternExtent, ReferenceAlwaysInsideAndBlocksCountWhateverTheirLength) {
  struct Case {
    ConvoyPattern p;
    double lo, hi;
  };
  // With axles at 3 and 5 the low end is still 0, and with everything behind the reference the
  // high end is 0. A block counts by both ends: {-7, 3} spans -7 to -4, and {5.6, 10} reaches
  // 15.6.
  for (auto& c : std::vector<Case>{
           {{}, 0, 0},
           {{{}, {{2.0, 0.0, 5.0}}}, 0, 2},      // zero-length block: reference still in
           {{{{3, 1}, {5, 1}}, {}}, 0, 5},
           {{{{-2, 1}}, {{-7, 3, 1}}}, -7, 0},
           {{{}, {{-10.8, 10, 800}, {5.6, 10, 800}}}, -10.8, 15.6},
       }) {
    const auto e = pattern_extent(c.p);
    EXPECT_NEAR(e.lo, c.lo, 1e-12);
    EXPECT_NEAR(e.hi, c.hi, 1e-12);
  }
}
