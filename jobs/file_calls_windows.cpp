// The Windows system calls under file_io, through the UTF-16 file functions,
// so that any name the file system holds, Cyrillic ones among them, can be
// read and written; errors come back as the errno values POSIX would give.
// Paths in std::string are UTF-8, as path::string() gives them here; they go
// back through path_from_utf8, since the path constructor would read them in
// the C library's code page.
#include "jobs/file_calls.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "jobs/file_io.hpp"
#include "jobs/posix_calls_windows.hpp"

namespace lateryn::jobs {
namespace {

std::wstring wide(const std::string& utf8) { return path_from_utf8(utf8).wstring(); }

int last_error() { return errno_of_windows_error(::GetLastError()); }

HANDLE handle_of(file_calls::Native file) { return reinterpret_cast<HANDLE>(file); }

bool is_folder(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

namespace file_calls {

int close(Native file) { return ::CloseHandle(handle_of(file)) ? 0 : last_error(); }

int open_existing(const std::filesystem::path& path, Native& file, std::uint64_t& size) {
  // Windows opens no folder as a file; POSIX does, and reading it says EISDIR.
  if (is_folder(path)) return EISDIR;
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  LARGE_INTEGER length{};
  size = ::GetFileSizeEx(handle, &length) && length.QuadPart > 0 ? static_cast<std::uint64_t>(length.QuadPart) : 0;
  file = reinterpret_cast<Native>(handle);
  return 0;
}

int read_some(Native file, std::uint8_t* into, std::size_t size, std::size_t& got) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (!::ReadFile(handle_of(file), into, want, &n, nullptr)) {
    // A pipe whose writer is gone ends like a file.
    const DWORD error = ::GetLastError();
    if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) return errno_of_windows_error(error);
    n = 0;
  }
  got = n;
  return 0;
}

int create_new(const std::filesystem::path& path, unsigned, Native& file) {
  // Windows files take their permissions from the folder. Shared for
  // deleting too: an interrupt removes a pending file that is still open.
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  file = reinterpret_cast<Native>(handle);
  return 0;
}

int write_all(Native file, std::span<const std::uint8_t> bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    DWORD n = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, DWORD{1} << 30));
    if (!::WriteFile(handle_of(file), bytes.data() + written, piece, &n, nullptr)) return last_error();
    written += n;
  }
  return 0;
}

int write_at(Native file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!::SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN)) return last_error();
  if (const int error = write_all(file, bytes); error != 0) return error;
  // Later writes append again.
  return ::SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, nullptr, FILE_END) ? 0 : last_error();
}

int flush(Native file) { return ::FlushFileBuffers(handle_of(file)) ? 0 : last_error(); }

void remove(const std::string& path) { ::DeleteFileW(wide(path).c_str()); }

int replace(const std::string& from, const std::filesystem::path& to) {
  return ::MoveFileExW(wide(from).c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : last_error();
}

int copy_to_new(const std::string& from, const std::string& to, unsigned) {
  // CopyFileEx refuses an existing target like the moves do.
  const std::wstring target = wide(to);
  if (!::CopyFileExW(wide(from).c_str(), target.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS))
    return last_error();
  File copy;
  const HANDLE handle =
      ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) copy.out() = reinterpret_cast<Native>(handle);
  if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) {
    const int error = last_error();
    if (handle != INVALID_HANDLE_VALUE) close(std::exchange(copy.out(), kNoFile));
    ::DeleteFileW(target.c_str());  // a copy we made and could not complete
    return error;
  }
  return 0;
}

}  // namespace file_calls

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

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto identify = [](const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
    // No access rights are needed to ask; folders open only with backup semantics.
    file_calls::File file;
    const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    file.out() = reinterpret_cast<file_calls::Native>(handle);
    return ::GetFileInformationByHandle(handle, &info) != 0;
  };
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return identify(a, first) && identify(b, second) && first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

int open_to_read(const std::filesystem::path& path, struct stat& info) {
  if (is_folder(path)) return -EISDIR;
  const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -errno;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::_close(fd);
    return -error;
  }
  return fd;
}

}  // namespace lateryn::jobs
