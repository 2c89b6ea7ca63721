#pragma once
// Reading a gzip file (RFC 1952) whose uncompressed size is known, with zlib.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "lateryn/base/result.hpp"

namespace lateryn::zorb_parts {

// The one member of `file`, which must inflate to exactly `size` bytes and
// end with it; anything else is an error (kind Capsule).
Result<std::string> gunzip(std::span<const std::uint8_t> file, std::size_t size);

}  // namespace lateryn::zorb_parts
