// Reading the deck file, the IoError texts, and the example deck against the
// same viaduct built record by record in code.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "model_text.hpp"
#include "tavo/io/deck.hpp"
#include "tavo/model/validate.hpp"

namespace {

using namespace tavo;

// CTest runs every case in its own process, several at once, and other
// checkouts may test in the same temporary folder: the file name carries the
// process id so that no two runs write one file, and the file goes when the
// case ends so that nothing is left behind.
struct TempDeck {
  // The path is kept as a member because the test reads the file through it and the destructor
  // removes the file by the same name.
  std::string path;
  TempDeck(const std::string& name, const std::string& bytes)
      : path(::testing::TempDir() + std::to_string(::getpid()) + "_" + name) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are on disk before the test reads them. Binary mode and a counted string write the
    // bytes unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A copy would hold the same path, and the first of the two to be destroyed would remove the
  // file under the other.
  TempDeck(const TempDeck&) = delete;
  TempDeck& operator=(const TempDeck&) = delete;
  ~TempDeck() { std::remove(path.c_str()); }
};

// The payload is the same in the four variants, so the prefix alone tells them apart.
TEST(IoErrorText, EachVariantBehindItsPrefix) {
  EXPECT_EQ(to_string(IoError{io_error::ReadFailure{"x"}}), "read error: x");
  EXPECT_EQ(to_string(IoError{io_error::YamlFailure{"x"}}), "YAML parse error: x");
  EXPECT_EQ(to_string(IoError{io_error::JsonFailure{"x"}}), "JSON error: x");
  EXPECT_EQ(to_string(IoError{io_error::ModelFailure{"x"}}), "model error: x");
}

// The text is the prefix, the path as given, then the system's words with the errno value: 2 is
// ENOENT on Linux.
TEST(DeckFile, MissingFileNamesThePath) {
  const std::string path = ::testing::TempDir() + "no_such_deck.yaml";
  auto r = load_deck_file(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), "read error: " + path + ": No such file or directory (os error 2)");
}

// Opening a directory for reading can succeed on Linux and only the read then fails, with EISDIR,
// 21. The message must still carry the path.
TEST(DeckFile, DirectoryIsNotADeck) {
  auto r = load_deck_file(::testing::TempDir());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), "read error: " + ::testing::TempDir() + ": Is a directory (os error 21)");
}

// The explicit length 10 counts four letters, the NUL and the five characters of the extension.
// Without it the string would end at the NUL and name another file.
TEST(DeckFile, PathWithNulByte) {
  auto r = load_deck_file(std::string("deck\0.yaml", 10));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), "read error: file name contained an unexpected NUL byte");
}

