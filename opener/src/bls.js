// BLS12-381 for the page's two pairings: the round signature check and
// tlock's decryption. blst compiled to WebAssembly (opener/wasm/) does them
// where the browser runs it, a hundred milliseconds and more faster than
// noble-curves on a fresh page; noble-curves (the "script" engine) serves
// where it does not. The module is used only after it has accepted a
// published quicknet signature and refused the same signature for another
// round, so an engine that runs it wrongly falls back instead of failing
// every capsule. The page's root element names the engine in use
// (data-bls-engine).
import { sha256 } from "@noble/hashes/sha2.js";
import { BLS_WASM_BASE64 } from "./bls-wasm-module.js";
import { QUICKNET } from "./config.js";
import { fromBase64, fromHex } from "./hex.js";
import { KAT } from "./selftest-vectors.js";

export const WASM_ENGINE = "wasm";
export const SCRIPT_ENGINE = "script";

/** The module's answers to a signature check (bls_entry.c). */
export const VERIFY = Object.freeze({
  ok: 0,
  signatureNotAPoint: 1,
  signatureNotInG1: 2,
  keyNotAPoint: 3,
  keyNotInG2: 4,
  signatureFails: 5,
  ciphertextNotAPoint: 6,
});

const utf8 = new TextEncoder();

/** SHA-256 of the round number as 8 bytes big-endian: what the network signs. */
export function roundMessage(round) {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, BigInt(round));
  return sha256(bytes);
}

/**
 * The module's calls over one instance. Inputs go into its exchange area,
 * which is zeroed after every call: a pairing value and a scalar are secrets
 * of the lock until its round.
 */
export async function blsModule(bytes) {
  if (!bytes || typeof WebAssembly !== "object" || !WebAssembly.validate(bytes)) return null;
  const { instance } = await WebAssembly.instantiate(bytes, {});
  const x = instance.exports;
  const area = x.bls_area();
  const call = (parts, run) => {
    const memory = new Uint8Array(x.memory.buffer);
    const offsets = [];
    let at = area;
    for (const part of parts) {
      offsets.push(at);
      memory.set(part, at);
      at += part.length;
    }
    try {
      return run(offsets, memory, at);
    } finally {
      memory.fill(0, area, at + 576);
    }
  };
  return {
    name: WASM_ENGINE,
    /** One of VERIFY's answers for a 48-byte signature and a 96-byte key. */
    verify: (signature, key, message, dst) =>
      call([signature, key, message, dst], ([s, k, m, d]) => x.bls_verify(s, k, m, message.length, d, dst.length)),
    /** { code, gt }: e(signature, u) as the 576 bytes tlock hashes. */
    pairing: (signature, u) =>
      call([signature, u], ([s, p], memory, out) => {
        const code = x.bls_pairing(s, p, out);
        return { code, gt: code === VERIFY.ok ? memory.slice(out, out + 576) : null };
      }),
    /** Whether u is scalar·G2 (scalar 32 bytes big-endian). */
    isGeneratorMultiple: (scalar, u) => call([scalar, u], ([s, p]) => x.bls_is_generator_multiple(s, p) === 1),
    /** Whether u is a point of G2. */
    inG2: (u) => call([u], ([p]) => x.bls_in_g2(p) === 1),
  };
}

/** Whether the module accepts the network's signature of a round and refuses it for the next. */
export function blsModuleWorks(module) {
  try {
    const key = fromHex(QUICKNET.publicKey);
    const signature = fromHex(KAT.beaconSignatureHex);
    const dst = utf8.encode(QUICKNET.signatureDst);
    return (
      module.verify(signature, key, roundMessage(KAT.beaconRound), dst) === VERIFY.ok &&
      module.verify(signature, key, roundMessage(KAT.beaconRound + 1), dst) === VERIFY.signatureFails
    );
  } catch {
    return false;
  }
}

let embedded = null;
/** The embedded module, instantiated and checked once; null where it is missing, unsupported or wrong. */
export function embeddedBls() {
  if (embedded === null) {
    embedded = (async () => {
      if (!BLS_WASM_BASE64) return null;
      try {
        const module = await blsModule(fromBase64(BLS_WASM_BASE64));
        return module && blsModuleWorks(module) ? module : null;
      } catch {
        return null;
      }
    })().then((module) => {
      if (typeof document === "object" && document.documentElement)
        document.documentElement.dataset.blsEngine = module ? WASM_ENGINE : SCRIPT_ENGINE;
      return module;
    });
  }
  return embedded;
}
