// Finds one stored member of a ZIP archive (a .zorb container) by reading its
// end records, central directory and local header only: a container may be
// many gigabytes, so the member's data is never read here. Every offset and
// size is checked against the file before it is used, and the directory walk
// is bounded by the directory's bytes, so a hostile archive ends in a refusal.
//
// `reader` is { size, read(offset, length) → Promise<Uint8Array> }.

const EOCD_SIG = 0x06054b50;
const ZIP64_LOCATOR_SIG = 0x07064b50;
const ZIP64_EOCD_SIG = 0x06064b50;
const CENTRAL_SIG = 0x02014b50;
const LOCAL_SIG = 0x04034b50;
const EOCD_SIZE = 22;
const MAX_COMMENT = 0xffff;
/** A container's directory lists a handful of members; anything larger is not one of ours. */
const MAX_DIRECTORY_BYTES = 16 * 1024 * 1024;

export class ZipError extends Error {}

const fail = (text) => {
  throw new ZipError(`zorb: ${text}`);
};

const u16 = (b, at) => b[at] | (b[at + 1] << 8);
const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
/** A 64-bit field as a number; values past 2^53 cannot be offsets in any real file. */
function u64(b, at) {
  const hi = u32(b, at + 4);
  if (hi >= 0x200000) fail("ZIP64 value out of range");
  return hi * 0x100000000 + u32(b, at);
}

async function readExact(reader, offset, length) {
  if (offset < 0 || length < 0 || offset + length > reader.size) fail("record runs past the end of the file");
  const bytes = await reader.read(offset, length);
  if (bytes.length !== length) fail("the file could not be read");
  return bytes;
}

/** The end record nearest the end of the file, within the last 65,557 bytes. */
async function findEndRecord(reader) {
  if (reader.size < EOCD_SIZE) fail("ZIP end-of-central-directory not found");
  const tailLength = Math.min(reader.size, EOCD_SIZE + MAX_COMMENT);
  const tailStart = reader.size - tailLength;
  const tail = await readExact(reader, tailStart, tailLength);
  for (let at = tailLength - EOCD_SIZE; at >= 0; at--)
    if (u32(tail, at) === EOCD_SIG) return { at: tailStart + at, record: tail.subarray(at, at + EOCD_SIZE) };
  fail("ZIP end-of-central-directory not found");
}

/** Entry count, directory offset and size, from the end record or the ZIP64 record it marks. */
async function directoryBounds(reader) {
  const { at, record } = await findEndRecord(reader);
  let entries = u16(record, 10);
  let size = u32(record, 12);
  let offset = u32(record, 16);
  let end = at; // the directory must end before this
  if (entries === 0xffff || size === 0xffffffff || offset === 0xffffffff) {
    const locatorAt = at - 20;
    if (locatorAt < 0) fail("ZIP64 locator missing");
    const locator = await readExact(reader, locatorAt, 20);
    if (u32(locator, 0) !== ZIP64_LOCATOR_SIG) fail("ZIP64 locator missing");
    const recordAt = u64(locator, 8);
    if (recordAt + 56 > locatorAt) fail("bad ZIP64 end record offset");
    const zip64 = await readExact(reader, recordAt, 56);
    if (u32(zip64, 0) !== ZIP64_EOCD_SIG) fail("bad ZIP64 end record");
    if (entries === 0xffff) entries = u64(zip64, 32);
    if (size === 0xffffffff) size = u64(zip64, 40);
    if (offset === 0xffffffff) offset = u64(zip64, 48);
    end = recordAt;
  }
  if (offset + size > end) fail("central directory out of bounds");
  if (size > MAX_DIRECTORY_BYTES) fail("central directory too large");
  return { entries, offset, size };
}

/** The ZIP64 extra field's values for the classic fields that hold 0xFFFFFFFF, in their fixed order. */
function zip64Values(extra, wanted) {
  for (let at = 0; at + 4 <= extra.length; ) {
    const id = u16(extra, at);
    const length = u16(extra, at + 2);
    const body = at + 4;
    if (body + length > extra.length) fail("bad extra field");
    if (id === 0x0001) {
      if (length < wanted * 8) fail("ZIP64 field too short");
      return Array.from({ length: wanted }, (_, i) => u64(extra, body + i * 8));
    }
    at = body + length;
  }
  fail("ZIP64 field missing");
}

