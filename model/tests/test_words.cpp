// Keyword parsers: the words scripts and decks write for options, DOFs, bar
// ends and soil axes, and the exact refusal texts.
#include <gtest/gtest.h>

#include "tavo/model/words.hpp"

namespace tavo {
namespace {

// The sign of expected chooses which half of the parameterised test runs: 0 to 5 is the index the
// word must give, a negative value asks for the refusal.
struct DofCase {
  const char* word;
  int expected;  // -1: refused
};

// A refused word is quoted as the caller spelt it, before the words accepted.
const std::string kDofWords = ", expected one of `dx`, `dy`, `dz`, `rx`, `ry`, `rz`";

class DofWord : public ::testing::TestWithParam<DofCase> {};

// Each case goes one way only: an accepted word is checked by its index, a refused one by its full
// message, so a change in the wording or in the quoting fails here too.
TEST_P(DofWord, ParsesOrRefuses) {
  const auto& c = GetParam();
  auto r = parse_dof(c.word);
  if (c.expected >= 0) {
    // A fatal assertion is needed because the next line dereferences r, which holds no value after
    // a refusal.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, static_cast<std::size_t>(c.expected));
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("unknown DOF '") + c.word + "'" + kDofWords);
  }
}

// The refused words bracket the match from both sides: "d" is too short, "dxx" and "RZZ" are too
// long, and " dz" shows that a single word is not trimmed.
INSTANTIATE_TEST_SUITE_P(Words, DofWord,
                         ::testing::Values(DofCase{"dx", 0}, DofCase{"DY", 1}, DofCase{"Dz", 2}, DofCase{"rX", 3},
                                           DofCase{"ry", 4}, DofCase{"RZ", 5}, DofCase{"d", -1}, DofCase{"dxx", -1},
                                           DofCase{"RZZ", -1}, DofCase{" dz", -1}, DofCase{"", -1},
                                           // Only ASCII letters match in any case.
                                           DofCase{"D\xc3\x89", -1}));

struct DofListCase {
  const char* text;
  // Slot i stands for the DOF that parse_dof numbers i, so "dx\tdy\nrz\r\n" sets slots 0, 1 and 5.
  std::array<bool, 6> mask;
};

class DofList : public ::testing::TestWithParam<DofListCase> {};

TEST_P(DofList, SplitsAtWhiteSpace) {
  auto r = parse_dof_words(GetParam().text);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, GetParam().mask);
}

// Empty and blank texts give an all-false mask and no error, and a repeated word sets its slot
// once. The literal is cut after \xa0 because a hex escape takes in all the hex digits that
// follow, and the "d" of "dy" is one.
INSTANTIATE_TEST_SUITE_P(
    Words, DofList,
    ::testing::Values(DofListCase{"DX  dz", {true, false, true, false, false, false}},
                      DofListCase{"  dx   dy  ", {true, true, false, false, false, false}},
                      DofListCase{"dx\tdy\nrz\r\n", {true, true, false, false, false, true}},
                      DofListCase{"", {}}, DofListCase{" \t ", {}},
                      DofListCase{"dx dx", {true, false, false, false, false, false}},
                      // No-break space, ideographic space and the line separator are white space.
                      DofListCase{"dx\xc2\xa0" "dy\xe3\x80\x80rx\xe2\x80\xa8ry", {true, true, false, true, true, false}}));

// A comma does not separate words, so "DX,DY" is refused whole, and the later unknown "rq" goes
// unreported.
TEST(DofList, RefusesTheFirstUnknownWordAsSpelt) {
  auto r = parse_dof_words("dx DX,DY rq");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "unknown DOF 'DX,DY'" + kDofWords);
  EXPECT_EQ(parse_dof_words("dz  FOO").error(), "unknown DOF 'FOO'" + kDofWords);
}

TEST(ForceComponentWord, ReadsAnyCaseAndListsTheComponentsAsResultsWriteThem) {
  EXPECT_EQ(*parse_force_component("N"), 0u);
  EXPECT_EQ(*parse_force_component("tY"), 1u);
  EXPECT_EQ(*parse_force_component("MZ"), 5u);
  for (const char* w : {"M", "Nx", "fx", ""})
    EXPECT_EQ(parse_force_component(w).error(),
              std::string("unknown component '") + w + "', expected one of `N`, `Ty`, `Tz`, `Mx`, `My`, `Mz`");
}

// Between the short and the long form nothing is accepted: "orig" and "EXTR" are refused, so a
// prefix match would break this test.
TEST(BarEndWord, AcceptsShortAndLongForms) {
  for (const char* w : {"o", "Or", "ORIGIN", "origin"}) EXPECT_EQ(*parse_bar_end(w), BarEnd::Origin) << w;
  for (const char* w : {"E", "Ex", "EXTREMITY", "extremity"}) EXPECT_EQ(*parse_bar_end(w), BarEnd::Extremity) << w;
  EXPECT_EQ(parse_bar_end("orig").error(), "end must be 'origin' or 'extremity' (got 'orig')");
  EXPECT_EQ(parse_bar_end("EXTR").error(), "end must be 'origin' or 'extremity' (got 'EXTR')");
  EXPECT_EQ(parse_bar_end("").error(), "end must be 'origin' or 'extremity' (got '')");
}

TEST(SoilAxisWord, ParsesTheFourModuli) {
  EXPECT_EQ(*parse_soil_axis("fx"), SoilAxis::Fx);
  EXPECT_EQ(*parse_soil_axis("Fy"), SoilAxis::Fy);
  EXPECT_EQ(*parse_soil_axis("FZ"), SoilAxis::Fz);
  EXPECT_EQ(*parse_soil_axis("mX"), SoilAxis::Mx);
  EXPECT_EQ(parse_soil_axis("FQ").error(), "unknown soil axis 'FQ' (expected fx/fy/fz/mx)");
}

// The leading blank of " plane" stays in the word, is refused and shows in the message.
TEST(ModelOptionWord, LowerCasesWithoutTrimming) {
  EXPECT_EQ(*parse_model_option("PLANE"), ModelOption::Plane);
  EXPECT_EQ(*parse_model_option("Grill"), ModelOption::Grill);
  EXPECT_EQ(*parse_model_option("spatiale"), ModelOption::Spatiale);
  // The refusal lists the three words (the near miss "plain" included).
  const std::string words = ", expected one of `plane`, `grill`, `spatiale`";
  EXPECT_EQ(parse_model_option(" plane").error(), "unknown option ' plane'" + words);
  EXPECT_EQ(parse_model_option("Spatial").error(), "unknown option 'Spatial'" + words);
  EXPECT_EQ(parse_model_option("plain").error(), "unknown option 'plain'" + words);
  EXPECT_EQ(parse_model_option("").error(), "unknown option ''" + words);
  // The display name is capitalised, unlike the lower-case words that the refusal lists.
  EXPECT_STREQ(model_option_name(ModelOption::Grill), "Grill");
}

}  // namespace
}  // namespace tavo
