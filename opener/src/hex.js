// Hex text: written in lower case, read in either case. A capsule at the
// inline ceiling carries 50 MB of hex, so these look at each character once
// and fill byte arrays in place, without a string per byte.

// Searching for the first character that does not belong answers in one pass;
// a pattern anchored at both ends would keep a backtracking entry per character.
const NOT_HEX_ANY = /[^0-9a-fA-F]/;
const NOT_HEX_LOWER = /[^0-9a-f]/;

export const isHex = (text) => !NOT_HEX_ANY.test(text);
export const isLowerHex = (text) => !NOT_HEX_LOWER.test(text);

// The value of each ASCII character as a hex digit, or -1.
const DIGIT = new Int8Array(128).fill(-1);
for (let i = 0; i < 10; i++) DIGIT[0x30 + i] = i;
for (let i = 0; i < 6; i++) DIGIT[0x41 + i] = DIGIT[0x61 + i] = 10 + i;

// Browsers that have Uint8Array.fromHex decode natively; it takes either case
// and refuses an odd length or any other character, as the loop below does.
const nativeFromHex = typeof Uint8Array.fromHex === "function" ? Uint8Array.fromHex.bind(Uint8Array) : null;

/** Decodes hex of either case; null on an odd length or a non-hex character. */
export function fromHex(text) {
  if (typeof text !== "string" || text.length % 2 !== 0) return null;
  if (nativeFromHex !== null) {
    try {
      return nativeFromHex(text);
    } catch {
      return null;
    }
  }
  const out = new Uint8Array(text.length / 2);
  for (let i = 0, at = 0; i < out.length; i++, at += 2) {
    const a = text.charCodeAt(at);
    const b = text.charCodeAt(at + 1);
    const high = a < 128 ? DIGIT[a] : -1;
    const low = b < 128 ? DIGIT[b] : -1;
    if ((high | low) < 0) return null;
    out[i] = (high << 4) | low;
  }
  return out;
}

const BYTE_HEX = Array.from({ length: 256 }, (_, b) => b.toString(16).padStart(2, "0"));

export function toHex(bytes) {
  let out = "";
  for (let i = 0; i < bytes.length; i++) out += BYTE_HEX[bytes[i]];
  return out;
}

/** The bytes of a base64 text (the page's embedded WebAssembly modules). */
export function fromBase64(text) {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Overwrites key material once it is no longer needed (best effort in script). */
export function wipe(...buffers) {
  for (const b of buffers) if (b instanceof Uint8Array) b.fill(0);
}
