// How the opener page copes with a large payload.bin capsule in chromium,
// next to a small inline capsule in the same run. Not a test (figures depend
// on the machine); run it by hand after a build:
//
//   node measure-payload-bin.mjs [SIZE_MIB] [profile|incognito|save ...]
//
// The lateryn tool (LATERYN_CLI, else build/bin/lateryn of this checkout)
// seals a small capsule and one of SIZE_MIB MiB (default 1024) with
// --payload-bin to quicknet round 1000. For each kind of run, a freshly
// started chromium loads the container's OPEN-ME.html, is given the .zorb
// through the file input, opens it with the round's beacon and hands the
// result over, whose SHA-256 must be the input's:
// - profile: a persistent profile directory, as a person's browser has; the
//   page keeps the file (no save picker) and it is downloaded;
// - incognito: the same in a fresh incognito context, as the tests use,
//   where IndexedDB lives in memory;
// - save: an incognito context whose save picker hands every written piece
//   to this script, as a streamed save to a chosen file does. The script prints the time of the hash check and of the
// decryption (and their MB/s), and the peak of the summed proportional set
// sizes of chromium's processes (sampled every 100 ms) against the small
// capsule's run; the goal is at most 600 MB above it.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { createReadStream, createWriteStream } from "node:fs";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { BEACON_1000 } from "./fixtures.mjs";
import { samplePss } from "./measure-page.mjs";

const sizeMiB = Number(process.argv[2] ?? "1024");
const kinds = process.argv.slice(3).length ? process.argv.slice(3) : ["profile", "incognito", "save"];
const cli = process.env.LATERYN_CLI ?? fileURLToPath(new URL("../../build/bin/lateryn", import.meta.url));
const ROUND_1000_AT = "2023-08-23 15:59:24";
const MB = 1e6;
const PASSWORD = "pw-measure-✓";

async function sha256File(path) {
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(path)) hash.update(chunk);
  return hash.digest("hex");
}

/** Incompressible bytes quickly: AES-CTR over zeros, written in pieces. */
async function writeRandom(path, bytes) {
  const { createCipheriv, randomBytes } = await import("node:crypto");
  const cipher = createCipheriv("aes-128-ctr", randomBytes(16), randomBytes(16));
  const out = createWriteStream(path);
  const zeros = Buffer.alloc(1 << 20);
  for (let left = bytes; left > 0; left -= zeros.length) {
    const piece = cipher.update(left >= zeros.length ? zeros : zeros.subarray(0, left));
    if (!out.write(piece)) await new Promise((r) => out.once("drain", r));
  }
  await new Promise((r) => out.end(r));
}

function seal(work, input, key, extra) {
  const zorb = join(work, `${key}.zorb`);
  execFileSync(cli, ["seal", input, "--at", ROUND_1000_AT, "--allow-past", "--password-file", join(work, "password"),
    "--out", zorb, ...extra], { stdio: ["ignore", "ignore", "inherit"] });
  const page = join(work, `${key}.html`);
  execFileSync("sh", ["-c", `unzip -p "$0" OPEN-ME.html > "$1"`, zorb, page]);
  return { zorb, page };
}

async function launch(kind, work) {
  const args = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"];
  const executablePath = process.env.LATERYN_CHROMIUM ?? "/usr/bin/chromium";
  if (kind === "profile") {
    const dir = await mkdtemp(join(work, "profile-"));
    const context = await chromium.launchPersistentContext(dir, { executablePath, headless: true, args, acceptDownloads: true });
    return { context, close: () => context.close() };
  }
  const browser = await chromium.launch({ executablePath, headless: true, args });
  const context = await browser.newContext({ acceptDownloads: true });
  return { context, close: () => browser.close() };
}

// Runs in the page before its script: no save picker, or one whose file
// passes each written piece (base64) to the script's laterynSavedPiece.
function noSavePicker() {
  window.showSaveFilePicker = undefined;
}
function forwardingSavePicker() {
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  window.showSaveFilePicker = async ({ suggestedName }) => ({
    kind: "file",
    name: suggestedName,
    createWritable: async () => ({
      write: (bytes) => window.laterynSavedPiece(base64(new Uint8Array(bytes))),
      close: async () => {},
      abort: async () => {},
    }),
    getFile: async () => new File([], suggestedName),
  });
}

