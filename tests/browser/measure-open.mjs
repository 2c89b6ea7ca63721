// How long the opener page takes in a browser engine to start (navigation to
// the self-test's verdict) and to open a capsule (the click on "Open capsule"
// to the result shown, with the beacon already chosen). Not a test (timings
// depend on the machine); run it by hand on a fixture directory made by
// make_opener_fixtures:
//
//   [LATERYN_BROWSER_ENGINE=chromium|firefox|webkit] node measure-open.mjs DIR [CASE] [RUNS]
//
// (webkit draws into a window: prefix the command with with-display.sh).
// Each run loads the page afresh, waits for the self-test to finish, pastes
// the round-1000 beacon, types the password and clicks Open.
// measure-startup.mjs measures the start and the memory as well, in chromium,
// next to the lateryn tool, on a small capsule and one at the inline ceiling.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { launchEngine } from "./engines/index.mjs";
import { BEACON_1000 } from "./fixtures.mjs";
import { median } from "./measure-page.mjs";

const [dir, key = "text", runsText = "5"] = process.argv.slice(2);
if (!dir) {
  console.error("usage: node measure-open.mjs DIR [CASE] [RUNS]");
  process.exit(2);
}
const fixture = JSON.parse(await readFile(join(dir, "fixtures.json"), "utf8"))[key];
const engine = await launchEngine();
const starts = [];
const opens = [];
try {
  for (let run = 0; run < Number(runsText); run++) {
    const navigated = Date.now();
    const page = await engine.openPage(pathToFileURL(join(dir, fixture.page)).href);
    await page.waitFor(
      () => !document.getElementById("self-test-indicator").classList.contains("running"),
      undefined,
      { timeout: 180000 },
    );
    starts.push(Date.now() - navigated);
    await page.click("#toggle-manual-beacon");
    await page.fill("#manual-beacon-input", JSON.stringify(BEACON_1000));
    await page.click("#use-manual-beacon-btn");
    await page.fill("#password-input", fixture.password);
    const clicked = Date.now();
    await page.click("#open-btn");
    await page.waitForVisible("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout: 180000 });
    opens.push(Date.now() - clicked);
    if (!(await page.visible("#open-result"))) throw new Error(await page.text("#open-error"));
    await page.close();
  }
} finally {
  await engine.close();
}
console.log(
  `${key} in ${engine.name} ${engine.version}: navigation to self-test done in ms: ${starts.join(", ")}; ` +
    `median ${median(starts)}; click to result in ms: ${opens.join(", ")}; median ${median(opens)}`,
);
