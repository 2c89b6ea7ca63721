#pragma once
// Hex text: written in lower case, read in either case.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lateryn {

std::string to_hex(std::span<const std::uint8_t> bytes);
void append_hex(std::string& out, std::span<const std::uint8_t> bytes);

// Every character is 0-9, a-f or A-F (the empty text qualifies).
bool is_hex(std::string_view text);
// Every character is 0-9 or a-f.
bool is_lower_hex(std::string_view text);

// Decodes hex of either case; nothing on an odd length or a non-hex character.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// Decodes into a buffer of exactly text.size() / 2 bytes; false on any fault.
bool from_hex_into(std::string_view text, std::span<std::uint8_t> out);

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace lateryn
