#include "jobs/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "jobs/file_io.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::jobs {

Expected<std::unique_ptr<InputFile>, int> InputFile::open(const std::filesystem::path& path) {
  struct stat info {};
  const int fd = open_to_read(path, info);
  if (fd < 0) return -fd;
  // Some regular files (those under /proc) say 0 bytes yet hold some: only
  // reading them whole tells.
  if (!S_ISREG(info.st_mode) || info.st_size == 0) {
    ::close(fd);
    return std::unique_ptr<InputFile>();
  }
  // The whole file is read once from start to end.
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::unique_ptr<InputFile>(new InputFile(fd, static_cast<std::uint64_t>(info.st_size)));
}

InputFile::~InputFile() { ::close(fd_); }

int InputFile::read_next(std::span<std::uint8_t> into) {
  for (std::size_t done = 0; done < into.size();) {
    const ssize_t got = ::read(fd_, into.data() + done, into.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return kChanged;
    done += static_cast<std::size_t>(got);
  }
  return 0;
}

int InputFile::finish() {
  SecretArray<1> probe;  // would be a byte of the payload
  for (;;) {
    const ssize_t got = ::read(fd_, probe.data(), 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    return got == 0 ? 0 : kChanged;
  }
}

}  // namespace lateryn::jobs
