// How long the opener page takes to open a capsule in chromium: from the click
// on "Open capsule" to the result shown, with the beacon already chosen. Not a
// test (timings depend on the machine); run it by hand on a fixture directory
// made by make_opener_fixtures:
//
//   node measure-open.mjs DIR [CASE] [RUNS]
//
// Each run loads the page in a fresh browser context, waits for the self-test
// to finish, pastes the round-1000 beacon, types the password and clicks Open.
// measure-startup.mjs measures the start and the memory as well, next to the
// lateryn tool, on a small capsule and one at the inline ceiling.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { launchChromium, loadPage, median, openTimed } from "./measure-page.mjs";

const [dir, key = "text", runsText = "5"] = process.argv.slice(2);
if (!dir) {
  console.error("usage: node measure-open.mjs DIR [CASE] [RUNS]");
  process.exit(2);
}
const fixture = JSON.parse(await readFile(join(dir, "fixtures.json"), "utf8"))[key];
const browser = await launchChromium();
const times = [];
try {
  for (let run = 0; run < Number(runsText); run++) {
    const { page, context } = await loadPage(browser, pathToFileURL(join(dir, fixture.page)).href, 60000);
    times.push(Math.round(await openTimed(page, fixture.password, 60000)));
    await context.close();
  }
} finally {
  await browser.close();
}
console.log(`${key}: click to result in ms: ${times.join(", ")}; median ${median(times)}`);
