// Hex text: written in lower case, read in either case.

const HEX_ANY = /^[0-9a-fA-F]*$/;
const HEX_LOWER = /^[0-9a-f]*$/;

export const isHex = (text) => HEX_ANY.test(text);
export const isLowerHex = (text) => HEX_LOWER.test(text);

/** Decodes hex of either case; null on an odd length or a non-hex character. */
export function fromHex(text) {
  if (typeof text !== "string" || text.length % 2 !== 0 || !isHex(text)) return null;
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.substr(i * 2, 2), 16);
  return out;
}

export function toHex(bytes) {
  let out = "";
  for (const b of bytes) out += b.toString(16).padStart(2, "0");
  return out;
}

/** Overwrites key material once it is no longer needed (best effort in script). */
export function wipe(...buffers) {
  for (const b of buffers) if (b instanceof Uint8Array) b.fill(0);
}
