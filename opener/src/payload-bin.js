// Capsules whose ciphertext is the container member payload.bin: the page
// reads it from a file the person chooses (the .zorb itself or payload.bin
// beside the page) in pieces, hashes it, and decrypts it in pieces into a
// sink, so memory does not grow with the payload.
import { createSHA256 } from "hash-wasm";
import { PAYLOAD_BIN, PAYLOAD_BIN_REFERENCE, TAG, containerPayloadBin } from "./container.js";
import { createCrc32 } from "./crc32.js";
import { openError } from "./errors.js";
import { createGcmDecryptor, BLOCK } from "./gcm-stream.js";
import { toHex } from "./hex.js";
import { ZipError, crcMismatch, looksLikeContainer, looksLikeZip } from "./zip.js";

export { PAYLOAD_BIN, PAYLOAD_BIN_REFERENCE, ZipError };
/** Bytes read at a time: large enough for fast native calls, small enough to stay bounded. */
export const PIECE = 8 * 1024 * 1024;

export const isPayloadBinCapsule = (capsule) =>
  capsule.payload.bytes === null && capsule.payload.ciphertext === PAYLOAD_BIN_REFERENCE;

/** A chosen file that cannot be any capsule's payload.bin. */
export class PayloadBinError extends Error {}

/** A reader over a File or Blob: only the slices asked for are read. */
export function blobReader(blob) {
  return {
    size: blob.size,
    async read(offset, length) {
      return new Uint8Array(await blob.slice(offset, offset + length).arrayBuffer());
    },
  };
}

/** The bytes [offset, offset + size) of a reader, as a reader of their own. */
function window(reader, offset, size) {
  return { size, read: (at, length) => reader.read(offset + at, length) };
}

/**
 * payload.bin from a chosen file: the member of a container, or the file
 * itself. Returns { reader, inContainer, crc32 }, crc32 being what the
 * container records for the member (null for a file on its own); throws a
 * ZipError for a container that is refused or holds no payload.bin, and a
 * PayloadBinError for a file too short to hold a GCM tag.
 */
export async function payloadBinSource(reader) {
  const head = await reader.read(0, Math.min(reader.size, 57));
  if (looksLikeZip(head)) {
    try {
      const member = await containerPayloadBin(reader);
      return { reader: window(reader, member.dataAt, member.size), inContainer: true, crc32: member.crc32 };
    } catch (e) {
      // Ciphertext may begin with "PK\3\4" by chance; only a container's fault is reported as such.
      if (!(e instanceof ZipError) || looksLikeContainer(head)) throw e;
    }
  }
  if (reader.size < TAG) {
    const size = `${reader.size} of ${TAG} bytes`;
    throw new PayloadBinError(`payload.bin is shorter than a GCM tag (${size}) — it is no capsule's data`);
  }
  return { reader, inContainer: false, crc32: null };
}

/**
 * Calls `step(bytes, offset)` for each piece of the reader in order, reading
 * the next piece while the current one is worked on. `onProgress(done, total)`
 * follows each piece.
 */
async function forEachPiece(reader, size, step, onProgress) {
  let offset = 0;
  let next = size > 0 ? reader.read(0, Math.min(PIECE, size)) : null;
  while (next !== null) {
    const bytes = await next;
    const at = offset;
    offset += bytes.length;
    if (bytes.length === 0) throw new Error("the file could not be read");
    next = offset < size ? reader.read(offset, Math.min(PIECE, size - offset)) : null;
    await step(bytes, at);
    onProgress?.(offset, size);
  }
}

/**
 * The SHA-256 of a payload.bin source, read once, with the CRC-32 of a
 * container's member taken in the same pass. Bytes that match `hash` (the
 * capsule's payload.hash) but not the CRC-32 the container records are
 * refused with a ZipError: a ZIP tool would refuse to unpack them. Bytes
 * that match neither are left to the payload.hash check, whose text says more.
 */
export async function payloadBinDigest(source, hash, onProgress) {
  const { reader, crc32 } = source;
  const hasher = await createSHA256();
  hasher.init();
  const crc = crc32 === null ? null : await createCrc32();
  onProgress?.(0, reader.size);
  await forEachPiece(
    reader,
    reader.size,
    (bytes) => {
      hasher.update(bytes);
      crc?.update(bytes);
    },
    onProgress,
  );
  const digest = hasher.digest("binary");
  if (crc !== null && crc.value() !== crc32 && `sha256:${toHex(digest)}` === hash)
    throw new ZipError(crcMismatch(PAYLOAD_BIN));
  return digest;
}

/** Plaintext pieces as Blobs, so the browser may keep them outside the page's memory. */
export function blobSink(type) {
  let parts = [];
  return {
    async write(bytes) {
      parts.push(new Blob([bytes]));
    },
    async close() {
      const blob = new Blob(parts, { type });
      parts = [];
      return blob;
    },
    async abort() {
      parts = [];
    },
  };
}

const STORE_DATABASE = "lateryn-opened";
const STORE = "pieces";
/** What an open says when the browser would not keep a decrypted piece. */
export const STORAGE_REFUSED = "the browser refused to store the opened data";

