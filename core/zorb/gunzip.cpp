/*
 * Inflates a gzip file in one zlib call into a string allocated beforehand at the recorded size,
 * so a wrong size shows as a failed status or leftover bytes.
 */
#include "zorb/gunzip.hpp"

#include <zlib.h>

#include <limits>

namespace lateryn::zorb_parts {
namespace {

CoreError fail(std::string message) { return CoreError{ErrorKind::Capsule, "zorb: " + std::move(message)}; }

}  // namespace

Result<std::string> gunzip(std::span<const std::uint8_t> file, std::size_t size) {
  // zlib counts both buffers in uInt, so the casts below would cut a larger size.
  if (file.size() > std::numeric_limits<uInt>::max() || size > std::numeric_limits<uInt>::max()) {
    return fail("a recorded template is too large to inflate");
  }
  std::string out(size, '\0');
  z_stream stream{};
  // 16 + the largest window: the gzip wrapper, which zlib checks (CRC-32 and length).
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("zlib could not start inflating");
  stream.next_in = const_cast<Bytef*>(file.data());
  stream.avail_in = static_cast<uInt>(file.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  // Z_STREAM_END alone would accept short output: 9 bytes where 10 are recorded leave avail_out at
  // 1.
  const bool whole = status == Z_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
  // Runs before the check so that a refusal also frees zlib's state.
  inflateEnd(&stream);
  if (!whole) return fail("a recorded template does not inflate to its recorded size");
  return out;
}

}  // namespace lateryn::zorb_parts
