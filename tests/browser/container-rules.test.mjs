// The page's container reader in Node: it takes payload.bin only from an
// archive that means one thing to every ZIP tool and agrees with its own
// capsule.json. Genuine containers (also read by Info-ZIP's unzip and
// Python's zipfile, which must find the same payload.bin in them) open;
// each hostile one is refused with its own fault, promptly, reading no
// more than the file holds. The desktop program's reader (`lateryn verify`)
// takes every one of them as the page does: it reads the genuine ones and
// refuses the others with the same words.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { crc32 } from "node:zlib";
import { after, test } from "node:test";
import { PayloadBinError, ZipError, payloadBinDigest, payloadBinSource } from "../../opener/src/payload-bin.js";
import { readArchive, readMember } from "../../opener/src/zip.js";
import {
  buildZip,
  bufferReader,
  capsuleJson,
  containerMembers,
  extraField,
  onlyFor,
  patch,
  sha256Tagged,
  u16,
  u32,
  u64,
} from "./zip-writer.mjs";

const PAYLOAD = randomBytes(1_000_000);
/** Sizes and offsets from here on go into ZIP64 fields, in the containers that ask for them. */
const ZIP64 = 100;
const HASH = sha256Tagged(PAYLOAD);
const tagged = (digest) => `sha256:${Buffer.from(digest).toString("hex")}`;
const MEMBERS = containerMembers(PAYLOAD);
const replaced = (name, change) => MEMBERS.map((m) => (m.name === name ? { ...m, ...change } : m));
const plus = (...more) => [...MEMBERS, ...more];
const zip = (members, options) => buildZip(members, options);

const work = mkdtempSync(join(tmpdir(), "lateryn-container-rules-"));
after(() => rmSync(work, { recursive: true, force: true }));

/** payload.bin as Info-ZIP's unzip and Python's zipfile unpack it, each after testing every member's CRC-32. */
function outsideReaders(bytes) {
  const path = join(work, "case.zorb");
  writeFileSync(path, bytes);
  execFileSync("unzip", ["-tqq", path]);
  const python = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\nsys.stdout.buffer.write(z.read('payload.bin'))";
  return {
    unzip: execFileSync("unzip", ["-p", path, "payload.bin"], { maxBuffer: 1 << 26 }),
    zipfile: execFileSync("python3", ["-c", python, path], { maxBuffer: 1 << 26 }),
  };
}

/** NTFS times (0x000a) and Info-ZIP's Unix owners (0x7875), as ZIP tools on Windows and Unix add them. */
const ntfsTimes = extraField(0x000a, Buffer.concat([u32(0), u16(1), u16(24), Buffer.alloc(24, 1)]));
const unixOwners = extraField(0x7875, Buffer.from([1, 4, 0xe8, 3, 0, 0, 4, 0xe8, 3, 0, 0]));

// What a genuine container may look like besides the container writer's own layout.
const GENUINE = [
  ["as the container writer lays it out", () => zip(MEMBERS)],
  ["with ZIP64 records", () => zip(MEMBERS, { zip64From: ZIP64 })],
  ["with an archive comment", () => zip(MEMBERS, { comment: Buffer.from("written by a ZIP tool") })],
  ["with ASCII names marked as UTF-8", () => zip(plus({ name: "spec/notes.md", data: Buffer.from("x"), flags: 0x0800 }))],
  ["with extra fields a ZIP tool adds", () => zip(replaced("payload.bin", { extra: extraField(0x5455, Buffer.from([1, 0, 0, 0, 0])) }))],
  ["with NTFS times and Unix owners", () => zip(replaced("payload.bin", { extra: Buffer.concat([ntfsTimes, unixOwners]) }))],
  ["with members at their size limits",
    () => zip(plus({ name: "beacon.json", data: Buffer.alloc(64 * 1024, 0x20) }, { name: "spec/long.md", data: Buffer.alloc(4 * 1024 * 1024, 0x61) }))],
  ["listing its members in another order than the file's", () => zip(MEMBERS, { edit: { centrals: (list) => list.reverse() } })],
  ["with an empty member", () => zip(plus({ name: "spec/empty.md", data: Buffer.alloc(0) }))],
];