const settled = (request) =>
  new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });

function transaction(db, mode, work) {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(STORE, mode);
    let result;
    tx.oncomplete = () => resolve(result);
    // A failed request reaches the transaction before the transaction holds
    // its error: the request's own error is the reason.
    tx.onerror = (event) => reject(event.target?.error ?? tx.error);
    tx.onabort = () => reject(tx.error ?? new Error("the browser ended the transaction"));
    Promise.resolve(work(tx.objectStore(STORE))).then((r) => (result = r), reject);
  });
}

/** Pieces of an open that ended without removing them (the page was closed mid-way) go after this long. */
const LEFTOVER_MS = 60 * 60 * 1000;

/**
 * Plaintext pieces kept as Blobs in the browser's IndexedDB, which keeps
 * them in files of the browser profile: a page opened from a file may not use
 * the origin's private file system, and Blobs built in the page stay in
 * memory in some browsers. Each piece is stored before the next is read, so
 * only a few pieces are ever in memory. On close the pieces are read back as
 * file-backed Blobs and their records deleted (the browser keeps the files
 * while the Blobs live, and no longer than the page); abort deletes them.
 * Records are keyed [open, index], so pages opening capsules side by side do
 * not meet. Null where IndexedDB cannot be used, e.g. for this page's origin,
 * or cannot keep Blobs.
 */
export async function storedBlobSink(type) {
  const idb = globalThis.indexedDB;
  const Range = globalThis.IDBKeyRange;
  if (!idb || !Range) return null;
  const openId = Date.now() * 1000 + Math.floor(Math.random() * 1000);
  const mine = Range.bound([openId], [openId, Infinity]);
  let db;
  try {
    const opening = idb.open(STORE_DATABASE, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(STORE);
    // A browser that neither opens nor refuses gets the fallback.
    const late = new Promise((_, reject) => setTimeout(() => reject(new Error("IndexedDB did not open")), 5000));
    db = await Promise.race([settled(opening), late]);
    const stale = Range.upperBound([(Date.now() - LEFTOVER_MS) * 1000]);
    await transaction(db, "readwrite", (store) => store.delete(stale));
    // Some browsers open IndexedDB but refuse to store Blobs in it (WebKitGTK
    // under automation): one byte stored and removed tells before any piece.
    await transaction(db, "readwrite", (store) => {
      store.put(new Blob([new Uint8Array(1)]), [openId, -1]);
      store.delete([openId, -1]);
    });
  } catch {
    db?.close();
    return null;
  }
  let count = 0;
  let open = true;
  const remove = () => transaction(db, "readwrite", (store) => store.delete(mine)).catch(() => {});
  const onPageHide = () => open && remove();
  globalThis.addEventListener?.("pagehide", onPageHide);
  const end = () => {
    open = false;
    globalThis.removeEventListener?.("pagehide", onPageHide);
    db.close();
  };
  return {
    async write(bytes) {
      const piece = new Blob([bytes]);
      try {
        await transaction(db, "readwrite", (store) => store.put(piece, [openId, count]));
      } catch (e) {
        throw openError(`${STORAGE_REFUSED} (${e && e.name ? `${e.name}: ${e.message}` : e})`);
      }
      count++;
    },
    async close() {
      try {
        const parts = await transaction(db, "readonly", (store) => settled(store.getAll(mine)));
        await remove();
        if (parts.length !== count) throw new Error("stored pieces went missing");
        return new Blob(parts, { type });
      } finally {
        end();
      }
    },
    async abort() {
      await remove();
      end();
    },
  };
}

/**
 * Decrypts the reader's ciphertext-and-tag into `sink` with AES-256-GCM under
 * `fileKey` and `iv`. The sink is closed only when the tag verifies, and
 * aborted otherwise; returns what the sink's close returns, or false for a
 * tag that does not verify.
 */
export async function decryptPieces(reader, fileKey, iv, sink, onProgress) {
  if (reader.size < TAG) {
    await sink.abort();
    return false;
  }
  const body = reader.size - TAG;
  let decryptor;
  try {
    decryptor = await createGcmDecryptor(fileKey, iv);
    onProgress?.(0, reader.size);
    // PIECE is a multiple of the block size, so only the last piece is partial.
    if (PIECE % BLOCK !== 0) throw new Error("piece size must be whole blocks");
    // One piece is stored while the next is decrypted; never more than one waits.
    let stored = Promise.resolve();
    await forEachPiece(
      reader,
      body,
      async (bytes) => {
        const plain = await decryptor.update(bytes);
        await stored;
        stored = sink.write(plain);
        stored.catch(() => {}); // awaited by the next piece or below
      },
      onProgress,
    );
    await stored;
    const tag = await reader.read(body, TAG);
    if (!decryptor.finish(tag)) {
      await sink.abort();
      return false;
    }
  } catch (e) {
    await sink.abort();
    throw e;
  }
  onProgress?.(reader.size, reader.size);
  return sink.close();
}
