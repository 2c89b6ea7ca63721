// A small ZIP writer for the page's container tests: stored archives laid out
// field by field as the container writer lays them out (classic, or with
// every size and offset in ZIP64 fields as past 4 GiB), with hooks to forge
// any field of any record.
import { createHash, randomBytes } from "node:crypto";
import { crc32 } from "node:zlib";
import { QUICKNET } from "./quicknet.mjs";

export const u16 = (v) => {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(v);
  return b;
};
export const u32 = (v) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v >>> 0);
  return b;
};
export const u64 = (v) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(v));
  return b;
};

/** One extra-field record. */
export const extraField = (id, body) => Buffer.concat([u16(id), u16(body.length), body]);

/**
 * The archive of `members`, each { name (text or bytes), data } with optional
 * header values to forge: method, flags, crc, version, external (attributes),
 * extra (appended to both headers' extra fields). As the container writer
 * does, every size or offset at or above `zip64From` goes into a ZIP64 field
 * (its header saying 0xFFFFFFFF), and ZIP64 end records are added when the
 * directory's size or offset is that large; tests lower it from 2^32 - 1 to
 * give small archives the records of large ones. `edit` may change records:
 * local(name, record) and central(name, record) return a header to use
 * instead; centrals(list) the directory's list of records; zip64Record(record)
 * and locator(record) the ZIP64 end records; and it may set the end's fields:
 * count, entriesHere, disk, directorySize, directoryOffset, and with ZIP64
 * records recordAt, zip64Count, zip64Size and classicCount.
 * `edit.afterDirectory` and `edit.trailer` insert bytes between the directory
 * and the end records, and after the end record.
 */
export function buildZip(members, { zip64From = 0xffffffff, comment = Buffer.alloc(0), edit = {} } = {}) {
  const locals = [];
  let centrals = [];
  let offset = 0;
  for (const m of members) {
    const { data, method = 0, flags = 0, external = 0, extra = Buffer.alloc(0) } = m;
    const name = typeof m.name === "string" ? m.name : m.name.toString("latin1");
    const nameBytes = typeof m.name === "string" ? Buffer.from(m.name, "utf8") : m.name;
    const crc = m.crc ?? crc32(data);
    const wideSizes = data.length >= zip64From;
    const wideOffset = offset >= zip64From;
    const version = m.version ?? (wideSizes || wideOffset ? 45 : 10);
    const size32 = wideSizes ? 0xffffffff : data.length;
    const sizes64 = Buffer.concat([u64(data.length), u64(data.length)]);
    const localExtra = Buffer.concat([wideSizes ? extraField(1, sizes64) : Buffer.alloc(0), extra]);
    let local = Buffer.concat([
      u32(0x04034b50), u16(version), u16(flags), u16(method), u16(0), u16(0x21), u32(crc),
      u32(size32), u32(size32), u16(nameBytes.length), u16(localExtra.length), nameBytes, localExtra,
    ]);
    local = edit.local?.(name, local) ?? local;
    const wide = Buffer.concat([wideSizes ? sizes64 : Buffer.alloc(0), wideOffset ? u64(offset) : Buffer.alloc(0)]);
    const centralExtra = Buffer.concat([wide.length > 0 ? extraField(1, wide) : Buffer.alloc(0), extra]);
    let central = Buffer.concat([
      u32(0x02014b50), u16(20), u16(version), u16(flags), u16(method), u16(0), u16(0x21), u32(crc),
      u32(size32), u32(size32), u16(nameBytes.length), u16(centralExtra.length), u16(0), u16(0), u16(0), u32(external),
      u32(wideOffset ? 0xffffffff : offset), nameBytes, centralExtra,
    ]);
    central = edit.central?.(name, central) ?? central;
    locals.push(local, data);
    centrals.push(central);
    offset += local.length + data.length;
  }
  centrals = edit.centrals?.(centrals) ?? centrals;
  const directory = Buffer.concat(centrals);
  const between = edit.afterDirectory ?? Buffer.alloc(0);
  const count = edit.count ?? centrals.length;
  const here = edit.entriesHere ?? count;
  const disk = edit.disk ?? 0;
  const directoryOffset = edit.directoryOffset ?? offset;
  const tail = [];
  const zip64 = count >= 0xffff || directory.length >= zip64From || offset >= zip64From;
  if (zip64) {
    const recordAt = offset + directory.length + between.length;
    let record = Buffer.concat([u32(0x06064b50), u64(44), u16(45), u16(45), u32(disk), u32(0), u64(here), u64(edit.zip64Count ?? count),
      u64(edit.zip64Size ?? directory.length), u64(directoryOffset)]);
    record = edit.zip64Record?.(record) ?? record;
    let locator = Buffer.concat([u32(0x07064b50), u32(0), u64(edit.recordAt ?? recordAt), u32(1)]);
    locator = edit.locator?.(locator) ?? locator;
    const classicCount = edit.classicCount ?? (count >= 0xffff ? 0xffff : count);
    const field32 = (v) => (v >= zip64From ? 0xffffffff : v);
    tail.push(record, locator, Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(classicCount), u16(classicCount),
      u32(field32(directory.length)), u32(field32(offset)), u16(comment.length), comment]));
  } else {
    tail.push(Buffer.concat([u32(0x06054b50), u16(disk), u16(0), u16(here), u16(count), u32(edit.directorySize ?? directory.length),
      u32(directoryOffset), u16(comment.length), comment]));
  }
  return Buffer.concat([...locals, directory, between, ...tail, edit.trailer ?? Buffer.alloc(0)]);
}

