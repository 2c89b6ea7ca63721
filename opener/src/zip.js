// Reads the directory of a ZIP archive (a .zorb container) strictly, by the
// same rules as the desktop program's reader: the archive is taken only in
// the one form that every ZIP tool (Info-ZIP's unzip, Python's zipfile and
// the desktop program) reads alike, so that each unpacks from it the members
// this page reads, under the same names, with the same bytes.
//
// - The end record is the last one in the file and its comment ends the file;
//   its count, size and offset (or those of a consistent ZIP64 end record)
//   describe exactly the records found: the directory ends where the end
//   records begin, and holds no record past the count.
// - Every name is a plain relative path of printable ASCII that Windows can
//   hold too, and no two names are one file where letter case is ignored,
//   nor is a name also the folder of another.
// - Every member is stored and not encrypted, a plain file, carries only the
//   common extra fields, and its local header repeats its directory record;
//   the members with their local headers fill the archive from its first byte
//   to the directory, in order, with no gap and no overlap; and none is
//   larger than the container writer can make it.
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
const KiB = 1024;
const MiB = 1024 * KiB;
/** A container's directory is about a kilobyte. */
const MAX_DIRECTORY_BYTES = 16 * MiB;
/** The container writer's own limit, which keeps what the page holds per member small. */
const MAX_ENTRIES = 0xffff;
/** Version 4.5 (ZIP64) is the most a stored member needs; a host byte makes it more. */
const MAX_VERSION_NEEDED = 45;
/** Traditional and strong encryption, and masked local headers. */
const ENCRYPTION_FLAGS = 0x0001 | 0x0040 | 0x2000;
const FLAG_DATA_DESCRIPTOR = 0x0008;
/** Names in UTF-8: the one flag a container may carry (its names are ASCII anyway). */
const FLAG_UTF8 = 0x0800;
const EXTRA_ZIP64 = 0x0001;
/**
 * Extra fields that ZIP tools read alike and that neither rename nor re-type
 * a member: ZIP64 sizes, NTFS times, Info-ZIP's times and Unix owners. Any
 * other (a Unicode path that unzip takes for the name, a Unix field holding a
 * link's target) is refused.
 */
const ALLOWED_EXTRAS = [EXTRA_ZIP64, 0x000a, 0x5455, 0x5855, 0x7875];
/** A Unix file type in the upper half of the attributes; MS-DOS folder and volume-label bits in the lower. */
const UNIX_TYPE_MASK = 0xf0000000;
const UNIX_REGULAR_FILE = 0x80000000;
const DOS_FOLDER_OR_LABEL = 0x10 | 0x08;
/** What a local header's extra field may hold beyond its name, read with it on a guess. */
const HEADER_SLACK = 256;
/** Local headers with at most this much data between them are read at once, up to HEADER_WINDOW bytes. */
const HEADER_GAP = 4096;
const HEADER_WINDOW = 1024 * 1024;

/**
 * The most each member can hold, from what the container writer can put
 * there: capsule.json at the inline ceiling, the page with the capsule
 * escaped in it, payload.bin with AES-GCM's largest ciphertext and its tag.
 */
const MEMBER_LIMITS = new Map([
  ["capsule.json", 64 * MiB],
  ["OPEN-ME.html", 160 * MiB],
  ["manifest.json", 1 * MiB],
  ["beacon.json", 64 * KiB],
  ["README.txt", 1 * MiB],
  ["payload.bin", 2 ** 36 - 16],
]);
const SPEC_DOCUMENT_LIMIT = 4 * MiB;

/** The size limit of a member of that name, or null for a name the writer never uses. */
export const memberSizeLimit = (name) =>
  MEMBER_LIMITS.get(name) ?? (name.startsWith("spec/") ? SPEC_DOCUMENT_LIMIT : null);

const sizeText = (bytes) => {
  if (bytes % MiB === 0) return `${bytes / MiB} MiB`;
  if (bytes % KiB === 0) return `${bytes / KiB} KiB`;
  return `${bytes} bytes`;
};

export class ZipError extends Error {}

const fail = (text) => {
  throw new ZipError(`zorb: ${text}`);
};

/** A member name as a message shows it: quoted, escaped, and cut when long. */
export const quoted = (name) => JSON.stringify(name.length > 64 ? `${name.slice(0, 64)}…` : name);

const entryFail = (name, rest) => fail(`entry ${quoted(name)} ${rest}`);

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
const hex16 = (value) => `0x${value.toString(16).padStart(4, "0")}`;

