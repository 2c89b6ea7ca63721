// Reads the directory of a ZIP archive (a .zorb container) strictly: the
// archive is taken only when it can mean one thing, so that every ZIP tool
// (Info-ZIP's unzip, Python's zipfile and the desktop program) unpacks from
// it the members this page reads, under the same names, with the same bytes.
//
// - The end record ends the file, and its count, size and offset (or those of
//   a consistent ZIP64 end record) describe exactly the records found: the
//   directory ends where the end records begin, and holds no record past the
//   count.
// - Every name is a plain relative path, and no two names unpack to one file,
//   not even where case is ignored or the names are fitted to Windows.
// - Every member is stored and not encrypted, a plain file, and its local
//   header repeats its directory record; no two members share a byte, and
//   none reaches into the directory.
//
// A container may be many gigabytes, so reading the archive reads no member's
// data: only the end records, the directory and the local headers, the headers
// that lie close together in one read (`readMember` then reads one small
// member whole and checks it against its CRC-32). Every offset and size is
// checked against the file before it is used, and the work grows with the
// directory's size alone, so a hostile archive ends in a prompt refusal.
//
// `reader` is { size, read(offset, length) → Promise<Uint8Array> }.
import { createCrc32 } from "./crc32.js";

const EOCD_SIG = 0x06054b50;
const ZIP64_LOCATOR_SIG = 0x07064b50;
const ZIP64_EOCD_SIG = 0x06064b50;
const CENTRAL_SIG = 0x02014b50;
const LOCAL_SIG = 0x04034b50;
const EOCD_SIZE = 22;
const LOCATOR_SIZE = 20;
const ZIP64_EOCD_SIZE = 56;
const CENTRAL_SIZE = 46;
const LOCAL_SIZE = 30;
const MAX_COMMENT = 0xffff;
const MARK16 = 0xffff;
const MARK32 = 0xffffffff;
/** A container's directory lists a handful of members; anything larger is not one of ours. */
const MAX_DIRECTORY_BYTES = 16 * 1024 * 1024;
/** The container writer's own limit, which keeps what the page holds per member small. */
const MAX_ENTRIES = 0xffff;
/** Version 4.5 (ZIP64) is the most a stored member needs. */
const MAX_VERSION_NEEDED = 45;
const FLAG_ENCRYPTED = 0x0001;
const FLAG_STRONG_ENCRYPTION = 0x0040;
const FLAG_UTF8 = 0x0800;
const EXTRA_ZIP64 = 0x0001;
/** Info-ZIP's Unicode path field: unzip takes the name in it instead of the header's. */
const EXTRA_UNICODE_PATH = 0x7075;
/** What a local header's extra field may hold beyond its name, read with it on a guess. */
const HEADER_SLACK = 256;
/** Local headers with at most this much data between them are read at once, up to HEADER_WINDOW bytes. */
const HEADER_GAP = 4096;
const HEADER_WINDOW = 1024 * 1024;

export class ZipError extends Error {}

const fail = (text) => {
  throw new ZipError(`zorb: ${text}`);
};

/** A member name as a message shows it: quoted, escaped, and cut when long. */
export const quoted = (name) => JSON.stringify(name.length > 64 ? `${name.slice(0, 64)}…` : name);

const u16 = (b, at) => b[at] | (b[at + 1] << 8);
const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
/**
 * A 64-bit field as a number. Values past 2^53 cannot be an offset or a size
 * in any real file; they read as Infinity, which every bound then refuses.
 */
function u64(b, at) {
  const hi = u32(b, at + 4);
  return hi >= 0x200000 ? Infinity : hi * 0x100000000 + u32(b, at);
}

async function readExact(reader, offset, length) {
  if (!(offset >= 0 && length >= 0 && offset + length <= reader.size)) fail("record runs past the end of the file");
  const bytes = await reader.read(offset, length);
  if (bytes.length !== length) fail("the file could not be read");
  return bytes;
}

