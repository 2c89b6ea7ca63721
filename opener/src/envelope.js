// The password factor and the symmetric envelope: Argon2id or PBKDF2 stretches
// the password, HKDF-SHA256 joins it with the time secret, AES-256-GCM opens
// the payload and the metadata.
import { argon2id } from "./argon2.js";
import { envelopeError } from "./errors.js";
import { fromHex, wipe } from "./hex.js";

const subtle = () => globalThis.crypto.subtle;
const utf8 = new TextEncoder();
export const FILE_KEY_INFO = "lateryn-v2";
export const META_KEY_INFO = "lateryn-v2-meta";
const DECRYPTION_FAILED = "decryption failed (wrong password or corrupted data)";

export async function pbkdf2Sha256(password, salt, iterations) {
  const key = await subtle().importKey("raw", password, "PBKDF2", false, ["deriveBits"]);
  const bits = await subtle().deriveBits({ name: "PBKDF2", hash: "SHA-256", salt, iterations }, key, 256);
  return new Uint8Array(bits);
}

export async function argon2idHash(password, salt, { m, t, p }) {
  return argon2id(password, salt, { m, t, p });
}

/** The 32-byte password key for the capsule's KDF parameters. */
export async function derivePwKey(kdf, password, salt) {
  if (kdf.kind === "pbkdf2") return pbkdf2Sha256(password, salt, kdf.m);
  try {
    return await argon2idHash(password, salt, kdf);
  } catch (e) {
    throw envelopeError(`argon2: ${e && e.message ? e.message : e}`);
  }
}

/** HKDF-SHA256 (extract with the salt, expand with the info) to 32 bytes. */
export async function combineKeys(salt, ikm, info) {
  const key = await subtle().importKey("raw", ikm, "HKDF", false, ["deriveBits"]);
  const bits = await subtle().deriveBits(
    { name: "HKDF", hash: "SHA-256", salt, info: utf8.encode(info) },
    key,
    256,
  );
  return new Uint8Array(bits);
}

async function importAesKey(rawKey, usage) {
  return subtle().importKey("raw", rawKey, "AES-GCM", false, [usage]);
}

export async function aeadEncrypt(rawKey, iv, plaintext) {
  const key = await importAesKey(rawKey, "encrypt");
  return new Uint8Array(await subtle().encrypt({ name: "AES-GCM", iv }, key, plaintext));
}

/** AES-256-GCM with the tag appended; every tag failure reads the same. */
export async function aeadDecrypt(rawKey, iv, ciphertext) {
  if (iv.length !== 12) throw envelopeError("IV must be 12 bytes");
  if (ciphertext.length < 16) throw envelopeError(DECRYPTION_FAILED);
  const key = await importAesKey(rawKey, "decrypt");
  try {
    return new Uint8Array(await subtle().decrypt({ name: "AES-GCM", iv }, key, ciphertext));
  } catch {
    throw envelopeError(DECRYPTION_FAILED);
  }
}

function decodeField(textValue, field) {
  const bytes = fromHex(textValue);
  if (bytes === null) throw envelopeError(`${field} is not valid hex`);
  return bytes;
}

/** pwKey from the password, then ikm = tlsecret ‖ pwKey; the caller wipes both. */
async function keyMaterial(kdf, password, salt, tlsecret) {
  const pwKey = await derivePwKey(kdf, password, salt);
  const ikm = new Uint8Array(64);
  ikm.set(tlsecret, 0);
  ikm.set(pwKey, 32);
  return { pwKey, ikm };
}

/** The metadata, opened with its own key and read as JSON. */
async function openMetadata(metaKey, metaEnc) {
  const metaBytes = await aeadDecrypt(metaKey, decodeField(metaEnc.iv, "metaEnc.iv"), decodeField(metaEnc.ct, "metaEnc.ct"));
  try {
    return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(metaBytes));
  } catch {
    throw envelopeError("decrypted metadata is not valid JSON");
  }
}

/**
 * Opens the payload (and the metadata when the capsule has it) with the
 * time secret and the password. The ciphertext is already decoded and checked
 * against payload.hash by the caller.
 */
export async function openEnvelope({ kdf, saltHex, ivHex, metaEnc }, password, tlsecret, ciphertext) {
  const salt = decodeField(saltHex, "salt");
  let pwKey, ikm, fileKey, metaKey;
  try {
    ({ pwKey, ikm } = await keyMaterial(kdf, password, salt, tlsecret));
    fileKey = await combineKeys(salt, ikm, FILE_KEY_INFO);
    const plaintext = await aeadDecrypt(fileKey, decodeField(ivHex, "iv"), ciphertext);
    if (!metaEnc) return { plaintext, metadata: null };
    metaKey = await combineKeys(salt, ikm, META_KEY_INFO);
    return { plaintext, metadata: await openMetadata(metaKey, metaEnc) };
  } finally {
    wipe(pwKey, ikm, fileKey, metaKey);
  }
}

/**
 * Opens a capsule whose payload is decrypted in pieces by `decryptPayload(fileKey, iv)`:
 * the keys come as for `openEnvelope`, and the metadata is opened first, so a
 * wrong password is known before a large payload is read. `decryptPayload`
 * returns the opened payload, or false when its tag does not verify.
 */
export async function openEnvelopeInPieces({ kdf, saltHex, ivHex, metaEnc }, password, tlsecret, decryptPayload) {
  const salt = decodeField(saltHex, "salt");
  let pwKey, ikm, fileKey, metaKey;
  try {
    ({ pwKey, ikm } = await keyMaterial(kdf, password, salt, tlsecret));
    fileKey = await combineKeys(salt, ikm, FILE_KEY_INFO);
    const iv = decodeField(ivHex, "iv");
    if (iv.length !== 12) throw envelopeError("IV must be 12 bytes");
    let metadata = null;
    if (metaEnc) {
      metaKey = await combineKeys(salt, ikm, META_KEY_INFO);
      metadata = await openMetadata(metaKey, metaEnc);
    }
    const plaintext = await decryptPayload(fileKey, iv, metadata);
    if (plaintext === false) throw envelopeError(DECRYPTION_FAILED);
    return { plaintext, metadata };
  } finally {
    wipe(pwKey, ikm, fileKey, metaKey);
  }
}
