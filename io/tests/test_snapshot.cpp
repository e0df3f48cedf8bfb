// The snapshot document: its exact bytes, the exact round trip of every
// number, and the reader's and the conversion's refusals with their texts and
// positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <tuple>

#include "tavo/io/snapshot.hpp"

#include "fixtures/bar_line.hpp"

namespace fixtures = tavo::testing;

namespace {

using namespace tavo;
using namespace tavo::snapshot;
using phasing::SauverState;

const std::string kDash = "\xE2\x80\x94";

phasing::CaseState small_case(double scale) {
  phasing::CaseState c;
  c.case_id = -1;
  c.non_superposable = true;
  for (int i = 0; i < 12; ++i) {
    c.u_full.push_back(scale * (i - 5.5) / 7.0);
    c.reactions.push_back(scale * 1e5 * i);
  }
  phasing::BarState b;
  b.bar = 1;
  b.length = 10.0;
  for (int k = 0; k < 12; ++k) {
    b.f_local[k] = scale * (k + 1) * 1234.5678;
    b.d_local[k] = scale * 1e-7 / (k + 1);
  }
  // What a bar holds between its ends.
  b.ea = scale * 1.8e10;
  b.gj = scale * 3.1e8;
  b.point_forces = {{0.4, {scale * 1e3, -scale * 2.5e5, 0.0}}};
  b.dislocations = {{0.5, {0.0, 0.0, 0.0, 0.0, 0.0, scale * 0.01}}};
  SpanStrain e{0.25, 0.75, {}};
  e.coef[0] = scale * -1e-4;
  e.coef[11] = scale * 3e-5;
  b.strains = {e};
  c.bar_forces.push_back(b);
  return c;
}

// A save point using every list of the document.
SauverState full_state() {
  SauverState s;
  s.label = "S1";
  s.model_fingerprint = 0xfedcba9876543210ULL;
  s.concrete_fingerprint = 42;
  s.t0_start = 28.0;
  s.date = 1.0 / 3.0 + 100.0;
  s.shr_prev = -0.00025;
  s.active_bars = {1, 2};
  s.active_supports = {3};
  s.bar_t0 = {{1, 28.0}, {2, 60.5}};
  phasing::LiveTendon t;
  t.bar = 1;
  t.e_start = 0.1;
  t.e_mid = -0.2;
  t.e_end = 0.1;
  t.force = 1.5e6;
  t.t0 = 30.0;
  t.losses.ep = 195000.0;
  t.losses.ap = 1e-3;
  t.losses.relaxation = prestress::RelaxationClass::Class2LowRelaxation;
  t.losses.bonded = false;
  s.live_tendons = {t, phasing::LiveTendon{2, 0, 0, 0, 1e6, {}, 28.0}};
  s.hinges = {{2, BarEnd::Origin, false, true, false}, {2, BarEnd::Extremity, true, false, true}};
  s.acc = small_case(1.0);
  s.etats = {{"A", small_case(0.5)}, {"", small_case(0.25)}};
  Support sup;
  sup.node = 3;
  sup.blocked = {true, false, true, false, false, false};
  sup.kind = SupportRigid{};
  s.support_overrides = {sup};
  s.ledger_g = small_case(0.75);
  s.ledger_po = small_case(0.25);
  s.ledger_dp = small_case(0.0);
  s.ledger_invalidated_by = "Deactivate of force-carrying bars [1] at date 28";
  s.placements = {{4, phasing::PlacementMode::Rel, phasing::PlacementRule::CarrierCopy, {1, 2, 3, 4, 5, 6}, 3},
                  {5, phasing::PlacementMode::Abs, phasing::PlacementRule::RigidLever, {}, std::nullopt}};
  s.section_overrides = {{1, 7}};
  s.section_stages = {{1, 1, 7, 29.0, {}, {}}};
  s.active_cables = {{3, 50.0}, {9, 1e-310}};
  return s;
}

std::string write(const SauverState& s) {
  auto r = write_snapshot_json(s, {std::string(kGenerator), s.label});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : to_string(r.error()));
  return r.ok() ? *r : std::string();
}

std::string read_error(std::string_view text) {
  auto r = read_snapshot_json(text);
  return r.ok() ? "<accepted>" : to_string(r.error());
}

