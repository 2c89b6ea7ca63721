// Replays every fuzz check over its committed seed corpus and over the inputs
// that fuzzing once found faults with (tests/data/fuzz/<check>/), so that each
// finding stays fixed and the checks themselves keep building and passing.
#include "fuzz/checks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace lateryn::test {
namespace {

using namespace lateryn::fuzz;

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files of a folder in name order; none when it does not exist.
std::vector<fs::path> inputs_in(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename() != "README.md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzCorpus : public testing::TestWithParam<Check> {};

TEST_P(FuzzCorpus, SeedsAndRegressionsPass) {
  const Check check = GetParam();
  const auto seeds = inputs_in(fs::path(LATERYN_SOURCE_DIR) / "fuzz" / "corpus" / check.name);
  EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << check.name;
  auto inputs = seeds;
  for (auto& path : inputs_in(fs::path(LATERYN_TEST_DATA) / "fuzz" / check.name)) inputs.push_back(path);
  for (const auto& path : inputs) {
    const auto bytes = read_file(path);
    const Finding finding = check.run(bytes);
    EXPECT_FALSE(finding.has_value()) << path.filename() << ": " << finding.value_or("");
  }
}

INSTANTIATE_TEST_SUITE_P(Checks, FuzzCorpus, testing::ValuesIn(kChecks),
                         [](const testing::TestParamInfo<Check>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lateryn::test