struct Utf8Case {
  const char* name;
  std::string bytes;
};
class NotUtf8 : public ::testing::TestWithParam<Utf8Case> {};
// The bytes go through a real file, so the check is made on what was read from disk. Unlike the
// refusal of a missing file, this text does not carry the path.
TEST_P(NotUtf8, IsAReadError) {
  const TempDeck deck("deck_not_utf8.yaml", GetParam().bytes);
  auto r = load_deck_file(deck.path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), "read error: stream did not contain valid UTF-8");
}
// Each sequence breaks a different rule of UTF-8: c0 af spends two bytes on a slash, ed a0 80 is
// the surrogate U+D800, f4 90 80 80 is U+110000, just past the last code point, and e2 82 starts a
// three-byte character that the file ends before completing.
INSTANTIATE_TEST_SUITE_P(
    Encodings, NotUtf8,
    ::testing::Values(Utf8Case{"latin1_accent", "option: plane\nmaterials:\n - {id: 1, E: 1, name: B\xe9ton}\n"},
                      Utf8Case{"utf16_bom", "\xff\xfeo\0p\0"}, Utf8Case{"overlong_slash", "option: \xc0\xaf\n"},
                      Utf8Case{"surrogate", "option: \xed\xa0\x80\n"}, Utf8Case{"above_unicode", "option: \xf4\x90\x80\x80\n"},
                      Utf8Case{"truncated_sequence", "option: plane \xe2\x82"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeckFile, Utf8NamesAreKept) {
  // A two-byte and a four-byte character, both written raw and not as YAML escapes.
  const TempDeck deck("deck_utf8.yaml", "option: plane\nmaterials:\n - {id: 1, E: 1, name: B\xc3\xa9ton \xf0\x9f\x8c\x89}\n");
  auto r = load_deck_file(deck.path);
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  EXPECT_EQ(r->materials[0].name, "B\xc3\xa9ton \xf0\x9f\x8c\x89");
}

// Both models are compared as text, so a difference shows up as readable lines.
TEST(DeckFile, ReadingTwiceGivesTheSameModel) {
  const std::string path = std::string(TAVO_EXAMPLES_DIR) + "/three_span_viaduct.yaml";
  auto a = load_deck_file(path), b = load_deck_file(path);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(test::model_text(*a), test::model_text(*b));
}

// The viaduct of examples/three_span_viaduct.yaml, built in code from its
// description: spans 30 + 40 + 30 m, ten bars per span, haunches on the two
// bars either side of each pier.
Model viaduct_in_code() {
  Model m;
  m.option = ModelOption::Plane;
  m.materials.push_back(Material{1, "C35/45", 34.0e9, 0.2, 2500.0, 9.81, 1.0e-5});
  Props box, pier;
  box.sx = 6.5, box.sy = 2.2, box.ix = 4.1, box.iy = 35.0, box.iz = 3.9, box.vy = 0.85, box.wy = 1.35;
  pier.sx = 7.8, pier.sy = 3.1, pier.ix = 7.2, pier.iy = 38.0, pier.iz = 8.6, pier.vy = 1.2, pier.wy = 1.8;
  m.sections.push_back(Section{1, "box 2.2 m", SectionConstant{box}});
  // Sections 2 and 3 hold the same two ends in opposite order, since a bar's section runs from its
  // first node to its second.
  m.sections.push_back(Section{2, "haunch towards pier", SectionVarLin{box, pier, U'y'}});
  m.sections.push_back(Section{3, "haunch from pier", SectionVarLin{pier, box, U'y'}});

  // 3 m steps in the side spans, 4 m in the main span.
  for (int i = 0; i <= 30; ++i) {
    // The pieces meet at the piers: i = 10 gives 30, i = 20 gives 70 and i = 30 gives 100. With
    // ids one above i, the piers are nodes 11 and 21.
    double x = i <= 10 ? 3.0 * i : i <= 20 ? 30.0 + 4.0 * (i - 10) : 70.0 + 3.0 * (i - 20);
    m.nodes.push_back(Node{static_cast<Id>(i + 1), Vec3{x, 0, 0}});
  }
  for (Id b = 1; b <= 30; ++b) {
    // Bars 10 and 20 end at a pier and deepen towards it; bars 11 and 21 start at one.
    Id section = (b == 10 || b == 20) ? 2 : (b == 11 || b == 21) ? 3 : 1;
    Bar bar;
    bar.id = b, bar.n1 = b, bar.n2 = b + 1, bar.section = section, bar.material = 1;
    m.bars.push_back(bar);
  }
  auto support = [&](Id node, std::array<bool, 6> blocked) {
    Support s;
    s.node = node;
    s.blocked = blocked;
    s.kind = SupportRigid{};
    m.supports.push_back(s);
  };
  // Node 11 alone blocks dx. Without it nothing would hold the deck along x.
  support(1, {false, true, false, false, false, false});
  support(11, {true, true, false, false, false, false});
  support(21, {false, true, false, false, false, false});
  support(31, {false, true, false, false, false, false});

  LoadCase g1{1, "G1 self-weight", {SelfWeight{0, -9.81, 0}}};
  LoadCase g2{2, "G2 surfacing and parapets", {}};
  for (Id b = 1; b <= 30; ++b) g2.loads.push_back(BarUniform{b, {0, -52.0e3, 0}, LoadFrame::Global});
  LoadCase udl{3, "Q UDL on the main span", {}};
  for (Id b = 11; b <= 20; ++b) udl.loads.push_back(BarUniform{b, {0, -27.0e3, 0}, LoadFrame::Global});
  // Bar 15 runs from 46 to 50 and bar 16 from 50 to 54, so the fractions 0.85 and 0.15 put the
  // loads at 49.4 and 50.6, 0.6 either side of midspan.
  LoadCase tandem{4, "Q tandem at midspan 2",
                  {BarConcentrated{15, 0.85, 0, -300.0e3, 0, LoadFrame::Global},
                   BarConcentrated{16, 0.15, 0, -300.0e3, 0, LoadFrame::Global}}};
  LoadCase thermal{5, "T linear gradient, top warmer", {}};
  for (Id b = 1; b <= 30; ++b) thermal.loads.push_back(Thermal{b, 0, 4.5, 0});
  SupportDisp settle{21, {}};
  // Index 1 is dy. The other five entries stay absent, which is not the same as an imposed zero.
  settle.disp[1] = -0.010;
  LoadCase settlement{6, "S settlement of pier 2", {settle}};
  m.load_cases = {g1, g2, udl, tandem, thermal, settlement};
  return m;
}

TEST(ExampleDeck, IsTheViaductBuiltInCode) {
  auto r = load_deck_file(std::string(TAVO_EXAMPLES_DIR) + "/three_span_viaduct.yaml");
  ASSERT_TRUE(r.ok()) << to_string(r.error());
  EXPECT_EQ(test::model_text(*r), test::model_text(viaduct_in_code()));
  // Equal texts only show that the deck and the code agree; validation shows that the shared model
  // is also one the checks accept.
  auto maps = validate_model(*r);
  EXPECT_TRUE(maps.ok()) << to_string(maps.error());
}

}  // namespace
