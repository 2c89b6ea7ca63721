// The 256-bit block compression for AVX-512VL processors: native rotations.
#define LATERYN_ARGON2_AVX512
#include "crypto/argon2_simd256.inc"
