#pragma once
// A regular file read from its start to its end in pieces, for payloads too
// large to hold in memory. Its size is taken when it is opened; a file that
// then shrinks or grows is noticed, since a capsule of a changing file would
// hold neither its old nor its new content.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "lateryn/base/result.hpp"

namespace lateryn::jobs {

class InputFile {
 public:
  // The open file; nothing (with no error) when `path` is no regular file or
  // says it is empty, which only a whole read can tell; else the errno of
  // the failing call.
  static Expected<std::unique_ptr<InputFile>, int> open(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::uint64_t size() const { return size_; }

  // What read_next and finish report beside an errno.
  static constexpr int kChanged = -1;

  // Fills `into` with the next bytes: 0, an errno, or kChanged when the file
  // ended early.
  int read_next(std::span<std::uint8_t> into);
  // After the last piece: 0 when the file ends where it did when opened,
  // kChanged when it has grown, else an errno.
  int finish();

 private:
  InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

}  // namespace lateryn::jobs
