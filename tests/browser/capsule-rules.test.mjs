// The page's capsule validation refuses exactly what the desktop program
// refuses, with the same texts, in the same order.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { validateCapsule } from "../../opener/src/capsule.js";
import { fromHex, isHex, isLowerHex, toHex } from "../../opener/src/hex.js";
import { parseJson } from "../../opener/src/json.js";
import { OpenerError } from "../../opener/src/errors.js";
import { FAILURE_TEXTS, describePayload, explainOpenFailure } from "../../opener/src/payload.js";
import { daysUntil, displayDate, parseRfc3339, roundAt, roundInstantMs } from "../../opener/src/time.js";
import { QUICKNET } from "./quicknet.mjs";

const CHAIN = QUICKNET.hash;
const base = () => ({
  v: 2,
  kind: "lateryn.capsule",
  alg: { sym: "AES-256-GCM", kdf: "argon2id", kdfParams: { m: 65536, t: 3, p: 1, dkLen: 32 }, combine: "HKDF-SHA256" },
  salt: "00112233445566778899aabbccddeeff",
  payload: { iv: "00112233445566778899aabb", ciphertext: "abcd", hash: `sha256:${"0".repeat(64)}` },
  unlock: {
    at: "2030-01-01T00:00:00Z",
    policy: "anyOf",
    beacons: [{ id: "drand-quicknet", type: "drand", chainHash: CHAIN, round: 66884212, tl: "armor" }],
  },
  storage: [],
  proofs: [],
});

/** Validates the JSON text of base() after `edit`; returns "ok" or the refusal text. */
function verdict(edit, rawText = null) {
  const doc = base();
  edit?.(doc);
  let text = rawText ?? JSON.stringify(doc);
  try {
    validateCapsule(parseJson(text));
    return "ok";
  } catch (e) {
    return e.message;
  }
}

const refusal = (m) => `capsule: ${m}`;
const ARGON_FLOOR = refusal("argon2id kdfParams below minimum work factor — refusing");
const ARGON_CEILING = refusal("argon2id kdfParams above maximum work factor — refusing");
const REF = (t) => refusal(`not a storage reference: "${t}"`);

