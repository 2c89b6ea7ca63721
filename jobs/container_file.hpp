#pragma once
// Containers as files for the container writer and reader: the writer's
// pieces go to a pending file, and the reader asks a file for the pieces it
// needs, so that a container of many gigabytes is never held in memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "jobs/file_io.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn::jobs {

// The writer's sink over a PendingFile: appends, and rewrites of bytes that
// the file already holds.
class ContainerFileSink final : public ContainerSink {
 public:
  explicit ContainerFileSink(PendingFile& file) : file_(file) {}
  bool write(std::span<const std::uint8_t> bytes) override { return file_.write(bytes); }
  bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    return file_.rewrite(offset, bytes);
  }

 private:
  PendingFile& file_;
};

// A container file opened for reading in place. Its size is taken once, when
// it is opened; a read past what the file then holds fails.
class ContainerFile final : public ContainerSource {
 public:
  // The open file, or the errno of the failing call: EISDIR for a folder,
  // EINVAL for anything else that is no regular file.
  static Expected<std::unique_ptr<ContainerFile>, int> open(const std::filesystem::path& path);
  // Takes over `fd`, a regular file open for reading that holds `size` bytes.
  static std::unique_ptr<ContainerFile> adopt(int fd, std::uint64_t size);
  ~ContainerFile() override;
  ContainerFile(const ContainerFile&) = delete;
  ContainerFile& operator=(const ContainerFile&) = delete;

  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::span<std::uint8_t> into) override;
  int descriptor() const { return fd_; }

 private:
  ContainerFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

}  // namespace lateryn::jobs