for (const [name, make] of GENUINE) {
  test(`a genuine container ${name} gives payload.bin, without reading its data`, async () => {
    const bytes = make();
    const reader = bufferReader(bytes);
    const source = await payloadBinSource(reader);
    assert.equal(source.inContainer, true);
    // The end record's search window, the directory and the local headers: never the member's data.
    assert.ok(reader.bytesRead < 65557 + 4000, `read ${reader.bytesRead} bytes to find the member`);
    const member = Buffer.from(await source.reader.read(0, source.reader.size));
    assert.ok(member.equals(PAYLOAD));
    assert.equal(tagged(await payloadBinDigest(source, HASH)), HASH);
    const outside = outsideReaders(bytes);
    assert.ok(outside.unzip.equals(PAYLOAD), "unzip unpacks the same payload.bin");
    assert.ok(outside.zipfile.equals(PAYLOAD), "zipfile unpacks the same payload.bin");
  });
}

// A second member that some tool unpacks as payload.bin, beside the real one.
const besidePayloadBin = (name, flags = 0) => () => zip(plus({ name, data: randomBytes(100), flags }));
const payloadCentral = (fn) => ({ edit: { central: onlyFor("payload.bin", fn) } });
const payloadLocal = (fn) => ({ edit: { local: onlyFor("payload.bin", fn) } });
const inlineCapsule = () => replaced("capsule.json", { data: capsuleJson(HASH, "ab".repeat(20)) });

/** A member whose data is a whole stored member of its own, which the directory also lists. */
function memberInsideAnother() {
  const inner = zip([{ name: "inner.txt", data: Buffer.from("hidden") }]);
  const innerLength = inner.indexOf(Buffer.from([0x50, 0x4b, 0x01, 0x02]));
  const members = plus({ name: "outer.bin", data: inner.subarray(0, innerLength) });
  const outerAt = zip(MEMBERS).indexOf(Buffer.from([0x50, 0x4b, 0x01, 0x02]));
  const innerCentral = inner.subarray(innerLength, inner.length - 22);
  const pointed = patch(42, u32(outerAt + 30 + "outer.bin".length))("inner.txt", innerCentral);
  return zip(members, { edit: { centrals: (list) => [...list, pointed] } });
}

/** 20,000 directory records under other names, all pointing at payload.bin's one local header. */
function manyRecordsAtOneMember() {
  return zip(MEMBERS, {
    edit: {
      centrals: (list) => {
        const record = list[3];
        const copies = Array.from({ length: 20000 }, (_, i) =>
          patch(46, Buffer.from(`x${String(i).padStart(6, "0")}.bin`))("payload.bin", record),
        );
        return [...list, ...copies];
      },
    },
  });
}

/** A local header with `field` added to its extra fields. */
const withLocalExtra = (field) => (name, record) =>
  Buffer.concat([patch(28, u16(record.readUInt16LE(28) + field.length))(name, record), field]);
/** Bytes that no record lists, right after one member's local header (its data then reads them first). */
const unlistedAfter = (name, bytes) => ({ edit: { local: onlyFor(name, (_n, record) => Buffer.concat([record, bytes])) } });
/** Bytes before the first member (here a mimetype member of their own, unlisted), with every offset still right. */
function stubBefore(bytes) {
  return zip(MEMBERS, {
    edit: {
      local: onlyFor("mimetype", (_n, record) => Buffer.concat([bytes, record])),
      central: onlyFor("mimetype", patch(42, u32(bytes.length))),
    },
  });
}
/** A member of `size` bytes under `name`, beside the others. */
const sized = (name, size) => () => zip(plus({ name, data: Buffer.alloc(size, 0x20) }));
const NOT_ASCII = /is not a plain relative path \(a character that is not printable ASCII\)$/;
const BAD_DIRECTORY = /^zorb: bad central directory header$/;
const BAD_HEADER = BAD_DIRECTORY;
const BAD_ZIP64_RECORD = /^zorb: bad ZIP64 end-of-central-directory record$/;
const TOO_NEW = /^zorb: entry "payload\.bin" needs a ZIP version above 4\.5 to extract$/;
const NOT_REGULAR = /^zorb: entry "payload\.bin" is not a regular file by its attributes$/;
const NOT_THE_REFERENCE = /^zorb: payload\.ciphertext must be "zorb:\/\/payload\.bin" for the container's payload\.bin$/;
const localDisagrees = (field) =>
  new RegExp(`^zorb: the local header of entry "payload\\.bin" disagrees with its directory record on the ${field}$`);

