// The payload.bin member of a .zorb container, taken only from a container
// that agrees with itself: its capsule.json is a capsule whose ciphertext is
// exactly the reference "zorb://payload.bin". A capsule that holds its
// ciphertext inline, or names other storage, has no payload.bin member; a
// container that carries one anyway means two things at once.
import { validateCapsule } from "./capsule.js";
import { isHex } from "./hex.js";
import { parseJson } from "./json.js";
import { ZipError, readArchive, readMember } from "./zip.js";

export const PAYLOAD_BIN = "payload.bin";
export const PAYLOAD_BIN_REFERENCE = "zorb://payload.bin";
const CAPSULE_JSON = "capsule.json";
/** A GCM tag is 16 bytes; any payload.bin holds at least the tag. */
export const TAG = 16;

const fail = (text) => {
  throw new ZipError(`zorb: ${text}`);
};

// A byte-order mark is kept, so that capsule.json reads as the desktop program reads it: not as JSON.
const utf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/** The container's capsule record, from its capsule.json. */
async function containerCapsule(reader, archive) {
  const member = archive.get(CAPSULE_JSON);
  if (member === null) fail("no capsule.json entry in container");
  // readArchive has held its size to the limit of a capsule at the inline ceiling.
  const bytes = await readMember(reader, member);
  let text;
  try {
    text = utf8.decode(bytes);
  } catch {
    fail("capsule.json is not valid UTF-8");
  }
  let doc;
  try {
    doc = parseJson(text);
  } catch {
    fail("capsule.json is not valid JSON");
  }
  try {
    return validateCapsule(doc);
  } catch (e) {
    fail(`capsule.json is not a valid capsule (${e && e.message ? e.message : e})`);
  }
}

/**
 * Where payload.bin lies in the container: { name, size, crc32, dataAt }.
 * Throws a ZipError for a container that is refused, or holds no payload.bin.
 */
export async function containerPayloadBin(reader) {
  const archive = await readArchive(reader);
  const payload = archive.get(PAYLOAD_BIN);
  const { ciphertext } = (await containerCapsule(reader, archive)).payload;
  if (payload === null) {
    if (ciphertext === PAYLOAD_BIN_REFERENCE) fail("the capsule's ciphertext is payload.bin, which the container lacks");
    fail("no payload.bin entry in container");
  }
  if (ciphertext !== "" && isHex(ciphertext)) fail("the capsule's ciphertext is inline, yet the container holds payload.bin");
  if (ciphertext !== PAYLOAD_BIN_REFERENCE)
    fail(`payload.ciphertext must be "${PAYLOAD_BIN_REFERENCE}" for the container's payload.bin`);
  if (payload.size < TAG) fail(`payload.bin holds ${payload.size} bytes, fewer than an AES-GCM tag's ${TAG}`);
  return payload;
}
