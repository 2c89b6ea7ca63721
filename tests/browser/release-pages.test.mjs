// Each earlier release's own opener page on the capsules that release sealed
// (tests/data/releases/<release>-t<NN>/), in the browser engine that
// LATERYN_BROWSER_ENGINE names (engines/index.mjs; chromium by default). A
// person who kept a container only has the page inside it: that page, as the
// release wrote it, must still open the capsule to the sealed bytes without
// the network, or, where the record of released pages
// (assets/opener-releases/index.json) says it cannot, offer nothing at all.
// Then `lateryn renew` (LATERYN_CLI) puts today's page
// (LATERYN_OPENER_TEMPLATE) around the oldest and newest releases' capsules,
// and that page opens them to the same bytes.
//
// Every page of these releases keeps the ids it is driven by here: the
// beacon is pasted into #manual-beacon-input (or the embedded one taken with
// #use-embedded-beacon-btn), the password typed into #password-input, and
// #open-btn shows #open-result or #open-error. A text file is shown in a
// <pre>, anything else offered as a link to a Blob. Pages from template 7 on
// take a payload.bin capsule's .zorb through #payload-file-input.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import { engineName, launchEngine } from "./engines/index.mjs";
import { callSource } from "./engines/page-scripts.mjs";

const CLI = process.env.LATERYN_CLI;
const TEMPLATE = process.env.LATERYN_OPENER_TEMPLATE;
const RELEASES = fileURLToPath(new URL("../data/releases/", import.meta.url));
const RECORD = JSON.parse(readFileSync(new URL("../../assets/opener-releases/index.json", import.meta.url), "utf8"));
const SELF_TEST_OK = "Self-test OK — crypto primitives verified";
const CANNOT_OPEN_PAYLOAD_BIN = "cannot open payload.bin";
// What the pages without payload.bin say when asked to open one.
const BY_REFERENCE =
  "This capsule's ciphertext is stored by reference (not inline) — the standalone decryptor cannot fetch it. " +
  "Use a client with the matching storage adapter, or inline the ciphertext bytes before generating this decryptor.";

/** The golden folders, oldest template first, each with its template's record. */
const RELEASE_FOLDERS = readdirSync(RELEASES, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map(({ name }) => {
    const number = Number(/-t(\d+)$/.exec(name)?.[1]);
    const template = RECORD.templates.find((t) => t.number === number);
    assert.ok(template, `${name}: no recorded template ${number}`);
    const dir = join(RELEASES, name);
    const files = new Set(readdirSync(dir));
    return { name, template, has: (file) => files.has(file), path: (file) => join(dir, file) };
  })
  .sort((a, b) => a.template.number - b.template.number);

// Whether a page of this template opens a payload.bin capsule in this
// engine; if not, the limit of its record that says why and the refusal
// the page then shows (the limit quotes it where it names a browser).
function payloadBinLimit(template) {
  if (template.limits.includes(CANNOT_OPEN_PAYLOAD_BIN)) return { limit: CANNOT_OPEN_PAYLOAD_BIN, refusal: BY_REFERENCE };
  if (engineName() !== "webkit") return undefined;
  const limit = template.limits.find((text) => text.startsWith("payload.bin opens fail") && text.includes("(WebKitGTK)"));
  return limit && { limit: "fails in WebKitGTK", refusal: /"([^"]+)"/.exec(limit)[1] };
}

let work, engine;
const timesMs = [];

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const unzipMember = (zorb, name) => execFileSync("unzip", ["-p", zorb, name], { maxBuffer: 1 << 28 });
const passwordOf = (release) => readFileSync(release.path("password.txt"), "utf8").split("\n")[0];

before(async () => {
  assert.ok(CLI, "LATERYN_CLI must name the lateryn tool");
  assert.ok(TEMPLATE, "LATERYN_OPENER_TEMPLATE must name the built opener template");
  assert.ok(RELEASE_FOLDERS.length >= 2, "tests/data/releases holds the golden folders");
  work = await mkdtemp(join(tmpdir(), "lateryn-release-pages-"));
  engine = await launchEngine();
});

