#pragma once
// Standard Base64 (RFC 4648 alphabet), with or without "=" padding. Decoding
// is strict: canonical encodings only (unused bits zero, padding exactly where
// the length needs it, or none at all when unpadded), no whitespace.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lateryn {

enum class Base64Padding { Padded, Unpadded };

std::size_t base64_encoded_size(std::size_t byte_count, Base64Padding padding);
void append_base64(std::string& out, std::span<const std::uint8_t> bytes, Base64Padding padding);
std::string to_base64(std::span<const std::uint8_t> bytes, Base64Padding padding);

// Appends the decoded bytes to `out`; false (with `out` unchanged) on any fault.
bool append_from_base64(std::vector<std::uint8_t>& out, std::string_view text, Base64Padding padding);
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text, Base64Padding padding);

}  // namespace lateryn
