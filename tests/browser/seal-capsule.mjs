// Seals a capsule document in Node for browser-test fixtures: Argon2id
// (hash-wasm), HKDF and AES-256-GCM (WebCrypto), and tlock-js for the time
// lock, in the same document format as the desktop sealer.
import { argon2id } from "hash-wasm";
import { timelockEncrypt } from "tlock-js";
import { QUICKNET } from "./quicknet.mjs";

const subtle = globalThis.crypto.subtle;
const utf8 = new TextEncoder();
const hex = (bytes) => Buffer.from(bytes).toString("hex");
const random = (n) => globalThis.crypto.getRandomValues(new Uint8Array(n));

// tlock-js asks a chain client only for the chain description when encrypting.
const offlineQuicknet = {
  chain: () => ({ info: async () => QUICKNET }),
};

async function hkdf(salt, ikm, info) {
  const key = await subtle.importKey("raw", ikm, "HKDF", false, ["deriveBits"]);
  return new Uint8Array(await subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt, info: utf8.encode(info) }, key, 256));
}

async function aesGcm(rawKey, iv, plaintext) {
  const key = await subtle.importKey("raw", rawKey, "AES-GCM", false, ["encrypt"]);
  return new Uint8Array(await subtle.encrypt({ name: "AES-GCM", iv }, key, plaintext));
}

/** Compact JSON with object members in ascending key order. */
function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === "object")
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sortKeys(value[k])]));
  return value;
}

/**
 * Returns the capsule document's file text (two-space indented, keys sorted).
 * `metadata` is an object of strings or null.
 */
export async function sealCapsule({ payload, password, round, metadata, beaconId = "drand-quicknet" }) {
  const tlsecret = random(32);
  const salt = random(16);
  const iv = random(12);
  const pwKey = await argon2id({
    password: utf8.encode(password),
    salt,
    memorySize: 65536,
    iterations: 3,
    parallelism: 1,
    hashLength: 32,
    outputType: "binary",
  });
  const ikm = new Uint8Array([...tlsecret, ...pwKey]);
  const ciphertext = await aesGcm(await hkdf(salt, ikm, "lateryn-v2"), iv, payload);
  const digest = new Uint8Array(await subtle.digest("SHA-256", ciphertext));

  const doc = {
    v: 2,
    kind: "lateryn.capsule",
    alg: { sym: "AES-256-GCM", kdf: "argon2id", kdfParams: { m: 65536, t: 3, p: 1, dkLen: 32 }, combine: "HKDF-SHA256" },
    salt: hex(salt),
    payload: { iv: hex(iv), ciphertext: hex(ciphertext), hash: `sha256:${hex(digest)}` },
    unlock: {
      at: new Date((QUICKNET.genesis_time + (round - 1) * QUICKNET.period) * 1000).toISOString().replace(".000Z", "Z"),
      policy: "anyOf",
      beacons: [
        {
          id: beaconId,
          type: "drand",
          chainHash: QUICKNET.hash,
          round,
          // The desktop sealer ends armor lines with CR LF; so do these fixtures.
          tl: (await timelockEncrypt(round, Buffer.from(tlsecret), offlineQuicknet)).replace(/\r?\n/g, "\r\n"),
        },
      ],
    },
    storage: [],
    proofs: [],
  };
  if (metadata) {
    const metaIv = random(12);
    const metaText = JSON.stringify(sortKeys(metadata));
    doc.metaEnc = { iv: hex(metaIv), ct: hex(await aesGcm(await hkdf(salt, ikm, "lateryn-v2-meta"), metaIv, utf8.encode(metaText))) };
  }
  return JSON.stringify(sortKeys(doc), null, 2);
}
