// AES-256-GCM decryption in pieces, for payloads too large to hold twice in
// memory. The browser's AES does both halves of the work:
//
// - the keystream is AES-CTR from counter block inc32(J0) = IV ‖ 00000002,
//   with the low 32 bits counting (GCM's inc32); a piece that would carry
//   past 2^32 is split, so no run of the counter wraps and no engine's wrap
//   handling matters. WebCrypto is then asked to count all 128 bits, which
//   gives the same keystream and runs twice as fast in chromium as a 32-bit
//   counter (measured: 100 against 218 ms for 8 MiB);
// - GHASH is linear, so the hash of the ciphertext is assembled from the
//   hashes of its pieces. The browser's AES-GCM, given a piece as additional
//   data and no plaintext, returns S = (X ⊕ L)·H ⊕ E(J0), where X is the
//   piece's GHASH without length block and L its length block; S ⊕ E(J0) ⊕ L·H
//   is X·H, and pieces chain by Horner's rule with H^blocks. Only these few
//   products per piece run in script.
//
// The tag is compared only after the last piece; the caller must not publish
// the plaintext before `finish` has returned.

const subtle = () => globalThis.crypto.subtle;

/** Pieces are whole 16-byte blocks, except the last. */
export const BLOCK = 16;

// GF(2^128) in GCM's bit order, as four big-endian 32-bit words.
function toWords(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, 16);
  return [v.getUint32(0), v.getUint32(4), v.getUint32(8), v.getUint32(12)];
}

function toBytes(words) {
  const out = new Uint8Array(16);
  const v = new DataView(out.buffer);
  words.forEach((w, i) => v.setUint32(i * 4, w >>> 0));
  return out;
}

const xor = (a, b) => [a[0] ^ b[0], a[1] ^ b[1], a[2] ^ b[2], a[3] ^ b[3]];

/** X·Y in GCM's field (the bitwise algorithm; it runs a few times per piece). */
export function gfMul(x, y) {
  let z0 = 0, z1 = 0, z2 = 0, z3 = 0;
  let v0 = y[0], v1 = y[1], v2 = y[2], v3 = y[3];
  for (let i = 0; i < 128; i++) {
    if ((x[i >>> 5] >>> (31 - (i & 31))) & 1) {
      z0 ^= v0; z1 ^= v1; z2 ^= v2; z3 ^= v3;
    }
    const carry = v3 & 1;
    v3 = (v3 >>> 1) | (v2 << 31);
    v2 = (v2 >>> 1) | (v1 << 31);
    v1 = (v1 >>> 1) | (v0 << 31);
    v0 = v0 >>> 1;
    if (carry) v0 ^= 0xe1000000;
  }
  return [z0 >>> 0, z1 >>> 0, z2 >>> 0, z3 >>> 0];
}

const ONE = [0x80000000, 0, 0, 0];

export function gfPow(h, n) {
  let result = ONE;
  let base = h;
  for (let e = n; e > 0; e = Math.floor(e / 2)) {
    if (e % 2 === 1) result = gfMul(result, base);
    base = gfMul(base, base);
  }
  return result;
}

/** A GHASH length block: two 64-bit big-endian bit counts. */
function lengthBlock(aadBytes, ctBytes) {
  const half = (bytes) => {
    const bits = bytes * 8;
    return [Math.floor(bits / 0x100000000), bits % 0x100000000];
  };
  return [...half(aadBytes), ...half(ctBytes)];
}

/** The low 32 bits of the counter block for the 16-byte block at `index` of the ciphertext. */
const counterOf = (index) => (index + 2) % 0x100000000;

function counterBlock(iv, low32) {
  const block = new Uint8Array(16);
  block.set(iv, 0);
  new DataView(block.buffer).setUint32(12, low32);
  return block;
}

/**
 * `piece` XOR the GCM keystream from the ciphertext's block `firstBlock` on,
 * under an AES-CTR key. The counter's low 32 bits wrap, as inc32 does; the
 * piece is split there, so that within each run counting all 128 bits is the same.
 */
