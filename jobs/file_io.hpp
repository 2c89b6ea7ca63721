#pragma once
// Whole-file reads and crash-safe writes. A write goes to a temporary file in
// the target folder and is moved into place only once complete, so a failure
// never leaves a half-written file and never destroys an existing one.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn::jobs {

// The path that UTF-8 text names (arguments, names from a capsule, texts from
// path::string()). Never make a path from a std::string directly: on Windows
// the constructor reads narrow text in the C library's code page.
inline std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(text);
#endif
}

// Opens `path` for reading and takes its status: the descriptor, or minus
// the errno of the failing call (nothing stays open then). A FIFO opens at
// once, writer or not, and is read like any pipe; whatever the file then
// is, the caller goes by `info`, taken from the open file, never by a
// second look at the path.
int open_to_read(const std::filesystem::path& path, struct stat& info);

// What an open descriptor still holds, read to its end: EFBIG as soon as
// more than `limit` bytes come, so that a device that never ends (/dev/zero)
// costs at most `limit` bytes; else the errno of the failing read. Room for
// `expected` bytes (a regular file's size) is taken at once.
Expected<std::string, int> read_to_end(int fd, std::uint64_t limit, std::uint64_t expected = 0);

// Reads the whole file, opened as open_to_read does; EFBIG when it holds
// more than `limit` bytes (a regular file is refused by its size, before
// anything is read); on other failures the errno of the failing call.
Expected<std::string, int> read_whole_file(const std::filesystem::path& path,
                                           std::uint64_t limit = UINT64_MAX);

// The same for secrets (a payload to seal, a password file): the bytes go
// straight into a wiping buffer, and growing it (pipes, files that grow
// while read) wipes the old one; no copy is left on the stack or the heap.
Expected<SecretBytes, int> read_secret_file(const std::filesystem::path& path);

// Creates or replaces `path` atomically. `mode` is that of a new file (the
// umask applies): 0600 for plaintext that only its owner may read.
Expected<void, int> write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                         unsigned mode = 0666);

// Creates `path` only if nothing exists there; EEXIST otherwise. Never replaces.
Expected<void, int> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                   unsigned mode = 0666);

// The system calls that put a finished file in place without replacing
// anything, each returning -1 with errno set on failure like the calls
// themselves. Tests hand in refusing ones to stand for file systems that
// lack them (FAT and exFAT have no hard links).
struct NoReplaceCalls {
  int (*rename_noreplace)(const char* from, const char* to);
  int (*link)(const char* from, const char* to);
};
NoReplaceCalls system_no_replace_calls();

// Moves the complete file `temp` to `target` unless something exists there
// (EEXIST), then syncs the folder. Tried in turn, as the file system allows:
// renameat2 with RENAME_NOREPLACE; link() and removing `temp`; creating
// `target` with O_EXCL (mode `mode`), copying, syncing and removing `temp`.
// Only the last is not atomic: a crash while copying can leave part of the
// file at `target`. On success `temp` is gone; on failure it stays.
Expected<void, int> publish_new_file(const std::string& temp, const std::string& target, unsigned mode,
                                     const NoReplaceCalls& calls = system_no_replace_calls());

// Flushes the folder's entry list, so that a file moved in survives a crash.
// File systems that cannot sync a folder count as done.
Expected<void, int> sync_folder(const std::filesystem::path& folder);

// A file written piece by piece under the same rules: its bytes go to a
// temporary file beside `path` (made at the first write), and commit() moves
// that into place. Dropped uncommitted, it leaves nothing behind; nor does
// an interrupt or the window's closing, since the temporary file is
// registered while it exists (pending_files.hpp).
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path path, unsigned mode = 0666);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Appends; false once anything failed, with the errno in error().
  bool write(std::span<const std::uint8_t> bytes);
  // Replaces bytes already written at `offset`.
  bool rewrite(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  int error() const { return error_; }

  // Flushes to the disk and moves the file into place, replacing what is
  // there, or with keep_existing refusing with EEXIST.
  Expected<void, int> commit(bool keep_existing) { return commit_to(path_, keep_existing); }
  // The same under another name in the same folder. With keep_existing, a
  // refusal because the name is taken (EEXIST) or too long (ENAMETOOLONG)
  // leaves the file pending, ready for the next name.
  Expected<void, int> commit_to(const std::filesystem::path& target, bool keep_existing);

 private:
  bool open();

  std::filesystem::path path_;
  unsigned mode_;
  std::string temp_name_;
  std::intptr_t file_ = -1;  // the temporary file while open (file_calls::Native)
  int slot_ = -1;            // its registration as a pending file
  int error_ = 0;
  bool committed_ = false;
};

// Whether both paths name one existing file (the same device and inode,
// through links too).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The display form of a path: its bytes with anything that is not UTF-8
// replaced by U+FFFD, so that messages stay text.
inline std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.string()); }
// A path still in its UTF-8 text shows as that text.
inline std::string display_path(const std::string& text) { return lossy_utf8(text); }

}  // namespace lateryn::jobs
