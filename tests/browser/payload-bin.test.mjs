// The opener page on a capsule whose ciphertext is the container member
// payload.bin, in the browser engine that LATERYN_BROWSER_ENGINE names
// (engines/index.mjs; chromium by default): the person gives the page the
// .zorb or payload.bin through the file input; the page checks it against
// payload.hash, decrypts it in pieces and offers the file only after the tag
// verified. The capsule is sealed by the lateryn tool (LATERYN_CLI) to
// quicknet round 1000; its page is the container's own OPEN-ME.html.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { engineName, launchEngine } from "./engines/index.mjs";
import { callSource } from "./engines/page-scripts.mjs";
import { fillOpenerPage } from "./fill-template.mjs";
import { BEACON_1000, BEACON_12040883 } from "./fixtures.mjs";

const CLI = process.env.LATERYN_CLI;
const TEMPLATE = process.env.LATERYN_OPENER_TEMPLATE;
const ROUND_1000_AT = "2023-08-23 15:59:24";
const PASSWORD = "pw-payload-bin-✓";
const PIECE = 8 * 1024 * 1024;
// Per engine: the payload's size, and where the page keeps the plaintext
// pieces. Chromium gets three of the page's pieces, the last one partial; the
// others two, which still cross a piece boundary in the hash and in the
// decryption, and keep their runs (whose downloads travel through the
// automation as text) short. WebKitGTK opens IndexedDB but refuses Blobs in
// it, so the page keeps the pieces as Blobs of its own there.
const ENGINE_CASES = {
  chromium: { payloadSize: 2 * PIECE + 4099, sink: "indexeddb" },
  firefox: { payloadSize: PIECE + 4099, sink: "indexeddb" },
  webkit: { payloadSize: PIECE + 4099, sink: "blob-parts" },
};
const ENGINE = ENGINE_CASES[engineName()];

const TEXTS = {
  wrongPassword: "Incorrect password or corrupted capsule (AES-GCM authentication failed).",
  damaged:
    "payload.bin is damaged or belongs to another capsule — its SHA-256 does not match the capsule's payload.hash. " +
    "The beacon and your password were not used.",
  chooseFirst: "Choose the capsule's .zorb file or its payload.bin first.",
  storage:
    "The browser refused to store the opened file on this computer (a full disk, or a private window's limit), " +
    "so nothing was offered. Free some space or use a normal window, and open again.",
};

let work, engine, fx;
const timesMs = [];

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");
const unzipMember = (zorb, name) => execFileSync("unzip", ["-p", zorb, name], { maxBuffer: 1 << 30 });

before(async () => {
  assert.ok(CLI, "LATERYN_CLI must name the lateryn tool");
  assert.ok(TEMPLATE, "LATERYN_OPENER_TEMPLATE must name the built opener template");
  work = await mkdtemp(join(tmpdir(), "lateryn-payload-bin-"));
  const payload = randomBytes(ENGINE.payloadSize);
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
  // payload.bin's local header and directory record, to forge a field in both alike.
  const payloadRecords = () => {
    for (let at = zip.readUInt32LE(eocd + 16); at < eocd; ) {
      const [n, e, c] = [28, 30, 32].map((field) => zip.readUInt16LE(at + field));
      if (zip.toString("latin1", at + 46, at + 46 + n) === "payload.bin") return { local: zip.readUInt32LE(at + 42), central: at };
      at += 46 + n + e + c;
    }
    throw new Error("the container has no payload.bin");
  };
  const { local, central } = payloadRecords();
  fx = {
    payloadSha256: sha256(payload),
    zorb,
    page: await file("OPEN-ME.html", unzipMember(zorb, "OPEN-ME.html")),
    payloadBin: await file("payload.bin", payloadBin),
    changed: await file("changed-payload.bin", changed),
    badTag: await file("bad-tag-payload.bin", badTag),
    badTagPage: await file("bad-tag.html", fillOpenerPage(await readFile(TEMPLATE, "utf8"), JSON.stringify(badTagDoc))),
    hostile: {
      "more entries than the directory holds": [
        await file("count.zorb", hostile((b) => [8, 10].forEach((field) => b.writeUInt16LE(0xfffe, eocd + field)))),
        /bad central directory/,
      ],
      "a directory offset past the end": [
        await file("offset.zorb", hostile((b) => b.writeUInt32LE(0xfffffff0, eocd + 16))),
        /bad central directory header/,
      ],
      "ZIP64 markers without ZIP64 records": [
        await file("zip64.zorb", hostile((b) => b.writeUInt32LE(0xffffffff, eocd + 16))),
        /ZIP64 end-of-central-directory locator not found/,
      ],
      "a container cut short": [await file("cut.zorb", zip.subarray(0, zip.length >> 1)), /end-of-central-directory not found/],
      "payload.bin flagged as encrypted": [
        await file("encrypted.zorb", hostile((b) => {
          b.writeUInt16LE(1, local + 6);
          b.writeUInt16LE(1, central + 8);
        })),
        /entry "payload\.bin" is marked as encrypted$/,
      ],
      // The bytes match payload.hash, so only the CRC-32 tells: a ZIP tool would refuse to unpack them.
      "a CRC-32 that payload.bin does not match": [
        await file("crc.zorb", hostile((b) => {
          const wrong = (b.readUInt32LE(central + 16) ^ 1) >>> 0;
          b.writeUInt32LE(wrong, local + 14);
          b.writeUInt32LE(wrong, central + 16);
        })),
        /"payload\.bin" does not match its CRC-32 — the container is damaged$/,
      ],
    },
  };

  engine = await launchEngine();
});

