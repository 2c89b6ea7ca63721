// The POSIX system calls under file_io, and the parts of file_io that are
// system calls through and through.
#include "jobs/file_calls.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "jobs/file_io.hpp"

namespace lateryn::jobs {
namespace file_calls {
namespace {

int fd_of(Native file) { return static_cast<int>(file); }

// Each write() call takes at most this much: on Linux a write into new
// pages of a file costs two to three times as much per byte in 1 MiB calls
// as in 128-256 KiB ones, which stay in cache while the kernel copies them.
constexpr std::size_t kWriteRun = std::size_t{256} << 10;

// Once a file has grown past another window of this size, the disk is asked
// to start writing the windows completed so far, so that it works while the
// file is still being written and the fsync at the end has little left.
constexpr off_t kWritebackWindow = off_t{8} << 20;

void start_writeback(int fd, off_t from, off_t to) {
#ifdef __linux__
  const off_t start = from / kWritebackWindow * kWritebackWindow;
  const off_t end = to / kWritebackWindow * kWritebackWindow;
  // Only a hint: the final fsync reports whatever fails.
  if (end > start) ::sync_file_range(fd, start, end - start, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd, (void)from, (void)to;
#endif
}

// Copies the whole of `from` into `to` in the kernel, so the bytes (perhaps
// plaintext) never pass through a buffer of ours.
int copy_contents(int from, int to) {
  // One call may copy less than asked. With a null offset the kernel advances both file positions,
  // so the next call continues where this one stopped, until 0 marks the end of `from`.
  for (;;) {
    const ssize_t n = ::sendfile(to, from, nullptr, std::size_t{1} << 30);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
  }
}

}  // namespace

int close(Native file) { return ::close(fd_of(file)) == 0 ? 0 : errno; }

int open_existing(const std::filesystem::path& path, Native& file, std::uint64_t& size) {
  File opened;
  struct stat info {};
  const int fd = open_to_read(path, info);
  if (fd < 0) return -fd;
  opened.out() = fd;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  file = std::exchange(opened.out(), kNoFile);
  return 0;
}

int read_some(Native file, std::uint8_t* into, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd_of(file), into, size);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int create_new(const std::filesystem::path& path, unsigned mode, Native& file) {
  // O_EXCL makes the check and the creation one step, and a symbolic link at `path` counts as
  // existing instead of being followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  file = fd;
  return 0;
}

int write_all(Native file, std::span<const std::uint8_t> bytes) {
  const off_t from = ::lseek(fd_of(file), 0, SEEK_CUR);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const std::size_t run = std::min(kWriteRun, bytes.size() - written);
    const ssize_t n = ::write(fd_of(file), bytes.data() + written, run);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  if (from >= 0) start_writeback(fd_of(file), from, from + static_cast<off_t>(written));
  return 0;
}

// pwrite leaves the file position alone, which is why a later write_all still appends. This relies
// on create_new opening without O_APPEND, since Linux would then append here and ignore the
// offset.
int write_at(Native file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd_of(file), bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int flush(Native file) { return ::fsync(fd_of(file)) == 0 ? 0 : errno; }

void remove(const std::string& path) { ::unlink(path.c_str()); }

int replace(const std::string& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int copy_to_new(const std::string& from, const std::string& to, unsigned mode) {
  File source, copy;
  if ((source.out() = ::open(from.c_str(), O_RDONLY | O_CLOEXEC)) < 0) return errno;
  // Returns without removing `to`: on EEXIST the file there belongs to someone else.
  if ((copy.out() = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode))) < 0)
    return errno;
  int error = copy_contents(fd_of(source.get()), fd_of(copy.get()));
  if (error == 0) error = flush(copy.get());
  // Closed by hand because the destructor would drop the error; the exchange prevents a second
  // close. An earlier copy or flush error takes precedence over this one.
  if (const int closed = close(std::exchange(copy.out(), kNoFile)); error == 0) error = closed;
  // A partial copy is ours to remove: the name was free before.
  if (error != 0) remove(to);
  return error;
}

}  // namespace file_calls

NoReplaceCalls system_no_replace_calls() {
  // Unlike the file_calls functions, these return -1 and leave the reason in errno, where
  // publish_new_file reads it.
  return {[](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
          [](const char* from, const char* to) { return ::link(from, to); }};
}

Expected<void, int> sync_folder(const std::filesystem::path& folder) {
  file_calls::File dir;
  if ((dir.out() = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) return errno;
  // EINVAL and EROFS mean that the folder's file system does not support syncing, so they count as
  // success.
  if (::fsync(static_cast<int>(dir.get())) != 0 && errno != EINVAL && errno != EROFS) return errno;
  return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {}, second {};
  // An inode number is unique only within its device, so both must match. stat follows symbolic
  // links, so a link equals its target; a path that cannot be examined equals nothing, not even
  // itself.
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

int open_to_read(const std::filesystem::path& path, struct stat& info) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, perhaps for ever.
  // Reads block again afterwards, as a pipe's reader expects.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -errno;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &info) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  return fd;
}

}  // namespace lateryn::jobs
