// The opener page on a capsule whose ciphertext is the container member
// payload.bin, in Debian's chromium: the person gives the page the .zorb or
// payload.bin through the file input; the page checks it against
// payload.hash, decrypts it in pieces and offers the file only after the tag
// verified. The capsule is sealed by the lateryn tool (LATERYN_CLI) to
// quicknet round 1000; its page is the container's own OPEN-ME.html.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { createReadStream } from "node:fs";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { fillOpenerPage } from "./fill-template.mjs";
import { BEACON_1000, BEACON_12040883 } from "./fixtures.mjs";

const CLI = process.env.LATERYN_CLI;
const TEMPLATE = process.env.LATERYN_OPENER_TEMPLATE;
const CHROMIUM = process.env.LATERYN_CHROMIUM ?? "/usr/bin/chromium";
const ROUND_1000_AT = "2023-08-23 15:59:24";
const PASSWORD = "pw-payload-bin-✓";
// Three pieces of the page's 8 MiB, the last one partial.
const PAYLOAD_SIZE = 2 * 8 * 1024 * 1024 + 4099;

const TEXTS = {
  wrongPassword: "Incorrect password or corrupted capsule (AES-GCM authentication failed).",
  damaged:
    "payload.bin is damaged or belongs to another capsule — its SHA-256 does not match the capsule's payload.hash. " +
    "The beacon and your password were not used.",
  chooseFirst: "Choose the capsule's .zorb file or its payload.bin first.",
};

let work, browser, fx;

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const unzipMember = (zorb, name) => execFileSync("unzip", ["-p", zorb, name], { maxBuffer: 1 << 30 });

before(async () => {
  assert.ok(CLI, "LATERYN_CLI must name the lateryn tool");
  assert.ok(TEMPLATE, "LATERYN_OPENER_TEMPLATE must name the built opener template");
  work = await mkdtemp(join(tmpdir(), "lateryn-payload-bin-"));
  const payload = randomBytes(PAYLOAD_SIZE);
  const input = join(work, "film.bin");
  await writeFile(input, payload);
  await writeFile(join(work, "password"), `${PASSWORD}\n`);
  const zorb = join(work, "capsule.zorb");
  execFileSync(CLI, ["seal", input, "--at", ROUND_1000_AT, "--allow-past", "--payload-bin",
    "--password-file", join(work, "password"), "--out", zorb], { stdio: ["ignore", "ignore", "inherit"] });
  await rm(input);

  const file = async (name, bytes) => {
    const path = join(work, name);
    await writeFile(path, bytes);
    return path;
  };
  const payloadBin = unzipMember(zorb, "payload.bin");
  const capsuleText = unzipMember(zorb, "capsule.json").toString("utf8");
  assert.equal(JSON.parse(capsuleText).payload.ciphertext, "zorb://payload.bin");

  const changed = Buffer.from(payloadBin);
  changed[changed.length >> 1] ^= 0x04;
  // A tag that does not verify, under a payload.hash that matches it: only the tag can tell.
  const badTag = Buffer.from(payloadBin);
  badTag[badTag.length - 1] ^= 0x01;
  const badTagDoc = JSON.parse(capsuleText);
  badTagDoc.payload.hash = `sha256:${sha256(badTag)}`;

  const zip = await readFile(zorb);
  const eocd = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const hostile = (edit) => {
    const copy = Buffer.from(zip);
    edit(copy);
    return copy;
  };
  fx = {
    payloadSha256: sha256(payload),
    zorb,
    page: await file("OPEN-ME.html", unzipMember(zorb, "OPEN-ME.html")),
    payloadBin: await file("payload.bin", payloadBin),
    changed: await file("changed-payload.bin", changed),
    badTag: await file("bad-tag-payload.bin", badTag),
    badTagPage: await file("bad-tag.html", fillOpenerPage(await readFile(TEMPLATE, "utf8"), JSON.stringify(badTagDoc))),
    hostile: {
      "more entries than the directory holds": await file("count.zorb", hostile((b) => b.writeUInt16LE(0xfffe, eocd + 10))),
      "a directory offset past the end": await file("offset.zorb", hostile((b) => b.writeUInt32LE(0xfffffff0, eocd + 16))),
      "ZIP64 markers without ZIP64 records": await file("zip64.zorb", hostile((b) => b.writeUInt32LE(0xffffffff, eocd + 16))),
      "a container cut short": await file("cut.zorb", zip.subarray(0, zip.length >> 1)),
    },
  };

  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
  });
});

after(async () => {
  await browser?.close();
  if (work) await rm(work, { recursive: true, force: true });
});

async function openPage(path) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  page.on("close", () => context.close().catch(() => {}));
  await page.route(/^https?:/, (route) => route.abort());
  await page.goto(pathToFileURL(path).href);
  await page.waitForFunction(() => !document.getElementById("self-test-indicator").classList.contains("running"), null, {
    timeout: 60000,
  });
  return page;
}

const text = (page, id) => page.locator(`#${id}`).innerText();
const visible = (page, id) => page.locator(`#${id}`).isVisible();

/** Gives the page a file through its input; waits for the check's verdict. */
async function chooseFile(page, path) {
  await page.setInputFiles("#payload-file-input", path);
  await page.waitForSelector("#payload-file-status.ok, #payload-file-status.error", { timeout: 60000 });
  return { look: (await page.locator("#payload-file-status").getAttribute("class")).includes("ok") ? "ok" : "error", text: await text(page, "payload-file-status") };
}