after(async () => {
  await engine?.close();
  if (work) await rm(work, { recursive: true, force: true });
  if (timesMs.length) console.log(`# release pages in ${engine.name} ${engine.version} (click to opened file): ${timesMs.join(", ")} ms`);
});

// Runs in the page before its script: the browser offers no save picker, so
// a page that could write to a chosen file keeps the opened file itself.
function noSavePicker() {
  window.showSaveFilePicker = undefined;
}

/**
 * Opens the container's own OPEN-ME.html as file:// with every request
 * beyond the page cut off; waits for its self-test. `stray` collects the
 * requests the page tried.
 */
async function openContainerPage(zorb, label) {
  const path = join(work, `${label.replaceAll("/", "-")}.html`);
  await writeFile(path, unzipMember(zorb, "OPEN-ME.html"));
  const stray = [];
  const network = { answer: () => null, observe: (url) => stray.push(url) };
  const page = await engine.openPage(pathToFileURL(path).href, { initScripts: [callSource(noSavePicker)], network });
  await page.waitFor(() => {
    const el = document.getElementById("self-test-indicator");
    return el && !el.classList.contains("running");
  }, undefined, { timeout: 60000 });
  assert.equal(await page.text("#self-test-indicator"), SELF_TEST_OK, label);
  return { page, stray };
}

/** Gives the page the .zorb through its file input; resolves to the check's look and text. */
async function chooseFile(page, path) {
  await page.setInputFiles("#payload-file-input", [path]);
  const look = await page.waitFor(() => {
    const status = document.getElementById("payload-file-status");
    if (!status || status.classList.contains("hidden")) return null;
    return status.classList.contains("ok") ? "ok" : status.classList.contains("error") ? "error" : null;
  }, undefined, { timeout: 60000 });
  return { look, text: await page.text("#payload-file-status") };
}

