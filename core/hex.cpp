/*
 * Converts between bytes and hex text with two lookup tables built at compile time. Writing copies
 * a ready-made pair of characters for each byte; reading maps each character to its value, with
 * 0xFF marking characters that are not hex digits.
 */
#include "core/hex.hpp"

#include <array>
#include <cstring>

namespace lateryn {
namespace {

constexpr std::array<std::uint8_t, 256> make_nibble_table() {
  std::array<std::uint8_t, 256> table{};
  // Valid entries are at most 0x0F, so the high four bits alone tell a bad character from a good
  // one.
  for (auto& entry : table) entry = 0xFF;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}
constexpr auto kNibble = make_nibble_table();

// Two output characters per byte value, looked up in one step.
constexpr std::array<char, 512> make_pair_table() {
  constexpr char digits[] = "0123456789abcdef";
  std::array<char, 512> table{};
  for (int b = 0; b < 256; ++b) {
    // Byte 0x3c (60) fills entries 120 and 121 with '3' and 'c'.
    table[2 * b] = digits[b >> 4];
    table[2 * b + 1] = digits[b & 15];
  }
  return table;
}
constexpr auto kPairs = make_pair_table();

}  // namespace

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + 2 * bytes.size());
  // Taken after the resize, which may move the buffer. For the same reason `bytes` must not point
  // into `out`.
  char* dst = out.data() + start;
  for (std::uint8_t b : bytes) {
    std::memcpy(dst, &kPairs[2 * b], 2);
    dst += 2;
  }
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

bool is_hex(std::string_view text) {
  for (unsigned char c : text)
    if (kNibble[c] == 0xFF) return false;
  return true;
}

bool is_lower_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool from_hex_into(std::string_view text, std::span<std::uint8_t> out) {
  if (text.size() % 2 != 0 || out.size() != text.size() / 2) return false;
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t hi = kNibble[src[2 * i]];
    const std::uint8_t lo = kNibble[src[2 * i + 1]];
    // Faults are collected without branching and judged once at the end. "a7" gives 10 and 7,
    // hence 0xA7; "4G" gives 4 and 0xFF, which sets `bad`. On failure `out` therefore holds
    // meaningless bytes.
    bad |= (hi | lo) & 0xF0;
    out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
  }
  return bad == 0;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  if (!from_hex_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace lateryn
