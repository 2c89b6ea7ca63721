// Capsules whose ciphertext travels as payload.bin: sealed, verified and
// opened a piece at a time, inside a container or extracted beside
// capsule.json, and every way such a job can fail without leaving a file.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "jobs/capsule_file.hpp"
#include "jobs/container_file.hpp"
#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/jobs/job_fixtures.hpp"
#include "tests/jobs/payload_fixtures.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

const VerifyReport& report_of(const VerificationRun& run) {
  static const VerifyReport none;
  const auto* report = std::get_if<VerifyReport>(&run.outcome);
  EXPECT_TRUE(report) << std::get<std::string>(run.outcome);
  return report ? *report : none;
}

CheckStatus payload_check(const VerifyReport& report) {
  return report.checks[static_cast<std::size_t>(VerifyCheck::PayloadHash)];
}

TEST(PayloadFile, SealsVerifiesAndOpensInPiecesInsideAndBesideAContainer) {
  TempFolder folder;
  const std::string payload = pattern(3 * 1024 * 1024 + 17);
  write_text(folder / "film.mkv", payload);
  SealJobRequest seal = seal_request(folder, "film.mkv", "film.zorb");
  seal.payload_bin = true;
  seal.progress = std::make_shared<JobProgress>();
  const ProgressToken seal_progress = seal.progress;
  const JobResult sealed = run_seal_job(std::move(seal));
  ASSERT_TRUE(sealed.ok) << sealed.text;
  EXPECT_EQ(seal_progress->total, payload.size());
  EXPECT_EQ(seal_progress->percent(), 100);

  const auto members = members_of(folder / "film.zorb");
  ASSERT_GE(members.size(), 2u);
  EXPECT_EQ(members[1].name, "payload.bin");
  EXPECT_EQ(members[1].size, payload.size() + 16);

  const std::string extracted = folder / "extracted";
  extract(folder / "film.zorb", extracted);
  for (const std::string& capsule : {folder / "film.zorb", extracted + "/capsule.json"}) {
    SCOPED_TRACE(capsule);
    const auto progress = std::make_shared<JobProgress>();
    const VerificationRun run = run_verification(capsule, 0, nullptr, progress);
    const VerifyReport& report = report_of(run);
    EXPECT_TRUE(report.valid);
    EXPECT_EQ(payload_check(report), CheckStatus::Pass);
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(progress->percent(), 100);

    OpenJobRequest open = open_request(capsule);
    open.progress = std::make_shared<JobProgress>();
    const ProgressToken open_progress = open.progress;
    const JobResult opened = run_open_job(std::move(open));
    ASSERT_TRUE(opened.ok) << opened.text;
    // One read of payload.bin, hashed and decrypted together.
    EXPECT_EQ(open_progress->total, payload.size() + 16);
    EXPECT_EQ(open_progress->done, payload.size() + 16);
    const std::filesystem::path written = std::filesystem::path(capsule).parent_path() / "film.mkv";
    EXPECT_EQ(read_text(written), payload);
    std::filesystem::remove(written);
  }

  // Without its payload.bin an extracted capsule.json neither opens nor verifies.
  std::filesystem::remove(extracted + "/payload.bin");
  const std::string missing = texts::payload_file_missing(extracted + "/capsule.json");
  const JobResult opened = run_open_job(open_request(extracted + "/capsule.json"));
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(opened.text, missing);
  const VerificationRun run = run_verification(extracted + "/capsule.json", 0);
  const VerifyReport& report = report_of(run);
  EXPECT_FALSE(report.valid);
  EXPECT_EQ(payload_check(report), CheckStatus::Fail);
  EXPECT_NE(std::find(report.errors.begin(), report.errors.end(), "payloadHash: " + missing), report.errors.end());
}