/** Takes the beacon (the embedded one, or `pasted` text), types the password, presses Open; waits for the answer. */
async function openWith(page, { beacon, password }) {
  if (beacon === "embedded") {
    assert.equal(await page.visible("#embedded-beacon-section"), true, "the page offers its embedded beacon");
    await page.click("#use-embedded-beacon-btn");
  } else {
    if (!(await page.visible("#manual-beacon-section"))) await page.click("#toggle-manual-beacon");
    await page.fill("#manual-beacon-input", beacon);
    await page.click("#use-manual-beacon-btn");
  }
  assert.match(await page.text("#beacon-status"), /\(round 1000\b/);
  await page.fill("#password-input", password);
  const started = Date.now();
  await page.click("#open-btn");
  await page.waitForVisible("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout: 120000 });
  return Date.now() - started;
}

/** What the page offers after an open: the text it shows or the file its link holds; null when nothing. */
async function offeredFile(page) {
  if (!(await page.visible("#open-result"))) return null;
  const name = await page.text("#cap-name");
  if (await page.count("#open-result-body pre")) return { name, bytes: Buffer.from(await page.textContent("#open-result-body pre"), "utf8") };
  assert.equal(await page.count("#open-result-body a"), 1, "the opened file is offered by one link");
  const download = await page.download("#open-result-body a");
  assert.equal(download.name, name);
  return { name, bytes: download.bytes };
}

/** Opens the capsule and checks the page offers exactly `expected`, as `name`. */
async function assertOpensTo(page, stray, how, { name, expected }) {
  const elapsed = await openWith(page, how);
  assert.equal(await page.visible("#open-error"), false, await page.text("#open-error"));
  const file = await offeredFile(page);
  timesMs.push(elapsed);
  assert.equal(file?.name, name);
  assert.equal(file.bytes.toString("hex"), expected.toString("hex"));
  assert.deepEqual(stray, [], "the page asked the network for nothing");
}

describe("each release's own page", () => {
  for (const release of RELEASE_FOLDERS) {
    for (const [member, beacon] of [["inline.zorb", "pasted"], ["beacon.zorb", "embedded"]]) {
      if (!release.has(member)) continue;
      test(`${release.name}/${member}: its page (template ${release.template.number}) opens it to note.txt`, async () => {
        const label = `${release.name}/${member}`;
        const { page, stray } = await openContainerPage(release.path(member), label);
        if (member === "beacon.zorb") assert.equal(await page.title(), `Golden ${release.name} — «капсула» & <test> — Lateryn Decryptor`);
        const how = { beacon: beacon === "embedded" ? "embedded" : readFileSync(release.path("beacon-1000.json"), "utf8"), password: passwordOf(release) };
        await assertOpensTo(page, stray, how, { name: "note.txt", expected: readFileSync(release.path("note.txt")) });
        await page.close();
      });
    }

    if (!release.has("payload-bin.zorb")) continue;
    const cannot = payloadBinLimit(release.template);
    const zorb = release.path("payload-bin.zorb");
    const how = () => ({ beacon: readFileSync(release.path("beacon-1000.json"), "utf8"), password: passwordOf(release) });
    if (!cannot) {
      test(`${release.name}/payload-bin.zorb: its page opens it from the .zorb to note-payload-bin.txt`, async () => {
        const { page, stray } = await openContainerPage(zorb, `${release.name}/payload-bin.zorb`);
        const verdict = await chooseFile(page, zorb);
        assert.equal(verdict.look, "ok", verdict.text);
        await assertOpensTo(page, stray, how(), { name: "note-payload-bin.txt", expected: readFileSync(release.path("note-payload-bin.txt")) });
        await page.close();
      });
    } else {
      // The record says this page cannot open it here: with the right beacon
      // and password it must say so and offer nothing, neither shown text
      // nor a file.
      test(`${release.name}/payload-bin.zorb: its page, which ${cannot.limit}, offers nothing`, async () => {
        const { page, stray } = await openContainerPage(zorb, `${release.name}/payload-bin.zorb`);
        if (await page.count("#payload-file-input")) assert.equal((await chooseFile(page, zorb)).look, "ok");
        await openWith(page, how());
        const refusal = await page.text("#open-error");
        assert.equal(await page.visible("#open-error"), true);
        assert.equal(refusal, cannot.refusal);
        assert.equal(await page.visible("#open-result"), false);
        assert.equal(await page.count("#open-result-body pre, #open-result-body a, #open-result-body img"), 0);
        assert.equal(await page.evaluate(() => window.__laterynHarness.blobs.size), 0, "no Blob was made for a download");
        assert.deepEqual(stray, [], "the page asked the network for nothing");
        await page.close();
      });
    }
  }
});

// The oldest and the newest release that hold each kind of container.
const RENEWED = ["inline.zorb", "payload-bin.zorb"].flatMap((member) => {
  const holding = RELEASE_FOLDERS.filter((release) => release.has(member));
  return [...new Set([holding[0], holding.at(-1)])].map((release) => ({ release, member }));
});

describe("renewed containers", () => {
  for (const { release, member } of RENEWED) {
    test(`${release.name}/${member} renewed: today's page opens it to the original bytes`, async () => {
      const label = `renewed-${release.name}-${member}`;
      const renewed = join(work, label);
      execFileSync(CLI, ["renew", release.path(member), renewed], { stdio: ["ignore", "ignore", "inherit"] });
      const manifest = JSON.parse(unzipMember(renewed, "manifest.json"));
      assert.equal(manifest.page.sha256, `sha256:${sha256(await readFile(TEMPLATE))}`, "the renewed container carries today's page");
      assert.deepEqual(unzipMember(renewed, "capsule.json"), unzipMember(release.path(member), "capsule.json"));

      const { page, stray } = await openContainerPage(renewed, label);
      const payloadBin = member === "payload-bin.zorb";
      if (payloadBin) {
        const verdict = await chooseFile(page, renewed);
        assert.equal(verdict.look, "ok", verdict.text);
      }
      const note = payloadBin ? "note-payload-bin.txt" : "note.txt";
      const how = { beacon: readFileSync(release.path("beacon-1000.json"), "utf8"), password: passwordOf(release) };
      await assertOpensTo(page, stray, how, { name: note, expected: readFileSync(release.path(note)) });
      await page.close();
    });
  }
});