/** Returns a copy of a record with `bytes` written at `at`. */
export const patch = (at, bytes) => (_name, record) => {
  const copy = Buffer.from(record);
  bytes.copy(copy, at);
  return copy;
};
/** An edit applied to one member's record only. */
export const onlyFor = (target, fn) => (name, record) => (name === target ? fn(name, record) : record);

/** A reader over bytes, as the page reads a File, that counts what it hands out. */
export function bufferReader(bytes) {
  const reader = {
    size: bytes.length,
    bytesRead: 0,
    async read(offset, length) {
      reader.bytesRead += length;
      return new Uint8Array(bytes.subarray(offset, offset + length));
    },
  };
  return reader;
}

export const sha256Tagged = (bytes) => `sha256:${createHash("sha256").update(bytes).digest("hex")}`;

/** A capsule document whose ciphertext is `ciphertext` (payload.bin's reference unless told) with payload.hash `hash`. */
export function capsuleJson(hash, ciphertext = "zorb://payload.bin") {
  return Buffer.from(
    JSON.stringify({
      v: 2,
      kind: "lateryn.capsule",
      alg: { sym: "AES-256-GCM", kdf: "argon2id", kdfParams: { m: 65536, t: 3, p: 1, dkLen: 32 }, combine: "HKDF-SHA256" },
      salt: "00112233445566778899aabbccddeeff",
      payload: { iv: "00112233445566778899aabb", ciphertext, hash },
      unlock: {
        at: "2030-01-01T00:00:00Z",
        policy: "anyOf",
        beacons: [{ id: "drand-quicknet", type: "drand", chainHash: QUICKNET.hash, round: 66884212, tl: "armor" }],
      },
      storage: [],
      proofs: [],
    }),
  );
}

/** The members of a container whose capsule's ciphertext is payload.bin, the payload given or random. */
export function containerMembers(payload = randomBytes(100_000)) {
  return [
    { name: "mimetype", data: Buffer.from("application/x-zorb") },
    { name: "capsule.json", data: capsuleJson(sha256Tagged(payload)) },
    { name: "OPEN-ME.html", data: Buffer.from("<!doctype html>") },
    { name: "payload.bin", data: payload },
    { name: "manifest.json", data: Buffer.from("{}") },
  ];
}
