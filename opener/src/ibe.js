// tlock's identity-based decryption on G2 (round signatures on G1, as quicknet
// signs): the pairing e(signature, U) unmasks sigma from V, sigma unmasks the
// file key from W, and U must then equal r·G2 for the r that sigma and the
// key give. The curve work is the WebAssembly module's; the hashes are
// SHA-256 in script. Without the module, tlock-js does the whole step.
import { sha256 } from "@noble/hashes/sha2.js";
import { decryptOnG2 as decryptInScript } from "tlock-js/crypto/ibe.js";
import { VERIFY, embeddedBls } from "./bls.js";
import { wipe } from "./hex.js";

const utf8 = new TextEncoder();
const H2 = utf8.encode("IBE-H2");
const H3 = utf8.encode("IBE-H3");
const H4 = utf8.encode("IBE-H4");
// The order r of G1, G2 and GT, big-endian.
const GROUP_ORDER = Uint8Array.from(
  "73eda753299d7d483339d80809a1d80553bda402fffe5bfeffffffff00000001".match(/../g),
  (byte) => parseInt(byte, 16),
);

function hash(...parts) {
  const state = sha256.create();
  for (const part of parts) state.update(part);
  return state.digest();
}

function xor(a, b) {
  const out = new Uint8Array(a.length);
  for (let i = 0; i < a.length; i++) out[i] = a[i] ^ b[i];
  return out;
}

function belowGroupOrder(bytes) {
  for (let i = 0; i < bytes.length; i++) if (bytes[i] !== GROUP_ORDER[i]) return bytes[i] < GROUP_ORDER[i];
  return false;
}

/**
 * H3: the encryption's r from sigma and the message, by rejection sampling
 * over SHA-256(i as 2 bytes little-endian ‖ SHA-256("IBE-H3" ‖ sigma ‖ msg))
 * with the top bit cleared, read big-endian; null when no i gives one.
 */
function h3Scalar(sigma, message) {
  const seed = hash(H3, sigma, message);
  try {
    for (let i = 1; i < 65535; i++) {
      const candidate = hash(Uint8Array.of(i & 0xff, i >> 8), seed);
      candidate[0] >>= 1;
      if (belowGroupOrder(candidate)) return candidate;
      wipe(candidate);
    }
    return null;
  } finally {
    wipe(seed);
  }
}

function decryptWithModule(bls, signature, { U, V, W }) {
  if (V.length !== W.length || V.length > 32) throw new Error("XorSigma is of invalid length");
  const { code, gt } = bls.pairing(signature, U);
  if (code === VERIFY.ciphertextNotAPoint) throw new Error("invalid ciphertext point");
  if (code !== VERIFY.ok) throw new Error("invalid round signature point");
  const pad = hash(H2, gt);
  wipe(gt);
  const sigma = xor(V, pad);
  const mask = hash(H4, sigma);
  const message = xor(W, mask);
  wipe(pad, mask);
  const r = h3Scalar(sigma, message);
  wipe(sigma);
  const consistent = r !== null && bls.isGeneratorMultiple(r, U);
  wipe(r);
  if (consistent) return message;
  wipe(message);
  throw new Error(bls.inG2(U) ? "invalid proof: rP check failed" : "invalid ciphertext point");
}

/**
 * The file key of a tlock stanza (U a compressed G2 point, V and W its masks)
 * under a round's signature. `bls` as for verifyRoundSignature.
 */
export async function decryptOnG2(signature, ciphertext, bls) {
  if (bls === undefined) bls = await embeddedBls();
  return bls ? decryptWithModule(bls, signature, ciphertext) : decryptInScript(signature, ciphertext);
}
