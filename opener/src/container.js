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
/**
 * The largest capsule.json read: a capsule at the inline ceiling (25 MiB of
 * ciphertext, 50 MiB as hex) with ample room for its other members.
 */
export const MAX_CAPSULE_JSON = 64 * 1024 * 1024;

const fail = (text) => {
  throw new ZipError(`zorb: ${text}`);
};

// A byte-order mark is kept, so that capsule.json reads as the desktop program reads it: not as JSON.
const utf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/** The container's capsule record, from its capsule.json. */
async function containerCapsule(reader, archive) {
  const member = archive.get(CAPSULE_JSON);
  if (member === null) fail("no capsule.json entry in container");
  if (member.size > MAX_CAPSULE_JSON) fail(`capsule.json is larger than any capsule (${member.size} bytes) — refusing`);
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
  if (payload === null) fail("no payload.bin entry in container");
  const { ciphertext } = (await containerCapsule(reader, archive)).payload;
  if (ciphertext !== PAYLOAD_BIN_REFERENCE) {
    if (isHex(ciphertext))
      fail("capsule.json holds its ciphertext inline, yet the container also carries payload.bin — refusing");
    const named = JSON.stringify(ciphertext.slice(0, 64));
    fail(`capsule.json's payload.ciphertext is ${named}, not "${PAYLOAD_BIN_REFERENCE}" — refusing`);
  }
  if (payload.size < TAG) fail(`payload.bin is shorter than a GCM tag (${payload.size} of ${TAG} bytes)`);
  return payload;
}
