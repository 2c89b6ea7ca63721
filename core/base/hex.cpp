/*
 * Converts between bytes and hexadecimal text. The public functions at the end check lengths and
 * size the buffers, then pass raw pointers to the kernel set chosen at run time, which does no
 * bounds checks of its own. The portable kernels use lookup tables; on x86-64 the AVX2 kernels
 * take 32 bytes or characters per step and leave the remainder to the portable ones. The
 * lower-case check stands apart and uses a plain loop.
 */
#include "lateryn/base/hex.hpp"

#include <array>
#include <cstring>

#include "base/hex_kernels.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lateryn {
namespace hex_kernels {
namespace {

// Maps a character to its value 0 to 15, or to 0xFF when it is not hex. A set bit in the upper
// half therefore marks a fault, which lets the loops below OR results together and test once.
constexpr std::array<std::uint8_t, 256> make_nibble_table() {
  std::array<std::uint8_t, 256> table{};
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
    table[2 * b] = digits[b >> 4];
    table[2 * b + 1] = digits[b & 15];
  }
  return table;
}
constexpr auto kPairs = make_pair_table();

// ---------------------------------------------------------------- portable

void encode_portable(const std::uint8_t* bytes, std::size_t size, char* out) {
  // Each byte value owns two adjacent characters: 0x4F is 79, so its pair "4f" starts at index
  // 158.
  for (std::size_t i = 0; i < size; ++i) std::memcpy(out + 2 * i, &kPairs[2 * bytes[i]], 2);
}

bool validate_portable(const char* text, std::size_t size) {
  const auto* src = reinterpret_cast<const unsigned char*>(text);
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < size; ++i) bad |= kNibble[src[i]];
  return (bad & 0xF0) == 0;
}

bool decode_portable(const char* text, std::size_t pairs, std::uint8_t* out) {
  const auto* src = reinterpret_cast<const unsigned char*>(text);
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::uint8_t hi = kNibble[src[2 * i]];
    const std::uint8_t lo = kNibble[src[2 * i + 1]];
    // The loop runs to the end even after a fault, so `out` is written in either case and the
    // result alone tells whether it counts.
    bad |= (hi | lo) & 0xF0;
    out[i] = static_cast<std::uint8_t>((hi << 4) | (lo & 0x0F));
  }
  return bad == 0;
}

#if defined(__x86_64__)
// ---------------------------------------------------------------- AVX2
//
// A character is hex when it is a digit, or when it is a letter a-f once
// the case bit is set. Each range test is one unsigned "x - low <= span",
// done as min(x - low, span) == x - low. For a valid character the value is
// its low nibble, plus 9 for letters (bit 0x40 set in both cases).

#define LATERYN_AVX2 __attribute__((target("avx2")))

// Yields 0xFF for each hex character and 0 for others. The subtraction wraps, so '/' minus '0'
// becomes 255 and fails the span of 9. 'G' becomes 'g' with the case bit, 6 above 'a', and fails
// the span of 5.
LATERYN_AVX2 inline __m256i hex_mask_avx2(__m256i c) {
  const __m256i digit = _mm256_sub_epi8(c, _mm256_set1_epi8('0'));
  const __m256i letter = _mm256_sub_epi8(_mm256_or_si256(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
  const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
  const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
  return _mm256_or_si256(is_digit, is_letter);
}

// Meaningful for hex characters only, so callers must check the mask too. 'b' is 0x62: low nibble
// 2 plus 9 gives 11, and 'B' (0x42) gives the same.
LATERYN_AVX2 inline __m256i nibbles_avx2(__m256i c) {
  const __m256i low = _mm256_and_si256(c, _mm256_set1_epi8(0x0F));
  const __m256i letter_bit = _mm256_and_si256(c, _mm256_set1_epi8(0x40));
  // 0x40 >> 6 = 1, times 9: (bit >> 3) + (bit >> 6) is 8 + 1.
  const __m256i nine = _mm256_add_epi8(_mm256_srli_epi16(letter_bit, 3), _mm256_srli_epi16(letter_bit, 6));
  return _mm256_add_epi8(low, nine);
}

LATERYN_AVX2 void encode_avx2(const std::uint8_t* bytes, std::size_t size, char* out) {
  // The sixteen digits appear twice because the byte shuffle looks up within each 128-bit lane
  // separately.
  const __m256i digits = _mm256_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e',
                                          'f', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd',
                                          'e', 'f');
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    // The shift works on 16-bit units and drags in bits of the neighbouring byte; the mask removes
    // them.
    const __m256i hi = _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(b, 4), low_nibble));
    const __m256i lo = _mm256_shuffle_epi8(digits, _mm256_and_si256(b, low_nibble));
    // Interleaving works within 128-bit lanes: `first` holds the characters of
    // bytes 0-7 and 16-23, `second` those of bytes 8-15 and 24-31.
    const __m256i first = _mm256_unpacklo_epi8(hi, lo);
    const __m256i second = _mm256_unpackhi_epi8(hi, lo);
    // 0x20 joins the two low lanes, the characters of bytes 0-15; 0x31 below joins the two high
    // lanes, those of bytes 16-31.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_permute2x128_si256(first, second, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i + 32),
                        _mm256_permute2x128_si256(first, second, 0x31));
  }
  // Handles the last 0 to 31 bytes, from where the vector loop stopped.
  encode_portable(bytes + i, size - i, out + 2 * i);
}

