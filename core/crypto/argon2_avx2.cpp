// The 256-bit block compression for AVX2 processors.
#include "crypto/argon2_simd256.inc"