async function readExact(reader, offset, length) {
  if (!(offset >= 0 && length >= 0 && offset + length <= reader.size)) fail("record runs past the end of the file");
  const bytes = await reader.read(offset, length);
  if (bytes.length !== length) fail("the container could not be read");
  return bytes;
}

/**
 * The end record: the occurrence of its signature nearest the end, as ZIP
 * tools search for it, followed by exactly its comment, in which no second
 * signature may stand (Python's zipfile searches the comment too).
 */
async function findEndRecord(reader) {
  if (reader.size < EOCD_SIZE) fail("ZIP end-of-central-directory not found");
  const tailLength = Math.min(reader.size, EOCD_SIZE + MAX_COMMENT);
  const tailStart = reader.size - tailLength;
  const tail = await readExact(reader, tailStart, tailLength);
  let at = tailLength - EOCD_SIZE;
  while (u32(tail, at) !== EOCD_SIG) {
    if (at === 0) fail("ZIP end-of-central-directory not found");
    at--;
  }
  if (u16(tail, at + 20) !== tailLength - at - EOCD_SIZE)
    fail("the end record's comment length does not match the bytes after it");
  for (let later = at + 1; later + 4 <= tailLength; later++)
    if (u32(tail, later) === EOCD_SIG) fail("the archive comment holds an end-of-central-directory signature");
  return { at: tailStart + at, record: tail.subarray(at, at + EOCD_SIZE) };
}

/**
 * The ZIP64 end record sits right before its locator, which sits right
 * before the end record: Python's zipfile looks for it there whatever the
 * locator says, unzip where the locator says, so both must agree. Every
 * classic field holds either its marker or the ZIP64 value.
 */
async function zip64Bounds(reader, at, record, classic) {
  const locatorAt = at - LOCATOR_SIZE;
  if (locatorAt < 0) fail("ZIP64 end-of-central-directory locator not found");
  const locator = await readExact(reader, locatorAt, LOCATOR_SIZE);
  if (u32(locator, 0) !== ZIP64_LOCATOR_SIG) fail("ZIP64 end-of-central-directory locator not found");
  const recordAt = locatorAt - ZIP64_EOCD_SIZE;
  if (recordAt < 0 || u64(locator, 8) !== recordAt) fail("bad ZIP64 end-of-central-directory record");
  const zip64 = await readExact(reader, recordAt, ZIP64_EOCD_SIZE);
  // The record's own size counts what follows its first 12 bytes; a longer
  // record would hold data that Python's fixed-size read takes for another.
  if (u32(zip64, 0) !== ZIP64_EOCD_SIG || u64(zip64, 4) !== ZIP64_EOCD_SIZE - 12)
    fail("bad ZIP64 end-of-central-directory record");
  const disk = u32(zip64, 16);
  const directoryDisk = u32(zip64, 20);
  const wide = {
    entriesHere: u64(zip64, 24),
    entries: u64(zip64, 32),
    size: u64(zip64, 40),
    offset: u64(zip64, 48),
    end: recordAt,
    split: disk !== 0 || directoryDisk !== 0 || u32(locator, 4) !== 0 || u32(locator, 16) > 1,
  };
  const agrees = (field, mark, value) => field === mark || field === value;
  if (
    !agrees(u16(record, 4), MARK16, disk) ||
    !agrees(u16(record, 6), MARK16, directoryDisk) ||
    !agrees(classic.entriesHere, MARK16, wide.entriesHere) ||
    !agrees(classic.entries, MARK16, wide.entries) ||
    !agrees(classic.size, MARK32, wide.size) ||
    !agrees(classic.offset, MARK32, wide.offset)
  )
    fail("the end record and the ZIP64 end record disagree");
  return wide;
}

/**
 * The directory's record counts, offset and size, where the end records
 * begin, and whether any disk number says the archive is split: from the end
 * record, and from the ZIP64 records when the end record marks a field or a
 * locator precedes it.
 */
async function directoryBounds(reader) {
  const { at, record } = await findEndRecord(reader);
  const classic = {
    entriesHere: u16(record, 8),
    entries: u16(record, 10),
    size: u32(record, 12),
    offset: u32(record, 16),
    end: at,
    split: u16(record, 4) !== 0 || u16(record, 6) !== 0,
  };
  const marked =
    u16(record, 4) === MARK16 ||
    u16(record, 6) === MARK16 ||
    classic.entriesHere === MARK16 ||
    classic.entries === MARK16 ||
    classic.size === MARK32 ||
    classic.offset === MARK32;
  const before = at >= LOCATOR_SIZE ? await readExact(reader, at - LOCATOR_SIZE, 4) : null;
  const locatorBefore = before !== null && u32(before, 0) === ZIP64_LOCATOR_SIG;
  if (!marked && !locatorBefore) return classic;
  return zip64Bounds(reader, at, record, classic);
}