/**
 * The end record: the last occurrence of its signature in the file's last
 * 65,557 bytes, as ZIP tools search for it, which must be a whole record
 * whose comment ends the file. Anything else (bytes after the comment, a
 * signature inside the comment) lets tools disagree on where the archive ends.
 */
async function findEndRecord(reader) {
  if (reader.size < EOCD_SIZE) fail("ZIP end-of-central-directory not found");
  const tailLength = Math.min(reader.size, EOCD_SIZE + MAX_COMMENT);
  const tailStart = reader.size - tailLength;
  const tail = await readExact(reader, tailStart, tailLength);
  let at = tailLength - 4;
  while (at >= 0 && u32(tail, at) !== EOCD_SIG) at--;
  if (at < 0) fail("ZIP end-of-central-directory not found");
  if (at + EOCD_SIZE > tailLength || at + EOCD_SIZE + u16(tail, at + 20) !== tailLength)
    fail("bad end-of-central-directory record (it does not end the file)");
  return { at: tailStart + at, record: tail.subarray(at, at + EOCD_SIZE) };
}

/**
 * The directory's record count, offset and size, and where the end records
 * begin: from the end record, and from the ZIP64 end record when a locator
 * precedes the end record. Python's zipfile takes the ZIP64 record as the 56
 * bytes right before the locator, wherever the locator points; here both must
 * agree, and so must every value the classic record does not mark.
 */
async function directoryBounds(reader) {
  const { at, record } = await findEndRecord(reader);
  const classic = {
    disk: u16(record, 4),
    directoryDisk: u16(record, 6),
    entriesHere: u16(record, 8),
    entries: u16(record, 10),
    size: u32(record, 12),
    offset: u32(record, 16),
  };
  const locatorAt = at - LOCATOR_SIZE;
  const locator = locatorAt >= 0 ? await readExact(reader, locatorAt, LOCATOR_SIZE) : null;
  if (locator === null || u32(locator, 0) !== ZIP64_LOCATOR_SIG) {
    if (classic.entries === MARK16 || classic.size === MARK32 || classic.offset === MARK32) fail("ZIP64 locator missing");
    if (classic.disk !== 0 || classic.directoryDisk !== 0)
      fail("bad end-of-central-directory record (an archive of several disks)");
    if (classic.entriesHere !== classic.entries) fail("bad end-of-central-directory record (its two entry counts differ)");
    return { entries: classic.entries, offset: classic.offset, size: classic.size, end: at };
  }
  const totalDisks = u32(locator, 16);
  if (u32(locator, 4) !== 0 || totalDisks > 1) fail("bad ZIP64 locator (an archive of several disks)");
  const recordAt = locatorAt - ZIP64_EOCD_SIZE;
  if (recordAt < 0 || u64(locator, 8) !== recordAt) fail("bad ZIP64 end record offset");
  const zip64 = await readExact(reader, recordAt, ZIP64_EOCD_SIZE);
  if (u32(zip64, 0) !== ZIP64_EOCD_SIG || u64(zip64, 4) !== ZIP64_EOCD_SIZE - 12) fail("bad ZIP64 end record");
  if (u32(zip64, 16) !== 0 || u32(zip64, 20) !== 0) fail("bad ZIP64 end record (an archive of several disks)");
  const wide = { entriesHere: u64(zip64, 24), entries: u64(zip64, 32), size: u64(zip64, 40), offset: u64(zip64, 48) };
  if (wide.entriesHere !== wide.entries) fail("bad ZIP64 end record (its two entry counts differ)");
  const agrees = (value, mark, wideValue) => value === mark || value === wideValue;
  if (
    !agrees(classic.disk, MARK16, 0) ||
    !agrees(classic.directoryDisk, MARK16, 0) ||
    !agrees(classic.entriesHere, MARK16, wide.entries) ||
    !agrees(classic.entries, MARK16, wide.entries) ||
    !agrees(classic.size, MARK32, wide.size) ||
    !agrees(classic.offset, MARK32, wide.offset)
  )
    fail("the end record and the ZIP64 end record disagree");
  return { entries: wide.entries, offset: wide.offset, size: wide.size, end: recordAt };
}

