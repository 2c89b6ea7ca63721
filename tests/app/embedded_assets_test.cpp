// The icons and the logo compiled into the program are the files in assets/,
// found by their names there.
#include "app/platform/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lateryn::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, so the caller has to test for
// emptiness.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssets, EveryIconAndTheLogoByName) {
  const fs::path assets = fs::path(LATERYN_SOURCE_DIR) / "assets";
  std::vector<std::string> names = {"logo.png"};
  for (const auto& entry : fs::directory_iterator(assets / "icons"))
    if (entry.path().extension() == ".svg") names.push_back("icons/" + entry.path().filename().string());
  // The logo is already in the list, so a count above 1 proves that at least one icon was found.
  ASSERT_GT(names.size(), 1u);
  for (const std::string& name : names) {
    const std::span<const std::uint8_t> embedded = embedded_asset(name);
    const std::vector<std::uint8_t> on_disk = file_bytes(assets / name);
    // Without this, an unreadable file and an asset missing from the program would both be empty
    // and compare equal.
    ASSERT_FALSE(on_disk.empty()) << name;
    EXPECT_TRUE(std::equal(embedded.begin(), embedded.end(), on_disk.begin(), on_disk.end())) << name;
  }
}

// Near misses of real names: a lost folder or extension, a leading slash, an added "assets/". An
// unknown name gives an empty span.
TEST(EmbeddedAssets, NothingForOtherNames) {
  for (const char* name : {"", "lock.svg", "icons/lock", "icons/", "/logo.png", "assets/logo.png", "logo.svg"})
    EXPECT_TRUE(embedded_asset(name).empty()) << name;
}

}  // namespace
}  // namespace lateryn::test