/**
 * The ZIP64 field of a header's extra fields, or null: the fields must fill
 * the block exactly, each of a kind in ALLOWED_EXTRAS, ZIP64 at most once.
 */
function zip64Field(name, extra) {
  let zip64 = null;
  for (let at = 0; at < extra.length; ) {
    if (extra.length - at < 4) entryFail(name, "has a malformed extra field");
    const id = u16(extra, at);
    const length = u16(extra, at + 2);
    if (length > extra.length - at - 4) entryFail(name, "has a malformed extra field");
    if (!ALLOWED_EXTRAS.includes(id))
      entryFail(name, `has an extra field of type ${hex16(id)}, which ZIP tools read differently`);
    if (id === EXTRA_ZIP64) {
      if (zip64 !== null) entryFail(name, "has a malformed extra field");
      zip64 = extra.subarray(at + 4, at + 4 + length);
    }
    at += 4 + length;
  }
  return zip64;
}

// Names are printable ASCII, so a name is read byte for byte; a refused one
// is shown with what a UTF-8 reading makes of it, a byte-order mark included.
const lenient = new TextDecoder("utf-8", { ignoreBOM: true });

/**
 * Why a name is not a plain relative path that every tool unpacks under that
 * same name, or null. Python's zipfile cuts a name at a NUL, turns "\" into
 * "/" on Windows and drops empty, "." and ".." parts and a drive; unzip
 * strips a leading "/" and "../"; Windows drops trailing dots and spaces and
 * refuses some characters; and names beyond ASCII are decoded as UTF-8 by
 * some tools and as code page 437 by others.
 */
