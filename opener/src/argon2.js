// Argon2id for the page. Two engines give the same tags: the desktop
// library's own Argon2id compiled to WebAssembly with 128-bit SIMD
// (opener/wasm/), and hash-wasm's portable WebAssembly, two to three times
// slower, for browsers whose engine lacks SIMD. The SIMD module is used
// wherever the browser accepts it. The page's root element names the engine
// in use (data-argon2-engine), for anyone who asks what ran.
import { argon2id as hashWasmArgon2id } from "hash-wasm";
import { ARGON2_SIMD_WASM_BASE64 } from "./argon2-simd-wasm.js";
import { fromBase64, fromHex, toHex } from "./hex.js";
import { KAT } from "./selftest-vectors.js";

export const SIMD_ENGINE = "wasm-simd";
export const PORTABLE_ENGINE = "hash-wasm";

// The desktop library's texts for parameters it refuses, by the module's result code.
const SIMD_REFUSALS = {
  1: "too few lanes",
  2: "too many lanes",
  3: "time cost is too small",
  4: "memory cost is too small",
  5: "output is too short",
  6: "memory allocation failed",
};

/**
 * The compiled SIMD module from its bytes, or null when this browser cannot
 * run it. Validating the module itself answers exactly whether every
 * instruction it uses (SIMD, bulk memory) is supported.
 */
export async function compileSimdModule(bytes) {
  if (!bytes || typeof WebAssembly !== "object" || !WebAssembly.validate(bytes)) return null;
  return WebAssembly.compile(bytes);
}

/**
 * Whether the module computes RFC 9106's tag in this browser. A millisecond
 * spent so that an engine that validates the module but runs it wrongly
 * opens with the portable code instead of failing every password.
 */
export async function simdModuleWorks(module) {
  try {
    const tag = await simdArgon2id(module, {
      password: fromHex(KAT.rfc9106PasswordHex),
      salt: fromHex(KAT.rfc9106SaltHex),
      secret: fromHex(KAT.rfc9106SecretHex),
      associatedData: fromHex(KAT.rfc9106AssociatedDataHex),
      m: KAT.rfc9106MemoryKiB,
      t: KAT.rfc9106Passes,
      p: KAT.rfc9106Lanes,
      length: KAT.rfc9106Hex.length / 2,
    });
    return toHex(tag) === KAT.rfc9106Hex;
  } catch {
    return false;
  }
}

let embedded = null;
/** The embedded SIMD module, compiled and checked once; null where it is missing, unsupported or wrong. */
export function embeddedSimdModule() {
  if (embedded === null) {
    embedded = (async () => {
      if (!ARGON2_SIMD_WASM_BASE64) return null;
      try {
        const module = await compileSimdModule(fromBase64(ARGON2_SIMD_WASM_BASE64));
        return module && (await simdModuleWorks(module)) ? module : null;
      } catch {
        return null;
      }
    })();
  }
  return embedded;
}

const instances = new WeakMap();
/**
 * The module's one instance, kept for the page's lifetime like hash-wasm's:
 * its memory, once grown to m KiB and touched, serves every later hash
 * without the page faults of fresh memory (slow on some systems).
 */
export function simdInstance(module) {
  if (!instances.has(module)) instances.set(module, WebAssembly.instantiate(module, {}));
  return instances.get(module);
}

/**
 * Argon2id with the SIMD module. The module wipes its blocks before it
 * returns, and the inputs and the tag are wiped here, so nothing of a hash
 * stays in the instance's memory.
 */
export async function simdArgon2id(module, { password, salt, secret, associatedData, m, t, p, length = 32 }) {
  const parts = [password, salt, secret ?? new Uint8Array(0), associatedData ?? new Uint8Array(0)];
  const inputLength = parts.reduce((sum, part) => sum + part.length, 0);
  const { exports } = await simdInstance(module);
  const at = exports.argon2_input(inputLength + length);
  if (at === 0) throw new Error(SIMD_REFUSALS[6]);
  let memory = new Uint8Array(exports.memory.buffer);
  let offset = at;
  for (const part of parts) {
    memory.set(part, offset);
    offset += part.length;
  }
  const result = exports.argon2id(m, t, p, at, ...parts.map((part) => part.length), offset, length);
  // Growing replaced the buffer: look again before reading the tag.
  memory = new Uint8Array(exports.memory.buffer);
  try {
    if (result !== 0) throw new Error(SIMD_REFUSALS[result] ?? `failed with code ${result}`);
    return memory.slice(offset, offset + length);
  } finally {
    memory.fill(0, at, offset + length);
  }
}

/** Argon2id with hash-wasm (its interface has no associated data). */
export async function portableArgon2id({ password, salt, secret, associatedData, m, t, p, length = 32 }) {
  if (associatedData && associatedData.length) throw new Error("associated data is not supported");
  return hashWasmArgon2id({
    password,
    salt,
    ...(secret && secret.length ? { secret } : {}),
    memorySize: m,
    iterations: t,
    parallelism: p,
    hashLength: length,
    outputType: "binary",
  });
}

/** The engines this browser can run, fastest first: { name, hash(input) }. */
export async function argon2Engines() {
  const engines = [];
  const module = await embeddedSimdModule();
  if (module) engines.push({ name: SIMD_ENGINE, hash: (input) => simdArgon2id(module, input) });
  engines.push({ name: PORTABLE_ENGINE, hash: portableArgon2id });
  return engines;
}

/** The engine that opens capsules here. */
export async function argon2Engine() {
  const [best] = await argon2Engines();
  if (typeof document === "object" && document.documentElement) document.documentElement.dataset.argon2Engine = best.name;
  return best;
}

/** Argon2id, 32-byte tag, with the fastest engine the browser runs. */
export async function argon2id(password, salt, { m, t, p }) {
  const engine = await argon2Engine();
  return engine.hash({ password, salt, m, t, p, length: 32 });
}