// Each row: what is wrong, the container, and the refusal's text. Every one
// is refused with a ZipError before payload.bin is hashed.
const HOSTILE = [
  // Names: a second payload.bin under a spelling that some tool or system takes for it.
  ["a name with a NUL", besidePayloadBin("payload.bin\0.txt"), /^zorb: entry name "payload\.bin\\u0000\.txt" is not a plain relative path \(a character that is not printable ASCII\)$/],
  ["a name starting with ./", besidePayloadBin("./payload.bin"), /not a plain relative path \(an empty, "\." or "\.\." part\)/],
  ["an absolute name", besidePayloadBin("/payload.bin"), /not a plain relative path \(a leading slash\)/],
  ["a name climbing out with ../", besidePayloadBin("../payload.bin"), /not a plain relative path/],
  ["a name with a backslash", besidePayloadBin(".\\payload.bin"), /not a plain relative path \(a backslash\)/],
  ["a name with a trailing slash", besidePayloadBin("payload.bin/"), /not a plain relative path \(a trailing slash\)/],
  ["a name with an empty part", besidePayloadBin("spec//payload.bin"), /not a plain relative path/],
  ["the same name twice", besidePayloadBin("payload.bin"), /^zorb: two entries of the container have the same name — refusing$/],
  ["a name differing in case only", besidePayloadBin("Payload.BIN"), /^zorb: entries "Payload\.BIN" and "payload\.bin" differ only in letter case$/],
  ["a name with a trailing dot", besidePayloadBin("payload.bin."), /"payload\.bin\." is not a plain relative path \(a part ending in a dot or a space\)/],
  ["a name with a trailing space", besidePayloadBin("payload.bin "), /\(a part ending in a dot or a space\)/],
  ["a name with a drive letter", besidePayloadBin("C:payload.bin"), /\(a character Windows does not allow in file names\)/],
  ["a name in another Unicode form", () => zip(plus({ name: "spec/e\u0301.md", data: Buffer.from("a"), flags: 0x0800 },
    { name: "spec/\u00e9.md", data: Buffer.from("b"), flags: 0x0800 })), NOT_ASCII],
  ["a payload.bin whose name begins with a byte-order mark",
    () => zip(replaced("payload.bin", { name: "\ufeffpayload.bin", flags: 0x0800 })), NOT_ASCII],
  ["a name outside ASCII not marked as UTF-8", besidePayloadBin(Buffer.from("payload\xe9.bin", "latin1")), NOT_ASCII],
  ["a name marked as UTF-8 that is not", besidePayloadBin(Buffer.from([0x70, 0xff]), 0x0800), NOT_ASCII],
  ["a name in UTF-8, so marked", besidePayloadBin("spec/étude-時.md", 0x0800), NOT_ASCII],
  ["a name with a control character", besidePayloadBin("spec/a\nb.md"), NOT_ASCII],
  ["a name with DEL", besidePayloadBin("spec/a\x7fb.md"), NOT_ASCII],
  ["a name with a character Windows refuses", besidePayloadBin("spec/what?.md"), /"spec\/what\?\.md" is not a plain relative path \(a character Windows does not allow in file names\)/],
  ["a folder ending in a dot", besidePayloadBin("spec./payload.bin"), /\(a part ending in a dot or a space\)/],
  ["a name that is also a folder", besidePayloadBin("payload.bin/inner.txt"), /^zorb: entry "payload\.bin" is also the folder of "payload\.bin\/inner\.txt"$/],
  ["a name that is a folder of another in another letter case", besidePayloadBin("Payload.bin/inner.txt"),
    /^zorb: entry "payload\.bin" is also the folder of "Payload\.bin\/inner\.txt"$/],
  ["a second name in a Unicode path field",
    () => zip(plus({ name: "notes.txt", data: Buffer.from("x"), extra: extraField(0x7075, Buffer.concat([Buffer.from([1]), u32(crc32(Buffer.from("notes.txt"))), Buffer.from("payload.bin")])) })),
    /^zorb: entry "notes\.txt" has an extra field of type 0x7075, which ZIP tools read differently$/],
  ["an extra field of a kind ZIP tools do not share", () => zip(replaced("payload.bin", { extra: extraField(0x756e, Buffer.alloc(14)) })),
    /entry "payload\.bin" has an extra field of type 0x756e/],
  ["two ZIP64 fields", () => zip(replaced("payload.bin", { extra: Buffer.concat([extraField(1, Buffer.alloc(0)), extraField(1, Buffer.alloc(0))]) })),
    /^zorb: entry "payload\.bin" has a malformed extra field$/],
  // The end records and the directory they describe.
  ["a container cut short", () => zip(MEMBERS).subarray(0, 500_000), /end-of-central-directory not found/],
  ["bytes after the end record", () => zip(MEMBERS, { edit: { trailer: Buffer.from("tail") } }), /^zorb: the end record's comment length does not match the bytes after it$/],
  ["an end record's signature inside the comment",
    () => zip(MEMBERS, { comment: Buffer.concat([Buffer.from("a comment holding "), u32(0x06054b50), Buffer.from(" mid-way")]) }),
    /^zorb: the archive comment holds an end-of-central-directory signature$/],
  ["an archive of several disks", () => zip(MEMBERS, { edit: { disk: 1 } }), /^zorb: the archive is split over several disks$/],
  ["two entry counts that differ", () => zip(MEMBERS, { edit: { entriesHere: 4 } }), /^zorb: the end record's two entry counts differ$/],
  ["a count far beyond the directory", () => zip(MEMBERS, { edit: { count: 0xfffe } }), BAD_DIRECTORY],
  ["a record past the count, inside the directory's size", () => zip(plus({ name: "late.bin", data: Buffer.from("x") }), { edit: { count: MEMBERS.length } }),
    /^zorb: the central directory holds more records than its end record counts$/],
  ["a directory size past the end records", () => zip(MEMBERS, { edit: { directorySize: 0x7ffffff0 } }), BAD_DIRECTORY],
  ["a directory offset past the end", () => zip(MEMBERS, { edit: { directoryOffset: 0xfffffff0 } }), BAD_DIRECTORY],
  ["bytes between the directory and the end record", () => zip(MEMBERS, { edit: { afterDirectory: Buffer.alloc(46) } }), /^zorb: the central directory does not end where its end record begins$/],
  ["ZIP64 markers without ZIP64 records", () => zip(MEMBERS, { edit: { directoryOffset: 0xffffffff } }), /^zorb: ZIP64 end-of-central-directory locator not found$/],
  ["a ZIP64 record offset after its locator", () => zip(MEMBERS, { zip64From: ZIP64, edit: { recordAt: 2 ** 40 } }), BAD_ZIP64_RECORD],
  ["a ZIP64 record offset elsewhere than before its locator", () => zip(MEMBERS, { zip64From: ZIP64, edit: { recordAt: 0 } }), BAD_ZIP64_RECORD],
  ["a ZIP64 record without its signature", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Record: (r) => patch(0, u32(0))("", r) } }), BAD_ZIP64_RECORD],
  ["a ZIP64 record of another size", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Record: (r) => patch(4, u64(45))("", r) } }), BAD_ZIP64_RECORD],
  ["a ZIP64 locator of several disks", () => zip(MEMBERS, { zip64From: ZIP64, edit: { locator: (r) => patch(16, u32(2))("", r) } }), /^zorb: the archive is split over several disks$/],
  ["a ZIP64 directory size of 2^64 - 1", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Size: 2n ** 64n - 1n } }), BAD_DIRECTORY],
  ["a ZIP64 count of 2^64 - 1", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Count: 2n ** 64n - 1n, entriesHere: 2n ** 64n - 1n, classicCount: 0xffff } }),
    BAD_DIRECTORY],
  ["a ZIP64 count of 2^40", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Count: 2 ** 40, entriesHere: 2 ** 40, classicCount: 0xffff } }), BAD_DIRECTORY],
  ["a ZIP64 directory offset past 2^53", () => zip(MEMBERS, { zip64From: ZIP64, edit: { directoryOffset: 2n ** 60n } }), BAD_DIRECTORY],
  ["a classic count the ZIP64 record contradicts", () => zip(MEMBERS, { zip64From: ZIP64, edit: { classicCount: 4 } }), /^zorb: the end record and the ZIP64 end record disagree$/],
  ["a directory record cut short by the directory's end",
    () => zip(MEMBERS, { edit: { central: onlyFor("manifest.json", patch(28, u16(0xffff))) } }), /bad central directory header/],
  // Local headers against their directory records.
  ["a local header without its signature", () => zip(MEMBERS, payloadLocal(patch(0, u32(0)))), /^zorb: the local header of entry "payload\.bin" lacks its signature$/],
  ["a local header naming another file", () => zip(MEMBERS, payloadLocal(patch(30, Buffer.from("x")))), localDisagrees("name")],
  ["local and central sizes that differ", () => zip(MEMBERS, payloadLocal(patch(18, u32(5)))), localDisagrees("sizes")],
  ["local and central CRC-32s that differ", () => zip(MEMBERS, payloadLocal(patch(14, u32(1)))), localDisagrees("CRC-32")],
  ["local and central flags that differ", () => zip(MEMBERS, payloadLocal(patch(6, u16(0x0800)))), localDisagrees("flags")],
  ["a local header saying deflated", () => zip(MEMBERS, payloadLocal(patch(8, u16(8)))), localDisagrees("method")],
  ["a local header offset past the directory", () => zip(MEMBERS, payloadCentral(patch(42, u32(0xfffffff0)))), /^zorb: bad local header offset$/],
  ["a local header offset inside another member's data", () => zip(MEMBERS, payloadCentral(patch(42, u32(1000)))), /lacks its signature/],
  // Members against each other and the directory.
  ["20,000 records pointing at one member", manyRecordsAtOneMember, /^zorb: entries "payload\.bin" and "x000000\.bin" overlap$/],
  ["a member inside another member's data", memberInsideAnother, /^zorb: entries "outer\.bin" and "inner\.txt" overlap$/],
  ["a member whose data runs into the directory",
    () => zip(MEMBERS, { edit: { local: onlyFor("manifest.json", (n, r) => patch(18, Buffer.concat([u32(100), u32(100)]))(n, r)),
      central: onlyFor("manifest.json", (n, r) => patch(20, Buffer.concat([u32(100), u32(100)]))(n, r)) } }),
    /^zorb: entry data out of bounds$/],
  // The members with their local headers fill the archive up to the directory, with no gap.
  ["bytes between two members", () => zip(MEMBERS, unlistedAfter("OPEN-ME.html", Buffer.alloc(10))),
    /^zorb: bytes before entry "payload\.bin" belong to no entry$/],
  ["bytes before the first member", () => stubBefore(zip(MEMBERS.slice(0, 1)).subarray(0, 30 + 8 + 18)), /^zorb: bytes before entry "mimetype" belong to no entry$/],
  ["bytes between the last member and the directory", () => zip(MEMBERS, unlistedAfter("manifest.json", Buffer.alloc(46))),
    /^zorb: bytes before the central directory belong to no entry$/],
  // No member larger than the container writer makes it.
  ["a manifest.json above 1 MiB", () => zip(replaced("manifest.json", { data: Buffer.alloc(1024 * 1024 + 1, 0x20) })), /^zorb: entry "manifest\.json" is larger than its limit of 1 MiB$/],
  ["a beacon.json above 64 KiB", sized("beacon.json", 64 * 1024 + 1), /^zorb: entry "beacon\.json" is larger than its limit of 64 KiB$/],
  ["a README.txt above 1 MiB", sized("README.txt", 1024 * 1024 + 1), /^zorb: entry "README\.txt" is larger than its limit of 1 MiB$/],
  ["a spec/ document above 4 MiB", sized("spec/zorb-v1.md", 4 * 1024 * 1024 + 1),
    /^zorb: entry "spec\/zorb-v1\.md" is larger than its limit of 4 MiB$/],
  ["a capsule.json above 64 MiB", () => zip(replaced("capsule.json", { data: Buffer.alloc(64 * 1024 * 1024 + 1, 0x20) })),
    /^zorb: entry "capsule\.json" is larger than its limit of 64 MiB$/],
  // Only stored, plain, unencrypted files.
  ["a deflated payload.bin", () => zip(replaced("payload.bin", { method: 8 })), /^zorb: entry "payload\.bin" is compressed \(method 8\); a container stores every entry as it is$/],
  ["another member deflated", () => zip(replaced("manifest.json", { method: 8 })), /entry "manifest\.json" is compressed/],
  ["a deflated capsule.json", () => zip(replaced("capsule.json", { method: 8 })),
    /^zorb: capsule\.json is compressed — extract the archive with a ZIP tool and read capsule\.json$/],
  ["an encrypted payload.bin", () => zip(replaced("payload.bin", { flags: 0x0001 })), /^zorb: entry "payload\.bin" is marked as encrypted$/],
  ["a strongly encrypted member", () => zip(replaced("manifest.json", { flags: 0x0041 })), /entry "manifest\.json" is marked as encrypted/],
  ["masked local headers", () => zip(replaced("manifest.json", { flags: 0x2000 })), /entry "manifest\.json" is marked as encrypted/],
  ["a data descriptor", () => zip(replaced("payload.bin", { flags: 0x0008 })), /^zorb: entry "payload\.bin" has its sizes in a data descriptor after its data$/],
  ["a flag no container sets", () => zip(replaced("payload.bin", { flags: 0x0002 })), /^zorb: entry "payload\.bin" carries ZIP flags 0x0002, which no container sets$/],
  ["a version needed beyond ZIP64's", () => zip(replaced("payload.bin", { version: 63 })), TOO_NEW],
  ["a version needed with a host byte", () => zip(replaced("payload.bin", { version: 0x0314 })), TOO_NEW],
  ["a local header needing a newer version", () => zip(MEMBERS, payloadLocal(patch(4, u16(63)))), TOO_NEW],
  ["payload.bin as a symbolic link", () => zip(replaced("payload.bin", { external: 0xa1ff0000 })), NOT_REGULAR],
  ["payload.bin as a directory", () => zip(replaced("payload.bin", { external: 0x10 })), NOT_REGULAR],
  ["payload.bin as a volume label", () => zip(replaced("payload.bin", { external: 0x08 })), NOT_REGULAR],
  ["stored sizes that differ", () => zip(MEMBERS, payloadCentral(patch(24, u32(5)))), /^zorb: entry "payload\.bin" is stored, yet its compressed and uncompressed sizes differ$/],
  ["a ZIP64 marker without its field", () => zip(MEMBERS, payloadCentral(patch(20, u32(0xffffffff)))), /^zorb: entry data out of bounds$/],
  ["a ZIP64 field beside no marked value", () => zip(replaced("manifest.json", { extra: extraField(1, Buffer.alloc(8)) })), BAD_HEADER],
  ["a local ZIP64 field where no size is marked", () => zip(MEMBERS, payloadLocal(withLocalExtra(extraField(1, Buffer.alloc(16))))), localDisagrees("sizes")],
  ["a local ZIP64 field holding one size only",
    () => zip(MEMBERS, payloadLocal((n, r) => withLocalExtra(extraField(1, u64(PAYLOAD.length)))(n, patch(22, u32(0xffffffff))(n, r)))), localDisagrees("sizes")],
  ["a local header with an extra field of another kind", () => zip(MEMBERS, payloadLocal(withLocalExtra(extraField(0x7075, Buffer.alloc(5))))),
    /entry "payload\.bin" has an extra field of type 0x7075/],
  ["an extra field cut short", () => zip(replaced("payload.bin", { extra: Buffer.from([1, 2, 3]) })), /^zorb: entry "payload\.bin" has a malformed extra field$/],
  // The container's capsule and its members.
  ["no payload.bin", () => zip(MEMBERS.filter((m) => m.name !== "payload.bin")), /^zorb: the capsule's ciphertext is payload\.bin, which the container lacks$/],
  ["no payload.bin beside an inline capsule", () => zip(inlineCapsule().filter((m) => m.name !== "payload.bin")), /^zorb: no payload\.bin entry in container$/],
  ["no capsule.json", () => zip(MEMBERS.filter((m) => m.name !== "capsule.json")), /no capsule\.json entry in container/],
  ["an inline capsule beside a payload.bin", () => zip(inlineCapsule()), /^zorb: the capsule's ciphertext is inline, yet the container holds payload\.bin$/],
  ["a capsule stored elsewhere", () => zip(replaced("capsule.json", { data: capsuleJson(HASH, "ar://abc") })), NOT_THE_REFERENCE],
  ["a reference that only resembles payload.bin's", () => zip(replaced("capsule.json", { data: capsuleJson(HASH, "zorb://payload.bin/") })),
    NOT_THE_REFERENCE],
  ["a capsule.json that is not JSON", () => zip(replaced("capsule.json", { data: Buffer.from("{") })), /capsule\.json is not valid JSON/],
  ["a capsule.json that is not a capsule", () => zip(replaced("capsule.json", { data: Buffer.from("{}") })), /not a valid capsule \(capsule: /],
  ["a capsule.json that begins with a byte-order mark",
    () => zip(replaced("capsule.json", { data: Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), capsuleJson(HASH)]) })), /capsule\.json is not valid JSON/],
  ["a capsule.json that is not UTF-8", () => zip(replaced("capsule.json", { data: Buffer.from([0x7b, 0xff, 0x7d]) })), /not valid UTF-8/],
  ["a capsule.json that does not match its CRC-32", () => zip(replaced("capsule.json", { crc: 1 })), /"capsule\.json" does not match its CRC-32/],
  ["a payload.bin shorter than a GCM tag", () => zip(replaced("payload.bin", { data: randomBytes(15) })), /^zorb: payload\.bin holds 15 bytes, fewer than an AES-GCM tag's 16$/],
];