std::string replace(std::string s, const std::string& from, const std::string& to) {
  auto p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

// " at line L column C" of a byte offset.
std::string position(const std::string& text, std::size_t offset) {
  const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n') + 1;
  const auto nl = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  const std::size_t col = (nl == std::string::npos || offset == 0) ? offset : offset - nl - 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

bool same_case(const phasing::CaseState& a, const phasing::CaseState& b) {
  if (a.case_id != b.case_id || a.non_superposable != b.non_superposable || a.bar_forces.size() != b.bar_forces.size())
    return false;
  auto bits = [](const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
      if (std::memcmp(&x[i], &y[i], sizeof(double)) != 0) return false;
    return true;
  };
  if (!bits(a.u_full, b.u_full) || !bits(a.reactions, b.reactions)) return false;
  for (std::size_t i = 0; i < a.bar_forces.size(); ++i) {
    const auto &x = a.bar_forces[i], &y = b.bar_forces[i];
    if (x.bar != y.bar || x.length != y.length || x.f_local != y.f_local || x.d_local != y.d_local ||
        x.span_load != y.span_load || x.eiy != y.eiy || x.ea != y.ea || x.gj != y.gj ||
        x.point_forces.size() != y.point_forces.size() || x.dislocations.size() != y.dislocations.size() ||
        x.strains.size() != y.strains.size())
      return false;
    for (std::size_t k = 0; k < x.point_forces.size(); ++k)
      if (x.point_forces[k].xi != y.point_forces[k].xi || x.point_forces[k].f != y.point_forces[k].f) return false;
    for (std::size_t k = 0; k < x.dislocations.size(); ++k)
      if (x.dislocations[k].xi != y.dislocations[k].xi || x.dislocations[k].jump != y.dislocations[k].jump)
        return false;
    for (std::size_t k = 0; k < x.strains.size(); ++k)
      if (x.strains[k].xi0 != y.strains[k].xi0 || x.strains[k].xi1 != y.strains[k].xi1 ||
          x.strains[k].coef != y.strains[k].coef)
        return false;
  }
  return true;
}

// ---------------------------------------------------------------- byte form

TEST(SnapshotFloats, PrintByTheDocumentRule) {
  const std::pair<double, const char*> cases[] = {
      {2.0, "2.0"},
      {28.0, "28.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-0.00025, "-0.00025"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-6, "1.5e-6"},
      {1e15, "1000000000000000.0"},
      {1234567890123456.8, "1234567890123456.8"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-123.0, "-123.0"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(json_f64(v), text) << v;
}

TEST(SnapshotFloats, EveryPrintedNumberReadsBackIdentically) {
  // A spread of magnitudes and awkward mantissas through the whole path,
  // up to the largest a save point holds.
  SauverState s = full_state();
  double x = 1.0;
  for (int i = 0; i < 600; ++i) {
    x = std::nextafter(x * 1.46, 0.0);
    s.acc.u_full.push_back(i % 2 ? x : -1.0 / x);
  }
  s.acc.u_full.push_back(std::numeric_limits<double>::denorm_min());
  s.acc.u_full.push_back(-0.0);
  const std::string text = write(s);
  auto back = read_snapshot_json(text);
  ASSERT_TRUE(back.ok()) << to_string(back.error());
  EXPECT_TRUE(same_case(back->acc, s.acc));
  EXPECT_TRUE(std::signbit(back->acc.u_full.back()));
  EXPECT_EQ(write(*back), text);
}

TEST(SnapshotDocument, LayoutOfTheFirstAndLastLines) {
  SauverState s;
  s.label = "S1";
  s.t0_start = s.date = 28.0;
  s.active_bars = {1, 2};
  s.bar_t0 = {{1, 28.0}, {2, 28.0}};
  const std::string text = write(s);
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 3,\n  \"provenance\": {\n    \"generator\": \"tavo-py 0.1.2\",\n"
                       "    \"note\": \"S1\"\n  },\n  \"label\": \"S1\",\n",
                       0),
            0u);
  EXPECT_NE(text.find("  \"active_bars\": [\n    1,\n    2\n  ],\n  \"active_supports\": [],\n  \"bar_t0\": [\n"
                      "    {\n      \"bar\": 1,\n      \"t0\": 28.0\n    },\n    {\n      \"bar\": 2,\n      \"t0\": "
                      "28.0\n    }\n  ],\n"),
            std::string::npos);
  EXPECT_NE(text.find("  \"ledger_invalidated_by\": null,\n"), std::string::npos);
  const std::string tail = "  \"section_stages\": [],\n  \"active_cables\": []\n}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  for (const char* key : {"hinges", "live_tendons", "support_overrides", "placements", "section_overrides", "etats"})
    EXPECT_NE(text.find("\"" + std::string(key) + "\": []"), std::string::npos) << key;
  // Empty states print their lists as [] too.
  EXPECT_NE(text.find("\"acc\": {\n    \"case_id\": 0,\n    \"u_full\": [],\n"), std::string::npos);
}

TEST(SnapshotDocument, LabelsEscapeQuotesBackslashesAndControlsOnly) {
  SauverState s = full_state();
  s.label = std::string("a\"b\\c\td\x01/\x7f\xC3\xA9t\xC3\xA9");
  const std::string text = write(s);
  EXPECT_NE(text.find("\"label\": \"a\\\"b\\\\c\\td\\u0001/\x7f\xC3\xA9t\xC3\xA9\""), std::string::npos);
  auto back = read_snapshot_json(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->label, s.label);
}

TEST(SnapshotDocument, FullStateRoundTripsFieldForField) {
  const SauverState s = full_state();
  const std::string text = write(s);
  EXPECT_EQ(write(s), text);  // same bytes every time
  auto r = read_snapshot_json(text);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  const SauverState& b = *r;
  EXPECT_EQ(b.label, s.label);
  EXPECT_EQ(b.model_fingerprint, s.model_fingerprint);
  EXPECT_EQ(b.concrete_fingerprint, s.concrete_fingerprint);
  EXPECT_EQ(b.t0_start, s.t0_start);
  EXPECT_EQ(b.date, s.date);
  EXPECT_EQ(b.shr_prev, s.shr_prev);
  EXPECT_EQ(b.active_bars, s.active_bars);
  EXPECT_EQ(b.active_supports, s.active_supports);
  EXPECT_EQ(b.bar_t0, s.bar_t0);
  ASSERT_EQ(b.live_tendons.size(), 2u);
  EXPECT_EQ(b.live_tendons[0].losses.relaxation, prestress::RelaxationClass::Class2LowRelaxation);
  EXPECT_FALSE(b.live_tendons[0].losses.bonded);
  EXPECT_EQ(b.live_tendons[0].losses.ep, 195000.0);
  EXPECT_FALSE(b.live_tendons[1].losses.relaxation);
  EXPECT_TRUE(b.live_tendons[1].losses.bonded);
  ASSERT_EQ(b.hinges.size(), 2u);
  EXPECT_EQ(b.hinges[1].end, BarEnd::Extremity);
  EXPECT_TRUE(b.hinges[1].closed && b.hinges[1].ry && !b.hinges[1].rz);
  EXPECT_TRUE(same_case(b.acc, s.acc));
  ASSERT_EQ(b.etats.size(), 2u);
  EXPECT_EQ(b.etats[1].label, "");
  EXPECT_TRUE(same_case(b.etats[0].state, s.etats[0].state));
  ASSERT_EQ(b.support_overrides.size(), 1u);
  EXPECT_EQ(b.support_overrides[0].blocked, s.support_overrides[0].blocked);
  EXPECT_TRUE(std::holds_alternative<SupportRigid>(b.support_overrides[0].kind));
  EXPECT_FALSE(b.support_overrides[0].rot_alpha);
  EXPECT_TRUE(same_case(b.ledger_g, s.ledger_g) && same_case(b.ledger_po, s.ledger_po) &&
              same_case(b.ledger_dp, s.ledger_dp));
  EXPECT_EQ(b.ledger_invalidated_by, s.ledger_invalidated_by);
  ASSERT_EQ(b.placements.size(), 2u);
  EXPECT_EQ(b.placements[0].rule, phasing::PlacementRule::CarrierCopy);
  EXPECT_EQ(b.placements[0].carrier, std::optional<Id>(3));
  EXPECT_EQ(b.placements[0].offset, s.placements[0].offset);
  EXPECT_FALSE(b.placements[1].carrier);
  EXPECT_EQ(b.section_overrides, s.section_overrides);
  ASSERT_EQ(b.section_stages.size(), 1u);
  EXPECT_EQ(b.section_stages[0].new_section, 7);
  EXPECT_EQ(b.active_cables, s.active_cables);
  // The written keywords.
  EXPECT_NE(text.find("\"rule\": \"carrier_copy_plain\""), std::string::npos);
  EXPECT_NE(text.find("\"relaxation\": \"class2_low_relaxation\""), std::string::npos);
  EXPECT_NE(text.find("\"relaxation\": null"), std::string::npos);
  EXPECT_NE(text.find("\"from\": null"), std::string::npos);
  EXPECT_NE(text.find("\"model_fingerprint\": 18364758544493064720,"), std::string::npos);
}

TEST(SnapshotDocument, ATendonsForceAtItsBarsEndsRoundTripsWhereItIsNotEven) {
  // A tendon even along its bar writes no key: the documents of such runs
  // stay as they were.
  EXPECT_EQ(write(full_state()).find("\"ends\""), std::string::npos);
  SauverState s = full_state();
  s.live_tendons[0].ends = phasing::TendonEnds{1.4e6, 1.55e6, 1290.5, 1310.25};
  const std::string text = write(s);
  EXPECT_NE(text.find("\"ends\": [\n        1400000.0,\n        1550000.0,\n        1290.5,\n        1310.25\n      ]"),
            std::string::npos);
  auto r = read_snapshot_json(text);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  ASSERT_TRUE(r->live_tendons[0].ends);
  const phasing::TendonEnds& e = *r->live_tendons[0].ends;
  EXPECT_EQ(std::tuple(e.force_start, e.force_end, e.sigma_pi_start, e.sigma_pi_end),
            std::tuple(1.4e6, 1.55e6, 1290.5, 1310.25));
  EXPECT_FALSE(r->live_tendons[1].ends);
  EXPECT_EQ(write(*r), text);
  // They keep the rules of the mean force and stress.
  s.live_tendons[0].ends->force_end = -1.0;
  EXPECT_EQ(to_string(write_snapshot_json(s, {}).error()),
            "model error: snapshot field live_tendons[0].ends[1] holds -1.0, outside the range of a tendon (ends[1] "
            "must be finite and >= 0) " + kDash + " the save point would not read back, so it is not written");
}

TEST(SnapshotDocument, LargestFingerprintsReadBackExactly) {
  SauverState s = full_state();
  s.model_fingerprint = UINT64_MAX;
  s.concrete_fingerprint = 1ULL << 63;
  auto r = read_snapshot_json(write(s));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->model_fingerprint, UINT64_MAX);
  EXPECT_EQ(r->concrete_fingerprint, 1ULL << 63);
}

// Save points written by an earlier build: the full state above, and a
// two-span run with a tendon, a hinge, placements, a support override and a
// section swap. Each reads and prints back to its own bytes, and the full
// state still prints those bytes today.
TEST(SnapshotDocument, StoredSavePointsPrintTheirOwnBytes) {
  auto stored = [](const char* name) {
    std::ifstream in(std::string(TAVO_IO_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string full = stored("savepoint_full_state.json");
  EXPECT_EQ(write(full_state()), full);
  for (const std::string& text : {full, stored("savepoint_two_spans.json")}) {
    auto state = read_snapshot_json(text);
    ASSERT_TRUE(state.ok()) << to_string(state.error());
    auto rec = parse_snapshot_record(text);
    ASSERT_TRUE(rec.ok());
    auto back = write_snapshot_json(*state, rec->provenance);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, text);
  }
}

// ---------------------------------------------------------------- the reader

struct ReadCase {
  const char* name;
  std::string text;
  std::string message;  // after "JSON error: "
};

std::vector<ReadCase> read_cases() {
  const std::string doc = write(full_state());
  const std::string lead = "{\n  \"schema_version\": 3";
  return {
      {"empty text", "", "EOF while parsing a value at line 1 column 0"},
      {"empty object", "{}", "missing field `schema_version` at line 1 column 2"},
      {"empty array", "[]", "invalid length 0, expected a save point (an array of 24 values) at line 1 column 2"},
      {"byte order mark", "\xEF\xBB\xBF" + doc, "expected value at line 1 column 1"},
      {"a number", "5", "invalid type: integer `5`, expected a save point at line 1 column 1"},
      {"trailing letter", doc + "\nx", "trailing characters at line " +
                                           std::to_string(std::count(doc.begin(), doc.end(), '\n') + 2) +
                                           " column 1"},
      {"schema as float", replace(doc, lead, "{\n  \"schema_version\": 2.0"),
       "invalid type: floating point `2.0`, expected a whole number from 0 to 4294967295 at line 2 column 23"},
      {"schema as string", replace(doc, lead, "{\n  \"schema_version\": \"2\""),
       "invalid type: string \"2\", expected a whole number from 0 to 4294967295 at line 2 column 23"},
      {"schema beyond u32", replace(doc, lead, "{\n  \"schema_version\": 4294967296"),
       "invalid value: integer `4294967296`, expected a whole number from 0 to 4294967295 at line 2 column 30"},
      {"negative fingerprint", replace(doc, "\"concrete_fingerprint\": 42", "\"concrete_fingerprint\": -42"),
       "invalid value: integer `-42`, expected a whole number >= 0"},
      {"acc as number", replace(doc, "\"acc\": {", "\"acc\": 5, \"x\": {"),
       "invalid type: integer `5`, expected a case state"},
      {"provenance as empty array",
       replace(doc, "\"provenance\": {\n    \"generator\": \"tavo-py 0.1.2\",\n    \"note\": \"S1\"\n  }",
               "\"provenance\": []"),
       "invalid length 0, expected the provenance (an array of 2 values) at line 3 column 18"},
      {"label twice", replace(doc, "\"label\": \"S1\",", "\"label\": \"S1\", \"label\": \"S2\","),
       "duplicate field `label` at line 7 column 24"},
      {"label in capitals", replace(doc, "\"label\": \"S1\",", "\"Label\": \"S1\","), "missing field `label`"},
      {"hinges null", replace(doc, "\"hinges\": [", "\"hinges\": null, \"x\": ["),
       "invalid type: null, expected an array"},
      {"id written as float", replace(doc, "\"active_bars\": [\n    1,", "\"active_bars\": [\n    1.0,"),
       "invalid type: floating point `1.0`, expected a whole number"},
      {"id in exponent form", replace(doc, "\"active_bars\": [\n    1,", "\"active_bars\": [\n    1e3,"),
       "invalid type: floating point `1000.0`, expected a whole number"},
      {"id above i64", replace(doc, "\"active_bars\": [\n    1,", "\"active_bars\": [\n    9223372036854775808,"),
       "invalid value: integer `9223372036854775808`, expected a whole number"},
      {"id beyond u64", replace(doc, "\"active_bars\": [\n    1,", "\"active_bars\": [\n    18446744073709551616,"),
       "invalid type: floating point `1.8446744073709552e+19`, expected a whole number"},
      {"length null", replace(doc, "\"length\": 10.0", "\"length\": null"), "invalid type: null, expected a number"},
      {"length as string", replace(doc, "\"length\": 10.0", "\"length\": \"10\""),
       "invalid type: string \"10\", expected a number"},
      {"flag as integer", replace(doc, "\"non_superposable\": true", "\"non_superposable\": 1"),
       "invalid type: integer `1`, expected a boolean"},
      {"blocked as integers", replace(doc, "\"blocked\": [\n        true,", "\"blocked\": [\n        1,"),
       "invalid type: integer `1`, expected a boolean"},
      {"u_full repeated", replace(doc, "\"u_full\": [", "\"u_full\": [], \"u_full\": ["),
       "duplicate field `u_full`"},
      {"case without bar_forces", replace(doc, "\"case_id\": -1,", "\"case_id\": -1, \"bar_forces\": 7, \"x\": 1,"),
       "invalid type: integer `7`, expected an array"},
      {"number out of range", replace(doc, "\"length\": 10.0", "\"length\": 1e400"), "number out of range"},
      {"leading zero", replace(doc, "\"length\": 10.0", "\"length\": 010.0"), "invalid number"},
      {"point without digits", replace(doc, "\"length\": 10.0", "\"length\": 10.x"), "invalid number"},
      {"misspelt null", replace(doc, "\"ledger_invalidated_by\": \"", "\"ledger_invalidated_by\": nul, \"y\": \""),
       "expected true, false or null"},
      {"raw tab in a string", replace(doc, "\"label\": \"S1\"", "\"label\": \"S\t1\""),
       "control character (\\u0000-\\u001F) found while parsing a string at line 7 column 14"},
      {"bad escape", replace(doc, "\"label\": \"S1\"", "\"label\": \"S\\q\""), "invalid escape at line 7 column 15"},
      {"missing colon", replace(doc, "\"label\": \"S1\"", "\"label\" \"S1\""), "expected `:` at line 7 column 11"},
      {"trailing comma in object", replace(doc, "\"note\": \"S1\"\n", "\"note\": \"S1\",\n"),
       "trailing comma at line 6 column 3"},
      {"trailing comma in list",
       replace(doc, "\"active_bars\": [\n    1,\n    2\n", "\"active_bars\": [\n    1,\n    2,\n"),
       "trailing comma"},
      {"key not a string", replace(doc, "\"label\": \"S1\"", "label: \"S1\""),
       "key must be a string at line 7 column 3"},
      {"missing comma", replace(doc, "\"label\": \"S1\",", "\"label\": \"S1\""),
       "expected `,` or `}` at line 8 column 3"},
      {"f_local with 11", replace(doc, "\"f_local\": [\n          1234.5678,", "\"f_local\": ["),
       "invalid length 11, expected an array of length 12"},
      {"f_local empty", replace(doc, "\"d_local\": [", "\"d_local\": [], \"z\": ["),
       "invalid length 0, expected an array of length 12"},
      {"f_local with 13",
       replace(doc, "\"f_local\": [\n          1234.5678,", "\"f_local\": [\n          0, 1234.5678,"),
       "trailing characters"},
      {"span_load with two rows",
       replace(doc, "\"span_load\": [\n          [", "\"span_load\": [[0,0,0],[0,0,0]], \"w\": [["),
       "invalid length 2, expected an array of length 3"},
      {"span_load row of four",
       replace(doc, "\"span_load\": [\n          [", "\"span_load\": [[0,0,0,0],[0,0,0],[0,0,0]], \"w\": [["),
       "trailing characters"},
      {"case array of four", replace(doc, "\"acc\": {", "\"acc\": [-1, [], [], []], \"acc2\": {"),
       "invalid length 4, expected a case state (an array of 5 values)"},
      {"etat array of one", replace(doc, "\"etats\": [\n    {", "\"etats\": [[\"x\"]], \"e\": [\n    {"),
       "invalid length 1, expected an ETAT state (an array of 2 values)"},
      {"losses array of eight", replace(doc, "\"losses\": {", "\"losses\": [0,0,0,0,0,0,0,0], \"l\": {"),
       "invalid length 8, expected a tendon's losses (an array of 12 values)"},
      {"placement array of four",
       replace(doc, "\"placements\": [\n    {",
               "\"placements\": [[4, \"rel\", \"abs\", [0,0,0,0,0,0]]], \"p\": [\n    {"),
       "invalid length 4, expected a placement (an array of 5 values)"},
      {"blocked of five", replace(doc, "\"blocked\": [\n        true,", "\"blocked\": [\n"),
       "invalid length 5, expected an array of length 6"},
      {"relaxation not a string", replace(doc, "\"relaxation\": null", "\"relaxation\": 3"),
       "invalid type: integer `3`, expected a string"},
      {"relaxation repeated after null",
       replace(doc, "\"relaxation\": null", "\"relaxation\": null, \"relaxation\": null"),
       "duplicate field `relaxation`"},
      {"losses of a wrong type", replace(doc, "\"losses\": {", "\"losses\": true, \"l\": {"),
       "invalid type: boolean `true`, expected a tendon's losses"},
      {"cut short", doc.substr(0, 23), "EOF while parsing an object at line 2 column 21"},
      {"cut in a string", doc.substr(0, doc.find("tavo-py") + 3), "EOF while parsing a string"},
      {"cut in a list", doc.substr(0, doc.find("\"active_bars\": [") + 20), "EOF while parsing a list"},
  };
}

class SnapshotReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SnapshotReader, RefusesWithMessageAndPosition) {
  const ReadCase& c = GetParam();
  const std::string got = read_error(c.text);
  ASSERT_EQ(got.rfind("JSON error: ", 0), 0u) << got;
  const std::string msg = got.substr(12);
  if (c.message.find(" at line ") != std::string::npos)
    EXPECT_EQ(msg, c.message);
  else
    EXPECT_EQ(msg.rfind(c.message + " at line ", 0), 0u) << msg;
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotReader, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST(SnapshotReaderAccepts, OtherOrdersExtraKeysEscapedKeysAndBlanks) {
  const std::string doc = write(full_state());
  auto ok = [](const std::string& t) {
    auto r = read_snapshot_json(t);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : to_string(r.error()));
    return r.ok() ? *r : SauverState{};
  };
  // Keys moved, an extra key of any shape (twice), an escaped key, blanks.
  std::string moved = replace(doc, "{\n  \"schema_version\": 3,",
                              "{\"note\": [1, {\"a\": [true, null, -0.5e-3]}], \"note\": {},\n \"schema_version\": 3,");
  moved = replace(moved, "\"acc\":", "\"\\u0061cc\":");
  EXPECT_EQ(ok(moved + " \n\t\r").label, "S1");
  // A hand-edited start time written as an integer reads the same value.
  EXPECT_EQ(ok(replace(doc, "\"t0_start\": 28.0", "\"t0_start\": 28")).t0_start, 28.0);
  // Optional lists may be absent.
  std::string no_hinges = doc;
  const auto h0 = no_hinges.find("  \"hinges\": [");
  const auto h1 = no_hinges.find("  \"acc\":");
  no_hinges.erase(h0, h1 - h0);
  EXPECT_TRUE(ok(no_hinges).hinges.empty());
  // Records in array form inside object forms, and the reverse.
  SauverState arr = ok(replace(doc, "\"active_cables\": [\n    {\n      \"cable\": 3,\n      \"l0\": 50.0\n    },",
                               "\"active_cables\": [\n    [3, 50],"));
  EXPECT_EQ(arr.active_cables.front(), (std::pair<Id, double>{3, 50.0}));
  // TendonLossesRecord: 11 values read with bonded true; an object without
  // relaxation and bonded reads as none and true.
  const auto l0 = doc.find("\"losses\": {");
  const auto l1 = doc.find("},", l0);
  std::string eleven = doc;
  eleven.replace(l0, l1 + 1 - l0, "\"losses\": [0, 0, 0, 0, 0, 0, 195000, 0.001, null, 0, 0]");
  EXPECT_TRUE(ok(eleven).live_tendons[0].losses.bonded);
  std::string bare = doc;
  bare.replace(l0, l1 + 1 - l0, "\"losses\": {\"p0\": 0, \"mu\": 0, \"alpha\": 0, \"k\": 0, \"s\": 0, \"delta\": 0, "
                                "\"ep\": 195000, \"ap\": 0.001, \"sigma_pi\": 0, \"fpk\": 0}");
  const SauverState b = ok(bare);
  EXPECT_TRUE(b.live_tendons[0].losses.bonded && !b.live_tendons[0].losses.relaxation);
  // A surrogate pair in a label.
  EXPECT_EQ(ok(replace(doc, "\"label\": \"S1\"", "\"label\": \"\\ud83d\\ude00\"")).label, "\xF0\x9F\x98\x80");
}

TEST(SnapshotReaderAccepts, WholeDocumentInArrayForm) {
  const SauverState s = full_state();
  auto rec = snapshot_state_to_record(s, {"g", "n"});
  ASSERT_TRUE(rec.ok());
  // The object form's members in order, keys dropped, at top level only.
  const std::string obj = print_snapshot_record(*rec);
  std::string arr = "[";
  Result<PhasingSnapshotRecord, std::string> r = parse_snapshot_record(obj);
  ASSERT_TRUE(r.ok());
  // Build the array text from the per-key values of the printed document.
  std::vector<std::string> values;
  {
    std::size_t p = 2;  // after "{\n"
    int depth = 0;
    std::size_t start = 0;
    bool in_str = false;
    for (std::size_t i = p; i < obj.size() - 1; ++i) {
      const char ch = obj[i];
      if (in_str) {
        if (ch == '\\') ++i;
        else if (ch == '"') in_str = false;
        continue;
      }
      if (ch == '"') {
        in_str = true;
        continue;
      }
      if (depth == 0 && ch == ':' && start == 0) start = i + 2;
      if (ch == '{' || ch == '[') ++depth;
      if (ch == '}' || ch == ']') --depth;
      if (depth == 0 && (ch == ',' || i == obj.size() - 2) && start) {
        values.push_back(obj.substr(start, (ch == ',' ? i : i + 1) - start));
        start = 0;
      }
    }
  }
  ASSERT_EQ(values.size(), 24u);
  auto join = [&](std::size_t n, const std::string& extra) {
    std::string t = "[";
    for (std::size_t i = 0; i < n; ++i) t += (i ? "," : "") + values[i];
    return t + extra + "]";
  };
  auto whole = read_snapshot_json(join(24, ""));
  ASSERT_TRUE(whole.ok()) << to_string(whole.error());
  EXPECT_TRUE(same_case(whole->ledger_dp, s.ledger_dp));
  EXPECT_EQ(whole->active_cables, s.active_cables);
  // Cut after position 14: read with defaults, refused for its ledgers.
  EXPECT_EQ(read_error(join(15, "")), "model error: snapshot declares schema version 3 but carries no ledger_g ledger " +
                                          kDash + " the file is corrupted or hand-mangled");
  // Cut after position 12: position 12 takes its default, 13 is required.
  // The invalid length points after the closing bracket; the surplus
  // element after its first byte.
  const std::string cut = join(12, "");
  EXPECT_EQ(read_error(cut), "JSON error: invalid length 13, expected a save point (an array of 24 values)" +
                                 position(cut, cut.size()));
  const std::string more = join(24, ",1");
  EXPECT_EQ(read_error(more), "JSON error: trailing characters" + position(more, more.size() - 1));
}

// ---------------------------------------------------------------- the conversion

TEST(SnapshotConversion, WritingRefusesNonFiniteNumbersAndUnrepresentableSupports) {
  const std::string non_finite = "model error: snapshot contains a non-finite value (NaN/Inf) " + kDash +
                                 " JSON cannot carry it losslessly, and a non-finite phasing state is not resumable";
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<void (*)(SauverState&, double)> spots = {
      [](SauverState& s, double v) { s.shr_prev = v; },
      [](SauverState& s, double v) { s.placements[1].offset[5] = v; },
      [](SauverState& s, double v) { s.section_stages[0].date = v; },
      [](SauverState& s, double v) { s.active_cables[0].second = v; },
      [](SauverState& s, double v) { s.bar_t0[1].second = v; },
      [](SauverState& s, double v) { s.live_tendons[1].losses.fpk = v; },
      [](SauverState& s, double v) { s.etats[1].state.bar_forces[0].span_load[2][1] = v; },
      [](SauverState& s, double v) { s.ledger_dp.reactions[3] = v; },
  };
  for (auto spot : spots)
    for (double v : {nan, inf, -inf}) {
      SauverState s = full_state();
      spot(s, v);
      auto r = write_snapshot_json(s, {"g", "n"});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(to_string(r.error()), non_finite);
    }
  const std::string rigid_text = "model error: snapshot support override on node 3 is not a rigid support square "
                                 "to the global axes " + kDash + " a save point cannot hold it";
  SauverState rotated = full_state();
  rotated.support_overrides[0].rot_alpha = 0.0;  // presence decides, not the value
  EXPECT_EQ(to_string(write_snapshot_json(rotated, {}).error()), rigid_text);
  SauverState elastic = full_state();
  elastic.support_overrides[0].kind = SupportElasticDiag{};
  EXPECT_EQ(to_string(write_snapshot_json(elastic, {}).error()), rigid_text);
  elastic.acc.u_full[0] = nan;  // the non-finite scan comes first
  EXPECT_EQ(to_string(write_snapshot_json(elastic, {}).error()), non_finite);
}

struct ConvCase {
  const char* name;
  void (*edit)(PhasingSnapshotRecord&);
  std::string message;
};

PhasingSnapshotRecord record_of_state(const SauverState& s) { return *snapshot_state_to_record(s, {"g", "n"}); }

// Each edit of the full state's record tree is refused by the conversion
// with a text starting with its message, and the same through the text, as a
// model error.
template <std::size_t N>
void expect_refusals(const ConvCase (&cases)[N]) {
  for (const ConvCase& c : cases) {
    PhasingSnapshotRecord d = record_of_state(full_state());
    c.edit(d);
    auto r = snapshot_record_to_state(d);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().rfind(c.message, 0), 0u) << c.name << ": " << r.error();
    EXPECT_EQ(read_error(print_snapshot_record(d)), "model error: " + r.error()) << c.name;
  }
}

TEST(SnapshotConversion, ReadingRefusesInTheOrderOfItsChecks) {
  const ConvCase cases[] = {
      {"schema 4", [](PhasingSnapshotRecord& d) { d.schema_version = 4; },
       "snapshot schema version 4 is newer than supported 3"},
      {"schema max", [](PhasingSnapshotRecord& d) { d.schema_version = UINT32_MAX; },
       "snapshot schema version 4294967295 is newer than supported 3"},
      {"schema 1", [](PhasingSnapshotRecord& d) { d.schema_version = 1; },
       "snapshot schema version 1 predates the origin ledgers (schema 2): the S(G)/S(Po)/S(DeltaP) state cannot "
       "be reconstructed from the master accumulator " + kDash + " re-run the SAUVER under the current build"},
      {"schema 0", [](PhasingSnapshotRecord& d) { d.schema_version = 0; }, "snapshot schema version 0 predates"},
      {"active_bars repeated", [](PhasingSnapshotRecord& d) { d.active_bars = {3, 3}; },
       "snapshot active_bars is not strictly ascending (canonical form violated)"},
      {"active_bars descending then bad end",
       [](PhasingSnapshotRecord& d) {
         d.active_bars = {5, 2};
         d.hinges[0].end = "Origin";
       },
       "snapshot active_bars is not strictly ascending (canonical form violated)"},
      {"active_supports", [](PhasingSnapshotRecord& d) { d.active_supports = {4, 1}; },
       "snapshot active_supports is not strictly ascending (canonical form violated)"},
      {"bar_t0", [](PhasingSnapshotRecord& d) { d.bar_t0 = {{2, 0}, {2, 1}}; },
       "snapshot bar_t0 is not strictly ascending by bar id (canonical form violated)"},
      {"support_overrides", [](PhasingSnapshotRecord& d) { d.support_overrides.push_back(d.support_overrides[0]); },
       "snapshot support_overrides is not strictly ascending by node id (canonical form violated)"},
      {"section_overrides", [](PhasingSnapshotRecord& d) { d.section_overrides = {{3, 1}, {1, 1}}; },
       "snapshot section_overrides is not strictly ascending by bar id (canonical form violated)"},
      {"capital end", [](PhasingSnapshotRecord& d) { d.hinges[1].end = "EXTREMITY"; },
       "snapshot: unknown bar end 'EXTREMITY' (expected origin / extremity)"},
      {"hinges reversed", [](PhasingSnapshotRecord& d) { std::swap(d.hinges[0], d.hinges[1]); },
       "snapshot hinges is not strictly ascending by (bar, end) (canonical form violated)"},
      {"short rule word", [](PhasingSnapshotRecord& d) { d.placements[0].rule = "carrier_copy"; },
       "snapshot: unknown repercussion rule 'carrier_copy' (expected rigid_lever / carrier_copy_plain)"},
      {"mode before rule",
       [](PhasingSnapshotRecord& d) {
         d.placements[0].mode = "REL";
         d.placements[0].rule = "x";
       },
       "snapshot: unknown placement mode 'REL' (expected rel / abs)"},
      {"placements descending", [](PhasingSnapshotRecord& d) { std::swap(d.placements[0], d.placements[1]); },
       "snapshot placements is not strictly ascending by node (canonical form violated)"},
      {"empty relaxation", [](PhasingSnapshotRecord& d) { d.live_tendons[0].losses.relaxation = ""; },
       "snapshot: unknown relaxation class '' (expected class1_ordinary / class2_low_relaxation / class3_bars)"},
      {"cables descending", [](PhasingSnapshotRecord& d) { std::swap(d.active_cables[0], d.active_cables[1]); },
       "snapshot active_cables is not strictly ascending by cable id (canonical form violated)"},
      {"no ledger_po", [](PhasingSnapshotRecord& d) { d.ledger_po.reset(); },
       "snapshot declares schema version 3 but carries no ledger_po ledger " + kDash +
           " the file is corrupted or hand-mangled"},
      {"no ledger_g nor ledger_dp",
       [](PhasingSnapshotRecord& d) {
         d.ledger_g.reset();
         d.ledger_dp.reset();
       },
       "snapshot declares schema version 3 but carries no ledger_g ledger"},
  };
  expect_refusals(cases);
}

TEST(SnapshotConversion, UnkeyedListsKeepTheDocumentOrder) {
  PhasingSnapshotRecord d = record_of_state(full_state());
  std::swap(d.etats[0], d.etats[1]);
  std::swap(d.live_tendons[0], d.live_tendons[1]);
  d.section_stages.push_back(d.section_stages[0]);
  d.section_stages[0].bar = 9;
  d.active_bars = {};
  d.active_supports = {7};
  auto r = snapshot_record_to_state(d);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->etats[0].label, "");
  EXPECT_EQ(r->live_tendons[0].bar, 2);
  EXPECT_EQ(r->section_stages[0].bar, 9);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- versions and ranges

TEST(SnapshotConversion, SpanItemsOfEveryStateRoundTrip) {
  const SauverState s = full_state();
  auto r = read_snapshot_json(write(s));
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  for (const auto& [a, b] : {std::pair{&r->acc, &s.acc}, std::pair{&r->etats[1].state, &s.etats[1].state},
                             std::pair{&r->ledger_po, &s.ledger_po}})
    EXPECT_TRUE(same_case(*a, *b));
  EXPECT_EQ(r->acc.bar_forces[0].strains[0].xi0, 0.25);
}

// A version-2 document has no place for what a bar holds between its ends:
// it reads with none; a version-3 document must say so explicitly.
TEST(SnapshotConversion, KeysOfTheVersion) {
  PhasingSnapshotRecord d = record_of_state(full_state());
  const auto strip = [](CaseStateRecord& c) {
    for (BarStateRecord& b : c.bar_forces) {
      b.ea.reset();
      b.gj.reset();
      b.point_forces.reset();
      b.dislocations.reset();
      b.strains.reset();
    }
  };
  strip(d.acc);
  for (EtatRecord& e : d.etats) strip(e.state);
  for (auto* l : {&d.ledger_g, &d.ledger_po, &d.ledger_dp}) strip(**l);
  d.schema_version = 2;
  auto old = snapshot_record_to_state(d);
  ASSERT_TRUE(old.ok()) << old.error();
  const phasing::BarState& b = old->acc.bar_forces[0];
  EXPECT_TRUE(b.ea == 0.0 && b.gj == 0.0 && b.point_forces.empty() && b.dislocations.empty() && b.strains.empty());
  EXPECT_EQ(b.f_local, full_state().acc.bar_forces[0].f_local);

  d.schema_version = 3;
  EXPECT_EQ(snapshot_record_to_state(d).error(), "snapshot declares schema version 3 but acc.bar_forces[0] carries no "
                                              "`ea` " + kDash + " the file is corrupted or hand-mangled");
  PhasingSnapshotRecord one = record_of_state(full_state());
  one.etats[1].state.bar_forces[0].strains.reset();
  EXPECT_EQ(snapshot_record_to_state(one).error(), "snapshot declares schema version 3 but etats[1].state.bar_forces[0] "
                                                "carries no `strains` " + kDash +
                                                    " the file is corrupted or hand-mangled");
}

TEST(SnapshotConversion, ValuesNoRunProducesAreRefusedWithTheirPath) {
  const std::string tail = " " + kDash + " the file is corrupted or hand-edited";
  const std::string huge = ", beyond the magnitudes a save point holds (1e+100)" + tail;
  const ConvCase cases[] = {
      {"bar force", [](PhasingSnapshotRecord& d) { d.acc.bar_forces[0].f_local[5] = -1e308; },
       "snapshot field acc.bar_forces[0].f_local[5] holds -1e+308" + huge},
      {"displacement", [](PhasingSnapshotRecord& d) { d.etats[1].state.u_full[4] = 1e308; },
       "snapshot field etats[1].state.u_full[4] holds 1e+308" + huge},
      {"point force", [](PhasingSnapshotRecord& d) { (*d.ledger_dp->bar_forces[0].point_forces)[0].f[1] = 2e100; },
       "snapshot field ledger_dp.bar_forces[0].point_forces[0].f[1] holds 2e+100" + huge},
      {"tendon force", [](PhasingSnapshotRecord& d) { d.live_tendons[1].force = -1e200; },
       "snapshot field live_tendons[1].force holds -1e+200" + huge},
      {"start date", [](PhasingSnapshotRecord& d) { d.t0_start = -1e300; },
       "snapshot field t0_start holds -1e+300, beyond the dates a save point holds (800008.0 days, the span of the "
       "creep date generators)" + tail},
      {"creep clock", [](PhasingSnapshotRecord& d) { d.bar_t0[1].t0 = 1e9; },
       "snapshot field bar_t0[1].t0 holds 1000000000.0, beyond the dates a save point holds"},
      {"clock before the start", [](PhasingSnapshotRecord& d) { d.date = 27.5; },
       "snapshot field date holds 27.5, a clock before the run's start t0_start 28.0" + tail},
      // Ages count from a bar's casting and a tendon's stressing: a run casts
      // and stresses only between its start and its clock.
      {"bar cast after the save point", [](PhasingSnapshotRecord& d) { d.bar_t0[1].t0 = 600.5; },
       "snapshot field bar_t0[1].t0 holds 600.5, a date outside the run, from its start t0_start 28.0 to its clock "
       "100.33333333333333" + tail},
      {"bar cast before the start", [](PhasingSnapshotRecord& d) { d.bar_t0[0].t0 = -5000.0; },
       "snapshot field bar_t0[0].t0 holds -5000.0, a date outside the run"},
      {"tendon stressed after the save point", [](PhasingSnapshotRecord& d) { d.live_tendons[0].t0 = 101.0; },
       "snapshot field live_tendons[0].t0 holds 101.0, a date outside the run"},
      {"force outside the bar", [](PhasingSnapshotRecord& d) { (*d.acc.bar_forces[0].point_forces)[0].xi = 1.5; },
       "snapshot field acc.bar_forces[0].point_forces[0].xi holds 1.5, an abscissa outside the bar (0 to 1)" + tail},
      {"jump before the origin", [](PhasingSnapshotRecord& d) { (*d.acc.bar_forces[0].dislocations)[0].xi = -0.1; },
       "snapshot field acc.bar_forces[0].dislocations[0].xi holds -0.1, an abscissa outside the bar"},
      {"stretch backward", [](PhasingSnapshotRecord& d) { (*d.acc.bar_forces[0].strains)[0].xi1 = 0.1; },
       "snapshot field acc.bar_forces[0].strains[0].xi1 holds 0.1, the end of a stretch before its start xi0 0.25" +
           tail},
  };
  expect_refusals(cases);
  // Every document written reads back: the writer refuses the same values.
  SauverState s = full_state();
  s.acc.bar_forces[0].f_local[5] = -1e308;
  EXPECT_EQ(to_string(write_snapshot_json(s, {}).error()),
            "model error: snapshot field acc.bar_forces[0].f_local[5] holds -1e+308, beyond the magnitudes a save "
            "point holds (1e+100) " + kDash + " the save point would not read back, so it is not written");
  // The bounds themselves are values a run may hold.
  s = full_state();
  s.acc.u_full[0] = -kLargestMagnitude;
  s.t0_start = -kLatestDate;
  s.date = kLatestDate;
  EXPECT_TRUE(read_snapshot_json(write(s)).ok());
}

// Read off the printed text, not the field tables: every float of the
// document (the only tokens with a point or an exponent) edited beyond any
// range is refused, naming a path of its own.
TEST(SnapshotConversion, EveryNumberOfTheDocumentHasARange) {
  const std::string doc = write(full_state());
  const auto is_float_char = [](char ch) {
    return std::isdigit(static_cast<unsigned char>(ch)) || ch == '.' || ch == 'e' || ch == '-' || ch == '+';
  };
  std::set<std::string> paths;
  std::size_t floats = 0;
  for (std::size_t p = 0; p < doc.size(); ++p) {
    if (doc[p] == '"') {  // keys and words hold no number
      p = doc.find('"', p + 1);
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(doc[p])) && doc[p] != '-') continue;
    std::size_t end = p;
    while (end < doc.size() && is_float_char(doc[end])) ++end;
    const std::string token = doc.substr(p, end - p);
    if (token.find_first_of(".e") != std::string::npos) {
      ++floats;
      const std::string got = read_error(doc.substr(0, p) + "1e300" + doc.substr(end));
      const std::string head = "model error: snapshot field ";
      ASSERT_EQ(got.rfind(head, 0), 0u) << token << " at " << p << ": " << got;
      const std::size_t holds = got.find(" holds 1e+300, ");
      ASSERT_NE(holds, std::string::npos) << got;
      paths.insert(got.substr(head.size(), holds - head.size()));
    }
    p = end;
  }
  EXPECT_GT(floats, 500u);
  EXPECT_EQ(paths.size(), floats);
}

}  // namespace

