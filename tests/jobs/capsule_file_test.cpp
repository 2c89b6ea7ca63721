#include <gtest/gtest.h>

#include <string>

#include "jobs/capsule_file.hpp"
#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"
#include "zorb/parts.hpp"
#include "tests/jobs/job_fixtures.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

const std::string kZorbData = LATERYN_TEST_DATA "/zorb/";

// The first 56 bytes of a container, all of them printable text: one byte
// short of what the container test needs.
std::string container_lookalike(std::size_t size) {
  std::string bytes = "PK\x03\x04";
  bytes.append(26, 'A');
  bytes += "mimetypeapplication/x-zorb";
  bytes.resize(size, 'B');
  return bytes;
}

TEST(ReadCapsuleFile, TakesTheContainersEntryOrTheFileItself) {
  const auto from_container = read_capsule_file(SealedCapsules::container().path);
  ASSERT_TRUE(from_container);
  const std::string container = read_text(SealedCapsules::container().path);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(container.data());
  EXPECT_EQ(from_container.value(), extract_capsule_json({raw, container.size()}).value());

  TempFolder folder;
  // Text is returned unchanged, byte-order mark and surrounding blanks included.
  const std::string text = "\xEF\xBB\xBF  " + read_text(SealedCapsules::json().path) + "\n\n";
  write_text(folder / "capsule.json", text);
  EXPECT_EQ(read_capsule_file(folder / "capsule.json").value(), text);
  // 56 bytes that start like a container are no container: they come back as text.
  write_text(folder / "short.zorb", container_lookalike(56));
  EXPECT_EQ(read_capsule_file(folder / "short.zorb").value(), container_lookalike(56));
}

TEST(ReadCapsuleFile, FailureMessagesNameTheFile) {
  TempFolder folder;
  write_text(folder / "long.zorb", container_lookalike(57));
  struct Case {
    std::string path;
    std::string joined;
  };
  const Case cases[] = {
      {folder / "missing.zorb",
       "не удалось прочитать " + (folder / "missing.zorb") + ": No such file or directory (os error 2)"},
      {kZorbData + "deflated-capsule.zorb",
       kZorbData +
           "deflated-capsule.zorb: capsule: zorb: capsule.json is compressed — extract the archive with a ZIP tool "
           "and read capsule.json"},
      // Re-zipped by a ZIP tool: no longer a container, and binary.
      {kZorbData + "repacked-with-extra-fields.zorb",
       kZorbData + "repacked-with-extra-fields.zorb — не UTF-8 JSON и не .zorb-контейнер (файл повреждён или это не "
                   "капсула)"},
      // 57 bytes are enough for the container test; then there is no directory.
      {folder / "long.zorb", (folder / "long.zorb") + ": capsule: zorb: ZIP end-of-central-directory not found"},
  };
  for (const Case& c : cases) {
    const auto result = read_capsule_file(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().joined(), c.joined);
  }
}

TEST(Verification, ContainerAndItsCapsuleJsonReadAlike) {
  TempFolder folder;
  write_text(folder / "capsule.json", read_capsule_file(SealedCapsules::container().path).value());
  const std::int64_t published = 1692806364;  // round 1000, 2023-08-23 15:59:24 UTC

  const VerificationRun from_container = run_verification(SealedCapsules::container().path, published);
  const VerificationRun from_json = run_verification("  " + (folder / "capsule.json") + "\t", published - 1);
  for (const VerificationRun* run : {&from_container, &from_json}) {
    ASSERT_TRUE(std::holds_alternative<VerifyReport>(run->outcome));
    EXPECT_TRUE(std::get<VerifyReport>(run->outcome).valid);
    ASSERT_TRUE(run->unlock);
    EXPECT_EQ(run->unlock->publication, "2023-08-23 15:59:24");
    EXPECT_EQ(run->unlock->round, 1000u);
    EXPECT_TRUE(run->has_meta_enc);
    ASSERT_TRUE(run->capsule_hash);
  }
  EXPECT_EQ(from_container.capsule_hash, from_json.capsule_hash);
  const auto& a = std::get<VerifyReport>(from_container.outcome);
  const auto& b = std::get<VerifyReport>(from_json.outcome);
  EXPECT_EQ(a.checks, b.checks);
  EXPECT_EQ(a.warnings, b.warnings);
  EXPECT_EQ(a.errors, b.errors);
  // Available from the very second the signature is published.
  EXPECT_TRUE(from_container.unlock->available);
  EXPECT_FALSE(from_json.unlock->available);
}

