// The rules builders enforce themselves: bar lookup, one support frame per
// node, the frame of a bar load.
#include <gtest/gtest.h>

#include <cmath>

#include "tavo/model/build.hpp"

namespace tavo {
namespace {

// Since n1 holds the index in the list, a test can tell which bar a lookup returned even when two
// share an id.
Model bars_with_ids(std::initializer_list<Id> ids) {
  Model m;
  for (Id id : ids) {
    Bar b;
    b.id = id;
    b.n1 = static_cast<Id>(m.bars.size());  // marks the position
    m.bars.push_back(b);
  }
  return m;
}

// Ids running 1, 2, 3 sit at index id - 1, so id 2 gives n1 = 1. Ids 0 and -1 have no such index
// and must give null, as must 7, past the end.
TEST(FindBar, BuilderNumberingAndOthers) {
  Model m = bars_with_ids({1, 2, 3});
  EXPECT_EQ(find_bar(m, 2)->n1, 1);
  EXPECT_EQ(find_bar(m, 7), nullptr);
  EXPECT_EQ(find_bar(m, 0), nullptr);
  EXPECT_EQ(find_bar(m, -1), nullptr);
  Model deck = bars_with_ids({10, 20, 30, 2});
  EXPECT_EQ(find_bar(deck, 20)->n1, 1);
  EXPECT_EQ(find_bar(deck, 2)->n1, 3);  // index 1 holds 20: the scan finds it
  Model dup = bars_with_ids({5, 9, 5});
  EXPECT_EQ(find_bar(dup, 5)->n1, 0);  // first match
}

// The first angle is recorded for a node, the second is then checked against it; nullopt stands
// for no angle given.
struct FrameCase {
  std::optional<double> existing;
  std::optional<double> added;
  const char* message;  // "" when accepted
};

class SupportFrame : public ::testing::TestWithParam<FrameCase> {};

// An accepted check is turned into an empty string, so one comparison covers both outcomes and the
// full error text.
TEST_P(SupportFrame, OneFramePerNode) {
  SupportFrames frames;
  frames.record(5, GetParam().existing);
  auto st = frames.check(5, GetParam().added);
  EXPECT_EQ(st.ok() ? std::string() : st.error(), GetParam().message);
  // Another node never conflicts.
  EXPECT_TRUE(frames.check(6, GetParam().added).ok());
}

const double kNaN = std::nan("");

// A missing or zero angle, of either sign, conflicts with nothing. NaN differs even from itself,
// so a NaN pair is refused. The 1e-7 case shows that a tiny angle still counts as non-zero.
INSTANTIATE_TEST_SUITE_P(
    Build, SupportFrame,
    ::testing::Values(
        FrameCase{0.3, 0.5,
                  "node 5: conflicting support rot_alpha (0.3 vs 0.5); a node has a single support frame"},
        FrameCase{0.3, 0.3, ""}, FrameCase{0.3, 0.0, ""}, FrameCase{0.3, -0.0, ""}, FrameCase{0.3, std::nullopt, ""},
        FrameCase{std::nullopt, 0.5, ""}, FrameCase{0.0, 0.5, ""},
        FrameCase{kNaN, kNaN, "node 5: conflicting support rot_alpha (NaN vs NaN); a node has a single support frame"},
        FrameCase{0.25, kNaN, "node 5: conflicting support rot_alpha (0.25 vs NaN); a node has a single support frame"},
        FrameCase{1e-7, 2.0,
                  "node 5: conflicting support rot_alpha (1e-7 vs 2); a node has a single support frame"}));

// Neither the missing angle nor 0.0 claims the node, so 0.7 becomes its frame and repeating it
// changes nothing. The error must quote 0.7 as the existing angle.
TEST(SupportFrame, TheFirstNonZeroAngleStays) {
  SupportFrames frames;
  frames.record(1, std::nullopt);
  frames.record(1, 0.0);
  frames.record(1, 0.7);
  frames.record(1, 0.7);
  EXPECT_EQ(frames.check(1, 0.8).error(),
            "node 1: conflicting support rot_alpha (0.7 vs 0.8); a node has a single support frame");
}

// With both flags set the result is Projected, so the local flag matters just when the projected
// one is false.
TEST(LoadFrameFlags, ProjectedWinsOverLocal) {
  EXPECT_EQ(load_frame(false, false), LoadFrame::Global);
  EXPECT_EQ(load_frame(true, false), LoadFrame::Local);
  EXPECT_EQ(load_frame(false, true), LoadFrame::Projected);
  EXPECT_EQ(load_frame(true, true), LoadFrame::Projected);
}

}  // namespace
}  // namespace tavo
