#pragma once
// SHA-256 and the "sha256:<hex>" text form used for digests in documents.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace lateryn {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
// "sha256:" followed by 64 lower-case hex digits.
std::string sha256_tagged(std::span<const std::uint8_t> bytes);

}  // namespace lateryn
