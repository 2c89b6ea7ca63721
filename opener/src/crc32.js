// CRC-32 as ZIP records it for each member (the polynomial of ZIP and zlib),
// by hash-wasm's WebAssembly: it runs several times faster than SHA-256, so
// it can share the pass that hashes a payload.bin of many gigabytes.
import { createCRC32 } from "hash-wasm";

/** A running CRC-32: `update(bytes)` for each piece in order, then `value()` as an unsigned number. */
export async function createCrc32() {
  const hasher = await createCRC32();
  hasher.init();
  return {
    update(bytes) {
      hasher.update(bytes);
    },
    value() {
      const d = hasher.digest("binary");
      return ((d[0] << 24) | (d[1] << 16) | (d[2] << 8) | d[3]) >>> 0;
    },
  };
}
