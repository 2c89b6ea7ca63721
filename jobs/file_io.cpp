#include "jobs/file_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "jobs/file_calls.hpp"
#include "jobs/pending_files.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::jobs {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Whether a failed call means "this file system cannot do that" rather than
// a real failure (FAT says EPERM to link(); old kernels lack renameat2).
bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

}  // namespace

Expected<void, int> publish_new_file(const std::string& temp, const std::string& target, unsigned mode,
                                     const NoReplaceCalls& calls) {
  int error = calls.rename_noreplace(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (unsupported(error)) {
    // link() refuses an existing target too; the temporary name then goes.
    error = calls.link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (error == 0) file_calls::remove(temp);
  }
  if (unsupported(error)) {
    // The last resort: a new file made exclusively and filled from `temp`.
    error = file_calls::copy_to_new(temp, target, mode);
    if (error == 0) file_calls::remove(temp);
  }
  if (error != 0) return error;
  return sync_folder(folder_of(path_from_utf8(target)));
}

Expected<std::string, int> read_to_end(int fd, std::uint64_t limit, std::uint64_t expected) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(std::min(expected, limit)));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const auto n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return bytes;
    if (static_cast<std::uint64_t>(n) > limit - bytes.size()) return EFBIG;
    bytes.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
  }
}

Expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  struct stat info {};
  const int fd = open_to_read(path, info);
  if (fd < 0) return -fd;
  const auto read = [&]() -> Expected<std::string, int> {
    if (S_ISDIR(info.st_mode)) return EISDIR;
    if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > limit) return EFBIG;
    return read_to_end(fd, limit, S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0);
  }();
  ::close(fd);
  return read;
}

Expected<SecretBytes, int> read_secret_file(const std::filesystem::path& path) {
  file_calls::File file;
  std::uint64_t size = 0;
  if (const int error = file_calls::open_existing(path, file.out(), size); error != 0) return error;
  // One byte more than the size, so that a regular file ends without growing.
  SecretBytes bytes(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      SecretBytes larger(2 * bytes.size() + 4096);
      std::copy(bytes.span().begin(), bytes.span().end(), larger.data());
      bytes = std::move(larger);  // wipes the smaller one
    }
    std::size_t n = 0;
    if (const int error = file_calls::read_some(file.get(), bytes.data() + got, bytes.size() - got, n); error != 0)
      return error;
    if (n == 0) break;
    got += n;
  }
  bytes.truncate(got);
  return bytes;
}

PendingFile::PendingFile(std::filesystem::path path, unsigned mode) : path_(std::move(path)), mode_(mode) {}

PendingFile::~PendingFile() {
  if (file_ != file_calls::kNoFile) file_calls::close(file_);
  if (!temp_name_.empty() && !committed_) file_calls::remove(temp_name_);
  forget_pending_file(slot_);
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
    const std::filesystem::path name = folder / (".lateryn-" + to_hex(tag) + ".tmp");
    error_ = create_pending_file(name.string(), [&] { return file_calls::create_new(name, mode_, file_); }, slot_);
    if (error_ == 0) {
      temp_name_ = name.string();
      return true;
    }
    if (error_ != EEXIST) return false;
  }
  return false;
}

bool PendingFile::write(std::span<const std::uint8_t> bytes) {
  if (error_ != 0 || (file_ == file_calls::kNoFile && !open())) return false;
  error_ = file_calls::write_all(file_, bytes);
  return error_ == 0;
}

bool PendingFile::rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (error_ != 0 || file_ == file_calls::kNoFile) return false;
  error_ = file_calls::write_at(file_, offset, bytes);
  return error_ == 0;
}

Expected<void, int> PendingFile::commit_to(const std::filesystem::path& target, bool keep_existing) {
  // An empty file still needs its temporary file.
  if (error_ == 0 && temp_name_.empty()) open();
  if (error_ != 0) return error_;
  if (file_ != file_calls::kNoFile) {
    error_ = file_calls::flush(file_);
    const int closed = file_calls::close(std::exchange(file_, file_calls::kNoFile));
    if (error_ != 0) return error_;
    if (closed != 0) return error_ = closed;
  }
  if (keep_existing) {
    // Nothing that appeared meanwhile is replaced.
    // On failure the temporary file may be gone already (a folder sync
    // fails after the move); the destructor's removal then finds nothing.
    if (auto published = publish_new_file(temp_name_, target.string(), mode_); !published) {
      const int error = published.error();
      if (error != EEXIST && error != ENAMETOOLONG) error_ = error;
      return error;
    }
    committed_ = true;
    forget_pending_file(std::exchange(slot_, -1));
    return {};
  }
  if (const int error = file_calls::replace(temp_name_, target); error != 0) return error_ = error;
  committed_ = true;
  forget_pending_file(std::exchange(slot_, -1));
  if (auto synced = sync_folder(folder_of(target)); !synced) return error_ = synced.error();
  return {};
}

}  // namespace lateryn::jobs
