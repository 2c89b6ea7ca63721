/*
 * Gives the jobs a positioned read with POSIX results: a byte count, 0 at the end of the file, or
 * -1 with errno set. Windows failures of the read go through the error table below.
 */
#include "jobs/posix_calls_windows.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
  // The 64-bit offset travels as two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so a plain cast would turn 4 GiB into 0. Capping at 1 GiB means
  // a larger request comes back short, and the caller must read on.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!::ReadFile(file, buffer, want, &got, &at)) {
    // With an explicit offset, a read starting at the end fails with this code, where POSIX
    // callers expect 0.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = errno_of_windows_error(::GetLastError());
    return -1;
  }
  return static_cast<ssize_t>(got);
}

int errno_of_windows_error(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    // Unlisted codes, 0 included, become EIO, so a failure never reads as errno 0.
    default:
      return EIO;
  }
}
