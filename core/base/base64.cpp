/*
 * Encodes bytes to Base64 and decodes them strictly. Encoding computes the exact output size
 * first, then fills the string three bytes at a time. Decoding checks the length and padding,
 * turns four digits at a time into three bytes through a lookup table, and collects faults in one
 * variable that is judged at the end. The convenience forms wrap the appending ones.
 */
#include "base/base64.hpp"

#include <array>

namespace lateryn {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

// Inverse of the alphabet, built at compile time. Valid entries are 0 to 63, so their top two bits
// are clear, while the invalid mark has both set.
constexpr std::array<std::uint8_t, 256> make_sextet_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto kSextet = make_sextet_table();

}  // namespace

std::size_t base64_encoded_size(std::size_t byte_count, Base64Padding padding) {
  // Four bytes give (4 + 2) / 3 * 4 = 8 characters when padded; unpadded they give 4 + 2 = 6.
  if (padding == Base64Padding::Padded) return (byte_count + 2) / 3 * 4;
  return byte_count / 3 * 4 + (byte_count % 3 == 0 ? 0 : byte_count % 3 + 1);
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes, Base64Padding padding) {
  std::size_t pos = out.size();
  out.resize(pos + base64_encoded_size(bytes.size(), padding));
  char* dst = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four sextets: 4D 61 6E gives 19, 22, 5, 46,
    // which is "TWFu".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    dst[pos++] = kAlphabet[(v >> 18) & 63];
    dst[pos++] = kAlphabet[(v >> 12) & 63];
    dst[pos++] = kAlphabet[(v >> 6) & 63];
    dst[pos++] = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  std::uint32_t v = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
  dst[pos++] = kAlphabet[(v >> 18) & 63];
  dst[pos++] = kAlphabet[(v >> 12) & 63];
  if (rest == 2) dst[pos++] = kAlphabet[(v >> 6) & 63];
  if (padding == Base64Padding::Padded) {
    dst[pos++] = '=';
    if (rest == 1) dst[pos++] = '=';
  }
}

std::string to_base64(std::span<const std::uint8_t> bytes, Base64Padding padding) {
  std::string out;
  append_base64(out, bytes, padding);
  return out;
}

bool append_from_base64(std::vector<std::uint8_t>& out, std::string_view text, Base64Padding padding) {
  std::size_t pad = 0;
  if (padding == Base64Padding::Padded) {
    if (text.size() % 4 != 0) return false;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  }
  const std::string_view digits = text.substr(0, text.size() - pad);
  const std::size_t tail = digits.size() % 4;
  // A single leftover digit carries six bits, too few for a byte.
  if (tail == 1) return false;
  // Two leftover digits need two "=", three need one. A third "=", as in "A===", is left among the
  // digits and fails the table lookup.
  if (padding == Base64Padding::Padded && pad != (tail == 0 ? 0 : 4 - tail)) return false;

  const std::size_t start = out.size();
  out.resize(start + digits.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));
  std::uint8_t* dst = out.data() + start;
  std::uint8_t bad = 0;
  std::size_t i = 0;
  for (; i + 4 <= digits.size(); i += 4) {
    const std::uint8_t a = kSextet[static_cast<unsigned char>(digits[i])];
    const std::uint8_t b = kSextet[static_cast<unsigned char>(digits[i + 1])];
    const std::uint8_t c = kSextet[static_cast<unsigned char>(digits[i + 2])];
    const std::uint8_t d = kSextet[static_cast<unsigned char>(digits[i + 3])];
    // Faults are gathered without leaving the loop; one invalid digit sets bits here that stay
    // set.
    bad |= (a | b | c | d) & 0xC0;
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    *dst++ = static_cast<std::uint8_t>(v >> 16);
    *dst++ = static_cast<std::uint8_t>(v >> 8);
    *dst++ = static_cast<std::uint8_t>(v);
  }
  if (tail != 0) {
    const std::uint8_t a = kSextet[static_cast<unsigned char>(digits[i])];
    const std::uint8_t b = kSextet[static_cast<unsigned char>(digits[i + 1])];
    const std::uint8_t c = tail == 3 ? kSextet[static_cast<unsigned char>(digits[i + 2])] : 0;
    bad |= (a | b | c) & 0xC0;
    // "QQ" gives 0x410000, the byte 0x41 with nothing left over. "QR" gives 0x411000, whose
    // leftover 0x1000 makes it a second spelling of the same byte, so it is refused.
    const std::uint32_t v = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6);
    *dst++ = static_cast<std::uint8_t>(v >> 16);
    if (tail == 3) *dst++ = static_cast<std::uint8_t>(v >> 8);
    // Canonical form: the bits beyond the last whole byte must be zero.
    const std::uint32_t unused = tail == 2 ? (v & 0xFFFF) : (v & 0xFF);
    if (unused != 0) bad |= 0x80;
  }
  if (bad != 0) {
    // Drops the bytes written so far, leaving what the caller had before.
    out.resize(start);
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text, Base64Padding padding) {
  std::vector<std::uint8_t> out;
  if (!append_from_base64(out, text, padding)) return std::nullopt;
  return out;
}

}  // namespace lateryn
