// The page's payload.bin decryption in Node: AES-GCM in pieces against
// WebCrypto's one-shot AES-GCM. How the page finds payload.bin in a container
// is tested in container-rules.test.mjs.
import assert from "node:assert/strict";
import { createCipheriv, randomBytes } from "node:crypto";
import { test } from "node:test";
import { createGcmDecryptor, ctrXor } from "../../opener/src/gcm-stream.js";
import { blobSink, decryptPieces } from "../../opener/src/payload-bin.js";
import { bufferReader } from "./zip-writer.mjs";

const subtle = globalThis.crypto.subtle;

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
