// Seals a capsule document in Node for browser-test fixtures: Argon2id
// (hash-wasm), HKDF and AES-256-GCM (WebCrypto), and tlock-js for the time
// lock, in the same document format as the desktop sealer.
import { argon2id } from "hash-wasm";
import { timelockEncrypt } from "tlock-js";

const QUICKNET_CHAIN_HASH = "52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971";
const QUICKNET_PUBLIC_KEY =
  "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c8c4b450b6a0a6c3ac6a5776a2d1064510d1fec758c921cc22b0e17e63aaf4bcb5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76eae8991ef5ece45a";
const GENESIS = 1692803367;
const subtle = globalThis.crypto.subtle;
const utf8 = new TextEncoder();
const hex = (bytes) => Buffer.from(bytes).toString("hex");
const random = (n) => globalThis.crypto.getRandomValues(new Uint8Array(n));

// tlock-js asks a chain client only for the chain description when encrypting.
const offlineQuicknet = {
  chain: () => ({
    info: async () => ({
      public_key: QUICKNET_PUBLIC_KEY,
      period: 3,
      genesis_time: GENESIS,
      hash: QUICKNET_CHAIN_HASH,
      groupHash: "f477d5c89f21a17c863a7f937c6a6d15859414d2be09cd448d4279af331c5d3e",
      schemeID: "bls-unchained-g1-rfc9380",
      metadata: { beaconID: "quicknet" },
    }),
  }),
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
      at: new Date((GENESIS + (round - 1) * 3) * 1000).toISOString().replace(".000Z", "Z"),
      policy: "anyOf",
      beacons: [
        {
          id: beaconId,
          type: "drand",
          chainHash: QUICKNET_CHAIN_HASH,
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
