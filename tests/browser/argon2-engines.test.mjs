// The page's two Argon2id engines in Node: the WebAssembly SIMD module built
// from the desktop library's Argon2id (LATERYN_OPENER_ARGON2_WASM) and the
// hash-wasm fallback give the reference tags, refuse what the library
// refuses with its texts, and the module is used only where it validates.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test } from "node:test";
import {
  compileSimdModule,
  portableArgon2id,
  simdArgon2id,
  simdInstance,
  simdModuleWorks,
} from "../../opener/src/argon2.js";

const WASM = process.env.LATERYN_OPENER_ARGON2_WASM;
const wasm = WASM ? await readFile(WASM) : null;
const module = wasm ? await compileSimdModule(wasm) : null;
if (wasm && !module) throw new Error(`${WASM} does not validate in this Node`);
const skip = module ? false : "LATERYN_OPENER_ARGON2_WASM names no module";

const bytes = (text) => new TextEncoder().encode(text);
const hex = (b) => Buffer.from(b).toString("hex");
const fill = (n, v) => new Uint8Array(n).fill(v);

// Tags from the reference implementation's tool (argon2 SALT -id -t T -k M -p P -l LENGTH -r)
// and RFC 9106 section 5.3.
const VECTORS = [
  { what: "smallest memory, 4-byte tag", password: bytes("pw"), salt: bytes("saltsalt"), m: 8, t: 1, p: 1, length: 4, tag: "198c5ea3" },
  {
    what: "memory not a multiple of 4p rounds down",
    password: bytes("pw"),
    salt: bytes("saltsalt"),
    m: 37,
    t: 1,
    p: 2,
    length: 32,
    tag: "bd6a63c9636cef29be973ed9df67d8fa40ea234ddec501aa36bb61fa3d510fe4",
  },
  {
    what: "password past one BLAKE2b block, tag past one digest",
    password: bytes("0".repeat(100)),
    salt: bytes("saltsalt"),
    m: 64,
    t: 4,
    p: 1,
    length: 65,
    tag: "063a557676e2fb7ac112049419951ffdead7dede4de4e6d759998e66c0116bb7cc6be02e497af0b229fa35321b9bd69be8f56e6375529223910d9dbf358bb0f0b1",
  },
  {
    what: "more lanes than one, 128-byte tag",
    password: bytes("x"),
    salt: bytes("saltsaltsaltsalt"),
    m: 256,
    t: 2,
    p: 3,
    length: 128,
    tag: "c9f8ff2e15935d28be7624b29352b49f12d1b64cc3edcc8a64c161106d15df4b925afe9f01c65ba0547ed0da533086d86d9e9902f0481602a69be7c853427f18e08c4a21a659d558bdaf207542fbc33b8b56553003da8f7a3adbfe0c7c3998a0e126a99986d7ccaa8cf26fd083e18316a4398419f693bf1867f331e63c299419",
  },
  {
    what: "RFC 9106 with a secret and associated data",
    password: fill(32, 1),
    salt: fill(16, 2),
    secret: fill(8, 3),
    associatedData: fill(12, 4),
    m: 32,
    t: 3,
    p: 4,
    length: 32,
    tag: "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659",
  },
  {
    what: "a capsule's parameters (64 MiB, the page's self-test vector)",
    password: bytes("correct horse battery staple"),
    salt: Buffer.from("4c61746572796e4b41542d73616c7431", "hex"),
    m: 65536,
    t: 3,
    p: 1,
    length: 32,
    tag: "b3ae78ac242a69f64d8d1fa99c38fd9589eab00d36e224b79cd361d1285cad20",
  },
];

test("the SIMD module gives the reference tags", { skip }, async () => {
  for (const v of VECTORS) assert.equal(hex(await simdArgon2id(module, v)), v.tag, v.what);
});

test("the module passes the check the page makes before it trusts it", { skip }, async () => {
  assert.equal(await simdModuleWorks(module), true);
});

test("the hash-wasm fallback gives the same tags", async () => {
  for (const v of VECTORS) {
    if (v.associatedData || v.m > 1024) continue; // its interface has no associated data; 64 MiB is covered above
    assert.equal(hex(await portableArgon2id(v)), v.tag, v.what);
  }
});

test("the SIMD module refuses parameters with the library's texts", { skip }, async () => {
  const base = { password: bytes("pw"), salt: bytes("saltsalt"), m: 64, t: 1, p: 1, length: 32 };
  const cases = [
    [{ p: 0 }, "too few lanes"],
    [{ p: 1 << 24 }, "too many lanes"],
    [{ t: 0 }, "time cost is too small"],
    [{ m: 15, p: 2 }, "memory cost is too small"],
    [{ length: 3 }, "output is too short"],
    // 4 GiB of blocks cannot fit a 32-bit address space.
    [{ m: 4 * 1024 * 1024 }, "memory allocation failed"],
  ];
  for (const [change, reason] of cases)
    await assert.rejects(simdArgon2id(module, { ...base, ...change }), { message: reason }, reason);
});

test("one instance serves every hash and keeps nothing of one", { skip }, async () => {
  const input = { password: bytes("pw"), salt: bytes("saltsalt"), t: 1, p: 1, length: 32 };
  const big = hex(await simdArgon2id(module, { ...input, m: 16384 }));
  const small = hex(await simdArgon2id(module, { ...input, m: 8 }));
  assert.equal(big, hex(await simdArgon2id(module, { ...input, m: 16384 })));
  assert.notEqual(big, small);
  const { exports } = await simdInstance(module);
  const start = exports.argon2_input(0);
  const memory = new Uint8Array(exports.memory.buffer);
  assert.ok(memory.length >= 16 << 20, "memory grew to the largest m");
  assert.equal(memory.subarray(start).findIndex((b) => b !== 0), -1, "blocks, inputs and tag are wiped");
});

test("bytes the engine does not validate give no module, so the page falls back", async () => {
  assert.equal(await compileSimdModule(null), null);
  assert.equal(await compileSimdModule(Uint8Array.of(0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0xff)), null);
});
