// Validation of a version-2 capsule document, with the same checks, order and
// refusal texts as the desktop program. Runs before any cryptography.
import { QUICKNET } from "./config.js";
import { capsuleError } from "./errors.js";
import { fromHex, isHex, isLowerHex } from "./hex.js";
import { JsonNumber, isObject, has, member } from "./json.js";
import { parseRfc3339 } from "./time.js";

const TOP_LEVEL = ["v", "kind", "alg", "salt", "payload", "unlock", "metaEnc", "creator", "storage", "proofs"];
const IMMUTABLE_CORE = ["v", "kind", "alg", "salt", "payload", "unlock"];
const MUTABLE = ["proofs", "creator", "storage"];
const UINT32_MAX = 0xffffffffn;
// The most work a capsule may ask of an opener before its password can be
// checked (the desktop program's ceilings): 2 GiB of Argon2id memory, 64
// passes, 10,000,000 PBKDF2 iterations.
const ARGON2_MAX_MEMORY_KIB = 2097152n;
const ARGON2_MAX_PASSES = 64n;
const PBKDF2_MAX_ITERATIONS = 10000000n;

const utf8 = new TextEncoder();

/** Orders texts by their UTF-8 bytes, as the desktop program's sorted objects do. */
function compareBytes(a, b) {
  const x = utf8.encode(a);
  const y = utf8.encode(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

const unsigned = (v) => (v instanceof JsonNumber ? v.unsigned() : null);
const text = (v) => (typeof v === "string" ? v : null);
const hexOfLength = (v, n) => typeof v === "string" && v.length === n && isHex(v);

/** The longest prefix of at most 32 UTF-8 bytes that ends on a character boundary. */
function quotePrefix(value) {
  let out = "";
  let bytes = 0;
  for (const ch of value) {
    const size = utf8.encode(ch).length;
    if (bytes + size > 32) break;
    out += ch;
    bytes += size;
  }
  return out;
}

function isStorageReference(value) {
  const at = value.indexOf("://");
  if (at <= 0 || at + 3 >= value.length) return false;
  return /^[a-z][a-z0-9+.-]*$/.test(value.slice(0, at));
}

function checkKdf(alg) {
  const params = member(alg, "kdfParams");
  if (!isObject(params)) throw capsuleError("alg.kdfParams must be an object");
  if (unsigned(member(params, "dkLen")) !== 32n) throw capsuleError("kdfParams.dkLen must be 32");
  const name = text(member(alg, "kdf")) ?? "";
  if (name === "pbkdf2") {
    const c = unsigned(member(params, "c"));
    if (c === null || c < 300000n || c > UINT32_MAX)
      throw capsuleError("pbkdf2 kdfParams below minimum work factor — refusing");
    if (c > PBKDF2_MAX_ITERATIONS) throw capsuleError("pbkdf2 kdfParams above maximum work factor — refusing");
    return { kind: "pbkdf2", m: Number(c), t: 0, p: 0 };
  }
  if (name === "argon2id") {
    const [m, t, p] = ["m", "t", "p"].map((k) => unsigned(member(params, k)));
    const fits = [m, t, p].every((x) => x !== null && x <= UINT32_MAX);
    if (!fits || m < 65536n || t < 3n || p < 1n || p > 4n)
      throw capsuleError("argon2id kdfParams below minimum work factor — refusing");
    if (m > ARGON2_MAX_MEMORY_KIB || t > ARGON2_MAX_PASSES)
      throw capsuleError("argon2id kdfParams above maximum work factor — refusing");
    return { kind: "argon2id", m: Number(m), t: Number(t), p: Number(p) };
  }
  throw capsuleError(`unsupported alg.kdf "${name}"`);
}

function checkPayload(payload) {
  if (!isObject(payload)) throw capsuleError("payload must be an object");
  const iv = member(payload, "iv");
  if (!hexOfLength(iv, 24)) throw capsuleError("payload.iv must be 24 hex chars (12 bytes)");
  const ciphertext = member(payload, "ciphertext");
  if (typeof ciphertext !== "string" || ciphertext === "")
    throw capsuleError("payload.ciphertext must be a non-empty string");
  // Decoding tells hex from a reference and gives the bytes the open needs in
  // one pass over what may be 50 MB of text; odd-length hex is still hex.
  const bytes = ciphertext.length % 2 === 0 ? fromHex(ciphertext) : null;
  if (bytes === null && !isHex(ciphertext) && !isStorageReference(ciphertext))
    throw capsuleError(`not a storage reference: "${quotePrefix(ciphertext)}"`);
  const hash = member(payload, "hash");
  if (typeof hash !== "string" || hash.length !== 71 || !hash.startsWith("sha256:") || !isLowerHex(hash.slice(7)))
    throw capsuleError('payload.hash must be "sha256:<64 hex>"');
  return { iv, ciphertext, hash, bytes };
}

function checkBeacons(beacons) {
  if (!Array.isArray(beacons) || beacons.length === 0)
    throw capsuleError("unlock.beacons must be a non-empty array");
  const seen = new Set();
  return beacons.map((beacon) => {
    if (!isObject(beacon)) throw capsuleError("beacon entry must be an object");
    const id = member(beacon, "id");
    if (typeof id !== "string" || id === "") throw capsuleError("beacon.id required");
    if (seen.has(id)) throw capsuleError(`duplicate beacon id "${id}"`);
    seen.add(id);
    const type = text(member(beacon, "type")) ?? "";
    if (type !== "drand") throw capsuleError(`unknown beacon type "${type}"`);
    const chainHash = member(beacon, "chainHash");
    if (chainHash !== QUICKNET.chainHash) throw capsuleError("drand beacon chainHash is not quicknet — refusing");
    const round = unsigned(member(beacon, "round"));
    if (round === null || round === 0n) throw capsuleError("beacon.round must be a positive integer");
    const tl = member(beacon, "tl");
    if (typeof tl !== "string" || tl === "") throw capsuleError("beacon.tl must be a non-empty string");
    return { id, type, chainHash, round, tl };
  });
}

function checkMetaEnc(doc) {
  if (!has(doc, "metaEnc")) return null;
  const meta = doc.metaEnc;
  if (!isObject(meta)) throw capsuleError("metaEnc must be an object");
  if (!hexOfLength(member(meta, "iv"), 24)) throw capsuleError("metaEnc.iv must be 24 hex chars");
  const ct = member(meta, "ct");
  if (typeof ct !== "string" || ct.length < 34 || !isHex(ct))
    throw capsuleError("metaEnc.ct must be hex (ciphertext + GCM tag)");
  return { iv: meta.iv, ct };
}

function checkCreator(doc, hasMeta) {
  if (!has(doc, "creator")) return null;
  const creator = doc.creator;
  if (!isObject(creator)) throw capsuleError("creator must be an object");
  if (member(creator, "type") !== "ed25519") throw capsuleError("unsupported creator.type");
  if (!hexOfLength(member(creator, "publicKey"), 64))
    throw capsuleError("creator.publicKey must be 64 hex chars (Ed25519)");
  if (!hexOfLength(member(creator, "signature"), 128))
    throw capsuleError("creator.signature must be 128 hex chars (Ed25519)");
  const fields = member(creator, "signedFields");
  if (!Array.isArray(fields) || !fields.every((f) => typeof f === "string"))
    throw capsuleError("creator.signedFields must be a string array");
  const missing = IMMUTABLE_CORE.find((f) => !fields.includes(f));
  if (missing !== undefined) throw capsuleError(`creator signature must cover field "${missing}"`);
  const mutable = fields.find((f) => MUTABLE.includes(f));
  if (mutable !== undefined) throw capsuleError(`creator signature must not cover mutable field "${mutable}"`);
  if (hasMeta && !fields.includes("metaEnc"))
    throw capsuleError('creator signature must cover "metaEnc" when metadata is present');
  return { publicKey: creator.publicKey, signature: creator.signature, signedFields: fields };
}

/**
 * Checks a parsed capsule document (from parseJson) and returns the capsule
 * record, or throws the first refusal as a "capsule" error.
 */
export function validateCapsule(doc) {
  if (!isObject(doc)) throw capsuleError("must be a JSON object");
  const unknown = Object.keys(doc).sort(compareBytes).find((k) => !TOP_LEVEL.includes(k));
  if (unknown !== undefined) throw capsuleError(`unknown top-level field "${unknown}"`);
  if (unsigned(member(doc, "v")) !== 2n) throw capsuleError("unsupported version (expected 2)");
  if (member(doc, "kind") !== "lateryn.capsule") throw capsuleError('kind must be "lateryn.capsule"');

  const alg = member(doc, "alg");
  if (!isObject(alg)) throw capsuleError("alg must be an object");
  if (member(alg, "sym") !== "AES-256-GCM") throw capsuleError("alg.sym must be AES-256-GCM");
  if (member(alg, "combine") !== "HKDF-SHA256") throw capsuleError("alg.combine must be HKDF-SHA256");
  const kdf = checkKdf(alg);

  const salt = member(doc, "salt");
  if (!hexOfLength(salt, 32)) throw capsuleError("salt must be 32 hex chars (16 bytes)");
  const payload = checkPayload(member(doc, "payload"));

  const unlock = member(doc, "unlock");
  if (!isObject(unlock)) throw capsuleError("unlock must be an object");
  const at = text(member(unlock, "at")) ?? "";
  if (parseRfc3339(at) === null) throw capsuleError("unlock.at must be an ISO-8601 date string");
  const policy = member(unlock, "policy");
  if (policy !== "anyOf" && policy !== "allOf") throw capsuleError('unlock.policy must be "anyOf" or "allOf"');
  const beacons = checkBeacons(member(unlock, "beacons"));

  const metaEnc = checkMetaEnc(doc);
  const creator = checkCreator(doc, metaEnc !== null);

  const storage = member(doc, "storage");
  if (!Array.isArray(storage)) throw capsuleError("storage must be an array");
  if (!storage.every((e) => typeof member(e, "type") === "string" && typeof member(e, "ref") === "string"))
    throw capsuleError("storage entries must have string type and ref");
  if (!Array.isArray(member(doc, "proofs"))) throw capsuleError("proofs must be an array");

  return { salt, payload, unlockAt: at, policy, beacons, kdf, metaEnc, creator, storageCount: storage.length };
}
