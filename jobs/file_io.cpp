#include "jobs/file_io.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "lateryn/base/hex.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/secret.hpp"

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

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Whether a failed call means "this file system cannot do that" rather than
// a real failure (FAT says EPERM to link(); old kernels lack renameat2).
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

// Copies the whole of `from` into `to` in the kernel, so the bytes (perhaps
// plaintext) never pass through a buffer of ours.
int copy_contents(int from, int to) {
  for (;;) {
    const ssize_t n = ::sendfile(to, from, nullptr, std::size_t{1} << 30);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
  }
}

// The last resort: a new file made with O_EXCL and filled from `temp`.
int publish_by_copy(const std::string& temp, const std::string& target, unsigned mode) {
  FileDescriptor from(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  if (from.get() < 0) return errno;
  FileDescriptor to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (to.get() < 0) return errno;
  int error = copy_contents(from.get(), to.get());
  if (error == 0 && ::fsync(to.get()) != 0) error = errno;
  if (const int closed = to.close(); error == 0) error = closed;
  // A partial copy is ours to remove: the name was free before.
  if (error != 0) ::unlink(target.c_str());
  return error;
}

}  // namespace

NoReplaceCalls system_no_replace_calls() {
  return {[](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
          [](const char* from, const char* to) { return ::link(from, to); }};
}

Expected<void, int> sync_folder(const std::filesystem::path& folder) {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return {};
}

Expected<void, int> publish_new_file(const std::string& temp, const std::string& target, unsigned mode,
                                     const NoReplaceCalls& calls) {
  int error = calls.rename_noreplace(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (unsupported(error)) {
    // link() refuses an existing target too; the temporary name then goes.
    error = calls.link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (error == 0) ::unlink(temp.c_str());
  }
  if (unsupported(error)) {
    error = publish_by_copy(temp, target, mode);
    if (error == 0) ::unlink(temp.c_str());
  }
  if (error != 0) return error;
  return sync_folder(folder_of(target));
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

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

int open_to_read(const std::filesystem::path& path, struct stat& info) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

Expected<SecretBytes, int> read_secret_file(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return errno;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  // One byte more than the size, so that a regular file ends without growing.
  SecretBytes bytes(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      SecretBytes larger(2 * bytes.size() + 4096);
      std::copy(bytes.span().begin(), bytes.span().end(), larger.data());
      bytes = std::move(larger);  // wipes the smaller one
    }
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.truncate(got);
  return bytes;
}

PendingFile::PendingFile(std::filesystem::path path, unsigned mode) : path_(std::move(path)), mode_(mode) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_name_.empty() && !committed_) ::unlink(temp_name_.c_str());
}

bool PendingFile::open() {
  const std::filesystem::path folder = folder_of(path_);
  // A short name of its own: the target's name may already be as long as the
  // folder allows. Created like any new file, so the umask applies as usual.
  const RandomSource random = os_random();
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<std::uint8_t, 8> tag{};
    if (!random(tag)) {
      error_ = EIO;
      return false;
    }
    const std::string name = (folder / (".lateryn-" + to_hex(tag) + ".tmp")).string();
    fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode_));
    if (fd_ >= 0) {
      temp_name_ = name;
      return true;
    }
    error_ = errno;
    if (error_ != EEXIST) return false;
  }
  return false;
}

bool PendingFile::write(std::span<const std::uint8_t> bytes) {
  if (error_ != 0 || (fd_ < 0 && !open())) return false;
  error_ = write_all(fd_, bytes);
  return error_ == 0;
}

bool PendingFile::rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (error_ != 0 || fd_ < 0) return false;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Expected<void, int> PendingFile::commit_to(const std::filesystem::path& target, bool keep_existing) {
  // An empty file still needs its temporary file.
  if (error_ == 0 && temp_name_.empty()) open();
  if (error_ != 0) return error_;
  if (fd_ >= 0) {
    const bool synced = ::fsync(fd_) == 0;
    if (!synced) error_ = errno;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (error_ != 0) return error_;
    if (closed != 0) return error_ = errno;
  }
  if (keep_existing) {
    // Nothing that appeared meanwhile is replaced.
    // On failure the temporary file may be gone already (a folder sync
    // fails after the move); the destructor's unlink then finds nothing.
    if (auto published = publish_new_file(temp_name_, target.string(), mode_); !published) {
      const int error = published.error();
      if (error != EEXIST && error != ENAMETOOLONG) error_ = error;
      return error;
    }
    committed_ = true;
    return {};
  }
  if (::rename(temp_name_.c_str(), target.c_str()) != 0) return error_ = errno;
  committed_ = true;
  if (auto synced = sync_folder(folder_of(target)); !synced) return error_ = synced.error();
  return {};
}

}  // namespace lateryn::jobs