const CASES = [
  ["a sealed capsule", null, "ok"],
  ["not an object", (d) => d, "capsule: must be a JSON object", "[1]"],
  ["unknown members: upper case sorts first", (d) => Object.assign(d, { zeta: 1, Alpha: 1 }), refusal('unknown top-level field "Alpha"')],
  ["v 2.0", null, refusal("unsupported version (expected 2)"), (t) => t.replace('"v":2', '"v":2.0')],
  ["v as text", (d) => (d.v = "2"), refusal("unsupported version (expected 2)")],
  ["v missing", (d) => delete d.v, refusal("unsupported version (expected 2)")],
  ["dkLen before the KDF name", (d) => Object.assign(d.alg, { kdf: "scrypt", kdfParams: { dkLen: 64 } }), refusal("kdfParams.dkLen must be 32")],
  ["argon2id p 4", (d) => (d.alg.kdfParams.p = 4), "ok"],
  ["argon2id p 0", (d) => (d.alg.kdfParams.p = 0), ARGON_FLOOR],
  ["argon2id p 5", (d) => (d.alg.kdfParams.p = 5), ARGON_FLOOR],
  ["argon2id m 65535", (d) => (d.alg.kdfParams.m = 65535), ARGON_FLOOR],
  ["argon2id t 2", (d) => (d.alg.kdfParams.t = 2), ARGON_FLOOR],
  ["argon2id m as 65536.0", null, ARGON_FLOOR, (t) => t.replace('"m":65536', '"m":65536.0')],
  ["pbkdf2 c 299999", (d) => Object.assign(d.alg, { kdf: "pbkdf2", kdfParams: { c: 299999, dkLen: 32 } }), refusal("pbkdf2 kdfParams below minimum work factor — refusing")],
  ["pbkdf2 c 300000", (d) => Object.assign(d.alg, { kdf: "pbkdf2", kdfParams: { c: 300000, dkLen: 32 } }), "ok"],
  ["argon2id m 2 GiB, t 64", (d) => Object.assign(d.alg.kdfParams, { m: 2097152, t: 64 }), "ok"],
  ["argon2id m 8 GiB", (d) => (d.alg.kdfParams.m = 8388608), ARGON_CEILING],
  ["argon2id m at the 32-bit limit", (d) => (d.alg.kdfParams.m = 4294967295), ARGON_CEILING],
  ["argon2id t 65", (d) => (d.alg.kdfParams.t = 65), ARGON_CEILING],
  ["argon2id t at the 32-bit limit", (d) => (d.alg.kdfParams.t = 4294967295), ARGON_CEILING],
  ["a floor fault before a ceiling fault", (d) => Object.assign(d.alg.kdfParams, { m: 8388608, t: 2 }), ARGON_FLOOR],
  ["pbkdf2 c 10000000", (d) => Object.assign(d.alg, { kdf: "pbkdf2", kdfParams: { c: 10000000, dkLen: 32 } }), "ok"],
  ["pbkdf2 c 10000001", (d) => Object.assign(d.alg, { kdf: "pbkdf2", kdfParams: { c: 10000001, dkLen: 32 } }), refusal("pbkdf2 kdfParams above maximum work factor — refusing")],
  ["pbkdf2 c at the 32-bit limit", (d) => Object.assign(d.alg, { kdf: "pbkdf2", kdfParams: { c: 4294967295, dkLen: 32 } }), refusal("pbkdf2 kdfParams above maximum work factor — refusing")],
  ["unknown KDF", (d) => (d.alg.kdf = "scrypt"), refusal('unsupported alg.kdf "scrypt"')],
  ["upper-case hex where any case is allowed", (d) => { d.salt = d.salt.toUpperCase(); d.payload.iv = d.payload.iv.toUpperCase(); d.metaEnc = { iv: "AB".repeat(12), ct: "CD".repeat(17) }; }, "ok"],
  ["upper-case payload.hash", (d) => (d.payload.hash = `sha256:${"A".repeat(64)}`), refusal('payload.hash must be "sha256:<64 hex>"')],
  ["upper-case chainHash", (d) => (d.unlock.beacons[0].chainHash = CHAIN.toUpperCase()), refusal("drand beacon chainHash is not quicknet — refusing")],
  ["reference ar://abc", (d) => (d.payload.ciphertext = "ar://abc"), "ok"],
  ["reference s3+x.y-z://k", (d) => (d.payload.ciphertext = "s3+x.y-z://k"), "ok"],
  ["reference AR://abc", (d) => (d.payload.ciphertext = "AR://abc"), REF("AR://abc")],
  ["reference ://abc", (d) => (d.payload.ciphertext = "://abc"), REF("://abc")],
  ["reference ar://", (d) => (d.payload.ciphertext = "ar://"), REF("ar://")],
  ["odd-length hex ciphertext", (d) => (d.payload.ciphertext = "abc"), "ok"],
  ["long text cut to 32 bytes", (d) => (d.payload.ciphertext = "x".repeat(40)), REF("x".repeat(32))],
  ["cut on a character boundary", (d) => (d.payload.ciphertext = `${"x".repeat(31)}é${"y".repeat(5)}`), REF("x".repeat(31))],
  ["empty ciphertext", (d) => (d.payload.ciphertext = ""), refusal("payload.ciphertext must be a non-empty string")],
  ["unlock.at not a date", (d) => (d.unlock.at = "2030-02-30T00:00:00Z"), refusal("unlock.at must be an ISO-8601 date string")],
  ["unlock.at with an offset and fraction", (d) => (d.unlock.at = "2030-01-01T03:00:00.5+03:00"), "ok"],
  ["policy", (d) => (d.unlock.policy = "any"), refusal('unlock.policy must be "anyOf" or "allOf"')],
  ["no beacons", (d) => (d.unlock.beacons = []), refusal("unlock.beacons must be a non-empty array")],
  ["duplicate beacon id", (d) => d.unlock.beacons.push({ ...d.unlock.beacons[0] }), refusal('duplicate beacon id "drand-quicknet"')],
  ["beacon type ethereum", (d) => (d.unlock.beacons[0].type = "ethereum"), refusal('unknown beacon type "ethereum"')],
  ["beacon without type", (d) => delete d.unlock.beacons[0].type, refusal('unknown beacon type ""')],
  ["round 0", (d) => (d.unlock.beacons[0].round = 0), refusal("beacon.round must be a positive integer")],
  ["empty tl", (d) => (d.unlock.beacons[0].tl = ""), refusal("beacon.tl must be a non-empty string")],
  ["metaEnc.ct too short", (d) => (d.metaEnc = { iv: "00".repeat(12), ct: "00".repeat(16) }), refusal("metaEnc.ct must be hex (ciphertext + GCM tag)")],
  ["no storage", (d) => delete d.storage, refusal("storage must be an array")],
  ["no proofs", (d) => delete d.proofs, refusal("proofs must be an array")],
  ["storage entry with extra members", (d) => d.storage.push({ type: "arweave", ref: "ar://x", txId: "t" }), "ok"],
  ["storage entry without ref", (d) => d.storage.push({ type: "arweave" }), refusal("storage entries must have string type and ref")],
];

