// The owner key file: created private, reused, never replaced.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "jobs/file_io.hpp"
#include "net/owner_key.hpp"
#include "net/ownership.hpp"
#include "lateryn/base/hex.hpp"
#include "tests/net/loopback_peers.hpp"
#include "tests/support/files.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::net;

// Hides the read_text of files.hpp inside this unnamed namespace. An unreadable file gives a
// marker, not an empty string, so the empty-file case below cannot pass when the file has gone.
std::string read_text(const std::filesystem::path& path) {
  auto text = jobs::read_whole_file(path);
  return text ? *text : std::string("<unreadable>");
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(OwnerKey, CreatedOnceWithOwnerOnlyPermissionsAndReused) {
  TempFolder temp;
  const std::filesystem::path folder = temp.path() / "config" / "Lateryn";  // missing parents too
  auto first = load_or_create_owner_key(folder);
  ASSERT_TRUE(first) << first.error();
  const std::filesystem::path file = folder / "owner-key.json";

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask keeps the set-id and sticky bits as well, so the mode must be exactly read and write
  // for the owner.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  const std::string text = read_text(file);
  EXPECT_EQ(text, owner_key_file_text(first->seed));
  const std::string_view head = "{\n  \"v\": 1,\n  \"type\": \"ed25519\",\n  \"privateKey\": \"";
  // rfind with position 0 can match only at the start, which makes this a prefix test. The next
  // check relies on it, since it cuts the head off by length alone.
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_EQ(text.substr(head.size()), to_hex(first->seed.span()) + "\"\n}");  // no final newline

  auto second = load_or_create_owner_key(folder);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->public_key, first->public_key);
  EXPECT_EQ(read_text(file), text);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(OwnerKey, ReadsTheStoredSeedInEitherCaseWithSurroundingSpace) {
  TempFolder temp;
  const std::string seed_hex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";  // RFC 8032 test 1
  std::string upper = seed_hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The doubled backslash puts a JSON escape in the file, so the newline exists only after
  // parsing: space has to be trimmed from the decoded value. Version 7, another type and an extra
  // member must not stop the load.
  write_text(temp.path() / "owner-key.json",
             "{\"type\":\"anything\",\"v\":7,\"extra\":[1],\"privateKey\":\"  " + upper + "\\n\"}");
  auto key = load_or_create_owner_key(temp.path());
  ASSERT_TRUE(key) << key.error();
  // The file holds no public key, so a match with the published vector shows that it was derived
  // from the seed.
  EXPECT_EQ(to_hex(key->public_key), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(to_hex(key->seed.span()), seed_hex);
}

TEST(OwnerKey, AnUnusableFileIsReportedAndLeftAlone) {
  // 62 digits decode to 31 bytes, one short of a key.
  const std::string hex62(62, 'a');
  struct Case {
    const char* name;
    std::string content;
    std::string reason;
  };
  // The expected texts also fix the order of the checks: "abc" and "00zz" are too short for a key
  // as well, yet the hex complaint comes first. Positions count from 0, so the first z of "00zz"
  // is at 2.
  const Case cases[] = {
      {"not JSON", "owner key", "owner-key.json is corrupt"},
      {"missing privateKey", "{\"v\":1,\"type\":\"ed25519\"}", "owner-key.json is corrupt"},
      {"missing v", "{\"type\":\"ed25519\",\"privateKey\":\"" + std::string(64, 'a') + "\"}",
       "owner-key.json is corrupt"},
      {"key not text", "{\"v\":1,\"type\":\"ed25519\",\"privateKey\":5}", "owner-key.json is corrupt"},
      {"62 hex digits", "{\"v\":1,\"type\":\"ed25519\",\"privateKey\":\"" + hex62 + "\"}",
       "owner key must be 32 bytes"},
      {"odd length", "{\"v\":1,\"type\":\"ed25519\",\"privateKey\":\"abc\"}", "owner key not hex: Odd number of digits"},
      {"bad digit", "{\"v\":1,\"type\":\"ed25519\",\"privateKey\":\"00zz\"}",
       "owner key not hex: Invalid character 'z' at position 2"},
      {"empty file", "", "owner-key.json is corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::filesystem::path file = temp.path() / "owner-key.json";
    write_text(file, c.content);
    auto key = load_or_create_owner_key(temp.path());
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.reason);
    EXPECT_EQ(read_text(file), c.content);
  }
}

TEST(OwnerKey, FileSystemFailuresNameTheirCause) {
  TempFolder temp;
  // Something that exists but cannot be read as a file is never replaced.
  std::filesystem::create_directory(temp.path() / "owner-key.json");
  auto unreadable = load_or_create_owner_key(temp.path());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "owner-key.json"));

  // A plain file in the place of a parent folder makes the creation fail whatever the permissions
  // are, so this holds for root too.
  write_text(temp.path() / "plain-file", "x");
  auto no_folder = load_or_create_owner_key(temp.path() / "plain-file" / "Lateryn");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "cannot create state dir for owner key");

  // This random source reports failure, so there is no seed to store and no key file may appear.
  auto no_randomness = load_or_create_owner_key(temp.path() / "fresh", [](std::span<std::uint8_t>) { return false; });
  ASSERT_FALSE(no_randomness);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "fresh" / "owner-key.json"));
}

TEST(OwnershipProof, SignsThePrefixHashZeroByteAndEmail) {
  const auto message = ownership_message("sha256:ab", "me@example.org");
  const std::string expected = std::string("lateryn-delivery-owner-v1sha256:ab") + '\0' + "me@example.org";
  EXPECT_EQ(std::string(message.begin(), message.end()), expected);

  TempFolder temp;
  auto key = load_or_create_owner_key(temp.path());
  ASSERT_TRUE(key);
  auto proof = build_ownership_proof(key->seed, key->public_key, "sha256:ab", "me@example.org");
  ASSERT_TRUE(proof);
  // An empty result means that the proof holds; a value, as expected further down, means that it
  // was refused.
  EXPECT_EQ(check_ownership_proof(*proof, "sha256:ab", "me@example.org"), std::nullopt);
  EXPECT_EQ(*proof->find("kind")->as_string(), "lateryn.delivery.ownership");
  // An Ed25519 signature is 64 bytes, so 128 hex digits.
  EXPECT_EQ(proof->find("signature")->as_string()->size(), 128u);

  // The proof binds exactly this capsule and this sender.
  EXPECT_TRUE(check_ownership_proof(*proof, "sha256:ac", "me@example.org"));
  EXPECT_TRUE(check_ownership_proof(*proof, "sha256:ab", "you@example.org"));
}

}  // namespace
}  // namespace lateryn::test
