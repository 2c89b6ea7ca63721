#pragma once
// Windows forms of the POSIX file calls that the jobs make, compiled into
// every jobs source of the Windows build (a forced include). Paths arrive as
// std::filesystem::path::c_str(), which is UTF-16 there, so each call goes to
// the wide-character function; files are opened in binary mode, since the
// C library would otherwise turn line ends around.

#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // 64-bit off_t and struct stat sizes
#endif

#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef EDQUOT
#define EDQUOT ENOSPC  // a full quota reads as a full disk here
#endif
#ifndef _PC_NAME_MAX
#define _PC_NAME_MAX 3
#endif

// With 64-bit offsets `stat` is a macro for _stat64: this adds its UTF-16 form.
inline int stat(const wchar_t* path, struct stat* info) { return ::_wstat64(path, info); }

// Whether a name is taken: a dangling link counts as free here, and the
// write that follows (which never replaces) then finds it taken.
inline int lstat(const wchar_t* path, struct stat* info) { return ::_wstat64(path, info); }

inline int open(const wchar_t* path, int flags, int mode = _S_IREAD | _S_IWRITE) {
  return ::_wopen(path, flags | _O_BINARY, mode);
}

// NTFS and FAT alike allow 255 UTF-16 units in a name.
inline long pathconf(const wchar_t*, int name) { return name == _PC_NAME_MAX ? 255 : -1; }

// Windows reads ahead on its own; the hint has no counterpart.
#ifndef POSIX_FADV_SEQUENTIAL
#define POSIX_FADV_SEQUENTIAL 2
#endif
inline int posix_fadvise(int, off_t, off_t, int) { return 0; }

// Reads at `offset`. Unlike POSIX, the descriptor's position moves too; the
// jobs read their files with pread only, so none of them minds.
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);

// The errno value closest to a Windows error code (GetLastError), so that
// the jobs' messages and checks (EEXIST, ENOENT...) read the same on both systems.
int errno_of_windows_error(unsigned long error);

// The GNU form: returns the text, here always in `buffer`.
inline char* strerror_r(int error_number, char* buffer, std::size_t size) {
  if (::strerror_s(buffer, size, error_number) != 0 && size > 0) buffer[0] = '\0';
  return buffer;
}
