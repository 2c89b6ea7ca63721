#include "app/shell/input_batch.hpp"

#include <gtest/gtest.h>

namespace lateryn::test {
namespace {

TEST(InputBatch, EachKeyChangesOncePerFrame) {
  InputBatch batch;
  batch.start();
  EXPECT_TRUE(batch.take_key(4));   // a down
  EXPECT_TRUE(batch.take_key(5));   // another key in the same frame
  EXPECT_FALSE(batch.take_key(4));  // its up waits for the next frame
  batch.start();
  EXPECT_TRUE(batch.take_key(4));
}

TEST(InputBatch, ADoubleClickPumpedAtOnceSpansFourFrames) {
  InputBatch batch;
  const bool events[] = {true, false, true, false};  // down, up, down, up
  std::vector<bool> frames;
  std::size_t next = 0;
  while (next < std::size(events)) {
    batch.start();
    while (next < std::size(events) && batch.take_mouse_button(0, events[next])) ++next;
    frames.push_back(batch.mouse_down()[0]);
  }
  EXPECT_EQ(frames, (std::vector<bool>{true, false, true, false}));
}

TEST(InputBatch, ButtonsAreIndependentAndUnknownOnesAlwaysFit) {
  InputBatch batch;
  batch.start();
  EXPECT_TRUE(batch.take_mouse_button(0, true));
  EXPECT_TRUE(batch.take_mouse_button(1, true));
  EXPECT_FALSE(batch.take_mouse_button(0, false));
  EXPECT_TRUE(batch.take_mouse_button(7, true));
  EXPECT_TRUE(batch.mouse_down()[0]);
  EXPECT_TRUE(batch.mouse_down()[1]);
}

TEST(InputBatch, UnchangedButtonsFollowTheSystem) {
  InputBatch batch;
  batch.start();
  EXPECT_TRUE(batch.take_mouse_button(0, true));
  batch.follow_system(0, false);  // a quick click: the press still counts for this frame
  EXPECT_TRUE(batch.mouse_down()[0]);
  batch.start();
  batch.follow_system(0, false);  // its release went elsewhere
  EXPECT_FALSE(batch.mouse_down()[0]);
}

}  // namespace
}  // namespace lateryn::test