const creator = (fields) => ({ type: "ed25519", publicKey: "00".repeat(32), signature: "00".repeat(64), signedFields: fields });
const CORE = ["v", "kind", "alg", "salt", "payload", "unlock"];
CASES.push(
  ["creator covering the core", (d) => (d.creator = creator(CORE)), "ok"],
  ["creator without metaEnc coverage", (d) => { d.creator = creator(CORE); d.metaEnc = { iv: "00".repeat(12), ct: "00".repeat(17) }; }, refusal('creator signature must cover "metaEnc" when metadata is present')],
  ["creator missing unlock", (d) => (d.creator = creator(CORE.slice(0, 5))), refusal('creator signature must cover field "unlock"')],
  ["creator covering storage", (d) => (d.creator = creator([...CORE, "storage"])), refusal('creator signature must not cover mutable field "storage"')],
);

test("capsule validation gives the desktop program's verdicts", () => {
  for (const [name, edit, expected, raw] of CASES) {
    let rawText = null;
    if (typeof raw === "string") rawText = raw;
    else if (typeof raw === "function") {
      const doc = base();
      rawText = raw(JSON.stringify(doc));
    }
    assert.equal(verdict(edit, rawText), expected, name);
  }
});

test("text that is not JSON is refused by the reader", () => {
  for (const bad of ["", "{", '{"v":2,}', "{} x", '{"a":01}', '"\\x"']) assert.throws(() => parseJson(bad), SyntaxError, bad);
  assert.equal(parseJson('{"a":1,"a":2}').a.text, "2"); // the last of a repeated key wins
});

