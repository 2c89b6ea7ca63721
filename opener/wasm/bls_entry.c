// The opener page's BLS12-381 arithmetic: blst's portable C code, built for
// wasm32 without a C library, under the few calls that the round signature
// check and tlock's identity-based decryption need. The hashes around them
// (SHA-256 of the round, tlock's H2, H3 and H4) stay in the page's script.
//
// The page writes its inputs into the exchange area that bls_area gives,
// calls one function with offsets into it, and reads the result from there.

#include <blst.h>

// Large enough for the biggest exchange: a signature, a ciphertext point and a
// target-group element (48 + 96 + 576 bytes), or a signature check's inputs.
static byte area[2048];

// Zeroes secrets left in linear memory; the empty asm keeps the stores.
static void wipe(void* data, unsigned long size) {
  __builtin_memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// Result codes; the page turns them into its refusal texts.
enum {
  kOk = 0,
  kSignatureNotAPoint = 1,
  kSignatureNotInG1 = 2,
  kKeyNotAPoint = 3,
  kKeyNotInG2 = 4,
  kSignatureFails = 5,
  kCiphertextNotAPoint = 6,
};

__attribute__((export_name("bls_area"))) byte* bls_area(void) { return area; }

// The point at infinity signs nothing: it is refused as no point at all.
static int read_signature(blst_p1_affine* out, const byte* bytes) {
  if (blst_p1_uncompress(out, bytes) != BLST_SUCCESS || blst_p1_affine_is_inf(out)) return kSignatureNotAPoint;
  if (!blst_p1_affine_in_g1(out)) return kSignatureNotInG1;
  return kOk;
}

// Whether `signature` (48 bytes, G1) signs the message under `key` (96 bytes,
// G2) with the hash-to-curve tag `dst`: both points are checked to lie in
// their prime-order groups first, the key before the signature.
__attribute__((export_name("bls_verify"))) int bls_verify(const byte* signature, const byte* key, const byte* message,
                                                          unsigned message_length, const byte* dst,
                                                          unsigned dst_length) {
  blst_p2_affine pk;
  if (blst_p2_uncompress(&pk, key) != BLST_SUCCESS) return kKeyNotAPoint;
  if (!blst_p2_affine_in_g2(&pk)) return kKeyNotInG2;
  blst_p1_affine sig;
  const int read = read_signature(&sig, signature);
  if (read != kOk) return read;
  const BLST_ERROR verdict =
      blst_core_verify_pk_in_g2(&pk, &sig, 1, message, message_length, dst, dst_length, (const byte*)0, 0);
  return verdict == BLST_SUCCESS ? kOk : kSignatureFails;
}

// e(signature, u) written to `out` as the 576 bytes that tlock hashes: the
// twelve base-field coefficients from the highest to the lowest, each 48
// bytes big-endian. The signature must lie in G1; u need only be on the
// curve, because the caller's check that u = r·G2 proves the rest.
__attribute__((export_name("bls_pairing"))) int bls_pairing(const byte* signature, const byte* u, byte* out) {
  blst_p1_affine sig;
  const int read = read_signature(&sig, signature);
  if (read != kOk) return read;
  blst_p2_affine point;
  if (blst_p2_uncompress(&point, u) != BLST_SUCCESS) return kCiphertextNotAPoint;
  blst_fp12 loop, value;
  blst_miller_loop(&loop, &point, &sig);
  blst_final_exp(&value, &loop);
  for (int c = 1; c >= 0; --c)
    for (int v = 2; v >= 0; --v)
      for (int i = 1; i >= 0; --i, out += 48) blst_bendian_from_fp(out, &value.fp6[c].fp2[v].fp[i]);
  wipe(&loop, sizeof loop);
  wipe(&value, sizeof value);
  return kOk;
}

// 1 when u (96 bytes, compressed) is scalar·G2 for the 32-byte big-endian
// scalar, 0 when it is not.
__attribute__((export_name("bls_is_generator_multiple"))) int bls_is_generator_multiple(const byte* scalar,
                                                                                        const byte* u) {
  blst_p2_affine given;
  if (blst_p2_uncompress(&given, u) != BLST_SUCCESS) return 0;
  blst_scalar r;
  blst_scalar_from_bendian(&r, scalar);
  blst_p2 expected, point;
  blst_p2_mult(&expected, blst_p2_generator(), r.b, 255);
  blst_p2_from_affine(&point, &given);
  const int equal = blst_p2_is_equal(&expected, &point);
  wipe(&r, sizeof r);
  wipe(&expected, sizeof expected);
  return equal;
}

// 1 when u (96 bytes, compressed) is a point of G2: asked only after a failed
// check, to name the fault.
__attribute__((export_name("bls_in_g2"))) int bls_in_g2(const byte* u) {
  blst_p2_affine point;
  return blst_p2_uncompress(&point, u) == BLST_SUCCESS && blst_p2_affine_in_g2(&point);
}
