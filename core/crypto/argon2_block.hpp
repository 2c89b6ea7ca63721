#pragma once
// Internal to the Argon2 module: the 1 KiB memory block and the compression
// kernels. Each SIMD kernel lives in its own file, compiled for its
// instruction set through function target attributes; the caller checks the
// processor before calling one.

#include <cstdint>

namespace lateryn::argon2_internal {

inline constexpr unsigned kBlockWords = 128;

struct alignas(64) Block {
  std::uint64_t v[kBlockWords];
};

// out = G(prev, ref), or out ^= G(prev, ref) when xor_into_out (passes after the first).
using CompressFn = void (*)(Block* out, const Block* prev, const Block* ref, bool xor_into_out);

void compress_portable(Block* out, const Block* prev, const Block* ref, bool xor_into_out);
#if defined(__x86_64__) || defined(__i386__)
void compress_ssse3(Block* out, const Block* prev, const Block* ref, bool xor_into_out);
void compress_avx2(Block* out, const Block* prev, const Block* ref, bool xor_into_out);
void compress_avx512(Block* out, const Block* prev, const Block* ref, bool xor_into_out);
#endif
#if defined(__wasm_simd128__)
void compress_wasm128(Block* out, const Block* prev, const Block* ref, bool xor_into_out);
#endif

}  // namespace lateryn::argon2_internal
