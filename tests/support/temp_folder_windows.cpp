#include "tests/support/files.hpp"

#include <cstdio>
#include <random>
#include <stdexcept>

namespace lateryn::test {

// Windows has no mkdtemp: random names until create_directory makes a new one.
TempFolder::TempFolder() {
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "lateryn-test-%08x", static_cast<unsigned>(random()));
    std::error_code error;
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = base / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a folder in " + base.string());
}

}  // namespace lateryn::test
