// The page's Argon2id module (opener/wasm/, wasm32 with 128-bit SIMD), as
// base64. The bundle build puts the compiled module here; the script run
// from its sources (Node tests) has none and uses the portable code.
export const ARGON2_SIMD_WASM_BASE64 = null;