/** Pastes the beacon, types the password and clicks Open, without waiting for an answer. */
async function clickOpen(page, beacon, password) {
  await page.click("#toggle-manual-beacon");
  await page.fill("#manual-beacon-input", JSON.stringify(beacon));
  await page.click("#use-manual-beacon-btn");
  await page.fill("#password-input", password);
  await page.click("#open-btn");
}

async function openWith(page, beacon, password) {
  await clickOpen(page, beacon, password);
  await page.waitForSelector("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout: 120000 });
  assert.equal(await page.locator("#open-btn").innerText(), "Open capsule");
}

/** How many decrypted pieces the page still keeps in IndexedDB (-1: none could be counted). */
const storedPieces = (page) =>
  page.evaluate(
    async () =>
      (await indexedDB.databases()).every((d) => d.name !== "lateryn-opened") ? -1 : new Promise((resolve) => {
        const opening = indexedDB.open("lateryn-opened");
        opening.onerror = () => resolve(-1);
        opening.onsuccess = () => {
          const db = opening.result;
          if (!db.objectStoreNames.contains("pieces")) {
            db.close();
            return resolve(-1);
          }
          const counting = db.transaction("pieces").objectStore("pieces").count();
          counting.onsuccess = () => {
            db.close();
            resolve(counting.result);
          };
        };
      }),
  );

async function downloadSha256(page) {
  const link = page.locator("#open-result-body a");
  assert.equal(await link.innerText(), "Download film.bin");
  const [download] = await Promise.all([page.waitForEvent("download"), link.click()]);
  assert.equal(download.suggestedFilename(), "film.bin");
  const hash = createHash("sha256");
  for await (const chunk of createReadStream(await download.path())) hash.update(chunk);
  return hash.digest("hex");
}

for (const [from, pick] of [
  ["the .zorb itself", () => fx.zorb],
  ["payload.bin on its own", () => fx.payloadBin],
]) {
  test(`a payload.bin capsule opens from ${from}, the download byte-identical`, async () => {
    const page = await openPage(fx.page);
    assert.equal(await visible(page, "payload-file-section"), true);
    assert.match(await text(page, "payload-file-section"), /payload\.bin, which sits beside OPEN-ME\.html in the \.zorb container/);
    await clickOpen(page, BEACON_1000, PASSWORD);
    assert.equal(await text(page, "open-error"), TEXTS.chooseFirst);

    const verdict = await chooseFile(page, pick());
    assert.equal(verdict.look, "ok", verdict.text);
    assert.match(verdict.text, /matches the capsule's payload\.hash/);
    assert.equal(await visible(page, "payload-file-progress"), false);

    await page.click("#open-btn");
    await page.waitForSelector("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout: 120000 });
    assert.equal(await visible(page, "open-error"), false);
    assert.equal(await text(page, "open-progress-percent"), "100%");
    assert.equal(await visible(page, "open-progress"), false);
    assert.equal(await text(page, "cap-name"), "film.bin");
    // The pieces went through IndexedDB; their records are gone, the files stay while the page holds them.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.payloadSink), "indexeddb");
    assert.equal(await storedPieces(page), 0);
    assert.equal(await downloadSha256(page), fx.payloadSha256);
    await page.close();
  });
}

test("a changed byte in payload.bin is refused before the beacon or the password is used", async () => {
  const page = await openPage(fx.page);
  const verdict = await chooseFile(page, fx.changed);
  assert.deepEqual(verdict, { look: "error", text: TEXTS.damaged });
  // A beacon of another round and a wrong password: neither is looked at.
  await openWith(page, BEACON_12040883, "not the password");
  assert.equal(await text(page, "open-error"), TEXTS.damaged);
  assert.equal(await visible(page, "open-result"), false);
  await page.close();
});

// Stored pieces afterwards: a wrong tag's were removed; a wrong password never reached the payload.
for (const [what, pagePath, file, password, stored] of [
  ["a tag that does not verify", () => fx.badTagPage, () => fx.badTag, PASSWORD, 0],
  ["a wrong password", () => fx.page, () => fx.payloadBin, "not the password", -1],
]) {
  test(`${what} gives no download and the password text`, async () => {
    const page = await openPage(pagePath());
    const downloads = [];
    page.on("download", (d) => downloads.push(d));
    assert.equal((await chooseFile(page, file())).look, "ok");
    await openWith(page, BEACON_1000, password);
    assert.equal(await text(page, "open-error"), TEXTS.wrongPassword);
    assert.equal(await visible(page, "open-result"), false);
    assert.equal(await page.locator("#open-result-body a").count(), 0);
    assert.equal(await visible(page, "open-progress"), false);
    assert.deepEqual(downloads, []);
    assert.equal(await storedPieces(page), stored);
    await page.close();
  });
}

test("a .zorb whose directory is broken is refused with the container's fault, promptly", async () => {
  const page = await openPage(fx.page);
  for (const [what, path] of Object.entries(fx.hostile)) {
    const name = path.slice(path.lastIndexOf("/") + 1);
    const started = Date.now();
    const verdict = await chooseFile(page, path);
    assert.equal(verdict.look, "error", what);
    assert.match(verdict.text, new RegExp(`^${name.replace(".", "\\.")}: zorb: `), what);
    assert.ok(Date.now() - started < 10000, `${what}: ${Date.now() - started} ms`);
  }
  await clickOpen(page, BEACON_1000, PASSWORD);
  assert.equal(await text(page, "open-error"), TEXTS.chooseFirst);
  await page.close();
});
