// The page's own open procedure on the known-answer vectors that every
// container ships (assets/spec/vectors/hxp-v2.json): the same plaintexts,
// metadata and refusal texts as the desktop library, and the failure text a
// person reads on the page for each refusal. Runs the page's modules in Node,
// with the chosen beacon given the way the page gives it.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test } from "node:test";
import { parseBeaconJson } from "../../opener/src/beacon.js";
import { validateCapsule } from "../../opener/src/capsule.js";
import { parseJson } from "../../opener/src/json.js";
import { openCapsule, quicknetAdapter } from "../../opener/src/open.js";
import { explainOpenFailure } from "../../opener/src/payload.js";
import { publishedRound } from "./quicknet.mjs";

const file = JSON.parse(
  await readFile(new URL("../../assets/spec/vectors/hxp-v2.json", import.meta.url), "utf8"),
);

// What the page shows for each refusal it can reach (without a beacon the
// page never gets as far as opening: its Open button asks for one first).
const SHOWN = {
  "wrong-password": "Incorrect password or corrupted capsule (AES-GCM authentication failed).",
  "forged-round": "Beacon verification failed — the signature is invalid. Do not trust this beacon.",
  "tampered-ciphertext":
    "Decryption failed: Error: open: ciphertext does not match payload.hash — corrupted or substituted data",
};

const hex = (bytes) => Buffer.from(bytes).toString("hex");

/**
 * The page's open: its capsule reader, its quicknet adapter for the one lock,
 * the password as UTF-8. `now` is the local clock the adapter reads.
 */
async function openLikeThePage(vector, now = undefined) {
  const capsule = validateCapsule(parseJson(JSON.stringify(vector.capsule)));
  assert.equal(capsule.beacons.length, 1, "the page serves capsules with one beacon lock");
  const id = capsule.beacons[0].id;
  const proof = vector.proofs[id];
  const beacon = proof === undefined ? null : parseBeaconJson(JSON.stringify(proof));
  return openCapsule(capsule, [quicknetAdapter(id, beacon, now)], new TextEncoder().encode(vector.password));
}

test("the vector file covers the promised cases", () => {
  assert.equal(file.protocol, "HXP");
  assert.equal(file.version, 2);
  assert.deepEqual(
    file.vectors.map((v) => v.name).sort(),
    ["creator-signature", "forged-round", "missing-beacon", "round-trip", "tampered-ciphertext", "wrong-password"],
  );
});

for (const vector of file.vectors) {
  test(`vector ${vector.name}: the page's open procedure agrees`, async () => {
    const { expect } = vector;
    if (expect.error === undefined) {
      const { plaintext, metadata } = await openLikeThePage(vector);
      assert.equal(hex(plaintext), expect.plaintextHex);
      assert.deepEqual(metadata, expect.metadata ?? null);
      return;
    }
    await assert.rejects(openLikeThePage(vector), (e) => {
      assert.equal(e.message, expect.error);
      if (SHOWN[vector.name]) assert.equal(explainOpenFailure(e), SHOWN[vector.name]);
      return true;
    });
  });
}

test("a clock that runs behind: a verified beacon proves its round, anything else is too early", async () => {
  const byName = Object.fromEntries(file.vectors.map((v) => [v.name, v]));
  // Round 1000 is published at 2023-08-23T15:59:24Z; this clock reads a year earlier.
  const behind = () => Date.parse("2022-08-23T15:59:24Z");
  const tooEarly = "open: no beacon could unlock the capsule (anyOf). drand-quicknet: timelock: " +
    "It's too early to decrypt the ciphertext - decryptable at round 1000";
  const cases = [
    ["round-trip", null],
    ["wrong-password", byName["wrong-password"].expect.error],
    ["forged-round", tooEarly],
    ["missing-beacon", byName["missing-beacon"].expect.error],
  ];
  for (const [name, expected] of cases) {
    const vector = byName[name];
    const opening = openLikeThePage(vector, behind);
    if (expected === null) {
      assert.equal(hex((await opening).plaintext), vector.expect.plaintextHex, name);
      continue;
    }
    await assert.rejects(opening, (e) => e.message === expected, name);
  }
  // The beacon of another round proves nothing about this one.
  const vector = byName["round-trip"];
  const capsule = validateCapsule(parseJson(JSON.stringify(vector.capsule)));
  const other = parseBeaconJson(JSON.stringify(publishedRound(12040883)));
  await assert.rejects(
    openCapsule(capsule, [quicknetAdapter("drand-quicknet", other, behind)], new TextEncoder().encode(vector.password)),
    (e) => e.message === tooEarly,
  );
});
