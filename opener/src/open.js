// The open procedure: integrity first, then the time factor over the beacon
// locks, then the password factor and the envelope.
import { QUICKNET } from "./config.js";
import { OpenerError, beaconError, openError, timelockError } from "./errors.js";
import { openEnvelope, openEnvelopeInPieces } from "./envelope.js";
import { fromHex, isHex, toHex, wipe } from "./hex.js";
import { verifyRoundSignature } from "./beacon.js";
import { roundPublishedBy } from "./time.js";
import { unlockSecret } from "./timelock.js";

/**
 * The page's beacon adapter for drand quicknet: it serves one lock id, and its
 * only source is the beacon the user chose (fetched, pasted or embedded).
 * `now` gives the local clock in unix milliseconds.
 *
 * The clock only stands in for the missing proof: a beacon for the lock's
 * round whose signature verifies shows that the network has published the
 * round, so a computer whose clock runs behind can still open with it. Only
 * when no such beacon is at hand does an early clock refuse as "too early".
 * `publishedBeforeClock` tells the page when the clock was overruled.
 */
export function quicknetAdapter(id, beacon, now = () => Date.now()) {
  const adapter = {
    id,
    publishedBeforeClock: false,
    async unlock(lock) {
      if (lock.chainHash !== QUICKNET.chainHash)
        throw new OpenerError(null, "drand beacon: capsule chainHash does not match this adapter's chain — refusing");
      if (!beacon) throw beaconError("beacon source unavailable");
      let verified = false;
      if (!roundPublishedBy(lock.round, now())) {
        verified = await provesRound(beacon, lock.round);
        if (!verified)
          throw timelockError(`It's too early to decrypt the ciphertext - decryptable at round ${lock.round}`);
        adapter.publishedBeforeClock = true;
      }
      if (String(beacon.round) !== String(lock.round))
        throw beaconError(`Manual beacon is for round ${beacon.round}, but capsule expects round ${lock.round}`);
      return unlockSecret(QUICKNET, lock.round, lock.tl, beacon, { verified });
    },
  };
  return adapter;
}

/** Whether the beacon is the network's signature of that round. */
async function provesRound(beacon, round) {
  if (String(beacon.round) !== String(round) || typeof beacon.signature !== "string") return false;
  try {
    await verifyRoundSignature(QUICKNET.publicKey, round, beacon.signature);
    return true;
  } catch {
    return false;
  }
}

/** SHA-256 by the browser's own implementation: a payload may be 25 MB. */
async function sha256(bytes) {
  return new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", bytes));
}

const ciphertextDigests = new WeakMap();

/**
 * The SHA-256 of a capsule record's inline ciphertext, computed once. The page
 * starts it as soon as the capsule is read, so that the browser hashes a large
 * payload while the person chooses a beacon and types the password; the open
 * still compares it with payload.hash before anything else. Null when the
 * record holds no decoded ciphertext.
 */
export function ciphertextDigest(capsule) {
  const bytes = capsule.payload.bytes;
  if (!bytes) return null;
  if (!ciphertextDigests.has(capsule)) {
    const digest = sha256(bytes);
    digest.catch(() => {}); // reported by the open that awaits it
    ciphertextDigests.set(capsule, digest);
  }
  return ciphertextDigests.get(capsule);
}

function xorJoin(shares) {
  if (shares.length === 0) throw openError("xor_join: no shares");
  const out = new Uint8Array(32);
  for (const share of shares) {
    if (share.length !== 32) throw openError("xor_join: share must be 32 bytes");
    for (let i = 0; i < 32; i++) out[i] ^= share[i];
  }
  return out;
}

async function unlockOne(lock, adapters) {
  const adapter = adapters.find((a) => a.id === lock.id);
  if (!adapter) throw openError(`no beacon provided for id "${lock.id}"`);
  return adapter.unlock(lock);
}

async function timeSecret(capsule, adapters) {
  if (capsule.policy === "allOf") {
    const shares = [];
    try {
      for (const lock of capsule.beacons) shares.push(await unlockOne(lock, adapters));
      return xorJoin(shares);
    } finally {
      wipe(...shares);
    }
  }
  const failures = [];
  for (const lock of capsule.beacons) {
    try {
      return await unlockOne(lock, adapters);
    } catch (e) {
      failures.push(`${lock.id}: ${e && e.message ? e.message : e}`);
    }
  }
  throw openError(`no beacon could unlock the capsule (anyOf). ${failures.join("; ")}`);
}

/**
 * Opens a validated capsule record with the adapters and the password bytes;
 * returns { plaintext, metadata } or throws an OpenerError.
 */
export async function openCapsule(capsule, adapters, password) {
  const { ciphertext: ciphertextHex, hash, iv, bytes } = capsule.payload;
  // Validation has decoded inline hex of even length already.
  let ciphertext = bytes ?? null;
  if (ciphertext === null) {
    if (ciphertextHex === "" || !isHex(ciphertextHex))
      throw openError("ciphertext is stored by reference — fetch the bytes and inline them before open()");
    ciphertext = fromHex(ciphertextHex);
    if (ciphertext === null) throw openError("inline ciphertext is not valid hex");
  }
  const digest = ciphertext === bytes ? await ciphertextDigest(capsule) : await sha256(ciphertext);
  if (`sha256:${toHex(digest)}` !== hash)
    throw openError("ciphertext does not match payload.hash — corrupted or substituted data");

  const secret = await timeSecret(capsule, adapters);
  try {
    return await openEnvelope(
      { kdf: capsule.kdf, saltHex: capsule.salt, ivHex: iv, metaEnc: capsule.metaEnc },
      password,
      secret,
      ciphertext,
    );
  } finally {
    wipe(secret);
  }
}

/** The text of a payload.bin whose digest is not payload.hash; the page words it for a person. */
export const PAYLOAD_BIN_MISMATCH = "payload.bin does not match payload.hash — corrupted or substituted data";

/**
 * Opens a capsule whose ciphertext is payload.bin, read in pieces.
 * `digest` is the SHA-256 of the payload.bin bytes (or a promise of it),
 * compared with payload.hash before any beacon or the password is used;
 * `decryptPayload(fileKey, iv, metadata)` then decrypts them and returns the
 * opened payload, or false when the tag does not verify.
 */
export async function openPayloadBinCapsule(capsule, adapters, password, digest, decryptPayload) {
  if (`sha256:${toHex(await digest)}` !== capsule.payload.hash) throw openError(PAYLOAD_BIN_MISMATCH);
  const secret = await timeSecret(capsule, adapters);
  try {
    return await openEnvelopeInPieces(
      { kdf: capsule.kdf, saltHex: capsule.salt, ivHex: capsule.payload.iv, metaEnc: capsule.metaEnc },
      password,
      secret,
      decryptPayload,
    );
  } finally {
    wipe(secret);
  }
}
