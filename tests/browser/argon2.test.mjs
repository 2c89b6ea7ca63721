// The page's Argon2id engines in Debian's chromium: the WebAssembly SIMD
// module opens capsules where the browser validates it, and a browser that
// refuses it (an engine without SIMD, stood in for by a WebAssembly.validate
// that refuses everything) falls back to hash-wasm; the self-test passes and
// the capsule opens either way. Prints each engine's times.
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

const ENGINES = [
  { engine: "wasm-simd", withoutSimd: false },
  { engine: "hash-wasm", withoutSimd: true },
];

for (const { engine, withoutSimd } of ENGINES) {
  test(`${withoutSimd ? "without" : "with"} WebAssembly SIMD the page opens with ${engine}`, async () => {
    const fx = fixtures.text;
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      await page.route(/^https?:/, (route) => route.abort());
      if (withoutSimd) await page.addInitScript(() => (WebAssembly.validate = () => false));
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
      figures.push(`${engine}: navigation to self-test done ${selfTestMs} ms, click to result ${openMs} ms`);
    } finally {
      await context.close();
    }
  });
}