test("strings read in slices between escapes give the same values and refusals", () => {
  // [JSON text, value, or the SyntaxError's message]: escapes and surrogate
  // pairs at the borders of the plain runs, and where each refusal points.
  const cases = [
    ['"\\n"', "\n"],
    ['"\\nab"', "\nab"],
    ['"ab\\n"', "ab\n"],
    ['"a\\n\\tb"', "a\n\tb"],
    ['"\\\\\\""', '\\"'],
    ['"\\u0041bc\\u0042"', "AbcB"],
    ['"x\\ud83d\\ude00y"', "x\u{1f600}y"],
    ['"\ud83d\ude00\\n"', "\u{1f600}\n"],
    ['"\\n\ud83d\ude00"', "\n\u{1f600}"],
    ['"ab\ud83d\ude00cd"', "ab\u{1f600}cd"],
    ['" \\u0030\\u0031 "', " 01 "],
    ['["\\/", "\\b\\f\\r"]', ["/", "\b\f\r"]],
    ['{"k\\u0041y":"v"}', { kAy: "v" }],
    ['"a\ud800"', "invalid unicode code point at position 3"],
    ['"a\udc00b"', "invalid unicode code point at position 3"],
    ['"\ud800\\udc00"', "invalid unicode code point at position 2"],
    ['"ab', "unterminated string at position 3"],
    ['"ab\\', "invalid escape at position 5"],
    ['"ab\\u12', "invalid escape at position 5"],
    ['"a\u0001"', "control character in string at position 3"],
    ['"a\\x"', "invalid escape at position 4"],
    ['"\\ud800x"', "unexpected end of hex escape at position 7"],
    ['"\\ud800\\u0041"', "lone leading surrogate in hex escape at position 13"],
  ];
  for (const [json, expected] of cases) {
    if (typeof expected === "string" && expected.includes(" at position ")) {
      assert.throws(() => parseJson(json), { name: "SyntaxError", message: expected }, json);
      continue;
    }
    const value = parseJson(json);
    assert.deepEqual(typeof value === "object" ? JSON.parse(JSON.stringify(value)) : value, expected, json);
  }
  // A long run between escapes comes back whole.
  const long = "0123456789abcdef".repeat(4096);
  assert.equal(parseJson(`"${long}\\n${long}"`), `${long}\n${long}`);
});

test("hex is read in either case and refused when odd or foreign", () => {
  // [text, bytes as lower-case hex or null]
  const cases = [
    ["", ""],
    ["00ff7f80", "00ff7f80"],
    ["ABcdEF", "abcdef"],
    ["abc", null],
    ["0g", null],
    ["zz", null],
    [" 0", null],
    ["0x", null],
    ["\u0130\u0130", null], // U+0130: its low byte is the digit "0"
    ["\u0661\u0662", null], // Arabic-Indic digits
  ];
  const decoders = [["fromHex", fromHex]];
  if (typeof Uint8Array.fromHex === "function")
    decoders.push(["Uint8Array.fromHex", (t) => { try { return Uint8Array.fromHex(t); } catch { return null; } }]);
  for (const [name, decode] of decoders)
    for (const [text, expected] of cases) {
      const bytes = decode(text);
      assert.equal(bytes === null ? null : toHex(bytes), expected, `${name} ${JSON.stringify(text)}`);
    }
  assert.deepEqual(["", "0aF9", "0ag", "é"].map(isHex), [true, true, false, false]);
  assert.deepEqual(["", "0af9", "0aF9"].map(isLowerHex), [true, true, false]);
});

test("rounds and dates", () => {
  const genesis = QUICKNET.genesis_time * 1000;
  assert.deepEqual([genesis - 1000, genesis, genesis + 2000, genesis + 3000].map(roundAt), [1, 1, 1, 2]);
  assert.equal(roundAt(parseRfc3339("2030-01-01T00:00:00Z")), 66884212);
  assert.equal(roundAt(parseRfc3339("2030-01-01T00:00:00.999Z")), 66884212);
  assert.equal(roundInstantMs(66884212), 1893456000000);
  assert.equal(displayDate("2036-01-01T00:00:00.000Z"), "2036-01-01 00:00:00 UTC");
  assert.equal(displayDate("2036-01-01T00:00:00Z"), "2036-01-01 00:00:00 UTC");
  assert.equal(displayDate("2036-01-01T03:00:00+03:00"), "2036-01-01 03:00:00+03:00");
});

/** A table under tests/data that the desktop program's tests read as well. */
const sharedTable = (name) =>
  JSON.parse(readFileSync(new URL(`../../tests/data/${name}`, import.meta.url), "utf8")).cases;

test("unlock dates read as the desktop program reads them: same verdict, instant and round", () => {
  for (const c of sharedTable("rfc3339-cases.json")) {
    const ms = parseRfc3339(c.text);
    const expected = c.unix === null ? refusal("unlock.at must be an ISO-8601 date string") : "ok";
    assert.equal(verdict((d) => (d.unlock.at = c.text)), expected, c.text);
    if (c.unix === null) {
      assert.equal(ms, null, c.text);
      continue;
    }
    assert.equal(Math.floor(ms / 1000), c.unix, c.text);
    assert.equal(roundAt(ms), c.round, c.text);
  }
});

