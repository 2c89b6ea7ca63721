// The page's Argon2id engines in Debian's chromium: the WebAssembly SIMD
// module opens capsules where the browser validates it and runs it right; a
// browser that refuses it (an engine without SIMD, stood in for by a
// WebAssembly.validate that refuses everything) or runs it wrong (stood in
// for by an instance whose tags come out changed) falls back to hash-wasm.
// The self-test passes and the capsule opens every time. Prints each
// engine's times.
import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { BEACON_1000, loadFixtures } from "./fixtures.mjs";

const TEMPLATE = process.env.LATERYN_OPENER_TEMPLATE;
const CHROMIUM = process.env.LATERYN_CHROMIUM ?? "/usr/bin/chromium";
const SELF_TEST_OK = "Self-test OK — crypto primitives verified";

let work, browser, fixtures;
const figures = [];

before(async () => {
  assert.ok(TEMPLATE, "LATERYN_OPENER_TEMPLATE must name the built opener template");
  work = await mkdtemp(join(tmpdir(), "lateryn-argon2-"));
  ({ cases: fixtures } = await loadFixtures(work, TEMPLATE));
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
  });
});

after(async () => {
  await browser?.close();
  if (work) await rm(work, { recursive: true, force: true });
  for (const line of figures) console.log(`# argon2 engines: ${line}`);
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

const ENGINES = [
  { what: "with WebAssembly SIMD", engine: "wasm-simd", init: null },
  { what: "without WebAssembly SIMD", engine: "hash-wasm", init: () => (WebAssembly.validate = () => false) },
  { what: "with a SIMD engine that computes wrong tags", engine: "hash-wasm", init: miscomputingSimd },
];

for (const { what, engine, init } of ENGINES) {
  test(`${what} the page opens with ${engine}`, async () => {
    const fx = fixtures.text;
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      await page.route(/^https?:/, (route) => route.abort());
      if (init) await page.addInitScript(init);
      const loaded = Date.now();
      await page.goto(pathToFileURL(fx.page).href);
      await page.waitForFunction(
        () => !document.getElementById("self-test-indicator").classList.contains("running"),
        null,
        { timeout: 60000 },
      );
      const selfTestMs = Date.now() - loaded;
      assert.equal(await page.locator("#self-test-indicator").innerText(), SELF_TEST_OK);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.argon2Engine), engine);

      await page.click("#toggle-manual-beacon");
      await page.fill("#manual-beacon-input", JSON.stringify(BEACON_1000));
      await page.click("#use-manual-beacon-btn");
      await page.fill("#password-input", fx.password);
      const clicked = Date.now();
      await page.click("#open-btn");
      await page.waitForSelector("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout: 60000 });
      const openMs = Date.now() - clicked;
      assert.equal(await page.locator("#open-result").isVisible(), true, await page.locator("#open-error").innerText());
      const shown = await page.locator("#open-result-body pre").innerText();
      assert.equal(Buffer.from(shown).toString("hex"), fx.payloadHex);
      figures.push(`${what}, ${engine}: navigation to self-test done ${selfTestMs} ms, click to result ${openMs} ms`);
    } finally {
      await context.close();
    }
  });
}
