// The verify screen's run on a worker: started from the form, polled as the
// frame loop polls it, counted into its progress record, cancelled, abandoned.
#include "app/state/verify_job.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"

namespace lateryn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One container whose ciphertext travels as payload.bin, large enough for a
// progress bar, sealed once for the whole suite.
class VerifyJob : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/lateryn-verify-job-XXXXXX";
    root_ = mkdtemp(pattern);
    const fs::path input = root_ / "video.bin";
    std::ofstream(input, std::ios::binary).flush();
    fs::resize_file(input, kPayloadSize);  // holes: quick to make, read as zeros
    jobs::SealJobRequest request;
    request.input_path = input.string();
    request.output_path = (root_ / "video.zorb").string();
    request.unlock_text = "2023-08-23 15:59:24";  // round 1000
    request.allow_past = true;
    request.password = "correct horse battery staple";
    const JobResult sealed = jobs::run_seal_job(std::move(request));
    ASSERT_TRUE(sealed.ok) << sealed.text;
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  static fs::path container() { return root_ / "video.zorb"; }

  // Polls as the frame loop does, until the run answers.
  static void wait_for_answer(VerifyForm& form) {
    for (int i = 0; i < 1200; ++i) {
      if (poll_verification(form)) return;
      std::this_thread::sleep_for(25ms);
    }
    FAIL() << "the verification did not answer";
  }

  static constexpr std::uint64_t kPayloadSize = std::uint64_t{40} << 20;
  static inline fs::path root_;
};

TEST_F(VerifyJob, RunsOnAWorkerAndCountsWhatItReads) {
  VerifyForm form;
  form.capsule_path = "  " + container().string() + " ";
  form.result = jobs::VerificationRun{};  // an earlier run's report stays until the new one answers
  ASSERT_TRUE(start_verification(form, jobs::current_unix_seconds()));
  EXPECT_TRUE(form.job.running());
  EXPECT_FALSE(verify_button_enabled(form));
  EXPECT_FALSE(start_verification(form, 0));  // one run at a time
  EXPECT_TRUE(form.result.has_value());
  const jobs::ProgressToken progress = form.job.progress;
  ASSERT_NE(progress, nullptr);

  wait_for_answer(form);
  EXPECT_FALSE(form.job.running());
  EXPECT_TRUE(verify_button_enabled(form));
  EXPECT_EQ(form.job.progress, nullptr);
  ASSERT_TRUE(form.result.has_value());
  const auto* report = std::get_if<VerifyReport>(&form.result->outcome);
  ASSERT_NE(report, nullptr) << std::get<std::string>(form.result->outcome);
  EXPECT_TRUE(report->valid) << (report->errors.empty() ? "" : report->errors.front());
  EXPECT_EQ(report->status(VerifyCheck::PayloadHash), CheckStatus::Pass);
  ASSERT_TRUE(form.result->unlock.has_value());
  EXPECT_TRUE(form.result->unlock->available);
  // payload.bin at least once, and all of it by the answer.
  EXPECT_GE(progress->total.load(), kPayloadSize);
  EXPECT_GE(progress->done.load(), progress->total.load());
  EXPECT_EQ(progress->percent(), 100);
}

TEST_F(VerifyJob, ACancelledRunAnswersThatItWasCancelled) {
  VerifyForm form;
  form.capsule_path = container().string();
  ASSERT_TRUE(start_verification(form, jobs::current_unix_seconds()));
  ASSERT_NE(form.job.cancel, nullptr);
  form.job.cancel->store(true);
  wait_for_answer(form);
  ASSERT_TRUE(form.result.has_value());
  const auto* text = std::get_if<std::string>(&form.result->outcome);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, texts::kOperationCancelled);
  EXPECT_TRUE(verify_button_enabled(form));
}

// A new path dropped on the screen while a run is under way: the run is told
// to stop, and its answer never replaces what the screen shows.
TEST_F(VerifyJob, AnAbandonedRunIsStoppedAndNeverShown) {
  VerifyForm form;
  form.capsule_path = container().string();
  ASSERT_TRUE(start_verification(form, jobs::current_unix_seconds()));
  const std::shared_ptr<CancelFlag> cancel = form.job.cancel;
  abandon_verification(form);
  EXPECT_TRUE(cancel_requested(cancel.get()));
  EXPECT_FALSE(form.job.running());
  EXPECT_TRUE(verify_button_enabled(form));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(poll_verification(form));
  EXPECT_FALSE(form.result.has_value());
}

TEST_F(VerifyJob, NothingStartsForABlankPath) {
  VerifyForm form;
  form.capsule_path = " \t ";
  EXPECT_FALSE(verify_button_enabled(form));
  EXPECT_FALSE(start_verification(form, 0));
  EXPECT_FALSE(form.job.running());
}

TEST_F(VerifyJob, AWorkerThatVanishesIsShownAsAnError) {
  VerifyForm form;
  {
    std::promise<jobs::VerificationRun> promise;
    form.job.worker.receiver = promise.get_future();
  }  // the promise is destroyed without an answer
  ASSERT_TRUE(poll_verification(form));
  const auto* text = std::get_if<std::string>(&form.result->outcome);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, texts::kWorkerVanished);
  EXPECT_FALSE(form.result->capsule_hash.has_value());
}

}  // namespace
}  // namespace lateryn::test
