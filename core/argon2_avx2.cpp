// The 256-bit block compression for AVX2 processors.
#include "core/argon2_simd256.inc"
