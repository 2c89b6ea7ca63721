// The 128-bit block compression for SSSE3 processors.

#include "crypto/argon2_block.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define LATERYN_TARGET __attribute__((target("ssse3"), always_inline)) inline

namespace lateryn::argon2_internal {
namespace {

using V = __m128i;

LATERYN_TARGET V vload(const V* p) { return _mm_load_si128(p); }
LATERYN_TARGET void vstore(V* p, V v) { _mm_store_si128(p, v); }
LATERYN_TARGET V vxor(V a, V b) { return _mm_xor_si128(a, b); }
LATERYN_TARGET V vadd64(V a, V b) { return _mm_add_epi64(a, b); }
LATERYN_TARGET V vmul32(V a, V b) { return _mm_mul_epu32(a, b); }
LATERYN_TARGET V rotr32(V x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
LATERYN_TARGET V rotr24(V x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10));
}
LATERYN_TARGET V rotr16(V x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9));
}
LATERYN_TARGET V rotr63(V x) { return _mm_xor_si128(_mm_srli_epi64(x, 63), _mm_add_epi64(x, x)); }
LATERYN_TARGET V align8(V hi, V lo) { return _mm_alignr_epi8(hi, lo, 8); }

#define LATERYN_ARGON2_KERNEL compress_ssse3
#define LATERYN_KERNEL_ATTR __attribute__((target("ssse3")))
#include "crypto/argon2_simd128.inc"

}  // namespace lateryn::argon2_internal

#endif
