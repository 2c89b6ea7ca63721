#pragma once
// Whole-file reads and crash-safe writes. A write goes to a temporary file in
// the target folder and is moved into place only once complete, so a failure
// never leaves a half-written file and never destroys an existing one.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"

namespace lateryn::jobs {

// Reads the whole file; on failure the errno of the failing call.
Expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Creates or replaces `path` atomically.
Expected<void, int> write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Creates `path` only if nothing exists there; EEXIST otherwise. Never replaces.
Expected<void, int> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// A file written piece by piece under the same rules: its bytes go to a
// temporary file beside `path` (made at the first write), and commit() moves
// that into place. Dropped uncommitted, it leaves nothing behind.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Appends; false once anything failed, with the errno in error().
  bool write(std::span<const std::uint8_t> bytes);
  // Replaces bytes already written at `offset`.
  bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  int error() const { return error_; }

  // Flushes to the disk and moves the file into place, replacing what is
  // there, or with keep_existing refusing with EEXIST.
  Expected<void, int> commit(bool keep_existing);

 private:
  bool open();

  std::filesystem::path path_;
  std::string temp_name_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

// The display form of a path: its bytes with anything that is not UTF-8
// replaced by U+FFFD, so that messages stay text.
inline std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.string()); }

}  // namespace lateryn::jobs