for (const [name, make, message] of HOSTILE) {
  test(`refused: ${name}`, { timeout: 5000 }, async () => {
    const bytes = make();
    const reader = bufferReader(bytes);
    await assert.rejects(payloadBinSource(reader), (e) => {
      assert.ok(e instanceof ZipError, `${e}`);
      assert.match(e.message, /^zorb: /);
      assert.match(e.message, message);
      return true;
    });
    // Nothing is read twice over: at most the end record's window beyond the file.
    assert.ok(reader.bytesRead <= bytes.length + 65557, `read ${reader.bytesRead} of ${bytes.length} bytes`);
  });
}

test("20,000 records at one member are refused having read little more than the directory", async () => {
  const bytes = manyRecordsAtOneMember();
  const reader = bufferReader(bytes);
  await assert.rejects(payloadBinSource(reader), ZipError);
  assert.ok(reader.bytesRead < 65557 + 20001 * 70 + 4000, `read ${reader.bytesRead} bytes`);
});

test("payload.bin's CRC-32 is checked in the pass that hashes it", async () => {
  // The directory records another CRC-32 than payload.bin's bytes have: a ZIP tool refuses them.
  const wrongCrc = await payloadBinSource(bufferReader(zip(replaced("payload.bin", { crc: 1 }))));
  await assert.rejects(payloadBinDigest(wrongCrc, HASH), (e) => {
    assert.ok(e instanceof ZipError);
    assert.equal(e.message, 'zorb: "payload.bin" does not match its CRC-32 — the container is damaged');
    return true;
  });
  // Changed bytes match neither: the digest tells, and the payload.hash check words it.
  const changed = Buffer.from(PAYLOAD);
  changed[500_000] ^= 1;
  const damaged = await payloadBinSource(bufferReader(zip(replaced("payload.bin", { data: changed, crc: crc32(PAYLOAD) }))));
  assert.notEqual(tagged(await payloadBinDigest(damaged, HASH)), HASH);
  // A payload.bin on its own has no CRC-32 to check.
  const alone = await payloadBinSource(bufferReader(PAYLOAD));
  assert.equal(alone.crc32, null);
  assert.equal(tagged(await payloadBinDigest(alone, HASH)), HASH);
});

