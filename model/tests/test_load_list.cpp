// A model's load cases are values: copies of a model (the working copies of
// staged construction, form finding and tuning edit theirs) share a case's
// loads until one edits them, and an edit through one copy never shows in
// another.
#include <gtest/gtest.h>

#include <memory>

#include "tavo/model/model.hpp"

namespace tavo {
namespace {

LoadCase thermal_case() { return LoadCase{1, std::nullopt, {Thermal{1, 10, 2, 0}, Thermal{2, 20, 0, 3}}}; }

double dt_of(const LoadCase& lc, std::size_t k) { return std::get<Thermal>(lc.loads[k]).dt; }

TEST(LoadList, EditsThroughOneCopyNeverShowInAnother) {
  struct Edit {
    const char* what;
    void (*apply)(LoadCase&);
  };
  const Edit edits[] = {
      {"a load added", [](LoadCase& lc) { lc.loads.push_back(SelfWeight{0, 0, -9.81}); }},
      {"a load emplaced", [](LoadCase& lc) { lc.loads.emplace_back(Thermal{3, 5, 0, 0}); }},
      {"a load changed in place", [](LoadCase& lc) { std::get<Thermal>(lc.loads.edit()[1]).dt = -40; }},
      {"the loads cleared", [](LoadCase& lc) { lc.loads.clear(); }},
      {"new loads assigned", [](LoadCase& lc) { lc.loads = {NodalForce{1, 0, 0, -1e3, 0, 0, 0}}; }},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    // Each side edited in turn: the copy, then the original.
    for (bool edit_copy : {true, false}) {
      LoadCase original = thermal_case();
      LoadCase copy = original;
      edit.apply(edit_copy ? copy : original);
      const LoadCase& kept = edit_copy ? original : copy;
      const LoadCase& edited = edit_copy ? copy : original;
      ASSERT_EQ(kept.loads.size(), 2u);
      EXPECT_EQ(dt_of(kept, 0), 10);
      EXPECT_EQ(dt_of(kept, 1), 20);
      EXPECT_TRUE(edited.loads.size() != 2u || dt_of(edited, 1) != 20) << "the edit took";
    }
  }
}

TEST(LoadList, ASharedListOutlivesItsCaseAndIsNeverEdited) {
  auto lc = std::make_unique<LoadCase>(thermal_case());
  const std::shared_ptr<const std::vector<Load>> held = lc->loads.share();
  lc->loads.push_back(Thermal{3, 30, 0, 0});
  std::get<Thermal>(lc->loads.edit()[0]).dt = 99;
  EXPECT_EQ(lc->loads.size(), 3u);
  EXPECT_EQ(dt_of(*lc, 0), 99);
  lc.reset();
  ASSERT_EQ(held->size(), 2u);
  EXPECT_EQ(std::get<Thermal>((*held)[0]).dt, 10);
  // An empty case shares nothing and reads as an empty list.
  LoadCase none;
  EXPECT_FALSE(none.loads.share());
  EXPECT_TRUE(none.loads.empty());
  EXPECT_EQ(none.loads.begin(), none.loads.end());
}

}  // namespace
}  // namespace tavo