// A container whose page carries another capsule than its capsule.json (its
// manifest listed anew, as anyone who alters it can do): the capsule's eight
// checks are the same as before, and the container's own error makes the
// report invalid. An unaltered container reports exactly what its
// capsule.json does.
TEST(Verification, AContainerIsCheckedAsAWhole) {
  TempFolder folder;
  const std::string container = read_text(SealedCapsules::container().path);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(container.data());
  const std::string capsule = extract_capsule_json({raw, container.size()}).value();
  JsonValue altered = parse_json(capsule).value();
  altered["storage"] = JsonValue::Array{JsonValue{}};
  altered["storage"].as_array()->front()["type"] = "arweave";
  altered["storage"].as_array()->front()["ref"] = "ar://x";
  const std::string altered_text = write_pretty_json(altered);
  ContainerOptions options;
  options.capsule_json = altered_text;
  const auto other = build_container(options).value();

  // The entries of the sealed container, with the other container's page.
  const auto sealed_entries = zorb_parts::read_directory({raw, container.size()}).value();
  const auto other_entries = zorb_parts::read_directory(other).value();
  ASSERT_EQ(other_entries[2].name, "OPEN-ME.html");
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& entry : sealed_entries) {
    if (entry.name == "manifest.json") continue;
    const auto& from = entry.name == "OPEN-ME.html" ? other_entries[2] : entry;
    entries.emplace_back(std::string(entry.name), std::string(as_text(from.content)));
  }
  JsonValue manifest;
  manifest["zorb"] = JsonValue::from_unsigned(1);
  for (const auto& [name, content] : entries) manifest["entries"][name] = sha256_tagged(as_bytes(content));
  const std::string manifest_text = write_pretty_json(manifest);
  entries.emplace_back("manifest.json", manifest_text);
  std::vector<ZipEntry> list;
  for (const auto& [name, content] : entries) list.push_back({name, as_bytes(content)});
  write_text(folder / "swapped.zorb", as_text(write_stored_zip(list).value()));

  const VerificationRun intact = run_verification(SealedCapsules::container().path, 0);
  const VerificationRun swapped = run_verification(folder / "swapped.zorb", 0);
  const auto& good = std::get<VerifyReport>(intact.outcome);
  const auto& bad = std::get<VerifyReport>(swapped.outcome);
  EXPECT_TRUE(intact.valid());
  ASSERT_TRUE(intact.container);
  EXPECT_EQ(intact.container->status, ContainerStatus::Pass);
  EXPECT_EQ(good.errors, std::vector<std::string>{});
  // The capsule inside is the same and passes; the container around it fails on its own.
  EXPECT_TRUE(bad.valid);
  EXPECT_FALSE(swapped.valid());
  EXPECT_EQ(bad.checks, good.checks);
  EXPECT_EQ(bad.warnings, good.warnings);
  EXPECT_EQ(bad.errors, good.errors);
  ASSERT_TRUE(swapped.container);
  EXPECT_EQ(swapped.container->status, ContainerStatus::Fail);
  EXPECT_EQ(swapped.container->errors,
            std::vector<std::string>{"OPEN-ME.html is not a page this project released for this capsule.json: it was "
                                     "edited, or another program wrote it"});
  EXPECT_EQ(verdict_text(swapped), texts::kReportContainerInvalid);
  EXPECT_EQ(swapped.capsule_hash, intact.capsule_hash);
}

TEST(Verification, UnreadableAndNonJsonFilesGiveOnlyAnError) {
  TempFolder folder;
  write_text(folder / "notes.txt", "{\"a\": 1,}");
  const VerificationRun not_json = run_verification(folder / "notes.txt", 0);
  ASSERT_TRUE(std::holds_alternative<std::string>(not_json.outcome));
  EXPECT_EQ(std::get<std::string>(not_json.outcome),
            (folder / "notes.txt") + " — не валидный JSON: trailing comma at line 1 column 9");
  EXPECT_FALSE(not_json.capsule_hash);
  EXPECT_FALSE(not_json.unlock);

  const VerificationRun missing = run_verification(folder / "nothing.zorb", 0);
  EXPECT_EQ(std::get<std::string>(missing.outcome),
            "не удалось прочитать " + (folder / "nothing.zorb") + ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace lateryn::test
