#pragma once
// CRC-32 as ZIP and zlib define it (reflected polynomial 0xEDB88320, inverted
// in and out): crc32_update(crc32_update(0, a), b) is zlib's crc32 of a then b.
// On x86-64 processors with carry-less multiplication the bulk of the input
// is folded 64 bytes at a time, several times faster than zlib's tables.

#include <cstdint>
#include <span>

namespace lateryn {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace lateryn
