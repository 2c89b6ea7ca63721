// The page's container reader in Node: it takes payload.bin only from an
// archive that means one thing to every ZIP tool and agrees with its own
// capsule.json. Genuine containers (also read by Info-ZIP's unzip and
// Python's zipfile, which must find the same payload.bin in them) open;
// each hostile one is refused with its own fault, promptly, reading no
// more than the file holds.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { crc32 } from "node:zlib";
import { after, test } from "node:test";
import { PayloadBinError, ZipError, payloadBinDigest, payloadBinSource } from "../../opener/src/payload-bin.js";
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

// What a genuine container may look like besides the container writer's own layout.
const GENUINE = [
  ["as the container writer lays it out", () => zip(MEMBERS)],
  ["with ZIP64 records", () => zip(MEMBERS, { zip64From: ZIP64 })],
  ["with an archive comment", () => zip(MEMBERS, { comment: Buffer.from("written by a ZIP tool") })],
  ["with a name in UTF-8, so marked", () => zip(plus({ name: "spec/étude-時.md", data: Buffer.from("x"), flags: 0x0800 }))],
  ["with extra fields a ZIP tool adds", () => zip(replaced("payload.bin", { extra: extraField(0x5455, Buffer.from([1, 0, 0, 0, 0])) }))],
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

// Each row: what is wrong, the container, and the refusal's text. Every one
// is refused with a ZipError before payload.bin is hashed.
const HOSTILE = [
  // Names: a second payload.bin under a spelling that some tool or system takes for it.
  ["a name with a NUL", besidePayloadBin("payload.bin\0.txt"), /the entry name "payload\.bin\\u0000\.txt" is not a plain relative path/],
  ["a name starting with ./", besidePayloadBin("./payload.bin"), /not a plain relative path/],
  ["an absolute name", besidePayloadBin("/payload.bin"), /not a plain relative path/],
  ["a name climbing out with ../", besidePayloadBin("../payload.bin"), /not a plain relative path/],
  ["a name with a backslash", besidePayloadBin(".\\payload.bin"), /not a plain relative path/],
  ["a name with a trailing slash", besidePayloadBin("payload.bin/"), /not a plain relative path/],
  ["a name with an empty part", besidePayloadBin("spec//payload.bin"), /not a plain relative path/],
  ["the same name twice", besidePayloadBin("payload.bin"), /two entries of the container have the same name \("payload\.bin"\)/],
  ["a name differing in case only", besidePayloadBin("Payload.BIN"), /"payload\.bin" and "Payload\.BIN" unpack to the same file/],
  ["a name with a trailing dot", besidePayloadBin("payload.bin."), /unpack to the same file/],
  ["a name with a trailing space", besidePayloadBin("payload.bin "), /unpack to the same file/],
  ["a name with a drive letter", besidePayloadBin("C:payload.bin"), /unpack to the same file/],
  ["a name in another Unicode form", () => zip(plus({ name: "spec/e\u0301.md", data: Buffer.from("a"), flags: 0x0800 },
    { name: "spec/\u00e9.md", data: Buffer.from("b"), flags: 0x0800 })), /unpack to the same file/],
  ["a payload.bin whose name begins with a byte-order mark",
    () => zip(replaced("payload.bin", { name: "\ufeffpayload.bin", flags: 0x0800 })), /no payload\.bin entry in container/],
  ["a name outside ASCII not marked as UTF-8", besidePayloadBin(Buffer.from("payload\xe9.bin", "latin1")), /outside ASCII is not marked as UTF-8/],
  ["a name marked as UTF-8 that is not", besidePayloadBin(Buffer.from([0x70, 0xff]), 0x0800), /not valid UTF-8/],
  ["a second name in a Unicode path field",
    () => zip(plus({ name: "notes.txt", data: Buffer.from("x"), extra: extraField(0x7075, Buffer.concat([Buffer.from([1]), u32(crc32(Buffer.from("notes.txt"))), Buffer.from("payload.bin")])) })),
    /carries a second name/],
  // The end records and the directory they describe.
  ["a container cut short", () => zip(MEMBERS).subarray(0, 500_000), /end-of-central-directory not found/],
  ["bytes after the end record", () => zip(MEMBERS, { edit: { trailer: Buffer.from("tail") } }), /does not end the file/],
  ["an end record's signature inside the comment",
    () => zip(MEMBERS, { comment: Buffer.concat([Buffer.from("a comment holding "), u32(0x06054b50), Buffer.from(" mid-way")]) }),
    /does not end the file/],
  ["an archive of several disks", () => zip(MEMBERS, { edit: { disk: 1 } }), /several disks/],
  ["two entry counts that differ", () => zip(MEMBERS, { edit: { entriesHere: 4 } }), /two entry counts differ/],
  ["a count far beyond the directory", () => zip(MEMBERS, { edit: { count: 0xfffe } }), /cannot hold the entries its end record counts/],
  ["a record past the count, inside the directory's size", () => zip(plus({ name: "late.bin", data: Buffer.from("x") }), { edit: { count: MEMBERS.length } }),
    /more records than its end record counts/],
  ["a directory size past the end records", () => zip(MEMBERS, { edit: { directorySize: 0x7ffffff0 } }), /central directory out of bounds/],
  ["a directory offset past the end", () => zip(MEMBERS, { edit: { directoryOffset: 0xfffffff0 } }), /central directory out of bounds/],
  ["bytes between the directory and the end record", () => zip(MEMBERS, { edit: { afterDirectory: Buffer.alloc(46) } }), /bytes between it and the end record/],
  ["ZIP64 markers without ZIP64 records", () => zip(MEMBERS, { edit: { directoryOffset: 0xffffffff } }), /ZIP64 locator missing/],
  ["a ZIP64 record offset after its locator", () => zip(MEMBERS, { zip64From: ZIP64, edit: { recordAt: 2 ** 40 } }), /bad ZIP64 end record offset/],
  ["a ZIP64 record offset elsewhere than before its locator", () => zip(MEMBERS, { zip64From: ZIP64, edit: { recordAt: 0 } }), /bad ZIP64 end record offset/],
  ["a ZIP64 record without its signature", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Record: (r) => patch(0, u32(0))("", r) } }), /bad ZIP64 end record/],
  ["a ZIP64 record of another size", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Record: (r) => patch(4, u64(45))("", r) } }), /bad ZIP64 end record/],
  ["a ZIP64 locator of several disks", () => zip(MEMBERS, { zip64From: ZIP64, edit: { locator: (r) => patch(16, u32(2))("", r) } }), /several disks/],
  ["a ZIP64 directory size of 2^64 - 1", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Size: 2n ** 64n - 1n } }), /central directory out of bounds/],
  ["a ZIP64 count of 2^64 - 1", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Count: 2n ** 64n - 1n, entriesHere: 2n ** 64n - 1n, classicCount: 0xffff } }),
    /cannot hold the entries/],
  ["a ZIP64 count of 2^40", () => zip(MEMBERS, { zip64From: ZIP64, edit: { zip64Count: 2 ** 40, entriesHere: 2 ** 40, classicCount: 0xffff } }), /cannot hold the entries/],
  ["a ZIP64 directory offset past 2^53", () => zip(MEMBERS, { zip64From: ZIP64, edit: { directoryOffset: 2n ** 60n } }), /central directory out of bounds/],
  ["a classic count the ZIP64 record contradicts", () => zip(MEMBERS, { zip64From: ZIP64, edit: { classicCount: 4 } }), /end record and the ZIP64 end record disagree/],
  ["a directory record cut short by the directory's end",
    () => zip(MEMBERS, { edit: { central: onlyFor("manifest.json", patch(28, u16(0xffff))) } }), /bad central directory header/],
  // Local headers against their directory records.
  ["a local header without its signature", () => zip(MEMBERS, payloadLocal(patch(0, u32(0)))), /bad local header for "payload\.bin"/],
  ["a local header naming another file", () => zip(MEMBERS, payloadLocal(patch(30, Buffer.from("x")))), /local header of "payload\.bin" disagrees with its directory record \(name\)/],
  ["local and central sizes that differ", () => zip(MEMBERS, payloadLocal(patch(18, u32(5)))), /\(sizes\)/],
  ["local and central CRC-32s that differ", () => zip(MEMBERS, payloadLocal(patch(14, u32(1)))), /\(CRC-32\)/],
  ["local and central flags that differ", () => zip(MEMBERS, payloadLocal(patch(6, u16(0x0800)))), /\(flags\)/],
  ["a local header saying deflated", () => zip(MEMBERS, payloadLocal(patch(8, u16(8)))), /\(method\)/],
  ["a local header offset past the directory", () => zip(MEMBERS, payloadCentral(patch(42, u32(0xfffffff0)))), /bad local header offset/],
  ["a local header offset inside another member's data", () => zip(MEMBERS, payloadCentral(patch(42, u32(1000)))), /bad local header for/],
  // Members against each other and the directory.
  ["20,000 records pointing at one member", manyRecordsAtOneMember, /the entries "payload\.bin" and "x000000\.bin" overlap/],
  ["a member inside another member's data", memberInsideAnother, /the entries "outer\.bin" and "inner\.txt" overlap/],
  ["a member whose data runs into the directory",
    () => zip(MEMBERS, { edit: { local: onlyFor("manifest.json", (n, r) => patch(18, Buffer.concat([u32(100), u32(100)]))(n, r)),
      central: onlyFor("manifest.json", (n, r) => patch(20, Buffer.concat([u32(100), u32(100)]))(n, r)) } }),
    /the data of "manifest\.json" runs into the central directory/],
  // Only stored, plain, unencrypted files.
  ["a deflated payload.bin", () => zip(replaced("payload.bin", { method: 8 })), /"payload\.bin" is compressed — extract the archive with a ZIP tool/],
  ["another member deflated", () => zip(replaced("manifest.json", { method: 8 })), /"manifest\.json" is compressed/],
  ["an encrypted payload.bin", () => zip(replaced("payload.bin", { flags: 0x0001 })), /"payload\.bin" is encrypted/],
  ["a strongly encrypted member", () => zip(replaced("manifest.json", { flags: 0x0041 })), /"manifest\.json" is encrypted/],
  ["a data descriptor", () => zip(replaced("payload.bin", { flags: 0x0008 })), /ZIP flags 0x0008/],
  ["a version needed beyond ZIP64's", () => zip(replaced("payload.bin", { version: 63 })), /needs ZIP version 6\.3/],
  ["payload.bin as a symbolic link", () => zip(replaced("payload.bin", { external: 0xa1ff0000 })), /"payload\.bin" is not a plain file/],
  ["payload.bin as a directory", () => zip(replaced("payload.bin", { external: 0x10 })), /is not a plain file/],
  ["stored sizes that differ", () => zip(MEMBERS, payloadCentral(patch(24, u32(5)))), /stored, yet its two sizes differ/],
  ["a ZIP64 marker without its field", () => zip(MEMBERS, payloadCentral(patch(20, u32(0xffffffff)))), /ZIP64 field missing/],
  ["an extra field cut short", () => zip(replaced("payload.bin", { extra: Buffer.from([1, 2, 3]) })), /bad extra field/],
  // The container's capsule and its members.
  ["no payload.bin", () => zip(MEMBERS.filter((m) => m.name !== "payload.bin")), /no payload\.bin entry in container/],
  ["no capsule.json", () => zip(MEMBERS.filter((m) => m.name !== "capsule.json")), /no capsule\.json entry in container/],
  ["an inline capsule beside a payload.bin", () => zip(inlineCapsule()), /capsule\.json holds its ciphertext inline, yet the container also carries payload\.bin/],
  ["a capsule stored elsewhere", () => zip(replaced("capsule.json", { data: capsuleJson(HASH, "ar://abc") })), /payload\.ciphertext is "ar:\/\/abc", not "zorb:\/\/payload\.bin"/],
  ["a reference that only resembles payload.bin's", () => zip(replaced("capsule.json", { data: capsuleJson(HASH, "zorb://payload.bin/") })),
    /not "zorb:\/\/payload\.bin"/],
  ["a capsule.json that is not JSON", () => zip(replaced("capsule.json", { data: Buffer.from("{") })), /capsule\.json is not valid JSON/],
  ["a capsule.json that is not a capsule", () => zip(replaced("capsule.json", { data: Buffer.from("{}") })), /not a valid capsule \(capsule: /],
  ["a capsule.json that begins with a byte-order mark",
    () => zip(replaced("capsule.json", { data: Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), capsuleJson(HASH)]) })), /capsule\.json is not valid JSON/],
  ["a capsule.json that is not UTF-8", () => zip(replaced("capsule.json", { data: Buffer.from([0x7b, 0xff, 0x7d]) })), /not valid UTF-8/],
  ["a capsule.json that does not match its CRC-32", () => zip(replaced("capsule.json", { crc: 1 })), /"capsule\.json" does not match its CRC-32/],
  ["a payload.bin shorter than a GCM tag", () => zip(replaced("payload.bin", { data: randomBytes(15) })), /payload\.bin is shorter than a GCM tag \(15 of 16 bytes\)/],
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
