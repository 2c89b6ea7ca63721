// The Windows form of file_io: the same contracts (errno values included)
// through the UTF-16 file functions, so that any name the file system holds,
// Cyrillic ones among them, can be read and written. Paths in std::string are
// UTF-8, as path::string() gives them here; they go back through
// path_from_utf8, since the path constructor would read them in the C
// library's code page.
#include "jobs/file_io.hpp"

#include <share.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "jobs/posix_calls_windows.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::jobs {
namespace {

std::wstring wide(const std::string& utf8) { return path_from_utf8(utf8).wstring(); }

int last_error() { return errno_of_windows_error(::GetLastError()); }

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Opens an existing file for reading; a folder gives EISDIR, as read() does on Linux.
int open_for_reading(const std::filesystem::path& path, HANDLE& handle) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
  handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? last_error() : 0;
}

// Reads up to `size` bytes; 0 at the end. A pipe whose writer is gone also ends.
int read_some(HANDLE file, std::uint8_t* into, std::size_t size, std::size_t& got) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (!::ReadFile(file, into, want, &n, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) n = 0;
    else return last_error();
  }
  got = n;
  return 0;
}

std::uint64_t size_of(HANDLE file) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(file, &size) && size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    const int n = ::_write(fd, bytes.data() + written, piece);
    if (n < 0) return errno;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

bool unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM; }

// The last resort: CopyFileEx refuses an existing target like the others do.
int publish_by_copy(const std::string& temp, const std::string& target) {
  const std::wstring to = wide(target);
  if (!::CopyFileExW(wide(temp).c_str(), to.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS))
    return last_error();
  FileHandle copy(::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!copy.valid() || !::FlushFileBuffers(copy.get())) {
    const int error = last_error();
    ::DeleteFileW(to.c_str());  // a copy we made and could not complete
    return error;
  }
  return 0;
}

}  // namespace

NoReplaceCalls system_no_replace_calls() {
  // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target.
  return {[](const char* from, const char* to) {
            if (::MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
            errno = last_error();
            return -1;
          },
          [](const char* from, const char* to) {
            if (::CreateHardLinkW(wide(to).c_str(), wide(from).c_str(), nullptr)) return 0;
            errno = last_error();
            return -1;
          }};
}

// Windows offers no flush of a folder's entries; the moves above are made
// with MOVEFILE_WRITE_THROUGH instead.
Expected<void, int> sync_folder(const std::filesystem::path&) { return {}; }

Expected<void, int> publish_new_file(const std::string& temp, const std::string& target, unsigned mode,
                                     const NoReplaceCalls& calls) {
  (void)mode;  // Windows files take their permissions from the folder
  int error = calls.rename_noreplace(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
  if (unsupported(error)) {
    error = calls.link(temp.c_str(), target.c_str()) == 0 ? 0 : errno;
    if (error == 0) ::DeleteFileW(wide(temp).c_str());
  }
  if (unsupported(error)) {
    error = publish_by_copy(temp, target);
    if (error == 0) ::DeleteFileW(wide(temp).c_str());
  }
  if (error != 0) return error;
  return sync_folder(folder_of(path_from_utf8(target)));
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto identify = [](const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
    // No access rights are needed to ask; folders open only with backup semantics.
    FileHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() && ::GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return identify(a, first) && identify(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

Expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  HANDLE raw = INVALID_HANDLE_VALUE;
  if (const int error = open_for_reading(path, raw); error != 0) return error;
  FileHandle file(raw);
  std::string bytes(static_cast<std::size_t>(size_of(file.get())), '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() + (std::size_t{1} << 16));
    std::size_t n = 0;
    if (const int error = read_some(file.get(), reinterpret_cast<std::uint8_t*>(bytes.data()) + got,
                                    bytes.size() - got, n);
        error != 0)
      return error;
    if (n == 0) break;
    got += n;
  }
  bytes.resize(got);
  return bytes;
}

int open_to_read(const std::filesystem::path& path, struct stat& info) {
  // Windows opens no folder as a file; Linux would, and its callers then say EISDIR.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return -EISDIR;
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -errno;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::_close(fd);
    return -error;
  }
  return fd;
}

Expected<SecretBytes, int> read_secret_file(const std::filesystem::path& path) {
  HANDLE raw = INVALID_HANDLE_VALUE;
  if (const int error = open_for_reading(path, raw); error != 0) return error;
  FileHandle file(raw);
  // One byte more than the size, so that a regular file ends without growing.
  SecretBytes bytes(static_cast<std::size_t>(size_of(file.get())) + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      SecretBytes larger(2 * bytes.size() + 4096);
      std::copy(bytes.span().begin(), bytes.span().end(), larger.data());
      bytes = std::move(larger);  // wipes the smaller one
    }
    std::size_t n = 0;
    if (const int error = read_some(file.get(), bytes.data() + got, bytes.size() - got, n); error != 0) return error;
    if (n == 0) break;
    got += n;
  }
  bytes.truncate(got);
  return bytes;
}

PendingFile::PendingFile(std::filesystem::path path, unsigned mode) : path_(std::move(path)), mode_(mode) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::_close(fd_);
  if (!temp_name_.empty() && !committed_) ::DeleteFileW(wide(temp_name_).c_str());
}

bool PendingFile::open() {
  const std::filesystem::path folder = folder_of(path_);
  const RandomSource random = os_random();
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::array<std::uint8_t, 8> tag{};
    if (!random(tag)) {
      error_ = EIO;
      return false;
    }
    const std::filesystem::path name = folder / (".lateryn-" + to_hex(tag) + ".tmp");
    error_ = ::_wsopen_s(&fd_, name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                         _S_IREAD | _S_IWRITE);
    if (error_ == 0 && fd_ >= 0) {
      temp_name_ = name.string();
      return true;
    }
    fd_ = -1;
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
  if (::_lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0) {
    error_ = errno;
    return false;
  }
  error_ = write_all(fd_, bytes);
  // Later writes append again.
  if (error_ == 0 && ::_lseeki64(fd_, 0, SEEK_END) < 0) error_ = errno;
  return error_ == 0;
}

Expected<void, int> PendingFile::commit_to(const std::filesystem::path& target, bool keep_existing) {
  // An empty file still needs its temporary file.
  if (error_ == 0 && temp_name_.empty()) open();
  if (error_ != 0) return error_;
  if (fd_ >= 0) {
    if (::_commit(fd_) != 0) error_ = errno;  // FlushFileBuffers
    const int closed = ::_close(fd_);
    fd_ = -1;
    if (error_ != 0) return error_;
    if (closed != 0) return error_ = errno;
  }
  if (keep_existing) {
    // A taken or too long name leaves the file pending for the next name.
    if (auto published = publish_new_file(temp_name_, target.string(), mode_); !published) {
      const int error = published.error();
      if (error != EEXIST && error != ENAMETOOLONG) error_ = error;
      return error;
    }
    committed_ = true;
    return {};
  }
  if (!::MoveFileExW(wide(temp_name_).c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return error_ = last_error();
  committed_ = true;
  return {};
}

}  // namespace lateryn::jobs