function sameName(bytes, name) {
  if (bytes.length !== name.length) return false;
  for (let i = 0; i < name.length; i++) if (bytes[i] !== name.charCodeAt(i)) return false;
  return true;
}

/**
 * Where the stored member `name` (ASCII) lies: { offset, size } of its data.
 * Throws a ZipError whose message starts with "zorb: ".
 */
export async function locateStoredMember(reader, name) {
  const { entries, offset, size } = await directoryBounds(reader);
  const directory = await readExact(reader, offset, size);
  let found = null;
  let at = 0;
  for (let i = 0; i < entries; i++) {
    if (at + 46 > directory.length || u32(directory, at) !== CENTRAL_SIG) fail("bad central directory header");
    const nameLength = u16(directory, at + 28);
    const extraLength = u16(directory, at + 30);
    const commentLength = u16(directory, at + 32);
    const next = at + 46 + nameLength + extraLength + commentLength;
    if (next > directory.length) fail("bad central directory header");
    if (found === null && sameName(directory.subarray(at + 46, at + 46 + nameLength), name)) {
      let compressed = u32(directory, at + 20);
      let uncompressed = u32(directory, at + 24);
      let localAt = u32(directory, at + 42);
      const marked = [uncompressed, compressed, localAt].filter((v) => v === 0xffffffff).length;
      if (marked > 0) {
        const values = zip64Values(directory.subarray(at + 46 + nameLength, at + 46 + nameLength + extraLength), marked);
        if (uncompressed === 0xffffffff) uncompressed = values.shift();
        if (compressed === 0xffffffff) compressed = values.shift();
        if (localAt === 0xffffffff) localAt = values.shift();
      }
      found = { method: u16(directory, at + 10), flags: u16(directory, at + 8), compressed, uncompressed, localAt };
    }
    at = next;
  }
  if (found === null) fail(`no ${name} entry in container`);
  if (found.method !== 0 || found.compressed !== found.uncompressed)
    fail(`${name} is compressed — extract the archive with a ZIP tool and choose ${name}`);
  if (found.localAt + 30 > offset) fail("bad local header offset");
  const local = await readExact(reader, found.localAt, 30);
  if (u32(local, 0) !== LOCAL_SIG) fail("bad local header");
  const localNameLength = u16(local, 26);
  const localExtraLength = u16(local, 28);
  const dataAt = found.localAt + 30 + localNameLength + localExtraLength;
  if (dataAt + found.compressed > offset) fail("entry data out of bounds");
  const names = await readExact(reader, found.localAt + 30, localNameLength + localExtraLength);
  if (!sameName(names.subarray(0, localNameLength), name)) fail(`local header does not name ${name}`);
  // Without a data descriptor the local header repeats the sizes; they must agree.
  if ((found.flags & 0x0008) === 0) {
    let localCompressed = u32(local, 18);
    let localUncompressed = u32(local, 22);
    if (localCompressed === 0xffffffff || localUncompressed === 0xffffffff) {
      const marked = [localUncompressed, localCompressed].filter((v) => v === 0xffffffff).length;
      const values = zip64Values(names.subarray(localNameLength), marked);
      if (localUncompressed === 0xffffffff) localUncompressed = values.shift();
      if (localCompressed === 0xffffffff) localCompressed = values.shift();
    }
    if (localCompressed !== found.compressed || localUncompressed !== found.uncompressed)
      fail(`${name} sizes differ between local and central headers`);
  }
  return { offset: dataAt, size: found.compressed };
}

const startsWith = (bytes, at, text) => {
  if (bytes.length < at + text.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
};

/** Whether the bytes begin like a ZIP archive (a local header). */
export const looksLikeZip = (head) => startsWith(head, 0, "PK\x03\x04");

/** Whether the first 57 bytes are those every container begins with: a stored "mimetype" member first. */
export const looksLikeContainer = (head) =>
  head.length >= 57 && looksLikeZip(head) && startsWith(head, 30, "mimetype") && startsWith(head, 38, "application/x-zorb");
