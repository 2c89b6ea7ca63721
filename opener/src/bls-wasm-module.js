// The page's BLS12-381 module (opener/wasm/bls_entry.c over blst, wasm32), as
// base64. The bundle build puts the compiled module here; the script run
// from its sources (Node tests) has none and uses noble-curves.
export const BLS_WASM_BASE64 = null;
