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

// The bar comes once the job knows its work to be more than a few MiB, and
// then shows what the job has counted, never past 100.
TEST(ProgressBar, ShownOnlyForLargeWork) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const struct {
    std::uint64_t done, total;
    std::optional<int> percent;
  } cases[] = {
      {0, 0, std::nullopt},                                  // the job does not know its amount yet
      {kMiB, jobs::kProgressWorthShowing - 1, std::nullopt},  // over before a bar would help
      {0, jobs::kProgressWorthShowing, 0},
      {kMiB, jobs::kProgressWorthShowing, 25},
      {3 * kMiB - 1, 3 * kMiB, std::nullopt},
      {(std::uint64_t{5} << 30) - 1, std::uint64_t{5} << 30, 99},  // not rounded up to "done"
      {std::uint64_t{5} << 30, std::uint64_t{5} << 30, 100},
      {20 * kMiB, 10 * kMiB, 100},
  };
  for (const auto& c : cases) {
    jobs::JobProgress progress;
    progress.done = c.done;
    progress.total = c.total;
    EXPECT_EQ(progress_bar_percent(&progress), c.percent) << c.done << " of " << c.total;
  }
  EXPECT_EQ(progress_bar_percent(nullptr), std::nullopt);
}

}  // namespace
}  // namespace lateryn::test
