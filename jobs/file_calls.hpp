#pragma once
// The system calls under file_io, one set per platform (file_calls.cpp on
// POSIX, file_calls_windows.cpp on Windows), so that the rules built on them
// (temporary names, the order of publishing, commits) are written once.
// Each call returns 0 or the errno value of its failure.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace lateryn::jobs::file_calls {

// An open file: a descriptor on POSIX, a handle's value on Windows.
using Native = std::intptr_t;
inline constexpr Native kNoFile = -1;

// Closes `file`; the error that closing itself can give.
int close(Native file);

// Closes its file when it goes.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (native_ != kNoFile) close(native_);
  }
  Native get() const { return native_; }
  Native& out() { return native_; }

 private:
  Native native_ = kNoFile;
};

// Opens an existing file to read: EISDIR for a folder. `size` is the size
// the system reports, 0 when it knows none (pipes, special files).
int open_existing(const std::filesystem::path& path, Native& file, std::uint64_t& size);

// Reads up to `size` bytes into `into`; `got` is 0 at the end of the file.
int read_some(Native file, std::uint8_t* into, std::size_t size, std::size_t& got);

// Creates `path` to write, only if nothing is there (EEXIST otherwise), with
// the permissions `mode` where the platform has them (the umask applies).
int create_new(const std::filesystem::path& path, unsigned mode, Native& file);

// Appends all of `bytes`.
int write_all(Native file, std::span<const std::uint8_t> bytes);

// Replaces bytes already written at `offset`; later appends still append.
int write_at(Native file, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// Flushes the file's bytes to the disk.
int flush(Native file);

// Removes a file by its UTF-8 path; a failure is ignored.
void remove(const std::string& path);

// Moves `from` (a UTF-8 path) to `to`, replacing what is there.
int replace(const std::string& from, const std::filesystem::path& to);

// Makes `to` anew (EEXIST when something is there) as a flushed copy of
// `from`, both UTF-8 paths; a partial copy is removed again.
int copy_to_new(const std::string& from, const std::string& to, unsigned mode);

}  // namespace lateryn::jobs::file_calls