function nameFault(bytes, name) {
  if (bytes.some((b) => b < 0x20 || b > 0x7e)) return "a character that is not printable ASCII";
  if (name.includes("\\")) return "a backslash";
  if (/[:*?"<>|]/.test(name)) return "a character Windows does not allow in file names";
  if (name.startsWith("/")) return "a leading slash";
  if (name.endsWith("/")) return "a trailing slash";
  for (const part of name.split("/")) {
    if (part === "" || part === "." || part === "..") return 'an empty, "." or ".." part';
    if (part.endsWith(".") || part.endsWith(" ")) return "a part ending in a dot or a space";
  }
  return null;
}

/** The directory record at `at`, checked on its own, and where the next one begins. */
function readCentralRecord(directory, at) {
  if (directory.length - at < CENTRAL_SIZE || u32(directory, at) !== CENTRAL_SIG) fail("bad central directory header");
  const nameLength = u16(directory, at + 28);
  const extraLength = u16(directory, at + 30);
  const nameAt = at + CENTRAL_SIZE;
  const next = nameAt + nameLength + extraLength + u16(directory, at + 32);
  if (next > directory.length) fail("bad central directory header");
  const nameBytes = directory.subarray(nameAt, nameAt + nameLength);
  const name = lenient.decode(nameBytes);
  const fault = nameFault(nameBytes, name);
  if (fault !== null) fail(`entry name ${quoted(name)} is not a plain relative path (${fault})`);
  const method = u16(directory, at + 10);
  if (method !== 0) {
    if (name === "capsule.json")
      fail("capsule.json is compressed — extract the archive with a ZIP tool and read capsule.json");
    entryFail(name, `is compressed (method ${method}); a container stores every entry as it is`);
  }
  const flags = u16(directory, at + 8);
  if (flags & ENCRYPTION_FLAGS) entryFail(name, "is marked as encrypted");
  if (flags & FLAG_DATA_DESCRIPTOR) entryFail(name, "has its sizes in a data descriptor after its data");
  if (flags & ~FLAG_UTF8) entryFail(name, `carries ZIP flags ${hex16(flags)}, which no container sets`);
  if (u16(directory, at + 6) > MAX_VERSION_NEEDED) entryFail(name, "needs a ZIP version above 4.5 to extract");
  if (u16(directory, at + 34) !== 0) fail("the archive is split over several disks");
  const external = u32(directory, at + 38);
  const type = (external & UNIX_TYPE_MASK) >>> 0;
  if ((type !== 0 && type !== UNIX_REGULAR_FILE) || (external & DOS_FOLDER_OR_LABEL) !== 0)
    entryFail(name, "is not a regular file by its attributes");
  // The values a ZIP64 field stands in for, in the header's order, exactly as
  // many as are marked; a marked value without a ZIP64 field stands as it is.
  const values = [u32(directory, at + 24), u32(directory, at + 20), u32(directory, at + 42)];
  const zip64 = zip64Field(name, directory.subarray(nameAt + nameLength, nameAt + nameLength + extraLength));
  const marked = values.filter((v) => v === MARK32).length;
  if (zip64 !== null) {
    if (zip64.length !== 8 * marked) fail("bad central directory header");
    let k = 0;
    for (let i = 0; i < values.length; i++) if (values[i] === MARK32) values[i] = u64(zip64, 8 * k++);
  }
  const [uncompressed, size, localAt] = values;
  return {
    next,
    member: { name, nameBytes, flags, crc32: u32(directory, at + 16), size, uncompressed, localAt, dataAt: null },
  };
}

/**
 * Names that one file system could take for one file: the same name twice
 * (this page would see the first, unzip keeps the last), the same name in
 * another letter case (one file on Windows and macOS), or a name that another
 * uses as a folder. Sorted with "/" below every other character, a name that
 * is a folder of others comes right before them.
 */
function checkNamesUnique(members) {
  const keyOf = (name) => name.replace(/[A-Z]/g, (c) => c.toLowerCase()).replaceAll("/", "\x01");
  const keyed = members.map((m) => ({ key: keyOf(m.name), name: m.name }));
  const byText = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
  keyed.sort((a, b) => byText(a.key, b.key) || byText(a.name, b.name));
  let other = null;
  for (let i = 1; i < keyed.length; i++) {
    const [first, second] = [keyed[i - 1], keyed[i]];
    if (first.key === second.key) {
      if (first.name === second.name) fail("two entries of the container have the same name — refusing");
      other ??= `entries ${quoted(first.name)} and ${quoted(second.name)} differ only in letter case`;
    } else if (other === null && second.key.startsWith(`${first.key}\x01`)) {
      other = `entry ${quoted(first.name)} is also the folder of ${quoted(second.name)}`;
    }
  }
  if (other !== null) fail(other);
}

/**
 * What the local header of a member says against its directory record and
 * the member's bounds, as a ZipError, or null: the stored sizes, the size
 * limit, then the name, method, flags, CRC-32, version and sizes that a
 * reader going through the local headers alone would use.
 */
function localFault(m, header) {
  try {
    if (m.size !== m.uncompressed) entryFail(m.name, "is stored, yet its compressed and uncompressed sizes differ");
    const limit = memberSizeLimit(m.name);
    if (limit !== null && m.size > limit) entryFail(m.name, `is larger than its limit of ${sizeText(limit)}`);
    const differs = (field) =>
      fail(`the local header of entry ${quoted(m.name)} disagrees with its directory record on the ${field}`);
    const nameLength = u16(header, 26);
    const nameBytes = header.subarray(LOCAL_SIZE, LOCAL_SIZE + nameLength);
    if (nameBytes.length !== m.nameBytes.length || nameBytes.some((b, k) => b !== m.nameBytes[k])) differs("name");
    if (u16(header, 8) !== 0) differs("method");
    if (u16(header, 6) !== m.flags) differs("flags");
    if (u32(header, 14) !== m.crc32) differs("CRC-32");
    if (u16(header, 4) > MAX_VERSION_NEEDED) entryFail(m.name, "needs a ZIP version above 4.5 to extract");
    const zip64 = zip64Field(m.name, header.subarray(LOCAL_SIZE + nameLength));
    let compressed = u32(header, 18);
    let uncompressed = u32(header, 22);
    // A local ZIP64 field holds both sizes, and stands only where a size is marked.
    const marked = compressed === MARK32 || uncompressed === MARK32;
    if (marked !== (zip64 !== null) || (marked && zip64.length !== 16)) differs("sizes");
    if (uncompressed === MARK32) uncompressed = u64(zip64, 0);
    if (compressed === MARK32) compressed = u64(zip64, 8);
    if (compressed !== m.size || uncompressed !== m.uncompressed) differs("sizes");
    return null;
  } catch (e) {
    if (e instanceof ZipError) return e;
    throw e;
  }
}

/**
 * Reads each member's local header and fixes where its data begins; then
 * the members, sorted by where they begin, must fill the archive from its
 * first byte to the directory: each local header right where the previous
 * member's data ends. One that begins earlier overlaps the one before (one
 * local header under many records is the cheapest such archive); one that
 * begins later leaves bytes that no record lists. Only then does what each
 * local header says count, in directory order. Headers that follow each other
 * closely are read at once, so the bytes read stay within the file's size
 * however many records the directory holds.
 */
async function checkLocalHeaders(reader, members, directoryOffset) {
  const sorted = [...members].sort((a, b) => a.localAt - b.localAt);
  let windowAt = 0;
  let window = new Uint8Array(0);
  const inWindow = (at, length) => at >= windowAt && at + length <= windowAt + window.length;
  const guess = (m) => Math.min(directoryOffset - m.localAt, LOCAL_SIZE + m.nameBytes.length + HEADER_SLACK);
  for (let i = 0; i < sorted.length; i++) {
    const m = sorted[i];
    if (!(m.localAt <= directoryOffset && directoryOffset - m.localAt >= LOCAL_SIZE)) fail("bad local header offset");
    if (!inWindow(m.localAt, guess(m))) {
      let end = m.localAt + guess(m);
      for (let j = i + 1; j < sorted.length && sorted[j].localAt <= end + HEADER_GAP; j++) {
        if (!(sorted[j].localAt <= directoryOffset)) break;
        const reach = sorted[j].localAt + guess(sorted[j]);
        if (reach - m.localAt > HEADER_WINDOW) break;
        end = Math.max(end, reach);
      }
      windowAt = m.localAt;
      window = await readExact(reader, windowAt, end - windowAt);
    }
    const fixed = window.subarray(m.localAt - windowAt, m.localAt - windowAt + LOCAL_SIZE);
    if (u32(fixed, 0) !== LOCAL_SIG) fail(`the local header of entry ${quoted(m.name)} lacks its signature`);
    const headerLength = LOCAL_SIZE + u16(fixed, 26) + u16(fixed, 28);
    m.dataAt = m.localAt + headerLength;
    if (m.dataAt > directoryOffset || m.size > directoryOffset - m.dataAt) fail("entry data out of bounds");
    const header = inWindow(m.localAt, headerLength)
      ? window.subarray(m.localAt - windowAt, m.localAt - windowAt + headerLength)
      : await readExact(reader, m.localAt, headerLength);
    m.fault = localFault(m, header);
  }
  let next = 0;
  let previous = null;
  for (const m of sorted) {
    if (m.localAt < next) fail(`entries ${quoted(previous.name)} and ${quoted(m.name)} overlap`);
    if (m.localAt > next) fail(`bytes before entry ${quoted(m.name)} belong to no entry`);
    next = m.dataAt + m.size;
    previous = m;
  }
  if (next !== directoryOffset) fail("bytes before the central directory belong to no entry");
  for (const m of members) if (m.fault !== null) throw m.fault;
}

/**
 * The archive's members, each { name, size, crc32, dataAt } in directory
 * order, after the whole archive passed the checks above; `get(name)` finds
 * one by its exact name. Throws a ZipError whose message starts with "zorb: ".
 */
export async function readArchive(reader) {
  const { entries, entriesHere, offset, size, end, split } = await directoryBounds(reader);
  const archive = (found) => ({ members: found, get: (name) => found.find((m) => m.name === name) ?? null });
  // An empty directory lists nothing, whatever its offset: every reader sees no members.
  if (entries === 0 && size === 0) return archive([]);
  // The directory lies inside the data and ends where the end records begin
  // (Python's zipfile shifts every offset by any difference); every record
  // takes at least a header's worth of it.
  if (!(offset <= end && size <= end - offset && entries <= Math.floor(size / CENTRAL_SIZE)))
    fail("bad central directory header");
  if (size !== end - offset) fail("the central directory does not end where its end record begins");
  if (size > MAX_DIRECTORY_BYTES) fail(`the central directory is larger than ${sizeText(MAX_DIRECTORY_BYTES)}`);
  if (entries > MAX_ENTRIES) fail(`bad central directory (more than ${MAX_ENTRIES} entries)`);
  const directory = await readExact(reader, offset, size);
  const members = [];
  let at = 0;
  for (let i = 0; i < entries; i++) {
    const { next, member } = readCentralRecord(directory, at);
    members.push(member);
    at = next;
  }
  // Python's zipfile reads records for as long as the directory's size
  // lasts, unzip as many as the count says: both must be the same records.
  if (at !== size) fail("the central directory holds more records than its end record counts");
  if (split) fail("the archive is split over several disks");
  if (entriesHere !== entries) fail("the end record's two entry counts differ");
  checkNamesUnique(members);
  await checkLocalHeaders(reader, members, offset);
  return archive(members.map(({ name, size: length, crc32, dataAt }) => ({ name, size: length, crc32, dataAt })));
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
