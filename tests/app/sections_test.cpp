// Moving between sections: a hand-off shows the target page from its top,
// while the navigation column's choice resumes a page where it was left.
#include "app/state/sections.hpp"

#include <gtest/gtest.h>

namespace lateryn::test {
namespace {

TEST(Sections, HandOffStartsAtTheTopNavigationResumes) {
  for (const bool hand_off : {true, false}) {
    AppState state;
    state.section = Section::Seal;
    state.page_scroll[static_cast<std::size_t>(Section::Seal)].y = 120.0f;
    state.page_scroll[static_cast<std::size_t>(Section::Delivery)].y = 300.0f;
    if (hand_off) hand_off_to(state, Section::Delivery);
    else set_section(state, Section::Delivery);
    EXPECT_EQ(state.section, Section::Delivery);
    EXPECT_EQ(state.page_scroll[static_cast<std::size_t>(Section::Delivery)].y, hand_off ? 0.0f : 300.0f);
    // The page left behind keeps its place.
    EXPECT_EQ(state.page_scroll[static_cast<std::size_t>(Section::Seal)].y, 120.0f);
  }
}

}  // namespace
}  // namespace lateryn::test
