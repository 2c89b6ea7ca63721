#pragma once
// Scratch folders and whole-file reads and writes for the tests.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lateryn::test {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();  // throws when no folder can be made
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A path inside the folder, as text for a program's arguments.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// Replaces the file's content; a file that cannot be written fails the test.
void write_text(const std::filesystem::path& path, std::string_view text);

// The names in a folder, sorted, so a test can see that nothing else appeared.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

}  // namespace lateryn::test