test("a payload.bin on its own shorter than a GCM tag is refused", async () => {
  await assert.rejects(payloadBinSource(bufferReader(randomBytes(15))), (e) => {
    assert.ok(e instanceof PayloadBinError);
    assert.equal(e.message, "payload.bin is shorter than a GCM tag (15 of 16 bytes) — it is no capsule's data");
    return true;
  });
});

test("a file that only begins like a ZIP, or a broken ZIP that is no container, is payload.bin itself", async () => {
  const zipLike = Buffer.concat([Buffer.from("PK\x03\x04"), randomBytes(5000)]);
  const notContainer = zip(MEMBERS.slice(1), { edit: { count: 0xfffe } });
  for (const bytes of [zipLike, notContainer]) {
    const source = await payloadBinSource(bufferReader(bytes));
    assert.equal(source.inContainer, false);
    assert.equal(source.reader.size, bytes.length);
  }
});

// The same tables through the desktop program's reader: `lateryn verify`
// (LATERYN_CLI, else this checkout's build) on the same bytes. Where the
// desktop reader refuses, its refusal stands on verify's error line after
// "capsule: "; the page's counterpart is its archive reader and the reading
// of capsule.json, which the desktop reader takes out of the container.
const CLI = process.env.LATERYN_CLI ?? fileURLToPath(new URL("../../build/bin/lateryn", import.meta.url));

