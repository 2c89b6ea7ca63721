// What the page knows about an opened payload: its name, type and creation
// time from the decrypted metadata, and how to show it.
import { STORAGE_REFUSED } from "./payload-bin.js";
import { displayDate } from "./time.js";

const MIME_BY_EXTENSION = {
  txt: "text/plain",
  md: "text/plain",
  json: "text/plain",
  png: "image/png",
  jpg: "image/jpeg",
  jpeg: "image/jpeg",
  gif: "image/gif",
  webp: "image/webp",
  svg: "image/svg+xml",
  pdf: "application/pdf",
};

export function guessMime(name) {
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : "";
  return Object.prototype.hasOwnProperty.call(MIME_BY_EXTENSION, ext)
    ? MIME_BY_EXTENSION[ext]
    : "application/octet-stream";
}

/** Name, MIME type and creation time for display; members the page does not know are ignored. */
export function describePayload(metadata) {
  const meta = metadata !== null && typeof metadata === "object" && !Array.isArray(metadata) ? metadata : {};
  const str = (key) => (Object.prototype.hasOwnProperty.call(meta, key) && typeof meta[key] === "string" ? meta[key] : null);
  const name = str("name") ?? "capsule";
  const mime = str("mime") ?? guessMime(name);
  const createdAt = str("createdAt");
  return { name, mime, created: createdAt !== null ? displayDate(createdAt) : "(not recorded)" };
}

/** What the person reads when each factor, or the capsule's data, is at fault. */
export const FAILURE_TEXTS = Object.freeze({
  tooEarly: "The time secret does not exist yet — the open date has not been reached by the drand network.",
  timeLock:
    "The time lock did not open — the beacon's signature is genuine, but this capsule's time-lock data " +
    "does not open with it (damaged, or locked to another round or chain). Your password was not checked.",
  damagedMetadata:
    "The capsule's metadata is damaged — it decrypted with your password and the beacon, but it is not valid JSON.",
  password: "Incorrect password or corrupted capsule (AES-GCM authentication failed).",
  beacon: "Beacon verification failed — the signature is invalid. Do not trust this beacon.",
  payloadBin:
    "payload.bin is damaged or belongs to another capsule — its SHA-256 does not match the capsule's payload.hash. " +
    "The beacon and your password were not used.",
  storage:
    "The browser refused to store the opened file on this computer (a full disk, or a private window's limit), " +
    "so nothing was offered. Free some space or use a normal window, and open again.",
});

/**
 * The failure text a person reads for an open error; the first matching rule
 * wins. The open procedure settles the time factor before it touches the
 * password, so a failure of the time lock (after the beacon verified) or of
 * the clock is never mistaken for a password failure, and metadata that
 * decrypted but does not read is damage, not a wrong password.
 */
export function explainOpenFailure(error) {
  const raw = String(error);
  const text = raw.toLowerCase();
  const any = (...words) => words.some((w) => text.includes(w));
  if (any("payload.bin does not match payload.hash")) return FAILURE_TEXTS.payloadBin;
  const refused = raw.indexOf(STORAGE_REFUSED);
  if (refused >= 0) return `${FAILURE_TEXTS.storage} ${raw.slice(refused + STORAGE_REFUSED.length).trim()}`;
  if (any("too early", "decryptable at round")) return FAILURE_TEXTS.tooEarly;
  if (any("tlock decryption failed")) return FAILURE_TEXTS.timeLock;
  if (any("decrypted metadata is not valid json")) return FAILURE_TEXTS.damagedMetadata;
  if (any("tag", "decrypt", "gcm", "operationerror", "operation failed")) return FAILURE_TEXTS.password;
  if (any("verification", "invalid", "proof")) return FAILURE_TEXTS.beacon;
  return `Decryption failed: ${raw}`;
}
