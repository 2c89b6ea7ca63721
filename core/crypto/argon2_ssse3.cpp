// Block compression with 128-bit vectors. A row of the block is eight
// vectors, and so is a column (one vector from each row), so one routine
// serves both halves of the permutation.

#include "crypto/argon2_block.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define LATERYN_TARGET __attribute__((target("ssse3"), always_inline)) inline

namespace lateryn::argon2_internal {
namespace {

LATERYN_TARGET __m128i rotr32(__m128i x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
LATERYN_TARGET __m128i rotr24(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10));
}
LATERYN_TARGET __m128i rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9));
}
LATERYN_TARGET __m128i rotr63(__m128i x) { return _mm_xor_si128(_mm_srli_epi64(x, 63), _mm_add_epi64(x, x)); }

// x + y + 2 * lo32(x) * lo32(y) in each 64-bit lane.
LATERYN_TARGET __m128i bla_mka(__m128i x, __m128i y) {
  const __m128i product = _mm_mul_epu32(x, y);
  return _mm_add_epi64(_mm_add_epi64(x, y), _mm_add_epi64(product, product));
}

LATERYN_TARGET void gb(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = bla_mka(a, b);
  d = rotr32(_mm_xor_si128(d, a));
  c = bla_mka(c, d);
  b = rotr24(_mm_xor_si128(b, c));
  a = bla_mka(a, b);
  d = rotr16(_mm_xor_si128(d, a));
  c = bla_mka(c, d);
  b = rotr63(_mm_xor_si128(b, c));
}

// P over the sixteen words held two per vector in x0..x7: the column step
// pairs (x0,x2,x4,x6) and (x1,x3,x5,x7); the diagonal step realigns b and d
// by one word across their vector pairs, and c by one whole vector.
LATERYN_TARGET void permute(__m128i& x0, __m128i& x1, __m128i& x2, __m128i& x3, __m128i& x4, __m128i& x5,
                            __m128i& x6, __m128i& x7) {
  gb(x0, x2, x4, x6);
  gb(x1, x3, x5, x7);
  __m128i b0 = _mm_alignr_epi8(x3, x2, 8), b1 = _mm_alignr_epi8(x2, x3, 8);
  __m128i d0 = _mm_alignr_epi8(x6, x7, 8), d1 = _mm_alignr_epi8(x7, x6, 8);
  gb(x0, b0, x5, d0);
  gb(x1, b1, x4, d1);
  x2 = _mm_alignr_epi8(b0, b1, 8);
  x3 = _mm_alignr_epi8(b1, b0, 8);
  x6 = _mm_alignr_epi8(d1, d0, 8);
  x7 = _mm_alignr_epi8(d0, d1, 8);
}

}  // namespace

__attribute__((target("ssse3"))) void compress_ssse3(Block* out, const Block* prev, const Block* ref,
                                                     bool xor_into_out) {
  __m128i r[64], q[64];
  const auto* p = reinterpret_cast<const __m128i*>(prev->v);
  const auto* f = reinterpret_cast<const __m128i*>(ref->v);
  for (int i = 0; i < 64; ++i) q[i] = r[i] = _mm_xor_si128(_mm_load_si128(p + i), _mm_load_si128(f + i));
  for (int row = 0; row < 8; ++row) {
    __m128i* x = q + 8 * row;
    permute(x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7]);
  }
  for (int col = 0; col < 8; ++col) {
    __m128i* x = q + col;
    permute(x[0], x[8], x[16], x[24], x[32], x[40], x[48], x[56]);
  }
  auto* o = reinterpret_cast<__m128i*>(out->v);
  for (int i = 0; i < 64; ++i) {
    __m128i value = _mm_xor_si128(q[i], r[i]);
    if (xor_into_out) value = _mm_xor_si128(value, _mm_load_si128(o + i));
    _mm_store_si128(o + i, value);
  }
}

}  // namespace lateryn::argon2_internal

#endif
