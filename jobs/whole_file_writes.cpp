// Whole files written in one call, on every platform through PendingFile,
// whose temporary file and publishing are the platform's own.
#include "jobs/file_io.hpp"

namespace lateryn::jobs {

Expected<void, int> write_file_replacing(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                         unsigned mode) {
  PendingFile file(path, mode);
  file.write(bytes);
  return file.commit(false);
}

Expected<void, int> write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                   unsigned mode) {
  PendingFile file(path, mode);
  file.write(bytes);
  return file.commit(true);
}

}  // namespace lateryn::jobs
