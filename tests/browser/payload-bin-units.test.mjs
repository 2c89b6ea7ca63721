// The page's payload.bin machinery in Node: the ZIP locator on containers
// written here field by field (classic and ZIP64) and on hostile ones, and the
// GCM decryption in pieces against WebCrypto's one-shot AES-GCM.
import assert from "node:assert/strict";
import { createCipheriv, createHash, randomBytes } from "node:crypto";
import { test } from "node:test";
import { createGcmDecryptor, ctrXor } from "../../opener/src/gcm-stream.js";
import { ZipError, locateStoredMember } from "../../opener/src/zip.js";
import { blobSink, decryptPieces, payloadBinSource, sha256Pieces } from "../../opener/src/payload-bin.js";

const subtle = globalThis.crypto.subtle;

// ---- ZIP -----------------------------------------------------------------

const u16 = (v) => {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(v);
  return b;
};
const u32 = (v) => {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v >>> 0);
  return b;
};
const u64 = (v) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64LE(BigInt(v));
  return b;
};

/**
 * A stored-only archive as the container writer lays it out. `zip64` moves
 * the sizes and offsets of every member into ZIP64 fields and adds the ZIP64
 * end records, as a writer does past 4 GiB; `edit` may change any record.
 */
function buildZip(members, { zip64 = false, comment = Buffer.alloc(0), edit = {} } = {}) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data, method = 0 } of members) {
    const nameBytes = Buffer.from(name, "utf8");
    const sizes = zip64 ? Buffer.concat([u16(1), u16(16), u64(data.length), u64(data.length)]) : Buffer.alloc(0);
    const small = zip64 ? 0xffffffff : data.length;
    let local = Buffer.concat([
      u32(0x04034b50), u16(zip64 ? 45 : 20), u16(0), u16(method), u16(0), u16(0x21), u32(0),
      u32(small), u32(small), u16(nameBytes.length), u16(sizes.length), nameBytes, sizes,
    ]);
    local = edit.local?.(name, local) ?? local;
    const extra = zip64 ? Buffer.concat([u16(1), u16(24), u64(data.length), u64(data.length), u64(offset)]) : Buffer.alloc(0);
    let central = Buffer.concat([
      u32(0x02014b50), u16(zip64 ? 45 : 20), u16(zip64 ? 45 : 20), u16(0), u16(method), u16(0), u16(0x21), u32(0),
      u32(small), u32(small), u16(nameBytes.length), u16(extra.length), u16(0), u16(0), u16(0), u32(0),
      u32(zip64 ? 0xffffffff : offset), nameBytes, extra,
    ]);
    central = edit.central?.(name, central) ?? central;
    locals.push(local, data);
    centrals.push(central);
    offset += local.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const tail = [];
  const count = edit.count ?? members.length;
  if (zip64) {
    const recordAt = offset + directory.length;
    tail.push(
      Buffer.concat([u32(0x06064b50), u64(44), u16(45), u16(45), u32(0), u32(0), u64(count), u64(count),
        u64(directory.length), u64(edit.directoryOffset ?? offset)]),
      Buffer.concat([u32(0x07064b50), u32(0), u64(edit.recordAt ?? recordAt), u32(1)]),
      Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(0xffff), u16(0xffff), u32(0xffffffff), u32(0xffffffff), u16(comment.length), comment]),
    );
  } else {
    tail.push(Buffer.concat([u32(0x06054b50), u16(0), u16(0), u16(count), u16(count), u32(edit.directorySize ?? directory.length),
      u32(edit.directoryOffset ?? offset), u16(comment.length), comment]));
  }
  return Buffer.concat([...locals, directory, ...tail]);
}

