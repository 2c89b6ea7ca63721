// How long the opener page takes to open a capsule in chromium: from the click
// on "Open capsule" to the result shown, with the beacon already chosen. Not a
// test (timings depend on the machine); run it by hand on a fixture directory
// made by make_opener_fixtures:
//
//   node measure-open.mjs DIR [CASE] [RUNS]
//
// Each run loads the page in a fresh browser context, waits for the self-test
// to finish, pastes the round-1000 beacon, types the password and clicks Open.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { BEACON_1000 } from "./fixtures.mjs";

const [dir, key = "text", runsText = "5"] = process.argv.slice(2);
if (!dir) {
  console.error("usage: node measure-open.mjs DIR [CASE] [RUNS]");
  process.exit(2);
}
const fixture = JSON.parse(await readFile(join(dir, "fixtures.json"), "utf8"))[key];
const browser = await chromium.launch({
  executablePath: process.env.LATERYN_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
const times = [];
try {
  for (let run = 0; run < Number(runsText); run++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.route(/^https?:/, (route) => route.abort());
    await page.goto(pathToFileURL(join(dir, fixture.page)).href);
    await page.waitForFunction(() => !document.getElementById("self-test-indicator").classList.contains("running"), null, {
      timeout: 60000,
    });
    await page.click("#toggle-manual-beacon");
    await page.fill("#manual-beacon-input", JSON.stringify(BEACON_1000));
    await page.click("#use-manual-beacon-btn");
    await page.fill("#password-input", fixture.password);
    const started = performance.now();
    await page.click("#open-btn");
    await page.waitForSelector("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout: 60000 });
    const elapsed = performance.now() - started;
    if (!(await page.locator("#open-result").isVisible()))
      throw new Error(`run ${run}: ${await page.locator("#open-error").innerText()}`);
    times.push(Math.round(elapsed));
    await context.close();
  }
} finally {
  await browser.close();
}
const sorted = [...times].sort((a, b) => a - b);
console.log(`${key}: click to result in ms: ${times.join(", ")}; median ${sorted[Math.floor(sorted.length / 2)]}`);