export async function ctrXor(ctrKey, iv, piece, firstBlock) {
  const pieceBlocks = Math.ceil(piece.length / BLOCK);
  const low = counterOf(firstBlock);
  const room = 0x100000000 - low; // blocks before the low word wraps
  const run = (data, counterLow) =>
    subtle().encrypt({ name: "AES-CTR", counter: counterBlock(iv, counterLow), length: 128 }, ctrKey, data);
  if (pieceBlocks <= room) return new Uint8Array(await run(piece, low));
  const split = room * BLOCK;
  const [a, b] = await Promise.all([run(piece.subarray(0, split), low), run(piece.subarray(split), 0)]);
  const out = new Uint8Array(piece.length);
  out.set(new Uint8Array(a), 0);
  out.set(new Uint8Array(b), split);
  return out;
}

/**
 * A GCM decryption under `rawKey` (32 bytes) and a 12-byte `iv`. Feed the
 * ciphertext (without its tag) in order with `update`, every piece but the
 * last a multiple of 16 bytes; each call gives that piece's plaintext. Then
 * `finish(tag)` tells whether the tag verifies.
 */
export async function createGcmDecryptor(rawKey, iv) {
  if (iv.length !== 12) throw new Error("IV must be 12 bytes");
  const ctrKey = await subtle().importKey("raw", rawKey, "AES-CTR", false, ["encrypt"]);
  const gcmKey = await subtle().importKey("raw", rawKey, "AES-GCM", false, ["encrypt"]);
  const zero = new Uint8Array(16);
  // H = E(0^128), and E(J0) masks the tag.
  const h = toWords(new Uint8Array(await subtle().encrypt({ name: "AES-CTR", counter: zero, length: 32 }, ctrKey, zero)));
  const j0 = counterBlock(iv, 1);
  const ekJ0 = toWords(new Uint8Array(await subtle().encrypt({ name: "AES-CTR", counter: j0, length: 32 }, ctrKey, zero)));
  // The pieces' GHASH calls use this IV too; their E(J0') is the tag over nothing.
  const hashIv = new Uint8Array(12);
  const mask = toWords(new Uint8Array(await subtle().encrypt({ name: "AES-GCM", iv: hashIv }, gcmKey, new Uint8Array(0))));

  const powers = new Map();
  const hPow = (n) => {
    if (!powers.has(n)) powers.set(n, gfPow(h, n));
    return powers.get(n);
  };

  let acc = [0, 0, 0, 0];
  let blocks = 0; // 16-byte blocks consumed
  let length = 0;
  let ended = false;

  async function pieceHash(piece) {
    const tag = new Uint8Array(
      await subtle().encrypt({ name: "AES-GCM", iv: hashIv, additionalData: piece }, gcmKey, new Uint8Array(0)),
    );
    // X·H = S ⊕ E(J0') ⊕ L·H
    return xor(xor(toWords(tag), mask), gfMul(lengthBlock(piece.length, 0), h));
  }

  return {
    async update(piece) {
      if (ended) throw new Error("a piece after the last one");
      if (piece.length % BLOCK !== 0) ended = true;
      if (piece.length === 0) return new Uint8Array(0);
      const pieceBlocks = Math.ceil(piece.length / BLOCK);
      const [plain, xh] = await Promise.all([ctrXor(ctrKey, iv, piece, blocks), pieceHash(piece)]);
      acc = xor(gfMul(acc, hPow(pieceBlocks)), xh);
      blocks += pieceBlocks;
      length += piece.length;
      return plain;
    },
    /** Whether `tag` (16 bytes) is the tag of everything fed; compared in full, without early exit. */
    finish(tag) {
      if (tag.length !== 16) return false;
      const expected = toBytes(xor(xor(acc, gfMul(lengthBlock(0, length), h)), ekJ0));
      let diff = 0;
      for (let i = 0; i < 16; i++) diff |= expected[i] ^ tag[i];
      return diff === 0;
    },
  };
}
