#include "app/state/job_slot.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace lateryn::test {
namespace {

TEST(MainJobSlot, DeliversOneAnswerThenEmpties) {
  MainJobSlot slot;
  EXPECT_FALSE(take_job_result(slot).has_value());

  std::promise<JobResult> promise;
  slot.worker.receiver = promise.get_future();
  EXPECT_FALSE(take_job_result(slot).has_value());  // still running
  EXPECT_FALSE(slot.empty());
  std::thread([p = std::move(promise)]() mutable { p.set_value({true, "готово"}); }).join();
  auto result = take_job_result(slot);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->ok);
  EXPECT_EQ(result->text, "готово");
  EXPECT_TRUE(slot.empty());
}

TEST(MainJobSlot, WorkerThatVanishesIsAFailure) {
  MainJobSlot slot;
  {
    std::promise<JobResult> promise;
    slot.worker.receiver = promise.get_future();
  }  // the promise is destroyed without an answer
  auto result = take_job_result(slot);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->text, texts::kWorkerVanished);
  EXPECT_TRUE(slot.empty());
}

}  // namespace
}  // namespace lateryn::test