async function run(kind, work, files, withFile) {
  const sampler = samplePss();
  const { context, close } = await launch(kind === "save" ? "incognito" : kind, work);
  const saved = createHash("sha256");
  try {
    const page = await context.newPage();
    if (kind === "save") {
      await page.exposeFunction("laterynSavedPiece", (piece) => void saved.update(Buffer.from(piece, "base64")));
      await page.addInitScript(`(${forwardingSavePicker})()`);
    } else {
      await page.addInitScript(`(${noSavePicker})()`);
    }
    await page.route(/^https?:/, (route) => route.abort());
    await page.goto(pathToFileURL(files.page).href);
    await page.waitForFunction(() => !document.getElementById("self-test-indicator").classList.contains("running"), null, {
      timeout: 120000,
    });
    let hashMs = 0;
    if (withFile) {
      const started = performance.now();
      await page.setInputFiles("#payload-file-input", files.zorb);
      await page.waitForSelector("#payload-file-status.ok, #payload-file-status.error", { timeout: 600000 });
      hashMs = performance.now() - started;
      const status = await page.locator("#payload-file-status").innerText();
      if (!/matches/.test(status)) throw new Error(`the page refused the file: ${status}`);
    }
    await page.click("#toggle-manual-beacon");
    await page.fill("#manual-beacon-input", JSON.stringify(BEACON_1000));
    await page.click("#use-manual-beacon-btn");
    await page.fill("#password-input", PASSWORD);
    const started = performance.now();
    await page.click("#open-btn");
    if (withFile && kind === "save") await page.click("#save-file-btn", { timeout: 120000 });
    await page.waitForSelector("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout: 900000 });
    const openMs = performance.now() - started;
    if (!(await page.locator("#open-result").isVisible()))
      throw new Error(`open failed: ${await page.locator("#open-error").innerText()}`);
    const sink = await page.evaluate(() => document.documentElement.dataset.payloadSink ?? "none");
    let downloadMs = 0;
    let digest = null;
    if (withFile && kind === "save") {
      digest = saved.digest("hex");
    } else if (withFile) {
      const startedDownload = performance.now();
      const [download] = await Promise.all([page.waitForEvent("download"), page.locator("#open-result-body a").click()]);
      const saved = join(work, "downloaded");
      await download.saveAs(saved);
      downloadMs = performance.now() - startedDownload;
      digest = await sha256File(saved);
      await rm(saved);
    }
    return { hashMs, openMs, downloadMs, digest, sink, pss: sampler.stop() };
  } finally {
    sampler.stop();
    await close();
  }
}

const work = await mkdtemp(join(tmpdir(), "lateryn-measure-bin-"));
try {
  await writeFile(join(work, "password"), `${PASSWORD}\n`);
  await writeFile(join(work, "letter.txt"), "Dear future me,\nthe capsule opened.\n");
  const small = seal(work, join(work, "letter.txt"), "small", []);
  const input = join(work, "big.bin");
  await writeRandom(input, sizeMiB * 1024 * 1024);
  const expected = await sha256File(input);
  const sealStarted = performance.now();
  const big = seal(work, input, "big", ["--payload-bin"]);
  console.log(`sealed ${sizeMiB} MiB with --payload-bin in ${((performance.now() - sealStarted) / 1000).toFixed(1)} s`);
  await rm(input);
  const bytes = sizeMiB * 1024 * 1024;
  const mbps = (ms) => (bytes / MB / (ms / 1000)).toFixed(0);
  for (const kind of kinds) {
    const base = await run(kind, work, small, false);
    const r = await run(kind, work, big, true);
    const over = (r.pss - base.pss) / MB;
    console.log(
      `${kind.padEnd(9)} small: PSS ${(base.pss / MB).toFixed(0)} MB; ${sizeMiB} MiB: hash check ${(r.hashMs / 1000).toFixed(1)} s ` +
        `(${mbps(r.hashMs)} MB/s), click to result ${(r.openMs / 1000).toFixed(1)} s (decrypt ${mbps(r.openMs)} MB/s incl. Argon2id), ` +
        `download ${(r.downloadMs / 1000).toFixed(1)} s, PSS ${(r.pss / MB).toFixed(0)} MB, ` +
        `${over.toFixed(0)} MB above the small run (goal <= 600: ${over <= 600 ? "met" : "MISSED"}), ` +
        `download ${r.digest === expected ? "byte-identical" : "DIFFERS"}, plaintext held in ${r.sink}`,
    );
  }
} finally {
  await rm(work, { recursive: true, force: true });
}
