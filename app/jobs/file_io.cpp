#include "app/jobs/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/hex.hpp"
#include "core/random.hpp"

namespace lateryn::jobs {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the error that close itself can give.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// A temporary file beside `target`, removed again unless it was moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // A short name of its own: the target's name may already be as long as the
    // folder allows. Created like any new file, so the umask applies as usual.
    const RandomSource random = os_random();
    for (int attempt = 0; attempt < 8; ++attempt) {
      std::array<std::uint8_t, 8> tag{};
      if (!random(tag)) {
        error_ = EIO;
        return;
      }
      name_ = (folder / (".lateryn-" + to_hex(tag) + ".tmp")).string();
      fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        error_ = 0;
        return;
      }
      error_ = errno;
      if (error_ != EEXIST) return;
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (error_ == 0 && !kept_) ::unlink(name_.c_str());
  }

  int error() const { return error_; }
  const std::string& name() const { return name_; }

  // Writes everything, flushes it to the disk and closes the file.
  int fill(std::span<const std::uint8_t> bytes) {
    if (int err = write_all(fd_, bytes)) return err;
    if (::fsync(fd_) != 0) return errno;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }
  void keep() { kept_ = true; }

 private:
  std::string name_;
  int fd_ = -1;
  int error_ = 0;
  bool kept_ = false;
};

}  // namespace

Expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return errno;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[1 << 16];
  std::size_t expected = static_cast<std::size_t>(info.st_size);
  if (expected > 0) {
    // Read straight into the final buffer when the size is known.
    bytes.resize(expected);
    std::size_t got = 0;
    while (got < expected) {
      const ssize_t n = ::read(file.get(), bytes.data() + got, expected - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
  }
  // Whatever is left (special files, files that grew meanwhile).
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

Expected<void, int> write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  TemporaryFile temp(path);
  if (temp.error()) return temp.error();
  if (int err = temp.fill(bytes)) return err;
  if (::rename(temp.name().c_str(), path.c_str()) != 0) return errno;
  temp.keep();
  return {};
}

Expected<void, int> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  TemporaryFile temp(path);
  if (temp.error()) return temp.error();
  if (int err = temp.fill(bytes)) return err;
  // link() refuses an existing target, so nothing that appeared meanwhile is replaced.
  if (::link(temp.name().c_str(), path.c_str()) != 0) return errno;
  return {};
}

}  // namespace lateryn::jobs
