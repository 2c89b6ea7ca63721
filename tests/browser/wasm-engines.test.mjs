// The page's WebAssembly engines in a real browser (the engine that
// LATERYN_BROWSER_ENGINE names, chromium by default). The Argon2id SIMD
// module opens capsules where the browser validates it and runs it right; a
// browser that refuses it (an engine without SIMD, stood in for by a
// WebAssembly.validate that refuses everything) or runs it wrong (stood in
// for by an instance whose tags come out changed) falls back to hash-wasm.
// The BLS12-381 module checks beacons and opens timelocks likewise, and a
// browser that refuses WebAssembly or runs the module wrong (stood in for by
// an instance that accepts every signature) falls back to noble-curves. The
// self-test passes and the capsule opens every time. Prints each case's times.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { launchEngine } from "./engines/index.mjs";
import { callSource } from "./engines/page-scripts.mjs";
import { BEACON_1000, loadFixtures } from "./fixtures.mjs";

const TEMPLATE = process.env.LATERYN_OPENER_TEMPLATE;
const SELF_TEST_OK = "Self-test OK — crypto primitives verified";

let work, engine, fixtures;
const figures = [];

before(async () => {
  assert.ok(TEMPLATE, "LATERYN_OPENER_TEMPLATE must name the built opener template");
  work = await mkdtemp(join(tmpdir(), "lateryn-wasm-engines-"));
  ({ cases: fixtures } = await loadFixtures(work, TEMPLATE));
  engine = await launchEngine();
});

after(async () => {
  await engine?.close();
  if (work) await rm(work, { recursive: true, force: true });
  for (const line of figures) console.log(`# WebAssembly engines in ${engine?.name}: ${line}`);
});

// Runs in the page before its script: every instance of the SIMD module
// (the one exporting argon2_input) hands back tags with the first byte flipped.
function miscomputingSimd() {
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async (...args) => {
    const result = await instantiate.apply(WebAssembly, args);
    const instance = result instanceof WebAssembly.Instance ? result : result.instance;
    if (!instance.exports.argon2_input) return result;
    const real = instance.exports;
    const exports = {
      memory: real.memory,
      argon2_input: real.argon2_input,
      argon2id: (...call) => {
        const code = real.argon2id(...call);
        new Uint8Array(real.memory.buffer)[call[8]] ^= 1;
        return code;
      },
    };
    return result instanceof WebAssembly.Instance ? { exports } : { ...result, instance: { exports } };
  };
}

// Runs in the page before its script: every instance of the BLS module (the
// one exporting bls_verify) accepts every signature.
function acceptingBls() {
  const instantiate = WebAssembly.instantiate;
  WebAssembly.instantiate = async (...args) => {
    const result = await instantiate.apply(WebAssembly, args);
    const instance = result instanceof WebAssembly.Instance ? result : result.instance;
    if (!instance.exports.bls_verify) return result;
    const exports = { ...instance.exports, bls_verify: () => 0 };
    return result instanceof WebAssembly.Instance ? { exports } : { ...result, instance: { exports } };
  };
}

const ENGINES = [
  { what: "with WebAssembly SIMD", argon2: "wasm-simd", bls: "wasm", init: null },
  {
    what: "without WebAssembly SIMD",
    argon2: "hash-wasm",
    bls: "script",
    init: () => (WebAssembly.validate = () => false),
  },
  { what: "with a SIMD engine that computes wrong tags", argon2: "hash-wasm", bls: "wasm", init: miscomputingSimd },
  { what: "with a BLS module that accepts every signature", argon2: "wasm-simd", bls: "script", init: acceptingBls },
];

for (const { what, argon2, bls, init } of ENGINES) {
  test(`${what} the page opens with ${argon2} and BLS in ${bls}`, async () => {
    const fx = fixtures.text;
    const loaded = Date.now();
    const page = await engine.openPage(pathToFileURL(fx.page).href, { initScripts: init ? [callSource(init)] : [] });
    try {
      await page.waitFor(
        () => !document.getElementById("self-test-indicator").classList.contains("running"),
        undefined,
        { timeout: 60000 },
      );
      const selfTestMs = Date.now() - loaded;
      assert.equal(await page.text("#self-test-indicator"), SELF_TEST_OK);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.argon2Engine), argon2);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.blsEngine), bls);

      await page.click("#toggle-manual-beacon");
      await page.fill("#manual-beacon-input", JSON.stringify(BEACON_1000));
      await page.click("#use-manual-beacon-btn");
      await page.fill("#password-input", fx.password);
      const clicked = Date.now();
      await page.click("#open-btn");
      await page.waitForVisible("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout: 60000 });
      const openMs = Date.now() - clicked;
      assert.equal(await page.visible("#open-result"), true, await page.text("#open-error"));
      const shown = await page.text("#open-result-body pre");
      assert.equal(Buffer.from(shown).toString("hex"), fx.payloadHex);
      figures.push(`${what}, ${argon2}, BLS in ${bls}: navigation to self-test done ${selfTestMs} ms, click to result ${openMs} ms`);
    } finally {
      await page.close();
    }
  });
}