/** Sub-fields of an extra field, which must fill it exactly: { id, body }. */
function extraFields(extra, where) {
  const fields = [];
  let at = 0;
  while (at < extra.length) {
    if (at + 4 > extra.length || at + 4 + u16(extra, at + 2) > extra.length) fail(`bad extra field in ${where}`);
    const length = u16(extra, at + 2);
    fields.push({ id: u16(extra, at), body: extra.subarray(at + 4, at + 4 + length) });
    at += 4 + length;
  }
  return fields;
}

/**
 * The values of a header's ZIP64 field for the fields that hold the marker,
 * in their fixed order; the field holds exactly those values, and the header
 * carries no second ZIP64 field and no second name.
 */
function zip64Values(extra, marked, where) {
  const fields = extraFields(extra, where);
  if (fields.some((f) => f.id === EXTRA_UNICODE_PATH))
    fail(`${where} carries a second name (a Unicode path field) — refusing`);
  const zip64 = fields.filter((f) => f.id === EXTRA_ZIP64);
  if (marked === 0 && zip64.length === 0) return [];
  if (zip64.length === 0) fail(`${where}: ZIP64 field missing`);
  if (zip64.length > 1 || zip64[0].body.length !== marked * 8) fail(`${where}: bad ZIP64 field`);
  return Array.from({ length: marked }, (_, i) => u64(zip64[0].body, i * 8));
}

/** uncompressed, compressed and (in the directory) the local offset, each from the ZIP64 field when marked. */
function resolveSizes(values, extra, where) {
  const marked = values.filter((v) => v === MARK32).length;
  const wide = zip64Values(extra, marked, where);
  return values.map((v) => (v === MARK32 ? wide.shift() : v));
}

// A byte-order mark stays part of the name, as it does for ZIP tools.
const utf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/** A name's text: UTF-8 when the header says so, otherwise it must be ASCII, which every tool reads alike. */
function decodeName(bytes, flags) {
  if (flags & FLAG_UTF8) {
    try {
      return utf8.decode(bytes);
    } catch {
      fail("an entry name is not valid UTF-8 — refusing");
    }
  }
  if (bytes.some((b) => b >= 0x80)) fail("an entry name outside ASCII is not marked as UTF-8 — refusing");
  return utf8.decode(bytes);
}

/** Whether a name is a relative path of plain parts: no NUL, no backslash, no empty, "." or ".." part. */
const isPlainPath = (name) =>
  !name.includes("\0") &&
  !name.includes("\\") &&
  name.split("/").every((part) => part !== "" && part !== "." && part !== "..");

/** A pattern would backtrack over every run of dots and spaces; this looks at each character once. */
function withoutTrailingDotsAndSpaces(part) {
  let end = part.length;
  while (end > 0 && (part[end - 1] === "." || part[end - 1] === " ")) end--;
  return part.slice(0, end);
}

/**
 * The file a name unpacks to wherever ZIP tools bend names: Python's zipfile
 * on Windows drops a drive prefix, turns the characters Windows forbids into
 * "_" and cuts trailing dots and spaces from each part; Windows and macOS
 * ignore case and macOS Unicode normalisation. Two names with one key would
 * be one file there, whichever of them is unpacked last.
 */
