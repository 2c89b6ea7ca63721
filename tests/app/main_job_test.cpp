// The seal and open jobs as the window runs them: start, poll, completion.
#include "app/state/main_job.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/state/seal_form.hpp"
#include "app/screens/screens.hpp"
#include "app/shell/shell.hpp"

namespace lateryn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private configuration folder, so that recent entries land in a scratch place.
class MainJob : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME"}) {
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
    char pattern[] = "/tmp/lateryn-main-job-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(root_);
    unsetenv("XDG_CONFIG_HOME");
    for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  // A seal form as the user leaves it before pressing the button.
  static void fill(SealForm& form, const std::string& input, const std::string& output) {
    form.input_path = input;
    form.output_path = output;
    form.unlock_text = "2036-01-01 00:00:00";
    form.title = "  Письмо  ";
    form.owner = "anna@example.com";
    form.location = "Казань";
    form.password = "correct horse battery staple";
    form.password_confirmation = form.password.view();
  }

  // Polls the slot as the frame loop does, until the job answers.
  static void wait_for_answer(AppState& state) {
    // A refusal on the press itself starts no job: the answer is there already.
    if (state.main_job.empty() && state.seal.status.state != JobStatus::State::Running &&
        state.open.status.state != JobStatus::State::Running)
      return;
    for (int i = 0; i < 600 && !state.main_job.empty(); ++i) {
      if (auto result = take_job_result(state.main_job)) {
        finish_main_job(state, state.main_job.kind, std::move(*result), state.main_job.origin,
                        std::chrono::system_clock::now());
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the job did not answer";
  }

  // Holes only: the size without the disk space or the time to write it.
  static void sparse_file(const fs::path& path, std::uint64_t size) {
    std::ofstream(path, std::ios::binary).flush();
    fs::resize_file(path, size);
  }

  static bool wiped_over_capacity(const SecretText& text) {
    const char* bytes = text.data();  // the whole allocation, not only the (empty) contents
    for (std::size_t i = 0; i < text.capacity(); ++i)
      if (bytes[i] != 0) return false;
    return text.empty();
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(MainJob, SealCompletionRemembersHandsOffWipesAndClears) {
  AppState state;
  fill(state.seal, "/data/in.txt", " /data/out.zorb");
  state.seal.password.reserve(256);
  const auto now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 10h + 30min;
  finish_main_job(state, JobKind::Seal, {true, "Капсула записана: /data/out.zorb"},
                  job_origin(state, JobKind::Seal), now);

  const SealForm& form = state.seal;
  EXPECT_EQ(form.status.state, JobStatus::State::Succeeded);
  EXPECT_EQ(form.status.text, "Капсула записана: /data/out.zorb");
  ASSERT_EQ(state.recent.size(), 1u);
  EXPECT_EQ(state.recent[0], (RecentEntry{" /data/out.zorb", "Письмо", "2036-01-01 00:00:00", "Запечатана",
                                          "2025-03-04T10:30:00Z"}));
  EXPECT_EQ(load_recent(), state.recent);  // written at once

  EXPECT_EQ(form.last_unlock_iso, "2036-01-01T00:00:00Z");
  EXPECT_EQ(form.last_owner, "anna@example.com");
  EXPECT_EQ(form.last_output_path, " /data/out.zorb");

  EXPECT_TRUE(wiped_over_capacity(form.password));
  EXPECT_GE(form.password.capacity(), 256u);  // the reserved room stays for the next password
  EXPECT_TRUE(wiped_over_capacity(form.password_confirmation));
  for (const std::string* field : {&form.input_path, &form.output_path, &form.unlock_text, &form.title, &form.location})
    EXPECT_EQ(*field, "");
  EXPECT_EQ(form.owner, "anna@example.com");
}

TEST_F(MainJob, HandOffUnlockTextOnlyForAFullDateTime) {
  const struct {
    const char* typed;
    const char* iso;
  } cases[] = {{"2036-01-01 00:00:00", "2036-01-01T00:00:00Z"},
               {" 2036-01-01T00:00:00Z ", "2036-01-01T00:00:00Z"},
               {"2036-01-01", ""},
               {"2036-1-1 0:0:0", ""}};
  for (const auto& c : cases) {
    AppState state;
    state.settings.remember_recent = false;
    state.seal.unlock_text = c.typed;
    finish_main_job(state, JobKind::Seal, {true, "ok"}, job_origin(state, JobKind::Seal),
                    std::chrono::system_clock::now());
    EXPECT_EQ(state.seal.last_unlock_iso, c.iso) << c.typed;
    EXPECT_TRUE(state.recent.empty());  // history switched off
  }
}

TEST_F(MainJob, FailedSealKeepsEveryField) {
  AppState state;
  fill(state.seal, "/data/in.txt", "/data/out.zorb");
  state.seal.allow_past = true;
  finish_main_job(state, JobKind::Seal, {false, "файл пуст — запечатывать нечего"}, job_origin(state, JobKind::Seal),
                  std::chrono::system_clock::now());
  EXPECT_EQ(state.seal.status.state, JobStatus::State::Failed);
  EXPECT_EQ(state.seal.password, "correct horse battery staple");
  EXPECT_EQ(state.seal.password_confirmation, "correct horse battery staple");
  EXPECT_EQ(state.seal.input_path, "/data/in.txt");
  EXPECT_EQ(state.seal.unlock_text, "2036-01-01 00:00:00");
  EXPECT_EQ(state.seal.title, "  Письмо  ");
  EXPECT_TRUE(state.seal.allow_past);  // kept for the retry
  EXPECT_TRUE(state.seal.last_output_path.empty());
  EXPECT_TRUE(state.recent.empty());
}

TEST_F(MainJob, OpenCompletionRemembersTheFirstLockAndWipesThePassword) {
  AppState state;
  state.open.capsule_path = "/data/out.zorb";
  state.open.password = "correct horse battery staple";
  state.recent.push_back({"/data/out.zorb", "Письмо", "2036-01-01 00:00:00", "Запечатана", "2025-01-01T00:00:00Z"});
  const auto now = std::chrono::sys_days{std::chrono::year{2036} / 1 / 2} + 500ms;
  JobOrigin origin;
  origin.capsule_path = "/data/out.zorb";
  origin.first_lock_unlock = "2036-01-01 00:00:00";
  finish_main_job(state, JobKind::Open, {true, "Файл записан"}, origin, now);
  EXPECT_EQ(state.open.status.state, JobStatus::State::Succeeded);
  EXPECT_EQ(state.seal.status.state, JobStatus::State::Idle);
  // The sealed entry for the same path gives way to the opened one.
  ASSERT_EQ(state.recent.size(), 1u);
  EXPECT_EQ(state.recent[0], (RecentEntry{"/data/out.zorb", std::nullopt, "2036-01-01 00:00:00", "Открыта",
                                          "2036-01-02T00:00:00.5Z"}));
  EXPECT_TRUE(wiped_over_capacity(state.open.password));

  // A capsule without lock rows is remembered without an unlock moment; a failure changes nothing.
  state.open.password = "again";
  finish_main_job(state, JobKind::Open, {false, "ОТКАЗ: open: wrong password"}, job_origin(state, JobKind::Open), now);
  EXPECT_EQ(state.open.password, "again");
  finish_main_job(state, JobKind::Open, {true, "ok"}, job_origin(state, JobKind::Open), now);
  EXPECT_EQ(state.recent[0].unlock_at, std::nullopt);
}

TEST_F(MainJob, MismatchedPasswordsStartNothing) {
  // An input that can be sealed, so that the passwords are what is refused.
  const fs::path input = root_ / "in.txt";
  std::ofstream(input, std::ios::binary) << "hello";
  AppState state;
  fill(state.seal, input.string(), (root_ / "out.zorb").string());
  state.seal.password_confirmation = "correct horse battery stapl";
  press_seal_button(state);
  EXPECT_EQ(state.seal.status.state, JobStatus::State::Failed);
  EXPECT_EQ(state.seal.status.text, "пароли не совпадают");
  EXPECT_TRUE(state.main_job.empty());
}

TEST_F(MainJob, SealRunsOnAWorkerAndWritesAContainer) {
  const fs::path input = root_ / "письмо.txt", output = root_ / "out.ZORB";
  std::ofstream(input, std::ios::binary) << "hello, 2036";
  AppState state;
  fill(state.seal, input.string(), "  " + output.string() + "  ");
  state.seal.unlock_text = "2020-01-01 00:00:00";
  state.seal.allow_past = true;
  press_seal_button(state);
  EXPECT_EQ(state.seal.status.state, JobStatus::State::Running);
  EXPECT_FALSE(state.main_job.empty());
  EXPECT_EQ(state.main_job.kind, JobKind::Seal);
  EXPECT_FALSE(seal_button_enabled(state.seal, state.main_job.empty()));

  wait_for_answer(state);
  ASSERT_EQ(state.seal.status.state, JobStatus::State::Succeeded) << state.seal.status.text;
  EXPECT_NE(state.seal.status.text.find("\ncapsuleHash: sha256:"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(output));
  std::ifstream in(output, std::ios::binary);
  char magic[2] = {};
  in.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "PK");  // upper-case extension still makes a container
  EXPECT_TRUE(state.seal.password.empty());
  ASSERT_EQ(state.recent.size(), 1u);
  EXPECT_EQ(state.recent[0].path, "  " + output.string() + "  ");
}

TEST_F(MainJob, JobFailuresComeBackAsTheJobWroteThem) {
  const fs::path empty = root_ / "empty.bin";
  std::ofstream(empty, std::ios::binary).flush();
  AppState state;
  fill(state.seal, empty.string(), (root_ / "out.zorb").string());
  state.seal.unlock_text = "не дата";
  press_seal_button(state);
  wait_for_answer(state);
  EXPECT_EQ(state.seal.status.state, JobStatus::State::Failed);
  EXPECT_EQ(state.seal.status.text, "файл пуст — запечатывать нечего");
  EXPECT_EQ(state.seal.password, "correct horse battery staple");

  // A date in the past without the test switch.
  std::ofstream(empty, std::ios::binary) << "x";
  state.seal.unlock_text = "2020-01-01 00:00:00";
  press_seal_button(state);
  wait_for_answer(state);
  EXPECT_EQ(state.seal.status.state, JobStatus::State::Failed);
  EXPECT_EQ(state.seal.status.text.rfind("дата открытия не в будущем", 0), 0u) << state.seal.status.text;
  EXPECT_FALSE(fs::exists(root_ / "out.zorb"));
}

TEST_F(MainJob, AllowPastIsOffAgainAfterASuccessfulSeal) {
  const fs::path input = root_ / "letter.txt";
  std::ofstream(input, std::ios::binary) << "hello";
  AppState state;
  state.settings.remember_recent = false;
  fill(state.seal, input.string(), (root_ / "first.zorb").string());
  state.seal.unlock_text = "2020-01-01 00:00:00";
  state.seal.allow_past = true;
  press_seal_button(state);
  wait_for_answer(state);
  ASSERT_EQ(state.seal.status.state, JobStatus::State::Succeeded) << state.seal.status.text;
  EXPECT_FALSE(state.seal.allow_past);

  // The next capsule's year mistyped into the past is refused, not sealed to open at once.
  fill(state.seal, input.string(), (root_ / "second.zorb").string());
  state.seal.unlock_text = "2006-01-01 00:00:00";
  press_seal_button(state);
  wait_for_answer(state);
  EXPECT_EQ(state.seal.status.state, JobStatus::State::Failed);
  EXPECT_EQ(state.seal.status.text.rfind("дата открытия не в будущем", 0), 0u) << state.seal.status.text;
  EXPECT_FALSE(fs::exists(root_ / "second.zorb"));
}

// Edits that reach the form while a seal runs (the widgets are read-only
// then, but a drop or a late dialog answer is not a widget) change neither
// the recent entry nor the hand-off.
TEST_F(MainJob, SealCompletionUsesTheTextsItStartedWith) {
  const fs::path input = root_ / "letter.txt";
  std::ofstream(input, std::ios::binary) << "hello";
  AppState state;
  fill(state.seal, input.string(), (root_ / "out.zorb").string());
  state.seal.unlock_text = "2020-01-01 00:00:00";
  state.seal.allow_past = true;
  press_seal_button(state);
  EXPECT_TRUE(seal_job_running(state));
  EXPECT_FALSE(open_job_running(state));
  state.seal.output_path = "/elsewhere/next.zorb";
  state.seal.title = "Следующая";
  state.seal.unlock_text = "2040-02-02 00:00:00";
  state.seal.owner = "someone@else";
  wait_for_answer(state);
  EXPECT_FALSE(seal_job_running(state));

  ASSERT_EQ(state.seal.status.state, JobStatus::State::Succeeded) << state.seal.status.text;
  ASSERT_EQ(state.recent.size(), 1u);
  EXPECT_EQ(state.recent[0].path, (root_ / "out.zorb").string());
  EXPECT_EQ(state.recent[0].title, "Письмо");
  EXPECT_EQ(state.recent[0].unlock_at, "2020-01-01 00:00:00");
  EXPECT_EQ(state.seal.last_output_path, (root_ / "out.zorb").string());
  EXPECT_EQ(state.seal.last_owner, "anna@example.com");
  EXPECT_EQ(state.seal.last_unlock_iso, "2020-01-01T00:00:00Z");
}

// While an open runs, no other capsule replaces the one it was started from:
// a dropped file and a load from the recent list are refused, the spinner
// stays, and the completion remembers the path the open started with.
TEST_F(MainJob, AnOpenInProgressKeepsItsCapsule) {
  AppState state;
  state.section = Section::Open;
  state.open.capsule_path = "/data/first.zorb";
  state.open.password = "pw";
  std::promise<JobResult> worker;
  state.main_job.worker.receiver = worker.get_future();
  state.main_job.kind = JobKind::Open;
  state.main_job.origin = job_origin(state, JobKind::Open);
  state.open.status = {JobStatus::State::Running, {}};
  EXPECT_TRUE(open_job_running(state));

  route_dropped_file(state, "/data/second.zorb");
  EXPECT_EQ(state.open.capsule_path, "/data/first.zorb");
  state.open.capsule_path = "/data/second.zorb";  // as if typed past the read-only field
  load_open_capsule(state);
  EXPECT_EQ(state.open.status.state, JobStatus::State::Running);
  EXPECT_FALSE(state.open.load_error.has_value());

  worker.set_value({true, "Открыто: 5 байт → /data/first"});
  auto result = take_job_result(state.main_job);
  ASSERT_TRUE(result);
  finish_main_job(state, JobKind::Open, std::move(*result), state.main_job.origin, std::chrono::system_clock::now());
  ASSERT_EQ(state.recent.size(), 1u);
  EXPECT_EQ(state.recent[0].path, "/data/first.zorb");
  EXPECT_TRUE(state.open.password.empty());

  // With no open running, a drop on the Open screen loads as before.
  route_dropped_file(state, "/data/missing.zorb");
  EXPECT_EQ(state.open.capsule_path, "/data/missing.zorb");
  EXPECT_TRUE(state.open.load_error.has_value());
}

// The slot's cancel button stops a running seal: the form hears "Операция
// отменена", keeps its fields, no capsule appears, and the slot is free again.
TEST_F(MainJob, ACancelledJobAnswersAndFreesTheSlot) {
  const fs::path input = root_ / "letter.txt", output = root_ / "out.zorb";
  std::ofstream(input, std::ios::binary) << "hello, 2036";
  AppState state;
  fill(state.seal, input.string(), output.string());
  press_seal_button(state);
  ASSERT_NE(state.main_job.cancel, nullptr);
  state.main_job.cancel->store(true);
  wait_for_answer(state);
  EXPECT_EQ(state.seal.status.state, JobStatus::State::Failed);
  EXPECT_EQ(state.seal.status.text, "Операция отменена");
  EXPECT_TRUE(state.main_job.empty());
  EXPECT_EQ(state.main_job.cancel, nullptr);
  EXPECT_FALSE(fs::exists(output));
  EXPECT_EQ(state.seal.password, "correct horse battery staple");
  EXPECT_TRUE(seal_button_enabled(state.seal, state.main_job.empty()));
}

// Refusals that no password can mend come on the press, before the passwords
// are compared and before any worker starts: here with passwords that differ,
// so that a refusal reaching the job would read "пароли не совпадают".
TEST_F(MainJob, RefusalsThatThePasswordCannotMendComeFirst) {
  const fs::path small = root_ / "small.txt", large = root_ / "large.bin", empty = root_ / "empty.bin";
  std::ofstream(small, std::ios::binary) << "hello";
  std::ofstream(empty, std::ios::binary).flush();
  sparse_file(large, (std::uint64_t{25} << 20) + 1);  // sparse
  const struct {
    fs::path input;
    std::string output;
    const char* starts_with;
  } cases[] = {
      {large, "capsule.json", "файл больше 25 МиБ"},  // after the output's path and ": "
      {large, "CAPSULE.Json", "файл больше 25 МиБ"},
      {root_ / "missing.bin", "out.zorb", "не удалось прочитать файл "},
      {empty, "out.zorb", "файл пуст"},
      {small, "out.zorb", "пароли не совпадают"},  // nothing else stands in the way
  };
  for (const auto& c : cases) {
    AppState state;
    fill(state.seal, c.input.string(), (root_ / c.output).string());
    state.seal.password_confirmation = "another password";
    press_seal_button(state);
    EXPECT_EQ(state.seal.status.state, JobStatus::State::Failed) << c.output;
    const std::string& text = state.seal.status.text;
    const std::size_t at = text.find(c.starts_with);
    EXPECT_TRUE(at == 0 || (at != std::string::npos && text.substr(at - 2, 2) == ": ")) << text;
    EXPECT_TRUE(state.main_job.empty()) << text;
    EXPECT_EQ(state.seal.password, "correct horse battery staple");
    EXPECT_FALSE(fs::exists(root_ / c.output));
  }
}

// The job counts into the slot's progress record, which the bar reads: by the
// answer, the whole payload was counted and the bar stood at 100 %. (Below
// the inline ceiling the file is read whole, quickly, and counts nothing.)
TEST_F(MainJob, ASealCountsItsPayloadIntoTheSlotsProgress) {
  const fs::path input = root_ / "video.bin", output = root_ / "video.zorb";
  sparse_file(input, std::uint64_t{30} << 20);
  AppState state;
  fill(state.seal, input.string(), output.string());
  state.seal.unlock_text = "2020-01-01 00:00:00";
  state.seal.allow_past = true;
  press_seal_button(state);
  ASSERT_NE(state.main_job.progress, nullptr);
  const jobs::ProgressToken progress = state.main_job.progress;
  wait_for_answer(state);
  ASSERT_EQ(state.seal.status.state, JobStatus::State::Succeeded) << state.seal.status.text;
  EXPECT_GE(progress->total.load(), std::uint64_t{30} << 20);
  EXPECT_EQ(progress->done.load(), progress->total.load());
  EXPECT_EQ(progress_bar_percent(progress.get()), 100);
  EXPECT_EQ(state.main_job.progress, nullptr);  // the slot lets go of it with the answer
}

// A cancel pressed while a large seal is streaming: the job stops between
// pieces and leaves nothing in the output's folder, not even a temporary file.
TEST_F(MainJob, ALargeSealCancelledMidwayLeavesNoFile) {
  const fs::path folder = root_ / "files", input = root_ / "large.bin";
  fs::create_directory(folder);
  sparse_file(input, std::uint64_t{1} << 30);  // sparse
  AppState state;
  fill(state.seal, input.string(), (folder / "large.zorb").string());
  state.seal.unlock_text = "2020-01-01 00:00:00";
  state.seal.allow_past = true;
  press_seal_button(state);
  ASSERT_NE(state.main_job.progress, nullptr);
  const jobs::ProgressToken progress = state.main_job.progress;
  for (int i = 0; i < 60000 && progress->done.load() == 0 && !state.main_job.empty(); ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_GT(progress->done.load(), 0u);
  EXPECT_TRUE(progress_bar_percent(progress.get()).has_value());
  state.main_job.cancel->store(true);
  wait_for_answer(state);
  EXPECT_EQ(state.seal.status.text, "Операция отменена");
  EXPECT_LT(progress->done.load(), progress->total.load());  // stopped midway, not at the end
  EXPECT_EQ(fs::directory_iterator(folder), fs::directory_iterator()) << "a file was left behind";
}

}  // namespace
}  // namespace lateryn::test
