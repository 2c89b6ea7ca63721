// Capsules sealed by earlier builds (tests/data/releases/): today's build
// finds each container VALID with a warning that names its page's release,
// opens every capsule to its original bytes, and renews each container to
// one that verifies without a warning and keeps the capsule byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/capsule_file.hpp"
#include "jobs/jobs.hpp"
#include "jobs/renew_job.hpp"
#include "tests/support/files.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

// LATERYN_TEST_DATA must expand to a string literal, because it is joined to "/releases" by
// adjacency at compile time.
const std::filesystem::path kReleases = LATERYN_TEST_DATA "/releases";

struct ReleaseCapsule {
  std::filesystem::path folder;
  std::string name;      // inline.zorb, payload-bin.zorb, beacon.zorb, capsule.json
  std::string opens_to;  // the file the capsule holds
};

// Looks in each direct subfolder for four fixed names and skips the absent ones, so a release may
// hold only some of them. A capsule under another name is passed over silently until its pair is
// added here.
std::vector<ReleaseCapsule> release_capsules() {
  std::vector<ReleaseCapsule> capsules;
  for (const auto& entry : std::filesystem::directory_iterator(kReleases)) {
    if (!entry.is_directory()) continue;
    for (const auto& [name, opens_to] : {std::pair{"inline.zorb", "note.txt"}, std::pair{"capsule.json", "note.txt"},
                                         std::pair{"beacon.zorb", "note.txt"},
                                         std::pair{"payload-bin.zorb", "note-payload-bin.txt"}}) {
      if (std::filesystem::exists(entry.path() / name)) capsules.push_back({entry.path(), name, opens_to});
    }
  }
  // directory_iterator gives no fixed order; sorting by folder, then name, makes runs and their
  // traces repeatable.
  std::sort(capsules.begin(), capsules.end(), [](const auto& a, const auto& b) {
    return std::pair(a.folder, a.name) < std::pair(b.folder, b.name);
  });
  return capsules;
}

// Drops the newline that ends a password file, which would otherwise become part of the password.
// Without a newline, find gives npos and substr keeps the whole text.
std::string first_line(const std::filesystem::path& path) {
  const std::string text = read_text(path.string());
  return text.substr(0, text.find('\n'));
}

// `path` is separate from `capsule` so that a renewed copy in another folder opens with the
// original's password and proof.
std::string opened(const ReleaseCapsule& capsule, const std::string& path, const TempFolder& out) {
  OpenJobRequest request;
  request.capsule_path = path;
  request.password = first_line(capsule.folder / "password.txt");
  request.proofs.push_back({"drand-quicknet", (capsule.folder / "beacon-1000.json").string()});
  request.output_path = out / "opened";
  const JobResult result = run_open_job(std::move(request));
  EXPECT_TRUE(result.ok) << path << ": " << result.text;
  std::string bytes = read_text(out / "opened");
  // Each call writes to this same name, so a leftover could pass for the result of a later open.
  std::filesystem::remove(out / "opened");
  return bytes;
}

// The capsule.json a container holds, as stored.
std::string capsule_text(const std::string& path) {
  // A failed read yields an empty string; two of them would compare equal, but the expectation has
  // already failed the test.
  auto text = read_capsule_file(path);
  EXPECT_TRUE(text) << path;
  return text ? std::move(text).value() : std::string();
}

TEST(ReleaseCapsules, StayValidOpenAndRenew) {
  const std::vector<ReleaseCapsule> capsules = release_capsules();
  // Guards against missing data, since the loop would pass on an empty list. Three folders with
  // all four names give 3 * 4 = 12.
  ASSERT_GE(capsules.size(), 12u);
  TempFolder out;
  for (const ReleaseCapsule& capsule : capsules) {
    SCOPED_TRACE(capsule.folder.filename().string() + "/" + capsule.name);
    const std::string path = (capsule.folder / capsule.name).string();
    const std::string expected = read_text((capsule.folder / capsule.opens_to).string());
    const VerificationRun run = run_verification(path, 0);
    EXPECT_TRUE(run.valid());
    EXPECT_EQ(opened(capsule, path, out), expected);
    if (capsule.name == "capsule.json") {
      // A bare capsule.json has no container to check or renew, so its turn ends after the open
      // above.
      EXPECT_FALSE(run.container);
      continue;
    }
    // An earlier release's page: sound, with a warning that names it and points to renewal.
    ASSERT_TRUE(run.container);
    EXPECT_EQ(run.container->status, ContainerStatus::Warn);
    EXPECT_TRUE(run.container->page_outdated);
    EXPECT_EQ(run.container->errors, std::vector<std::string>{});
    // Asserted rather than expected, because front() on an empty vector is undefined.
    ASSERT_EQ(run.container->warnings.size(), 1u);
    EXPECT_NE(run.container->warnings.front().find("release 1.0.1"), std::string::npos) << run.container->warnings.front();
    EXPECT_NE(run.container->warnings.front().find("lateryn renew"), std::string::npos) << run.container->warnings.front();

    // Renewal gets no password and no proof, only the two paths.
    RenewJobRequest renew;
    renew.input_path = path;
    renew.output_path = out / "renewed.zorb";
    const JobResult renewed = run_renew_job(renew);
    ASSERT_TRUE(renewed.ok) << renewed.text;
    const VerificationRun again = run_verification(out / "renewed.zorb", 0);
    EXPECT_TRUE(again.valid());
    ASSERT_TRUE(again.container);
    EXPECT_EQ(again.container->status, ContainerStatus::Pass);
    // The capsule must survive renewal in three ways: same hash, same stored text, and same bytes
    // when opened.
    EXPECT_EQ(again.capsule_hash, run.capsule_hash);
    EXPECT_EQ(capsule_text(out / "renewed.zorb"), capsule_text(path));
    EXPECT_EQ(opened(capsule, out / "renewed.zorb", out), expected);
    std::filesystem::remove(out / "renewed.zorb");
  }
}

}  // namespace
}  // namespace lateryn::test
