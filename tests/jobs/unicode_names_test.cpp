// Files and folders named in Cyrillic, with spaces, through the jobs' text
// paths (UTF-8, as the tools and the desktop hand them in): sealed, verified
// and opened under their own names. On Windows these texts must not be read
// in the C library's code page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <variant>

#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "tests/jobs/job_fixtures.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

TEST(UnicodeNames, SealVerifyAndOpenKeepCyrillicNamesWithSpaces) {
  const struct {
    const char* folder;
    const char* input;
    const char* capsule;
    bool payload_bin;
  } cases[] = {
      {"с Windows", "письмо домой.txt", "капсулы/письмо.zorb", false},
      {"архив 2036", "фото лета.jpg", "капсулы 2/фото.zorb", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capsule);
    TempFolder root;
    const std::filesystem::path folder = root.path() / path_from_utf8(c.folder);
    const std::filesystem::path input = folder / path_from_utf8(c.input);
    const std::filesystem::path capsule = folder / path_from_utf8(c.capsule);
    std::filesystem::create_directories(capsule.parent_path());
    write_text(input, kPayload);

    SealJobRequest seal;
    seal.input_path = input.string();
    seal.output_path = capsule.string();
    seal.unlock_text = std::string(kRound1000Moment);
    seal.password = std::string(kPassword);
    seal.allow_past = true;
    seal.payload_bin = c.payload_bin;
    const JobResult sealed = run_seal_job(std::move(seal));
    ASSERT_TRUE(sealed.ok) << sealed.text;
    EXPECT_NE(sealed.text.find(capsule.string()), std::string::npos) << sealed.text;
    ASSERT_TRUE(std::filesystem::exists(capsule));

    const VerificationRun run = run_verification(capsule.string(), 0);
    const auto* report = std::get_if<VerifyReport>(&run.outcome);
    ASSERT_TRUE(report) << std::get<std::string>(run.outcome);
    EXPECT_TRUE(report->valid);

    OpenJobRequest open;
    open.capsule_path = capsule.string();
    open.password = std::string(kPassword);
    open.proofs.push_back({"drand-quicknet", round1000_proof_json()});
    const JobResult opened = run_open_job(std::move(open));
    ASSERT_TRUE(opened.ok) << opened.text;
    const std::filesystem::path restored = capsule.parent_path() / path_from_utf8(c.input);
    EXPECT_NE(opened.text.find(restored.string()), std::string::npos) << opened.text;
    EXPECT_EQ(read_text(restored), kPayload);
  }
}

}  // namespace
}  // namespace lateryn::test