// Each damage is refused, and none leaves a file in the folder. A changed or
// cut payload.bin is refused on payload.hash, before the wrong proof and the
// wrong password given here could be looked at.
TEST(PayloadFile, DamageIsRefusedAndLeavesNothing) {
  TempFolder folder;
  write_text(folder / "notes.txt", pattern(200 * 1024));
  SealJobRequest seal = seal_request(folder, "notes.txt", "notes.zorb");
  seal.payload_bin = true;
  ASSERT_TRUE(run_seal_job(std::move(seal)).ok);
  const std::string container = read_text(folder / "notes.zorb");

  struct Case {
    std::string what;
    // Changes the extracted capsule.json and payload.bin in place.
    void (*damage)(const std::filesystem::path& capsule, const std::filesystem::path& payload);
    bool honest_factors;  // else a proof of another round and a wrong password
    std::string refusal;
  };
  const std::string hash_refusal = "ОТКАЗ: open: ciphertext does not match payload.hash — corrupted or substituted data";
  const Case cases[] = {
      {"a changed byte",
       [](const std::filesystem::path&, const std::filesystem::path& payload) {
         std::string bytes = read_text(payload);
         bytes[bytes.size() / 2] ^= 0x01;
         write_text(payload, bytes);
       },
       false, hash_refusal},
      {"a cut payload.bin",
       [](const std::filesystem::path&, const std::filesystem::path& payload) {
         std::filesystem::resize_file(payload, std::filesystem::file_size(payload) - 1);
       },
       false, hash_refusal},
      // payload.hash made to match a changed tag: only the tag can tell.
      {"a wrong tag",
       [](const std::filesystem::path& capsule, const std::filesystem::path& payload) {
         std::string bytes = read_text(payload);
         bytes.back() ^= 0x80;
         write_text(payload, bytes);
         auto document = parse_json(read_text(capsule)).value();
         document["payload"]["hash"] = JsonValue{sha256_tagged(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))};
         write_text(capsule, write_pretty_json(document));
       },
       true, "ОТКАЗ: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    extract(folder / "notes.zorb", place.path());
    c.damage(place / "capsule.json", place / "payload.bin");
    OpenJobRequest open = c.honest_factors ? open_request(place / "capsule.json")
                                           : open_request(place / "capsule.json", std::string(kRound12040883Signature));
    if (!c.honest_factors) open.password = std::string("not the password");
    const JobResult result = run_open_job(std::move(open));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text.substr(0, c.refusal.size()), c.refusal) << result.text;
    EXPECT_EQ(folder_names(place.path()), (std::vector<std::string>{"capsule.json", "payload.bin"}));
  }

  // A container cut short loses its directory; nothing is read past the cut.
  write_text(folder / "cut.zorb", container.substr(0, container.size() - 100));
  const JobResult cut = run_open_job(open_request(folder / "cut.zorb"));
  EXPECT_FALSE(cut.ok);
  EXPECT_NE(cut.text.find("zorb: ZIP end-of-central-directory not found"), std::string::npos) << cut.text;
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"cut.zorb", "notes.txt", "notes.zorb"}));
}

#ifndef _WIN32
// Windows has no per-process file size limit to stand for a full disk.

// A file size limit stands for a full disk: the write fails part way, the job
// says so in Russian, and the pending file goes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

TEST(PayloadFile, AFullDiskLeavesNoFile) {
  TempFolder folder;
  write_text(folder / "archive.tar", pattern(2 * 1024 * 1024));
  SealJobRequest seal = seal_request(folder, "archive.tar", "archive.zorb");
  seal.payload_bin = true;
  ASSERT_TRUE(run_seal_job(seal_request(folder, "archive.tar", "kept.zorb")).ok);
  {
    const FileSizeLimit limit(1024 * 1024);
    const JobResult sealed = run_seal_job(std::move(seal));
    EXPECT_FALSE(sealed.ok);
    EXPECT_NE(sealed.text.find(texts::kFileTooLarge), std::string::npos) << sealed.text;
    OpenJobRequest open = open_request(folder / "kept.zorb");
    open.output_path = folder / "restored.tar";
    const JobResult opened = run_open_job(std::move(open));
    EXPECT_FALSE(opened.ok);
    EXPECT_NE(opened.text.find(texts::kFileTooLarge), std::string::npos) << opened.text;
  }
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"archive.tar", "kept.zorb"}));
}
#endif

// Above the inline ceiling the payload goes to payload.bin by itself; a seal
// stopped while it streams leaves no file.
TEST(PayloadFile, LargeInputsStreamAndAStoppedSealLeavesNothing) {
  TempFolder folder;
  const std::uint64_t size = kInlineCiphertextCeiling;  // with its tag, 16 bytes past the ceiling
  write_text(folder / "video.mp4", pattern(static_cast<std::size_t>(size)));
  ASSERT_TRUE(run_seal_job(seal_request(folder, "video.mp4", "video.zorb")).ok);
  const auto members = members_of(folder / "video.zorb");
  ASSERT_GE(members.size(), 2u);
  EXPECT_EQ(members[1].name, "payload.bin");
  EXPECT_EQ(members[1].size, size + 16);
  std::filesystem::remove(folder / "video.zorb");

  SealJobRequest seal = seal_request(folder, "video.mp4", "video.zorb");
  seal.cancel = std::make_shared<CancelFlag>(false);
  seal.progress = std::make_shared<JobProgress>();
  const CancelToken cancel = seal.cancel;
  const ProgressToken progress = seal.progress;
  auto answer = std::async(std::launch::async, [&seal] { return run_seal_job(std::move(seal)); });
  while (progress->done == 0 && answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  cancel->store(true);
  const JobResult result = answer.get();
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, texts::kOperationCancelled);
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"video.mp4"}));
}

}  // namespace
}  // namespace lateryn::test