function unpackedKey(name) {
  const path = /^[A-Za-z]:/.test(name) ? name.slice(2) : name;
  return path
    .split("/")
    .map((part) => withoutTrailingDotsAndSpaces(part.replace(/[:<>|"?*]/g, "_")))
    .filter((part) => part !== "")
    .join("/")
    .normalize("NFKC")
    .toUpperCase()
    .toLowerCase();
}

/** The directory record at `at`, checked on its own, and where the next one begins. */
function readCentralRecord(directory, at) {
  if (at + CENTRAL_SIZE > directory.length || u32(directory, at) !== CENTRAL_SIG) fail("bad central directory header");
  const nameLength = u16(directory, at + 28);
  const extraLength = u16(directory, at + 30);
  const next = at + CENTRAL_SIZE + nameLength + extraLength + u16(directory, at + 32);
  if (next > directory.length) fail("bad central directory header");
  const nameBytes = directory.subarray(at + CENTRAL_SIZE, at + CENTRAL_SIZE + nameLength);
  const flags = u16(directory, at + 8);
  const name = decodeName(nameBytes, flags);
  const what = quoted(name);
  if (!isPlainPath(name)) fail(`the entry name ${what} is not a plain relative path — refusing`);
  if (flags & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) fail(`${what} is encrypted — refusing`);
  if (flags & ~FLAG_UTF8)
    fail(`${what} has ZIP flags 0x${flags.toString(16).padStart(4, "0")} that this page does not take — refusing`);
  const method = u16(directory, at + 10);
  if (method !== 0) fail(`${what} is compressed — extract the archive with a ZIP tool and choose payload.bin`);
  const versionNeeded = u16(directory, at + 6) & 0xff;
  if (versionNeeded > MAX_VERSION_NEEDED)
    fail(`${what} needs ZIP version ${Math.floor(versionNeeded / 10)}.${versionNeeded % 10} — refusing`);
  if (u16(directory, at + 34) !== 0) fail("bad central directory header (a member on another disk)");
  // Unix file types in the high half, the MS-DOS directory bit in the low byte.
  const external = u32(directory, at + 38);
  const type = external >>> 28;
  if ((type !== 0 && type !== 0x8) || (external & 0x10) !== 0)
    fail(`${what} is not a plain file (a directory or a link) — refusing`);
  const extra = directory.subarray(at + CENTRAL_SIZE + nameLength, at + CENTRAL_SIZE + nameLength + extraLength);
  const [uncompressed, compressed, localAt] = resolveSizes(
    [u32(directory, at + 24), u32(directory, at + 20), u32(directory, at + 42)],
    extra,
    `the directory record of ${what}`,
  );
  if (compressed !== uncompressed) fail(`${what} is stored, yet its two sizes differ — refusing`);
  return {
    next,
    member: { name, nameBytes, flags, crc32: u32(directory, at + 16), size: compressed, localAt, dataAt: null },
  };
}

/**
 * Checks each member's local header against its directory record and fixes
 * where its data begins. Members come sorted by offset; headers that follow
 * each other closely are read at once, and each member must end before the next
 * begins (or the directory, for the last), so the bytes read stay within the
 * file's size however many records the directory holds.
 */
async function checkLocalHeaders(reader, sorted, directoryOffset) {
  let windowAt = 0;
  let window = new Uint8Array(0);
  const inWindow = (at, length) => at >= windowAt && at + length <= windowAt + window.length;
  const guess = (m) => Math.min(directoryOffset - m.localAt, LOCAL_SIZE + m.nameBytes.length + HEADER_SLACK);
  for (const m of sorted)
    if (!(m.localAt + LOCAL_SIZE <= directoryOffset)) fail(`bad local header offset for ${quoted(m.name)}`);
  for (let i = 0; i < sorted.length; i++) {
    const m = sorted[i];
    const what = quoted(m.name);
    if (!inWindow(m.localAt, guess(m))) {
      let end = m.localAt + guess(m);
      for (let j = i + 1; j < sorted.length && sorted[j].localAt <= end + HEADER_GAP; j++) {
        const reach = sorted[j].localAt + guess(sorted[j]);
        if (reach - m.localAt > HEADER_WINDOW) break;
        end = Math.max(end, reach);
      }
      windowAt = m.localAt;
      window = await readExact(reader, windowAt, end - windowAt);
    }
    const fixed = window.subarray(m.localAt - windowAt, m.localAt - windowAt + LOCAL_SIZE);
    if (u32(fixed, 0) !== LOCAL_SIG) fail(`bad local header for ${what}`);
    const headerLength = LOCAL_SIZE + u16(fixed, 26) + u16(fixed, 28);
    if (m.localAt + headerLength > directoryOffset) fail(`the data of ${what} runs into the central directory`);
    const header = inWindow(m.localAt, headerLength)
      ? window.subarray(m.localAt - windowAt, m.localAt - windowAt + headerLength)
      : await readExact(reader, m.localAt, headerLength);
    const differs = (field) => fail(`the local header of ${what} disagrees with its directory record (${field})`);
    const nameBytes = header.subarray(LOCAL_SIZE, LOCAL_SIZE + u16(fixed, 26));
    if (nameBytes.length !== m.nameBytes.length || nameBytes.some((b, k) => b !== m.nameBytes[k])) differs("name");
    if (u16(fixed, 6) !== m.flags) differs("flags");
    if (u16(fixed, 8) !== 0) differs("method");
    if (u32(fixed, 14) !== m.crc32) differs("CRC-32");
    const [uncompressed, compressed] = resolveSizes(
      [u32(fixed, 22), u32(fixed, 18)],
      header.subarray(LOCAL_SIZE + nameBytes.length),
      `the local header of ${what}`,
    );
    if (uncompressed !== m.size || compressed !== m.size) differs("sizes");
    m.dataAt = m.localAt + headerLength;
    const end = m.dataAt + m.size;
    if (!(end <= directoryOffset)) fail(`the data of ${what} runs into the central directory`);
    if (i + 1 < sorted.length && end > sorted[i + 1].localAt)
      fail(`the entries ${what} and ${quoted(sorted[i + 1].name)} overlap — refusing`);
  }
}

/**
 * The archive's members, each { name, size, crc32, dataAt } in directory
 * order, after the whole archive passed the checks above; `get(name)` finds
 * one by its exact name. Throws a ZipError whose message starts with "zorb: ".
 */
export async function readArchive(reader) {
  const { entries, offset, size, end } = await directoryBounds(reader);
  if (!(offset + size <= end)) fail("central directory out of bounds");
  if (offset + size !== end) fail("bad central directory (bytes between it and the end record)");
  if (size > MAX_DIRECTORY_BYTES) fail("central directory too large");
  if (entries * CENTRAL_SIZE > size) fail("bad central directory (it cannot hold the entries its end record counts)");
  if (entries > MAX_ENTRIES) fail(`bad central directory (more than ${MAX_ENTRIES} entries)`);
  const directory = await readExact(reader, offset, size);
  const members = [];
  const byKey = new Map();
  let at = 0;
  for (let i = 0; i < entries; i++) {
    const { next, member } = readCentralRecord(directory, at);
    const key = unpackedKey(member.name);
    const other = byKey.get(key);
    if (other !== undefined) {
      const [first, second] = [quoted(other.name), quoted(member.name)];
      if (other.name === member.name) fail(`two entries of the container have the same name (${first}) — refusing`);
      fail(`the entries ${first} and ${second} unpack to the same file on some systems — refusing`);
    }
    byKey.set(key, member);
    members.push(member);
    at = next;
  }
  if (at !== size) fail("bad central directory (more records than its end record counts)");
  const sorted = [...members].sort((a, b) => a.localAt - b.localAt);
  await checkLocalHeaders(reader, sorted, offset);
  const found = members.map(({ name, size: length, crc32, dataAt }) => ({ name, size: length, crc32, dataAt }));
  return { members: found, get: (name) => found.find((m) => m.name === name) ?? null };
}

/** A text for a member whose bytes are not those its CRC-32 records. */
export const crcMismatch = (name) => `zorb: ${quoted(name)} does not match its CRC-32 — the container is damaged`;

/** A member's bytes, read whole and checked against its CRC-32. */
export async function readMember(reader, member) {
  const bytes = await readExact(reader, member.dataAt, member.size);
  const crc = await createCrc32();
  crc.update(bytes);
  if (crc.value() !== member.crc32) throw new ZipError(crcMismatch(member.name));
  return bytes;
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
