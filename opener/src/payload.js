// What the page knows about an opened payload: its name, type and creation
// time from the decrypted metadata, and how to show it.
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

/**
 * The failure text a person reads for an open error; the first matching rule
 * wins, so a clock refusal is never mistaken for a password failure.
 */
export function explainOpenFailure(error) {
  const raw = String(error);
  const text = raw.toLowerCase();
  const any = (...words) => words.some((w) => text.includes(w));
  if (any("too early", "decryptable at round"))
    return "The time secret does not exist yet — the open date has not been reached by the drand network.";
  if (any("tag", "decrypt", "gcm", "operationerror", "operation failed"))
    return "Incorrect password or corrupted capsule (AES-GCM authentication failed).";
  if (any("verification", "invalid", "proof"))
    return "Beacon verification failed — the signature is invalid. Do not trust this beacon.";
  return `Decryption failed: ${raw}`;
}
