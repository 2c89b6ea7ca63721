/*
 * Gives the tests scratch folders that are removed after use and whole-file helpers that work in
 * binary mode, so that what is compared is what is on disk.
 */
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace lateryn::test {

// Made by the platform's own way (temp_folder.cpp, temp_folder_windows.cpp).
TempFolder::~TempFolder() {
  // Takes the error in place of an exception, which would end the program if it left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out.good()) ADD_FAILURE() << "cannot write " << path;
}

std::vector<std::string> folder_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration comes in no set order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lateryn::test