after(async () => {
  await engine?.close();
  if (work) await rm(work, { recursive: true, force: true });
  if (timesMs.length)
    console.log(`# payload.bin of ${ENGINE.payloadSize} bytes in ${engine.name} ${engine.version} (file chosen to download read): ${timesMs.join(", ")} ms`);
});

// Runs in the page before its script: the browser offers no save picker, so
// the page keeps the opened file itself (IndexedDB, or Blobs in the page).
function noSavePicker() {
  window.showSaveFilePicker = undefined;
}

async function openPage(path, initScripts = [callSource(noSavePicker)]) {
  const page = await engine.openPage(pathToFileURL(path).href, { initScripts });
  await page.waitFor(() => {
    const el = document.getElementById("self-test-indicator");
    return el && !el.classList.contains("running");
  }, undefined, { timeout: 60000 });
  return page;
}

const text = (page, id) => page.text(`#${id}`);
const visible = (page, id) => page.visible(`#${id}`);

/** Gives the page a file through its input; waits for the check's verdict on it. */
async function chooseFile(page, path) {
  // Counts the input's change events after the page's own handler, which hides the last verdict at once.
  const seen = await page.evaluate(() => {
    const input = document.getElementById("payload-file-input");
    if (input.dataset.changes === undefined) {
      input.dataset.changes = "0";
      input.addEventListener("change", () => (input.dataset.changes = String(Number(input.dataset.changes) + 1)));
    }
    return Number(input.dataset.changes);
  });
  await page.setInputFiles("#payload-file-input", [path]);
  const look = await page.waitFor(
    (before) => {
      const input = document.getElementById("payload-file-input");
      const status = document.getElementById("payload-file-status");
      if (Number(input.dataset.changes) <= before || status.classList.contains("hidden")) return null;
      return status.classList.contains("ok") ? "ok" : status.classList.contains("error") ? "error" : null;
    },
    seen,
    { timeout: 60000 },
  );
  return { look, text: await text(page, "payload-file-status") };
}

/** Pastes the beacon, types the password and clicks Open, without waiting for an answer. */
async function clickOpen(page, beacon, password) {
  await page.click("#toggle-manual-beacon");
  await page.fill("#manual-beacon-input", JSON.stringify(beacon));
  await page.click("#use-manual-beacon-btn");
  await page.fill("#password-input", password);
  await page.click("#open-btn");
}