test("surrogate escapes read as the desktop program reads them", () => {
  for (const c of sharedTable("json-surrogate-escapes.json")) {
    if (c.utf8 === null) assert.throws(() => parseJson(c.json), SyntaxError, c.json);
    else assert.equal(Buffer.from(parseJson(c.json), "utf8").toString("hex"), c.utf8, c.json);
  }
  // In a member that validation never looks at, a capsule is refused all the same.
  const noted = (d) => (d.storage = [{ type: "arweave", ref: "ar://x", note: "@" }]);
  assert.equal(verdict(noted), "ok");
  const doc = base();
  noted(doc);
  assert.match(verdict(null, JSON.stringify(doc).replace('"@"', '"\\udc00"')), /^lone leading surrogate/);
  // Text handed over as a JavaScript string can hold a lone half unescaped.
  assert.throws(() => parseJson('"a\ud800"'), SyntaxError);
  assert.throws(() => parseJson('"\udc00\ud800"'), SyntaxError);
  assert.equal(parseJson('"\ud83d\ude00"'), "\u{1f600}");
});

test("days left are rounded up: 24 hours is one day, 25 hours two", () => {
  const hour = 3600000;
  assert.deepEqual([1, 24, 25].map((h) => daysUntil(h * hour, 0)), [1, 1, 2]);
});

test("open failures map to the texts a person reads, first rule first", () => {
  const anyOf = (inner) => new OpenerError("open", `no beacon could unlock the capsule (anyOf). drand-quicknet: ${inner}`);
  const cases = [
    [anyOf("timelock: It's too early to decrypt the ciphertext - decryptable at round 9"), "The time secret does not exist yet — the open date has not been reached by the drand network."],
    [new OpenerError("envelope", "decryption failed (wrong password or corrupted data)"), "Incorrect password or corrupted capsule (AES-GCM authentication failed)."],
    [anyOf("beacon: round 9 signature failed BLS verification — refusing"), "Beacon verification failed — the signature is invalid. Do not trust this beacon."],
    [anyOf("beacon: Manual beacon is for round 8, but capsule expects round 9"), "Decryption failed: Error: open: no beacon could unlock the capsule (anyOf). drand-quicknet: beacon: Manual beacon is for round 8, but capsule expects round 9"],
    // The time lock fails after the beacon verified: never read as a wrong password.
    [anyOf("timelock: tlock decryption failed: No matching keys found"), FAILURE_TEXTS.timeLock],
    [new OpenerError("timelock", "tlock decryption failed: invalid header mac"), FAILURE_TEXTS.timeLock],
    // Metadata that decrypted but does not read is damage, not a password fault.
    [new OpenerError("envelope", "decrypted metadata is not valid JSON"), FAILURE_TEXTS.damagedMetadata],
    [new OpenerError("open", "ciphertext does not match payload.hash — corrupted or substituted data"), "Decryption failed: Error: open: ciphertext does not match payload.hash — corrupted or substituted data"],
  ];
  for (const [error, expected] of cases) assert.equal(explainOpenFailure(error), expected);
});

test("payload names and types come from the metadata, else from the name", () => {
  assert.deepEqual(describePayload(null), { name: "capsule", mime: "application/octet-stream", created: "(not recorded)" });
  assert.deepEqual(describePayload({ name: "a.JPG", createdAt: "2024-01-02T03:04:05.25Z" }), { name: "a.JPG", mime: "image/jpeg", created: "2024-01-02 03:04:05 UTC" });
  assert.equal(describePayload({ name: "notes.md" }).mime, "text/plain");
  assert.equal(describePayload({ name: "x.svg", mime: "text/html" }).mime, "text/html");
  assert.equal(describePayload({ name: 7 }).name, "capsule");
});