/** The desktop reader's refusal of a container, or null when it reads it. */
function desktopRefusal(bytes) {
  const path = join(work, "cross.zorb");
  writeFileSync(path, bytes);
  const run = spawnSync(CLI, ["verify", path], { encoding: "utf8", maxBuffer: 1 << 24 });
  if (run.error) throw run.error;
  const refusal = `${run.stdout}\n${run.stderr}`.match(/: capsule: (zorb: .*)$/m);
  return refusal ? refusal[1] : null;
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

/** The page reader's refusal, { message, ofArchive } (ofArchive when the archive itself is refused), or null. */
async function pageRefusal(bytes) {
  const reader = bufferReader(bytes);
  let archive;
  try {
    archive = await readArchive(reader);
  } catch (e) {
    if (!(e instanceof ZipError)) throw e;
    return { message: e.message, ofArchive: true };
  }
  const capsule = archive.get("capsule.json");
  if (capsule === null) return { message: "zorb: no capsule.json entry in container", ofArchive: false };
  try {
    strictUtf8.decode(await readMember(reader, capsule));
  } catch (e) {
    return { message: e.message, ofArchive: false };
  }
  return null;
}

/**
 * A refusal's text with each byte or character that is not printable shown
 * alike: verify's text output escapes such a byte of a name as "\\xNN", the
 * page shows the character, or U+FFFD for a byte that is not UTF-8.
 */
const unprintableAlike = (text) => text.replace(/\\x[0-9a-f]{2}/g, "?").replace(/[\u007f\ufffd]/g, "?");
// Refused by verify after the reader, for what the capsule says: the page judges that with its own capsule rules.
const BEYOND_THE_READER = new Set(["a capsule.json that is not a capsule"]);
const crossRows = [
  ...GENUINE.map(([name, make]) => [`a genuine container ${name}`, make]),
  ...HOSTILE.filter(([name]) => !BEYOND_THE_READER.has(name)),
];
for (const [name, make] of crossRows) {
  test(`the desktop's reader agrees: ${name}`, { skip: existsSync(CLI) ? false : `no lateryn tool at ${CLI}` }, async () => {
    const bytes = make();
    const page = await pageRefusal(bytes);
    const desktop = desktopRefusal(bytes);
    assert.equal(desktop !== null, page !== null, `desktop: ${desktop}; page: ${page?.message}`);
    if (page?.ofArchive) assert.equal(unprintableAlike(page.message), unprintableAlike(desktop));
  });
}
