#include "zorb/crc32.hpp"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lateryn {
namespace {

std::uint32_t crc32_zlib(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

#if defined(__x86_64__)

// x^e modulo the CRC polynomial, bit-reflected as the CRC itself is.
constexpr std::uint32_t x_power(unsigned e) {
  std::uint32_t value = 0x80000000u;  // x^0
  for (unsigned i = 0; i < e; ++i) value = (value >> 1) ^ ((value & 1) ? 0xEDB88320u : 0);
  return value;
}

// Multipliers that move a 16-byte block `distance` bits further on: its
// first eight bytes by x^(distance+32), its last eight by x^(distance-32).
// The shift by one makes up for the product of two reflected operands
// coming out one bit short.
#define LATERYN_FOLD_CONSTANTS(distance)                                            \
  _mm_set_epi64x(static_cast<long long>(std::uint64_t{x_power((distance) - 32)} << 1), \
                 static_cast<long long>(std::uint64_t{x_power((distance) + 32)} << 1))

__attribute__((target("pclmul"))) inline __m128i fold(__m128i block, __m128i constants, __m128i next) {
  const __m128i first = _mm_clmulepi64_si128(block, constants, 0x00);
  const __m128i last = _mm_clmulepi64_si128(block, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, last), next);
}

inline __m128i load(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// Folding keeps the data's remainder modulo the polynomial while shortening
// it: what is left at the end is 16 bytes whose CRC, with no inversion in,
// is the CRC of everything folded, and zlib finishes those and the tail.
__attribute__((target("pclmul"))) std::uint32_t crc32_folding(std::uint32_t crc, const std::uint8_t* data,
                                                              std::size_t size) {
  const __m128i by512 = LATERYN_FOLD_CONSTANTS(512);
  const __m128i by128 = LATERYN_FOLD_CONSTANTS(128);
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(data + 16);
  __m128i x2 = load(data + 32);
  __m128i x3 = load(data + 48);
  data += 64;
  size -= 64;
  for (; size >= 64; data += 64, size -= 64) {
    x0 = fold(x0, by512, load(data));
    x1 = fold(x1, by512, load(data + 16));
    x2 = fold(x2, by512, load(data + 32));
    x3 = fold(x3, by512, load(data + 48));
  }
  __m128i x = fold(fold(fold(x0, by128, x1), by128, x2), by128, x3);
  for (; size >= 16; data += 16, size -= 16) x = fold(x, by128, load(data));
  alignas(16) std::uint8_t rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  return crc32_zlib(crc32_zlib(0xFFFFFFFFu, rest, sizeof rest), data, size);
}

#undef LATERYN_FOLD_CONSTANTS

#endif

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return crc;  // zlib would take a null pointer as a request for the initial value
#if defined(__x86_64__)
  // Below a few blocks the set-up is not worth it.
  if (bytes.size() >= 256 && __builtin_cpu_supports("pclmul")) return crc32_folding(crc, bytes.data(), bytes.size());
#endif
  return crc32_zlib(crc, bytes.data(), bytes.size());
}

}  // namespace lateryn