LATERYN_AVX2 bool validate_avx2(const char* text, std::size_t size) {
  __m256i all_hex = _mm256_set1_epi8(-1);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    all_hex = _mm256_and_si256(all_hex, hex_mask_avx2(c));
  }
  // The mask has one bit per byte lane, so -1 means that no lane failed in any block. With fewer
  // than 32 characters it keeps its starting value and the portable check decides.
  return _mm256_movemask_epi8(all_hex) == -1 && validate_portable(text + i, size - i);
}

LATERYN_AVX2 bool decode_avx2(const char* text, std::size_t pairs, std::uint8_t* out) {
  // Each 16-bit lane holds a character pair: 16 * first + second.
  const __m256i weights = _mm256_set1_epi16(0x0110);
  __m256i all_hex = _mm256_set1_epi8(-1);
  std::size_t i = 0;
  for (; i + 32 <= pairs; i += 32) {
    const __m256i c0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 2 * i));
    const __m256i c1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 2 * i + 32));
    all_hex = _mm256_and_si256(all_hex, _mm256_and_si256(hex_mask_avx2(c0), hex_mask_avx2(c1)));
    // The lower byte of each weight is 16 and belongs to the first character: "4f" gives 4 * 16 +
    // 15 = 79. Hex pairs reach at most 255, so the unsigned packing that follows does not clip
    // them.
    const __m256i v0 = _mm256_maddubs_epi16(nibbles_avx2(c0), weights);
    const __m256i v1 = _mm256_maddubs_epi16(nibbles_avx2(c1), weights);
    // packus works per 128-bit lane; the permute puts the four quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  const bool tail = decode_portable(text + 2 * i, pairs - i, out + i);
  return _mm256_movemask_epi8(all_hex) == -1 && tail;
}

const Kernels kAvx2{"avx2", encode_avx2, validate_avx2, decode_avx2};
#endif

}  // namespace

const Kernels kPortable{"portable", encode_portable, validate_portable, decode_portable};

std::span<const Kernels* const> available() {
  // Static storage, because the returned span only points at the array.
  static constexpr const Kernels* kPortableOnly[] = {&kPortable};
#if defined(__x86_64__)
  static constexpr const Kernels* kWithAvx2[] = {&kPortable, &kAvx2};
  // Tested at run time, since only the marked functions are built with AVX2 instructions; calling
  // them on a processor without it would fault.
  if (__builtin_cpu_supports("avx2")) return kWithAvx2;
#endif
  return kPortableOnly;
}

// Relies on the order of the lists above, where a faster set comes after the portable one. Neither
// list is empty, so back() is valid.
const Kernels& best() { return *available().back(); }

}  // namespace hex_kernels

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + 2 * bytes.size());
  hex_kernels::best().encode(bytes.data(), bytes.size(), out.data() + start);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_hex(out, bytes);
  return out;
}

// Empty text counts as hex, and an odd length is accepted; the decoding functions are the ones
// that require pairs.
bool is_hex(std::string_view text) { return hex_kernels::best().validate(text.data(), text.size()); }

bool is_lower_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool from_hex_into(std::string_view text, std::span<std::uint8_t> out) {
  // The kernel writes one byte per pair without checking room, so the size must match exactly. If
  // a character turns out not to be hex, `out` may already be overwritten.
  if (text.size() % 2 != 0 || out.size() != text.size() / 2) return false;
  return hex_kernels::best().decode(text.data(), out.size(), out.data());
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  // Refuses an odd length before allocating; halving would otherwise round "abc" down to one byte.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  if (!from_hex_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace lateryn
