// The 128-bit block compression for WebAssembly SIMD: built only into the
// opener page's wasm32 module (opener/wasm/), empty everywhere else.

#include "crypto/argon2_block.hpp"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#define LATERYN_TARGET __attribute__((always_inline)) inline

namespace lateryn::argon2_internal {
namespace {

using V = v128_t;

LATERYN_TARGET V vload(const V* p) { return wasm_v128_load(p); }
LATERYN_TARGET void vstore(V* p, V v) { wasm_v128_store(p, v); }
LATERYN_TARGET V vxor(V a, V b) { return wasm_v128_xor(a, b); }
LATERYN_TARGET V vadd64(V a, V b) { return wasm_i64x2_add(a, b); }
// The low halves of both 64-bit lanes side by side, then one widening multiply.
LATERYN_TARGET V vmul32(V a, V b) {
  return wasm_u64x2_extmul_low_u32x4(wasm_i32x4_shuffle(a, a, 0, 2, 0, 2), wasm_i32x4_shuffle(b, b, 0, 2, 0, 2));
}
LATERYN_TARGET V rotr32(V x) { return wasm_i32x4_shuffle(x, x, 1, 0, 3, 2); }
LATERYN_TARGET V rotr24(V x) { return wasm_i8x16_shuffle(x, x, 3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10); }
LATERYN_TARGET V rotr16(V x) { return wasm_i8x16_shuffle(x, x, 2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9); }
LATERYN_TARGET V rotr63(V x) { return wasm_v128_xor(wasm_u64x2_shr(x, 63), wasm_i64x2_add(x, x)); }
LATERYN_TARGET V align8(V hi, V lo) { return wasm_i64x2_shuffle(lo, hi, 1, 2); }

#define LATERYN_ARGON2_KERNEL compress_wasm128
#define LATERYN_KERNEL_ATTR
#include "crypto/argon2_simd128.inc"

}  // namespace lateryn::argon2_internal

#endif