/** A reader over bytes that counts what it hands out. */
function bufferReader(bytes) {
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

const PAYLOAD = randomBytes(1_000_000);
const MEMBERS = [
  { name: "mimetype", data: Buffer.from("application/x-zorb") },
  { name: "payload.bin", data: PAYLOAD },
  { name: "capsule.json", data: Buffer.from("{}") },
  { name: "manifest.json", data: Buffer.from("{}") },
];

async function located(zip) {
  const reader = bufferReader(zip);
  const { offset, size } = await locateStoredMember(reader, "payload.bin");
  return { bytes: zip.subarray(offset, offset + size), bytesRead: reader.bytesRead };
}

test("payload.bin is found through the directory without reading its data", async () => {
  for (const zip64 of [false, true]) {
    const comment = Buffer.concat([Buffer.from("a comment holding "), u32(0x06054b50), Buffer.from(" mid-way")]);
    for (const c of [Buffer.alloc(0), comment]) {
      const { bytes, bytesRead } = await located(buildZip(MEMBERS, { zip64, comment: c }));
      assert.ok(bytes.equals(PAYLOAD), `zip64=${zip64} comment=${c.length}`);
      // The end record's search window, the directory and one local header.
      assert.ok(bytesRead < 65557 + 2000, `read ${bytesRead} bytes to find the member`);
    }
  }
});

test("a payload.bin chosen from a container or on its own hashes to the same digest", async () => {
  const expected = createHash("sha256").update(PAYLOAD).digest("hex");
  for (const file of [buildZip(MEMBERS), buildZip(MEMBERS, { zip64: true }), PAYLOAD]) {
    const { reader, inContainer } = await payloadBinSource(bufferReader(file));
    assert.equal(inContainer, file !== PAYLOAD);
    assert.equal(Buffer.from(await sha256Pieces(reader)).toString("hex"), expected);
  }
  // Ciphertext that begins like a ZIP by chance is still payload.bin itself; a broken container is refused.
  const zipLike = Buffer.concat([Buffer.from("PK\x03\x04"), randomBytes(5000)]);
  assert.equal((await payloadBinSource(bufferReader(zipLike))).inContainer, false);
  const broken = buildZip(MEMBERS, { edit: { count: 0xfffe } });
  await assert.rejects(payloadBinSource(bufferReader(broken)), ZipError);
});

const patch = (at, bytes) => (_name, record) => {
  const copy = Buffer.from(record);
  bytes.copy(copy, at);
  return copy;
};
const onlyFor = (target, fn) => (name, record) => (name === target ? fn(name, record) : record);

// Each archive must be refused with a ZipError, promptly: nothing a hostile
// directory says can make the walk run on.
const HOSTILE = [
  ["no end record", () => randomBytes(5000), /end-of-central-directory not found/],
  ["shorter than an end record", () => Buffer.from("PK\x03\x04"), /end-of-central-directory not found/],
  ["an entry count far beyond the directory", () => buildZip(MEMBERS, { edit: { count: 0xfffe } }), /bad central directory header/],
  ["a directory offset past the end", () => buildZip(MEMBERS, { edit: { directoryOffset: 0xfffffff0 } }), /central directory out of bounds/],
  ["a directory size past the end", () => buildZip(MEMBERS, { edit: { directorySize: 0x7ffffff0 } }), /central directory out of bounds/],
  ["a ZIP64 record offset after its locator", () => buildZip(MEMBERS, { zip64: true, edit: { recordAt: 2 ** 40 } }), /bad ZIP64 end record offset/],
  ["a ZIP64 record offset at a non-record", () => buildZip(MEMBERS, { zip64: true, edit: { recordAt: 0 } }), /bad ZIP64 end record/],
  ["a ZIP64 directory offset past 2^53", () => buildZip(MEMBERS, { zip64: true, edit: { directoryOffset: 2n ** 60n } }), /ZIP64 value out of range/],
  ["a name length running past the directory",
    () => buildZip(MEMBERS, { edit: { central: onlyFor("manifest.json", patch(28, u16(0xffff))) } }), /bad central directory header/],
  ["a local header offset past the directory",
    () => buildZip(MEMBERS, { edit: { central: onlyFor("payload.bin", patch(42, u32(0xfffffff0))) } }), /bad local header offset/],
  ["a local header offset inside the data",
    () => buildZip(MEMBERS, { edit: { central: onlyFor("payload.bin", patch(42, u32(100))) } }), /bad local header/],
  ["a size past the directory",
    () => buildZip(MEMBERS, { edit: { central: onlyFor("payload.bin", (n, r) => patch(24, u32(0x7fffffff))(n, patch(20, u32(0x7fffffff))(n, r))) } }),
    /entry data out of bounds/],
  ["local and central sizes that differ",
    () => buildZip(MEMBERS, { edit: { local: onlyFor("payload.bin", patch(18, u32(5))) } }), /sizes differ/],
  ["a local header naming another member",
    () => buildZip(MEMBERS, { edit: { local: onlyFor("payload.bin", patch(30, Buffer.from("x"))) } }), /local header does not name/],
  ["a compressed payload.bin", () => buildZip(MEMBERS.map((m) => (m.name === "payload.bin" ? { ...m, method: 8 } : m))), /is compressed/],
  ["no payload.bin", () => buildZip(MEMBERS.filter((m) => m.name !== "payload.bin")), /no payload\.bin entry/],
  ["a ZIP64 marker without its field",
    () => buildZip(MEMBERS, { edit: { central: onlyFor("payload.bin", patch(20, u32(0xffffffff))) } }), /ZIP64 field missing/],
];

for (const [name, make, message] of HOSTILE) {
  test(`refused: ${name}`, { timeout: 5000 }, async () => {
    await assert.rejects(locateStoredMember(bufferReader(make()), "payload.bin"), (e) => {
      assert.ok(e instanceof ZipError, `${e}`);
      assert.match(e.message, /^zorb: /);
      assert.match(e.message, message);
      return true;
    });
  });
}

// ---- GCM in pieces ---------------------------------------------------------

async function sealOneShot(key, iv, plaintext) {
  const k = await subtle.importKey("raw", key, "AES-GCM", false, ["encrypt"]);
  return Buffer.from(await subtle.encrypt({ name: "AES-GCM", iv }, k, plaintext));
}

/** Feeds `ciphertext` in pieces of `piece` bytes; returns the plaintext and whether the tag verified. */
async function openInPieces(key, iv, sealed, piece) {
  const body = sealed.subarray(0, sealed.length - 16);
  const decryptor = await createGcmDecryptor(key, iv);
  const out = [];
  for (let at = 0; at < body.length; at += piece) out.push(await decryptor.update(body.subarray(at, at + piece)));
  return { plaintext: Buffer.concat(out), ok: decryptor.finish(sealed.subarray(sealed.length - 16)) };
}

test("pieces decrypt and verify exactly as one-shot AES-GCM seals", async () => {
  const sizes = [0, 1, 15, 16, 17, 31, 32, 33, 255, 4095, 4096, 4097, 65536 + 17];
  for (let i = 0; i < 6; i++) sizes.push(Math.floor(Math.random() * 100_000));
  for (const size of sizes) {
    const key = randomBytes(32);
    const iv = randomBytes(12);
    const plaintext = randomBytes(size);
    const sealed = await sealOneShot(key, iv, plaintext);
    // Single blocks only where the count of calls stays small.
    for (const piece of size <= 4097 ? [16, 48, 4096] : [4096, 4096 * 3, 1 << 20]) {
      const { plaintext: opened, ok } = await openInPieces(key, iv, sealed, piece);
      assert.ok(ok, `size ${size} piece ${piece}: tag`);
      assert.ok(opened.equals(plaintext), `size ${size} piece ${piece}: plaintext`);
    }
  }
});

test("any changed bit of the ciphertext or tag fails the tag", async () => {
  const key = randomBytes(32);
  const iv = randomBytes(12);
  const sealed = await sealOneShot(key, iv, randomBytes(1000));
  for (const at of [0, 15, 16, 500, 983, 984, 999, 1015]) {
    const bad = Buffer.from(sealed);
    bad[at] ^= 0x01;
    assert.equal((await openInPieces(key, iv, bad, 64)).ok, false, `byte ${at}`);
  }
  assert.equal((await openInPieces(key, randomBytes(12), sealed, 64)).ok, false, "another IV");
  assert.equal((await openInPieces(randomBytes(32), iv, sealed, 64)).ok, false, "another key");
});

test("the keystream's low 32-bit counter wraps as GCM's inc32", async () => {
  const key = randomBytes(32);
  const iv = randomBytes(12);
  const ctrKey = await subtle.importKey("raw", key, "AES-CTR", false, ["encrypt"]);
  // Blocks from 2^32 − 5 on: counters fffffffd … ffffffff, then 00000000, 00000001, …
  const first = 2 ** 32 - 5;
  const piece = randomBytes(16 * 8 + 3);
  const got = Buffer.from(await ctrXor(ctrKey, iv, piece, first));
  const counters = Buffer.alloc(16 * 9);
  for (let i = 0; i < 9; i++) {
    iv.copy(counters, i * 16);
    counters.writeUInt32BE((first + 2 + i) % 2 ** 32, i * 16 + 12);
  }
  const ecb = createCipheriv("aes-256-ecb", key, null).setAutoPadding(false);
  const keystream = Buffer.concat([ecb.update(counters), ecb.final()]);
  const expected = Buffer.from(piece.map((b, i) => b ^ keystream[i]));
  assert.ok(got.equals(expected));
});

test("the decrypted pieces reach the sink only as a whole, after the tag verified", async () => {
  const key = randomBytes(32);
  const iv = randomBytes(12);
  const plaintext = randomBytes(3 * 1024 * 1024 + 5);
  const sealed = await sealOneShot(key, iv, plaintext);
  const opened = await decryptPieces(bufferReader(sealed), key, iv, blobSink("application/octet-stream"));
  assert.ok(Buffer.from(await opened.arrayBuffer()).equals(plaintext));
  assert.equal(opened.type, "application/octet-stream");

  const bad = Buffer.from(sealed);
  bad[bad.length - 1] ^= 0x80;
  const events = [];
  const sink = {
    write: async () => events.push("write"),
    close: async () => events.push("close"),
    abort: async () => events.push("abort"),
  };
  assert.equal(await decryptPieces(bufferReader(bad), key, iv, sink), false);
  assert.equal(events.at(-1), "abort");
  assert.ok(!events.includes("close"));
  assert.equal(await decryptPieces(bufferReader(sealed.subarray(0, 15)), key, iv, blobSink("x/y")), false, "shorter than a tag");
});
