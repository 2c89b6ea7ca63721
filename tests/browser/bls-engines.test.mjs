// The page's two BLS12-381 engines in Node: the WebAssembly module built from
// blst (LATERYN_OPENER_BLS_WASM) and noble-curves give the same verdicts on
// published quicknet signatures and the same file key for Go tlock's
// ciphertext, and refuse the same broken inputs.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test } from "node:test";
import { decryptAge } from "tlock-js/age/age-encrypt-decrypt.js";
import { decodeArmor } from "tlock-js/age/armor.js";
import { verifyRoundSignature } from "../../opener/src/beacon.js";
import { blsModule, blsModuleWorks } from "../../opener/src/bls.js";
import { QUICKNET } from "../../opener/src/config.js";
import { decryptOnG2 } from "../../opener/src/ibe.js";
import { publishedRound } from "./quicknet.mjs";

const WASM = process.env.LATERYN_OPENER_BLS_WASM;
const module = WASM ? await blsModule(await readFile(WASM)) : null;
if (WASM && !module) throw new Error(`${WASM} does not validate in this Node`);
const skip = module ? false : "LATERYN_OPENER_BLS_WASM names no module";
const engines = () => [
  ["wasm", module],
  ["script", null],
];

const r1000 = publishedRound(1000).signature;
const r12040883 = publishedRound(12040883).signature;
const flipped = (hex, at) => hex.slice(0, at) + (hex[at] === "0" ? "1" : "0") + hex.slice(at + 1);

test("the module passes its own check", { skip }, () => {
  assert.equal(blsModuleWorks(module), true);
});

test("both engines give the same verdict on round signatures", { skip }, async () => {
  const refused = (text) => ({ message: `beacon: ${text}` });
  const failed = (round) => refused(`round ${round} signature failed BLS verification — refusing`);
  const notAPoint = refused("verification error: Invalid point for field signature: Invalid point");
  const cases = [
    { what: "round 1000", round: 1000, signature: r1000 },
    { what: "round 12040883", round: 12040883, signature: r12040883 },
    { what: "another round's signature", round: 1001, signature: r1000, error: failed(1001) },
    { what: "a signature off the curve", round: 1000, signature: flipped(r1000, 95), error: notAPoint },
    { what: "the point at infinity", round: 1000, signature: "c0" + "00".repeat(47), error: notAPoint },
    {
      what: "another group key",
      round: 1000,
      signature: r1000,
      key: flipped(QUICKNET.publicKey, 191),
      error: refused("invalid chain public key: Invalid point"),
    },
  ];
  for (const [engine, bls] of engines())
    for (const { what, round, signature, key = QUICKNET.publicKey, error } of cases) {
      const check = verifyRoundSignature(key, round, signature, bls);
      if (error) await assert.rejects(check, error, `${engine}: ${what}`);
      else await assert.doesNotReject(check, `${engine}: ${what}`);
    }
});

/** The tlock stanza of Go tlock's ciphertext, split as the IBE step takes it. */
async function goStanza() {
  const ageFile = decodeArmor(await readFile(new URL("../data/tlock-go-hello-world-r12040883.age", import.meta.url), "utf8"));
  let body;
  const plaintext = await decryptAge(ageFile, async (stanzas) => {
    body = stanzas[0].body;
    return decryptOnG2(Buffer.from(r12040883, "hex"), split(body), null);
  });
  return { ageFile, body, plaintext };
}

const split = (body) => ({ U: body.subarray(0, 96), V: body.subarray(96, 112), W: body.subarray(112) });

test("both engines open Go tlock's ciphertext and refuse it altered", { skip }, async () => {
  const { ageFile, body, plaintext } = await goStanza();
  assert.match(new TextDecoder().decode(plaintext), /hello world/i);
  const signature = Buffer.from(r12040883, "hex");
  const fileKey = await decryptOnG2(signature, split(body), null);
  assert.deepEqual(await decryptOnG2(signature, split(body), module), fileKey);
  // The whole age file opens with the module's key too.
  const opened = await decryptAge(ageFile, async () => decryptOnG2(signature, split(body), module));
  assert.deepEqual(opened, plaintext);

  const altered = (at) => {
    const copy = Uint8Array.from(body);
    copy[at] ^= 1;
    return split(copy);
  };
  const rP = /invalid proof: rP check failed/;
  for (const [engine, bls] of engines()) {
    await assert.rejects(decryptOnG2(signature, altered(100), bls), rP, `${engine}: V altered`);
    await assert.rejects(decryptOnG2(signature, altered(120), bls), rP, `${engine}: W altered`);
    await assert.rejects(decryptOnG2(Buffer.from(r1000, "hex"), split(body), bls), rP, `${engine}: another round`);
    await assert.rejects(decryptOnG2(signature, altered(40), bls), undefined, `${engine}: U altered`);
  }
  await assert.rejects(decryptOnG2(signature, altered(40), module), /invalid ciphertext point/);
});