const waitForAnswer = (page) => page.waitForVisible("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout: 120000 });

async function openWith(page, beacon, password) {
  await clickOpen(page, beacon, password);
  await waitForAnswer(page);
  assert.equal(await page.text("#open-btn"), "Open capsule");
}

/** How many decrypted pieces the page still keeps in IndexedDB (-1: none could be counted). */
const storedPieces = (page) =>
  page.evaluate(async () => {
    try {
      if ((await indexedDB.databases()).every((d) => d.name !== "lateryn-opened")) return -1;
    } catch {
      return -1;
    }
    return new Promise((resolve) => {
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
    });
  });

/** Object URLs the page made: one for each file it offered. */
const offered = (page) => page.evaluate(() => window.__laterynHarness.blobs.size);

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

    const started = Date.now();
    const verdict = await chooseFile(page, pick());
    assert.equal(verdict.look, "ok", verdict.text);
    assert.match(verdict.text, /matches the capsule's payload\.hash/);
    assert.equal(await visible(page, "payload-file-progress"), false);

    await page.click("#open-btn");
    await waitForAnswer(page);
    assert.equal(await visible(page, "open-error"), false);
    assert.equal(await text(page, "open-progress-percent"), "100%");
    assert.equal(await visible(page, "open-progress"), false);
    assert.equal(await text(page, "cap-name"), "film.bin");
    // Where the pieces went; IndexedDB's records are gone, the files stay while the page holds them.
    assert.equal(await page.evaluate(() => document.documentElement.dataset.payloadSink), ENGINE.sink);
    assert.ok((await storedPieces(page)) <= 0, "no piece is left in IndexedDB");
    assert.equal(await page.text("#open-result-body a"), "Download film.bin");
    const download = await page.download("#open-result-body a");
    timesMs.push(Date.now() - started);
    assert.equal(download.name, "film.bin");
    assert.equal(download.bytes.length, ENGINE.payloadSize);
    assert.equal(sha256(download.bytes), fx.payloadSha256);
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
  assert.equal(await offered(page), 0);
  await page.close();
});

// A wrong tag's pieces went to the sink and were removed; a wrong password never reached the payload.
for (const [what, pagePath, file, password, sink] of [
  ["a tag that does not verify", () => fx.badTagPage, () => fx.badTag, PASSWORD, ENGINE.sink],
  ["a wrong password", () => fx.page, () => fx.payloadBin, "not the password", undefined],
]) {
  test(`${what} gives no download and the password text`, async () => {
    const page = await openPage(pagePath());
    assert.equal((await chooseFile(page, file())).look, "ok");
    await openWith(page, BEACON_1000, password);
    assert.equal(await text(page, "open-error"), TEXTS.wrongPassword);
    assert.equal(await visible(page, "open-result"), false);
    assert.equal(await page.count("#open-result-body a"), 0);
    assert.equal(await visible(page, "open-progress"), false);
    assert.equal(await offered(page), 0);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.payloadSink), sink);
    assert.ok((await storedPieces(page)) <= 0, "no piece is left in IndexedDB");
    await page.close();
  });
}

// Runs in the page before its script: IndexedDB takes the page's trial
// record but refuses every piece of an open, as a full disk would.
function refusingPieces() {
  const put = IDBObjectStore.prototype.put;
  IDBObjectStore.prototype.put = function (value, key) {
    if (!Array.isArray(key) || key[1] < 0) return put.call(this, value, key);
    put.call(this, value, key);
    return this.add(value, key); // the key is taken: the request fails
  };
}

test("a store that refuses the pieces is named, and nothing is offered", { skip: ENGINE.sink !== "indexeddb" }, async () => {
  const page = await openPage(fx.page, [callSource(noSavePicker), callSource(refusingPieces)]);
  assert.equal((await chooseFile(page, fx.payloadBin)).look, "ok");
  await openWith(page, BEACON_1000, PASSWORD);
  const refusal = await text(page, "open-error");
  assert.ok(refusal.startsWith(`${TEXTS.storage} (ConstraintError: `), refusal);
  assert.equal(await visible(page, "open-result"), false);
  assert.equal(await offered(page), 0);
  assert.ok((await storedPieces(page)) <= 0, "no piece is left in IndexedDB");
  await page.close();
});

