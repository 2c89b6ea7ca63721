// Renewal: today's page around the very same capsule. A container that this
// build wrote comes back byte for byte, whatever page it carried; one whose
// payload.bin no longer matches payload.hash is refused and leaves nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "jobs/jobs.hpp"
#include "jobs/pack_job.hpp"
#include "jobs/renew_job.hpp"
#include "jobs/texts.hpp"
#include "tests/jobs/job_fixtures.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

JobResult renew(const std::string& input, const std::string& output = "") {
  RenewJobRequest request;
  request.input_path = input;
  request.output_path = output;
  return run_renew_job(request);
}

// The container with one byte of its page's text changed, as a page from
// another release differs: the member keeps its size, so nothing else moves.
std::string with_other_page(std::string bytes) {
  const std::size_t at = bytes.find("<!DOCTYPE html>");
  EXPECT_NE(at, std::string::npos);
  bytes[at + 2] = 'd';
  return bytes;
}

// letter.zorb in `folder`: a payload.bin capsule without a title, sealed from letter.txt.
void seal_letter(const TempFolder& folder) {
  write_text(folder / "letter.txt", std::string(70000, 'x'));
  SealJobRequest seal;
  seal.input_path = folder / "letter.txt";
  seal.output_path = folder / "letter.zorb";
  seal.unlock_text = std::string(kRound1000Moment);
  seal.password = std::string(kPassword);
  seal.allow_past = true;
  seal.payload_bin = true;
  ASSERT_TRUE(run_seal_job(std::move(seal)).ok);
}

std::size_t files_in(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(RenewJob, GivesBackWhatThisBuildWritesAroundTheSameCapsule) {
  TempFolder folder;
  // An inline capsule with a title, and the same capsule packed with round 1000's beacon.
  write_text(folder / "proof.json", round1000_proof_json());
  PackJobRequest pack;
  pack.capsule_path = SealedCapsules::json().path;
  pack.output_path = folder / "with-beacon.zorb";
  pack.beacon_path = folder / "proof.json";
  ASSERT_TRUE(run_pack_job(pack).ok);
  // A payload.bin capsule without a title.
  seal_letter(folder);

  for (const std::string& original : {SealedCapsules::container().path, std::string(folder / "with-beacon.zorb"),
                                     std::string(folder / "letter.zorb")}) {
    const std::string bytes = read_text(original);
    write_text(folder / "old.zorb", with_other_page(bytes));
    const JobResult renewed = renew(folder / "old.zorb", folder / "new.zorb");
    ASSERT_TRUE(renewed.ok) << renewed.text;
    EXPECT_EQ(renewed.text, texts::container_renewed(folder / "new.zorb"));
    EXPECT_TRUE(read_text(folder / "new.zorb") == bytes) << original;
    EXPECT_TRUE(run_verification(folder / "new.zorb", 0).valid()) << original;

    // In place, through a complete new file moved over the old one.
    const JobResult in_place = renew(folder / "old.zorb");
    ASSERT_TRUE(in_place.ok) << original << ": " << in_place.text;
    EXPECT_TRUE(read_text(folder / "old.zorb") == bytes) << original;
    std::filesystem::remove(folder / "new.zorb");
  }
}

TEST(RenewJob, RefusesWhatItCannotKeepAndLeavesNothing) {
  TempFolder folder;
  const std::string bytes = read_text(SealedCapsules::container().path);
  write_text(folder / "capsule.zorb", bytes);
  write_text(folder / "taken.zorb", "mine");
  const JobResult taken = renew(folder / "capsule.zorb", folder / "taken.zorb");
  EXPECT_FALSE(taken.ok);
  EXPECT_EQ(taken.text, texts::renew_output_exists(folder / "taken.zorb"));
  EXPECT_EQ(read_text(folder / "taken.zorb"), "mine");

  // A payload.bin whose bytes no longer match payload.hash.
  seal_letter(folder);
  std::string damaged = read_text(folder / "letter.zorb");
  const std::size_t payload = damaged.find("payload.bin") + 11;  // the first local header's name, then the data
  damaged[payload + 100] ^= 1;
  write_text(folder / "letter.zorb", damaged);
  const std::size_t before = files_in(folder.path());
  const JobResult refused = renew(folder / "letter.zorb", folder / "renewed.zorb");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.text.find("payload.bin does not match payload.hash"), std::string::npos) << refused.text;
  EXPECT_EQ(files_in(folder.path()), before);
  EXPECT_EQ(read_text(folder / "letter.zorb"), damaged);

  // A bare document is packed, not renewed.
  const JobResult bare = renew(SealedCapsules::json().path, folder / "bare.zorb");
  EXPECT_FALSE(bare.ok);
  EXPECT_FALSE(std::filesystem::exists(folder / "bare.zorb"));
}

}  // namespace
}  // namespace lateryn::test
