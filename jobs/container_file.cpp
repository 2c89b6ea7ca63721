#include "jobs/container_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lateryn::jobs {

Expected<std::unique_ptr<ContainerFile>, int> ContainerFile::open(const std::filesystem::path& path) {
  struct stat info {};
  const int fd = open_to_read(path, info);
  if (fd < 0) return -fd;
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
  }
  return adopt(fd, static_cast<std::uint64_t>(info.st_size));
}

std::unique_ptr<ContainerFile> ContainerFile::adopt(int fd, std::uint64_t size) {
  return std::unique_ptr<ContainerFile>(new ContainerFile(fd, size));
}

ContainerFile::~ContainerFile() { ::close(fd_); }

bool ContainerFile::read(std::uint64_t offset, std::span<std::uint8_t> into) {
  // pread may return fewer bytes than asked; a return of 0 is an end that
  // came early (the file shrank since it was opened).
  for (std::size_t done = 0; done < into.size();) {
    const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace lateryn::jobs