// Runs in the page before its script: a save picker whose file keeps what
// is written in the page, and tells whether it was closed or aborted.
function recordingSavePicker() {
  const saved = (window.__saved = { name: null, state: "none", chunks: [] });
  window.showSaveFilePicker = async ({ suggestedName }) => {
    saved.name = suggestedName;
    return {
      kind: "file",
      name: suggestedName,
      async createWritable() {
        saved.state = "writing";
        return {
          write: async (bytes) => void saved.chunks.push(new Uint8Array(bytes)),
          close: async () => void (saved.state = "closed"),
          abort: async () => void ((saved.state = "aborted"), (saved.chunks = [])),
        };
      },
      getFile: async () => new File(saved.chunks, suggestedName),
    };
  };
}

// Runs in the page before its script: a save picker whose file the page may
// not write.
function refusingSavePicker() {
  window.showSaveFilePicker = async ({ suggestedName }) => ({
    kind: "file",
    name: suggestedName,
    createWritable: async () => {
      throw new DOMException("not allowed", "NotAllowedError");
    },
  });
}

/** The recording picker's file: its name, whether it was closed or aborted, and its content's SHA-256. */
const savedFile = (page) =>
  page.evaluate(async () => {
    const { name, state, chunks } = window.__saved;
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", await new Blob(chunks).arrayBuffer()));
    return { name, state, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };
  });

test("where the browser can save to a chosen file, the opened file goes there, kept only when it verifies", async () => {
  for (const [what, pagePath, state, expectedDigest] of [
    ["a capsule that verifies", () => fx.page, "closed", () => fx.payloadSha256],
    ["a tag that does not verify", () => fx.badTagPage, "aborted", () => sha256(Buffer.alloc(0))],
  ]) {
    const page = await openPage(pagePath(), [callSource(recordingSavePicker)]);
    const file = pagePath() === fx.page ? fx.payloadBin : fx.badTag;
    assert.equal((await chooseFile(page, file)).look, "ok", what);
    await clickOpen(page, BEACON_1000, PASSWORD);
    // Nothing is decrypted before the person says where the file goes.
    await page.waitForVisible("#save-file-btn", { timeout: 60000 });
    assert.match(await text(page, "save-file-note"), /^The beacon and your password are right\. Choose where to save film\.bin/);
    assert.equal(await page.evaluate(() => window.__saved.state), "none", what);
    await page.click("#save-file-btn");
    await waitForAnswer(page);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.payloadSink), "file", what);
    assert.deepEqual(await savedFile(page), { name: "film.bin", state, sha256: expectedDigest() }, what);
    if (state === "closed") {
      assert.equal(await text(page, "saved-file"), "Saved as film.bin: the capsule proved undamaged, so the file is complete.");
    } else {
      assert.equal(await text(page, "open-error"), TEXTS.wrongPassword);
      assert.equal(await visible(page, "open-result"), false);
    }
    assert.equal(await offered(page), 0, what);
    await page.close();
  }
});

test("a chosen file that cannot be written leaves the opened file to the browser's own store", async () => {
  const page = await openPage(fx.page, [callSource(refusingSavePicker)]);
  assert.equal((await chooseFile(page, fx.payloadBin)).look, "ok");
  await clickOpen(page, BEACON_1000, PASSWORD);
  await page.waitForVisible("#save-file-btn", { timeout: 60000 });
  await page.click("#save-file-btn");
  await waitForAnswer(page);
  assert.equal(await page.evaluate(() => document.documentElement.dataset.payloadSink), ENGINE.sink);
  const download = await page.download("#open-result-body a");
  assert.equal(sha256(download.bytes), fx.payloadSha256);
  await page.close();
});

test("a .zorb that breaks the container's rules is refused with its fault, promptly", async () => {
  const page = await openPage(fx.page);
  for (const [what, [path, fault]] of Object.entries(fx.hostile)) {
    const name = path.slice(path.lastIndexOf("/") + 1);
    const started = Date.now();
    const verdict = await chooseFile(page, path);
    assert.equal(verdict.look, "error", what);
    assert.match(verdict.text, new RegExp(`^${name.replace(".", "\\.")}: zorb: `), what);
    assert.match(verdict.text, fault, what);
    assert.ok(Date.now() - started < 10000, `${what}: ${Date.now() - started} ms`);
  }
  await clickOpen(page, BEACON_1000, PASSWORD);
  assert.equal(await text(page, "open-error"), TEXTS.chooseFirst);
  await page.close();
});