// ---------------------------------------------------------------- resumption through the text

namespace {

using phasing::PhaseEvent;
using phasing::TimeDependentConcrete;
namespace event = phasing::event;

// A plane beam of two spans of two bars under a concrete law.
Model two_spans() {
  Model m;
  m.option = ModelOption::Plane;
  m.materials.push_back({1, std::nullopt, 30e9, 0.2, std::nullopt, 9.81, std::nullopt});
  Props p;
  p.sx = 0.6;
  p.ix = 0.01;
  p.iy = p.iz = 0.05;
  m.sections.push_back({1, std::nullopt, SectionConstant{p}});
  fixtures::add_bar_line(m, 5.0, 1, 4);  // a node every 5 m
  fixtures::add_bearings(m, {0, 2, 4}, fixtures::kPlanePin, fixtures::kPlaneRoller);
  return m;
}

TimeDependentConcrete ec2() {
  TimeDependentConcrete l;
  l.code = hereditary::ConcreteCode::Ec2;
  l.fck = 35;
  l.rh = 70;
  return l;
}

// Each stage leaves something inside a bar: a concentrated force, a kink,
// a strain over part of a bar, and the creep of all three.
std::vector<PhaseEvent> first_stage() {
  std::vector<Load> loads;
  for (Id b = 1; b <= 4; ++b) loads.push_back(BarUniform{b, {0.0, -3e4, 0.0}, LoadFrame::Global});
  loads.push_back(BarConcentrated{2, 0.3, 0.0, -1e5, 0.0, LoadFrame::Global});
  loads.push_back(Dislocation{3, 0.5, {0.0, 0.0, 0.0, 0.002}});
  loads.push_back(ImposedStrainLinear{1, 0.2, 0.7, {1e-4, 0.0, 0.0, 2e-5}, {-1e-4, 0.0, 0.0, 0.0}});
  return {event::Activate{{1, 2, 3, 4}, {1, 3, 5}}, event::Charg{loads}, event::Date{90}, event::Etat{"A"},
          event::Sauver{"S1"}};
}

std::vector<PhaseEvent> second_stage() {
  return {event::Charg{{BarConcentrated{4, 0.6, 0.0, -5e4, 0.0, LoadFrame::Global}}}, event::Date{200},
          event::Sauver{"S2"}};
}

std::vector<PhaseEvent> third_stage() {
  return {event::Charg{{ImposedStrainLinear{4, 0.1, 0.4, {0.0, 0.0, 0.0, 1e-5}, {0.0, 0.0, 0.0, 3e-5}}}},
          event::Date{1000}, event::Etat{"B"}};
}

std::vector<PhaseEvent> join(std::initializer_list<std::vector<PhaseEvent>> parts) {
  std::vector<PhaseEvent> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The save point of a run, written and read back.
SauverState through_text(const phasing::PhasageOutcome& o, const std::string& label) {
  for (const auto& [l, s] : o.snapshots)
    if (l == label) {
      auto back = read_snapshot_json(write(s));
      EXPECT_TRUE(back.ok()) << to_string(back.error());
      return back.ok() ? *back : SauverState{};
    }
  ADD_FAILURE() << "no save point " << label;
  return {};
}

phasing::PhasageOutcome resumed(const Model& m, const TimeDependentConcrete& law, const SauverState& s,
                                const std::vector<PhaseEvent>& events) {
  auto run = phasing::resume_from_snapshot(m, law, s);
  EXPECT_TRUE(run.ok()) << to_string(run.error());
  EXPECT_TRUE(phasing::apply_events(*run, events).ok());
  auto o = phasing::finish(std::move(*run));
  EXPECT_TRUE(o.ok());
  return std::move(*o);
}

// Every value along every bar of every state, bit for bit.
void expect_same_along_bars(const phasing::PhasageOutcome& a, const phasing::PhasageOutcome& b) {
  std::vector<std::pair<const phasing::CaseState*, const phasing::CaseState*>> states = {
      {&a.final_state, &b.final_state}, {&a.ledger_g, &b.ledger_g}, {&a.ledger_po, &b.ledger_po},
      {&a.ledger_dp, &b.ledger_dp}};
  ASSERT_EQ(a.etats.size(), b.etats.size());
  for (std::size_t i = 0; i < a.etats.size(); ++i) states.emplace_back(&a.etats[i].state, &b.etats[i].state);
  for (const auto& [x, y] : states)
    for (std::size_t p = 0; p < x->bar_forces.size(); ++p)
      for (double xi : {0.0, 0.1, 0.3, 0.3 + 1e-9, 0.45, 0.5, 0.5 + 1e-9, 0.6, 0.65, 0.9, 1.0}) {
        const auto fx = x->bar_forces[p].forces_at(xi), fy = y->bar_forces[p].forces_at(xi);
        const auto dx = x->bar_forces[p].local_disp_at(xi), dy = y->bar_forces[p].local_disp_at(xi);
        EXPECT_EQ(std::memcmp(fx.data(), fy.data(), sizeof fx), 0) << "bar " << p + 1 << " xi " << xi;
        EXPECT_EQ(std::memcmp(dx.data(), dy.data(), sizeof dx), 0) << "bar " << p + 1 << " xi " << xi;
      }
}

TEST(SnapshotResume, LoadsJumpsAndStrainsInsideBarsContinueExactly) {
  const Model m = two_spans();
  const TimeDependentConcrete law = ec2();
  auto whole = phasing::run_phasage(m, law, 28, hereditary::OneShotKernel{},
                                    join({first_stage(), second_stage(), third_stage()}));
  ASSERT_TRUE(whole.ok()) << to_string(whole.error());
  // The first save point holds all three inside the bars.
  const SauverState s1 = through_text(*whole, "S1");
  ASSERT_EQ(s1.acc.bar_forces.size(), 4u);
  EXPECT_EQ(s1.acc.bar_forces[1].point_forces.size(), 1u);
  EXPECT_EQ(s1.acc.bar_forces[2].dislocations.size(), 1u);
  EXPECT_FALSE(s1.acc.bar_forces[0].strains.empty());

  // Resumed once, and chained through the second save point.
  expect_same_along_bars(resumed(m, law, s1, join({second_stage(), third_stage()})), *whole);
  const auto middle = resumed(m, law, s1, second_stage());
  expect_same_along_bars(resumed(m, law, through_text(middle, "S2"), third_stage()), *whole);

  // Forked: two suffixes of one save point against the variant tree.
  const std::vector<PhaseEvent> one = join({second_stage(), third_stage()}), other = third_stage();
  auto tree = phasing::run_phasage_variants(m, law, 28, first_stage(), {&one, &other});
  ASSERT_TRUE(tree.ok()) << to_string(tree.error());
  expect_same_along_bars(resumed(m, law, s1, one), (*tree)[0]);
  expect_same_along_bars(resumed(m, law, s1, other), (*tree)[1]);
}

}  // namespace
