// One-line renderings and the structural fingerprint: their bytes are a
// stored format (snapshots and saved tangents carry the fingerprint).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavo/model/text/format_debug.hpp"
#include "tavo/model/text/format.hpp"
#include "tavo/model/text/render.hpp"

namespace tavo {
namespace {

// The text goes back through strtod and is compared for equality, not within a tolerance, so one
// lost digit fails. 0.1 + 0.2 is the telling value: it needs 17 significant digits
// (0.30000000000000004), and a formatter that stopped at 15 would read back as 0.3.
TEST(FloatForm, ReadsBackExactly) {
  // The rendering is an exact record of the value: parse it back.
  for (double v : {0.1 + 0.2, 1.0 / 3.0, 2.1e11, 1e-300, 6.02214076e23, -7.1e-5, 4.35e15, 9.81, 3e10}) {
    std::string s = fmt::debug_f64(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

// Both members are C strings, so a NUL inside the text cannot be written in this table;
// AppendsToARendering covers that with an explicit length.
struct TextCase {
  const char* in;
  const char* out;
};

class TextForm : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextForm, EscapesQuotesControlsAndInvisibles) { EXPECT_EQ(fmt::debug_str(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Render, TextForm,
    ::testing::Values(TextCase{"deck", "\"deck\""}, TextCase{"", "\"\""}, TextCase{"a\"b", "\"a\\\"b\""},
                      TextCase{"a\\b", "\"a\\\\b\""}, TextCase{"l1\nl2\t\r", "\"l1\\nl2\\t\\r\""},
                      TextCase{"it's", "\"it's\""}, TextCase{"\x01\x7f", "\"\\u{1}\\u{7f}\""},
                      TextCase{"pont \xc3\xa9t\xc3\xa9", "\"pont \xc3\xa9t\xc3\xa9\""},        // é kept
                      TextCase{"a\xc2\xa0" "b", "\"a\\u{a0}b\""},                              // no-break space
                      TextCase{"e\xcc\x81", "\"e\\u{301}\""},                                  // combining acute
                      TextCase{"\xe2\x80\x8b", "\"\\u{200b}\""},                               // zero-width space
                      TextCase{"\xe2\x80\xa8", "\"\\u{2028}\""},                               // line separator
                      TextCase{"\xee\x80\x80", "\"\\u{e000}\""},                               // private use
                      TextCase{"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""}));                  // emoji kept

TEST(TextForm, AppendsToARendering) {
  std::string s = "name: ";
  fmt::append_debug_str(s, std::string_view("a\0b\xff", 4));
  EXPECT_EQ(s, "name: \"a\\0b\\u{ff}\"");
}

// Of the two quote marks only the delimiter is escaped, so the double quote stands bare here and
// the apostrophe takes a backslash, the reverse of debug_str. The input is a code point and the
// output UTF-8: U+00E9 becomes the two bytes c3 a9.
TEST(CharForm, QuotesSwapTheirEscapes) {
  EXPECT_EQ(fmt::debug_char(U'z'), "'z'");
  EXPECT_EQ(fmt::debug_char(U'"'), "'\"'");
  EXPECT_EQ(fmt::debug_char(U'\''), "'\\''");
  EXPECT_EQ(fmt::debug_char(U'\\'), "'\\\\'");
  EXPECT_EQ(fmt::debug_char(U'\t'), "'\\t'");
  EXPECT_EQ(fmt::debug_char(U'\0'), "'\\0'");
  EXPECT_EQ(fmt::debug_char(U'\u00e9'), "'\xc3\xa9'");
  EXPECT_EQ(fmt::debug_char(U'\u0301'), "'\\u{301}'");
}

// Sets only the four plain numbers; the optional fields stay empty and must render as None.
Props sample_props() {
  Props p;
  p.sx = 0.5;
  p.ix = 0.01;
  p.iy = 0.02;
  p.iz = 0.04;
  return p;
}

// The strings are compared whole, so field order, spacing and the None/Some wrapping are pinned.
// structural_fingerprint hashes these same renderings, so a change to a record's text also changes
// the fingerprints already stored.
TEST(RecordForm, ModelRecords) {
  EXPECT_EQ(render(Node{1, {0.0, 2.5, -1e-5}}), "Node { id: 1, pos: Vec3 { x: 0.0, y: 2.5, z: -1e-5 } }");
  EXPECT_EQ(render(std::vector<Node>{{1, {0, 0, 0}}, {2, {10, 0, 0}}}),
            "[Node { id: 1, pos: Vec3 { x: 0.0, y: 0.0, z: 0.0 } }, Node { id: 2, pos: Vec3 { x: 10.0, y: 0.0, z: "
            "0.0 } }]");
  EXPECT_EQ(render(std::vector<Node>{}), "[]");

  Bar b;
  b.id = 3, b.n1 = 1, b.n2 = 2, b.section = 1, b.material = 1;
  b.releases.ry_ex = true;
  b.ecc_ex = Vec3{0, 0, 0.25};
  b.soil_zones.push_back({{0, 0, 5e6, 0}, 10.0});
  EXPECT_EQ(render(b),
            "Bar { id: 3, n1: 1, n2: 2, section: 1, material: 1, beta: 0.0, releases: EndReleases { ry_or: false, "
            "rz_or: false, ry_ex: true, rz_ex: false }, ecc_or: None, ecc_ex: Some(Vec3 { x: 0.0, y: 0.0, z: 0.25 "
            "}), soil: None, soil_zones: [(SoilProps { kfx: 0.0, kfy: 0.0, kfz: 5000000.0, kmx: 0.0 }, 10.0)] }");
  // The same bar with its optional parts turned around: soil goes from None to Some, ecc_ex from
  // Some to None and the zone list from one entry to none. The release set above stays on.
  b.soil = SoilProps{1, 2, 3, 4};
  b.soil_zones.clear();
  b.ecc_ex.reset();
  b.id = -4;
  EXPECT_EQ(render(b),
            "Bar { id: -4, n1: 1, n2: 2, section: 1, material: 1, beta: 0.0, releases: EndReleases { ry_or: false, "
            "rz_or: false, ry_ex: true, rz_ex: false }, ecc_or: None, ecc_ex: None, soil: Some(SoilProps { kfx: 1.0, "
            "kfy: 2.0, kfz: 3.0, kmx: 4.0 }), soil_zones: [] }");

  const std::string props =
      "Props { sx: 0.5, sy: None, sz: None, ix: 0.01, iy: 0.02, iz: 0.04, ipol: None, vy: None, wy: None, vz: "
      "None, wz: None, exty: None, extz: None }";
  Section s{1, std::nullopt, SectionConstant{sample_props()}};
  EXPECT_EQ(render(s), "Section { id: 1, name: None, kind: Constant(" + props + ") }");
  s.name = "deck";
  EXPECT_EQ(render(s), "Section { id: 1, name: Some(\"deck\"), kind: Constant(" + props + ") }");

  // A value set to 0.0 is present, not absent, and must render as Some(0.0) rather than None.
  Props q = sample_props();
  q.sy = 0.0;
  q.extz = -0.125;
  EXPECT_EQ(render(q),
            "Props { sx: 0.5, sy: Some(0.0), sz: None, ix: 0.01, iy: 0.02, iz: 0.04, ipol: None, vy: None, wy: None, "
            "vz: None, wz: None, exty: None, extz: Some(-0.125) }");
  EXPECT_EQ(render(SectionKind{SectionVarLin{sample_props(), sample_props(), U'z'}}),
            "VarLin { or: " + props + ", ex: " + props + ", axis: 'z' }");
  EXPECT_EQ(render(SectionKind{SectionVarPara{sample_props(), sample_props(), sample_props()}}),
            "VarPara { or: " + props + ", mi: " + props + ", ex: " + props + " }");

  Material m{1, std::nullopt, 33e9, 0.2, 2500.0, 9.81, 1e-5};
  EXPECT_EQ(render(m),
            "Material { id: 1, name: None, e: 33000000000.0, nu: 0.2, rho: Some(2500.0), g_dyn: 9.81, alpha_temp: "
            "Some(1e-5) }");

  Support rigid{1, {true, true, true, false, false, false}, SupportRigid{}, std::nullopt};
  EXPECT_EQ(render(rigid),
            "Support { node: 1, blocked: [true, true, true, false, false, false], kind: Rigid, rot_alpha: None }");
  // Unset entries of the diagonal print as None because the array holds optionals. The full matrix
  // further down holds plain numbers, 21 of them for the triangle of a symmetric 6x6 matrix (6 * 7
  // / 2), and its untouched entries print as 0.0.
  SupportElasticDiag diag;
  diag.k[2] = 1e6;
  Support elastic{2, {}, diag, 0.5};
  EXPECT_EQ(render(elastic),
            "Support { node: 2, blocked: [false, false, false, false, false, false], kind: ElasticDiag([None, None, "
            "Some(1000000.0), None, None, None]), rot_alpha: Some(0.5) }");
  SupportUnilateral uni;
  uni.sign[2] = -1.0;
  EXPECT_EQ(render(SupportKind{uni}), "Unilateral([None, None, Some(-1.0), None, None, None])");
  SupportElasticFull full;
  full.k[0] = 1;
  EXPECT_EQ(render(SupportKind{full}),
            "ElasticFull([1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, "
            "0.0, 0.0, 0.0])");

  EXPECT_EQ(render(CableElement{1, 4, 9, 101.5, 2e9, 12.5}),
            "CableElement { id: 1, n1: 4, n2: 9, l0: 101.5, ea: 2000000000.0, w: 12.5 }");
  EXPECT_EQ(render(ModelOption::Plane), "Plane");
  EXPECT_EQ(render(BarEnd::Extremity), "Extremity");
  EXPECT_EQ(render(SoilAxis::Mx), "Mx");
}

TEST(RecordForm, NamesAreEscaped) {
  // The quote and the newline inside the name must come out escaped, or the record would no longer
  // be one line with a clear end to its name.
  Material m{2, std::string("C35\"/45\n"), 1, 0.2, std::nullopt, 9.81, std::nullopt};
  EXPECT_EQ(render(m),
            "Material { id: 2, name: Some(\"C35\\\"/45\\n\"), e: 1.0, nu: 0.2, rho: None, g_dyn: 9.81, alpha_temp: "
            "None }");
}

Model small_model() {
  Model m;
  m.nodes = {{1, {0, 0, 0}}, {2, {10, 0, 0}}};
  m.sections = {{1, "deck", SectionConstant{sample_props()}}};
  m.materials = {{1, std::nullopt, 33e9, 0.2, 2500.0, 9.81, std::nullopt}};
  Bar b;
  b.id = 1, b.n1 = 1, b.n2 = 2, b.section = 1, b.material = 1;
  m.bars = {b};
  m.supports = {{1, {true, true, true, true, true, true}, SupportRigid{}, std::nullopt}};
  return m;
}

TEST(StructuralFingerprint, EmptySpatialeModel) {
  // The hash is pinned as a literal because the next test rebuilds the bytes with the same render
  // functions, and would not notice if those functions changed.
  EXPECT_EQ(structural_fingerprint(Model{}), 0xa8cee0fdb488ad49ULL);
}

TEST(StructuralFingerprint, HashesTheSevenPartsSeparated) {
  const Model m = small_model();
  // The byte 0x1f closes every part, the last one included, so a join without the trailing
  // separator would hash differently.
  std::string all = render(m.option) + '\x1f' + render(m.nodes) + '\x1f' + render(m.bars) + '\x1f' +
                    render(m.sections) + '\x1f' + render(m.materials) + '\x1f' + render(m.supports) + '\x1f' +
                    render(m.cables) + '\x1f';
  EXPECT_EQ(structural_fingerprint(m), fmt::fnv1a64(all.data(), all.size()));
}

TEST(StructuralFingerprint, CoversStructureButNotLoads) {
  const Model base = small_model();
  const auto h0 = structural_fingerprint(base);

  Model loaded = base;
  loaded.load_cases.push_back({1, "dead", {SelfWeight{0, 0, -9.81}}});
  EXPECT_EQ(structural_fingerprint(loaded), h0);

  struct Change {
    const char* what;
    void (*apply)(Model&);
  };
  // Some of these changes are easy to lose: -0.0 compares equal to 0.0 but renders with its sign,
  // nextafter(0.0, 1.0) is the smallest subnormal (about 4.9e-324) and shows only if numbers are
  // rendered exactly, and a rot_alpha of 0.0 differs from an absent one as Some(0.0) does from
  // None.
  const Change changes[] = {
      {"material name", [](Model& m) { m.materials[0].name = "C35/45"; }},
      {"section name", [](Model& m) { m.sections[0].name = "deck2"; }},
      {"beta by one ulp", [](Model& m) { m.bars[0].beta = std::nextafter(0.0, 1.0); }},
      {"node order", [](Model& m) { std::swap(m.nodes[0], m.nodes[1]); }},
      {"sign of a zero", [](Model& m) { m.nodes[0].pos.y = -0.0; }},
      {"support frame", [](Model& m) { m.supports[0].rot_alpha = 0.0; }},
      {"option", [](Model& m) { m.option = ModelOption::Plane; }},
      {"cable", [](Model& m) { m.cables.push_back({1, 1, 2, 10.1, 1e9, 1}); }},
  };
  for (const auto& c : changes) {
    // Each change starts from a fresh copy, so one change cannot hide behind another.
    Model m = base;
    c.apply(m);
    EXPECT_NE(structural_fingerprint(m), h0) << c.what;
  }
}

}  // namespace
}  // namespace tavo
