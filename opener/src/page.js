// The opener page: reads the injected capsule, runs the self-test, lets the
// person choose a beacon and a password, opens the capsule and shows it.
import { parseBeaconJson } from "./beacon.js";
import { validateCapsule } from "./capsule.js";
import { capsuleError } from "./errors.js";
import { fetchBeacon } from "./fetch.js";
import { isHex, toHex, wipe } from "./hex.js";
import { parseJson } from "./json.js";
import { ciphertextDigest, openCapsule, openPayloadBinCapsule, quicknetAdapter } from "./open.js";
import { FAILURE_TEXTS, describePayload, explainOpenFailure } from "./payload.js";
import {
  PayloadBinError,
  ZipError,
  blobReader,
  blobSink,
  decryptPieces,
  isPayloadBinCapsule,
  payloadBinDigest,
  payloadBinSource,
  storedBlobSink,
} from "./payload-bin.js";
import { askWhereToSave, canSaveToFile, fileSink } from "./save-file.js";
import { runSelfTest } from "./selftest.js";
import { daysUntil, displayDate, parseRfc3339 } from "./time.js";

const ENCRYPTED = "🔒 encrypted (revealed on open)";
const LOOKS = ["running", "pass", "ok", "past", "fail", "error", "future"];

const $ = (id) => document.getElementById(id);
const show = (el) => el.classList.remove("hidden");
const hide = (el) => el.classList.add("hidden");

function setStatus(el, look, text) {
  el.classList.remove(...LOOKS);
  el.classList.add("status", look);
  el.textContent = text;
}

function showFatal(error) {
  const block = document.createElement("div");
  block.className = "fatal";
  const heading = document.createElement("h2");
  heading.textContent = "Fatal error";
  const message = document.createElement("p");
  message.textContent = `Failed to parse capsule: ${error && error.message ? error.message : error}`;
  block.append(heading, message);
  document.body.replaceChildren(block);
}

/** The capsule document from the page's capsule block, parsed once. */
function readCapsule() {
  let doc;
  try {
    doc = parseJson($("lateryn-capsule").textContent);
  } catch {
    throw capsuleError("not valid JSON");
  }
  return validateCapsule(doc);
}

async function showSelfTest() {
  const indicator = $("self-test-indicator");
  setStatus(indicator, "running", "Running self-test…");
  try {
    const failures = await runSelfTest();
    if (failures.length === 0) {
      setStatus(indicator, "pass", "Self-test OK — crypto primitives verified");
      return;
    }
    setStatus(indicator, "fail", "");
    const bold = document.createElement("strong");
    bold.textContent = "SELF-TEST FAILED — do not trust this decryptor";
    indicator.append(bold, ...failures.map((f) => `\n• ${f}`));
  } catch (e) {
    setStatus(indicator, "fail", `SELF-TEST ERROR — do not trust this decryptor\n${e && e.message ? e.message : e}`);
  }
}

function showTimeStatus(config, openDateMs) {
  const now = Date.now();
  const status = $("time-status");
  if (now >= openDateMs) {
    setStatus(status, "past", `Open date has passed (${config.openDateIso}). Beacon should be available.`);
    return;
  }
  const days = daysUntil(openDateMs, now);
  setStatus(
    status,
    "future",
    `The time secret does not exist yet — the drand network has not yet published round ${config.round}. ` +
      `Opens in approximately ${days} ${days === 1 ? "day" : "days"} (${config.openDateIso}).`,
  );
  hide($("fetch-beacon-btn"));
  hide($("manual-beacon-section"));
}

/** A verified beacon has overruled a clock that runs behind: the status says so. */
function showPublishedByBeacon(config) {
  setStatus(
    $("time-status"),
    "past",
    `Round ${config.round} has been published: its beacon's signature verifies, ` +
      `although this computer's clock reads a time before ${config.openDateIso}.`,
  );
}

/** The opened capsule's name, type and date, and `content` as the result. */
function showResult(metadata, content, state) {
  const { name, mime, created } = describePayload(metadata);
  $("cap-name").textContent = name;
  $("cap-mime").textContent = mime;
  $("cap-created").textContent = created;
  if (state.objectUrl) URL.revokeObjectURL(state.objectUrl);
  state.objectUrl = null;
  $("open-result-body").replaceChildren(content);
  const result = $("open-result");
  show(result);
  result.scrollIntoView({ behavior: "smooth" });
}

/** The link that saves the opened file under its own name. */
function downloadLink(url, name) {
  const link = document.createElement("a");
  link.className = "btn primary";
  link.href = url;
  link.download = name;
  link.textContent = `Download ${name}`;
  return link;
}

function showPayload(plaintext, metadata, state) {
  const { name, mime } = describePayload(metadata);
  const objectUrl = URL.createObjectURL(new Blob([plaintext], { type: mime }));
  const link = downloadLink(objectUrl, name);
  let content = link;
  // A text or an image is shown as well, and can still be saved as the file it was sealed from.
  // A payload read from payload.bin arrives as a Blob: a large text is only offered as a download.
  let preview = null;
  if (mime.startsWith("text/") && plaintext instanceof Uint8Array) {
    preview = document.createElement("pre");
    preview.textContent = new TextDecoder("utf-8").decode(plaintext);
  } else if (mime.startsWith("image/")) {
    preview = document.createElement("img");
    preview.src = objectUrl;
    preview.alt = name;
  }
  if (preview) {
    content = document.createElement("div");
    const actions = document.createElement("p");
    actions.append(link);
    content.append(preview, actions);
  }
  showResult(metadata, content, state);
  state.objectUrl = objectUrl;
}

/** A payload that went straight into a file the person chose. */
function showSaved(fileName, metadata, state) {
  const line = document.createElement("p");
  line.id = "saved-file";
  line.textContent = `Saved as ${fileName}: the capsule proved undamaged, so the file is complete.`;
  showResult(metadata, line, state);
}

/** The largest payload.bin text shown in the page; a longer one is offered as a download. */
const SHOWN_TEXT_LIMIT = 4 * 1024 * 1024;

async function showPayloadBlob(blob, metadata, state) {
  const { mime } = describePayload(metadata);
  const small = mime.startsWith("text/") && blob.size <= SHOWN_TEXT_LIMIT;
  showPayload(small ? new Uint8Array(await blob.arrayBuffer()) : blob, metadata, state);
}

function element(tag, props = {}, style = {}, children = []) {
  const el = document.createElement(tag);
  Object.assign(el, props);
  Object.assign(el.style, style);
  el.append(...children);
  return el;
}

/** A bar with a percentage, in the page's brass: `set(done, total)`, `show(label)`, `hide()`. */
function progressBar(id) {
  const label = element("span", { id: `${id}-label` });
  const percent = element("span", { id: `${id}-percent` }, { fontFamily: "var(--mono)" });
  const fill = element("div", { id: `${id}-fill` }, { height: "100%", width: "0%", background: "var(--brass)", borderRadius: "4px" });
  const track = element(
    "div",
    {},
    { height: "8px", background: "var(--brass-wash)", border: "1px solid var(--line)", borderRadius: "5px", overflow: "hidden" },
    [fill],
  );
  track.setAttribute("role", "progressbar");
  track.setAttribute("aria-valuemin", "0");
  track.setAttribute("aria-valuemax", "100");
  const head = element("div", {}, { display: "flex", justifyContent: "space-between", color: "var(--brass-deep)", fontSize: "13px" }, [
    label,
    percent,
  ]);
  const root = element("div", { id, className: "hidden" }, { margin: "10px 0 12px" }, [head, track]);
  let shown = -1;
  return {
    root,
    show(text) {
      label.textContent = text;
      shown = -1;
      this.set(0, 1);
      root.classList.remove("hidden");
    },
    set(done, total) {
      const value = total > 0 ? Math.floor((done * 100) / total) : 100;
      if (value === shown) return;
      shown = value;
      percent.textContent = `${value}%`;
      fill.style.width = `${value}%`;
      track.setAttribute("aria-valuenow", String(value));
    },
    hide() {
      root.classList.add("hidden");
    },
  };
}

/**
 * The card that asks for payload.bin (or the .zorb holding it), checks the
 * chosen file against payload.hash in pieces, and keeps it for the open.
 * `chosen()` is null until a file gave a payload.bin, then { name, reader,
 * digest } with digest a promise of its SHA-256.
 */
function payloadBinCard(capsule) {
  const status = element("div", { id: "payload-file-status", className: "status hidden" });
  const input = element("input", { type: "file", id: "payload-file-input" }, { display: "block", margin: "4px 0 8px" });
  const progress = progressBar("payload-file-progress");
  const card = element("section", { id: "payload-file-section", className: "card" }, {}, [
    element("h2", { textContent: "Capsule data — payload.bin" }),
    element("p", {
      className: "hint",
      textContent:
        "This capsule's encrypted data is not inside this page: it is the file payload.bin, which sits beside " +
        "OPEN-ME.html in the .zorb container. Choose the .zorb file itself, or payload.bin extracted next to this " +
        "page, or drop either here. It is read from your disk in pieces and checked against the capsule's " +
        "payload.hash before the beacon or your password is used; nothing is uploaded.",
    }),
    element("label", { htmlFor: "payload-file-input", textContent: "The .zorb file or payload.bin" }),
    input,
    progress.root,
    status,
  ]);
  $("cap-created").closest("section").after(card);

  let chosen = null;
  let generation = 0;
  const choose = async (file) => {
    const mine = ++generation;
    chosen = null;
    hide(status);
    progress.show(`Checking ${file.name}…`);
    try {
      const source = await payloadBinSource(blobReader(file));
      const { reader, inContainer } = source;
      const from = inContainer ? `payload.bin in ${file.name}` : file.name;
      const onProgress = (done, total) => mine === generation && progress.set(done, total);
      const digest = payloadBinDigest(source, capsule.payload.hash, onProgress);
      chosen = { name: file.name, reader, digest };
      const actual = `sha256:${toHex(await digest)}`;
      if (mine !== generation) return;
      progress.hide();
      if (actual !== capsule.payload.hash) {
        setStatus(status, "error", FAILURE_TEXTS.payloadBin);
      } else {
        setStatus(status, "ok", `${from} matches the capsule's payload.hash (${reader.size} bytes).`);
      }
    } catch (e) {
      if (mine !== generation) return;
      chosen = null;
      progress.hide();
      const refused = e instanceof ZipError || e instanceof PayloadBinError;
      const why = refused ? e.message : `could not be read (${e && e.message ? e.message : e})`;
      setStatus(status, "error", `${file.name}: ${why}`);
    }
    show(status);
  };
  input.addEventListener("change", () => {
    if (input.files && input.files.length > 0) choose(input.files[0]);
  });
  // A file dropped anywhere on the page is taken, instead of the browser navigating to it.
  const hasFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types || []).includes("Files");
  document.addEventListener("dragover", (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
    card.style.borderColor = "var(--brass)";
  });
  document.addEventListener("dragleave", () => (card.style.borderColor = ""));
  document.addEventListener("drop", (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    card.style.borderColor = "";
    const file = event.dataTransfer.files[0];
    if (file) choose(file);
  });
  return { chosen: () => chosen };
}

function wire(config, capsule) {
  const state = { beacon: null, objectUrl: null };
  const beaconStatus = $("beacon-status");
  const openSection = $("open-section");

  const choose = (beacon, text) => {
    state.beacon = beacon;
    setStatus(beaconStatus, "ok", text);
    show(beaconStatus);
    show(openSection);
  };

  const fetchBtn = $("fetch-beacon-btn");
  fetchBtn.addEventListener("click", async () => {
    fetchBtn.disabled = true;
    fetchBtn.textContent = "Fetching…";
    hide(beaconStatus);
    hide(openSection);
    try {
      const { beacon, source } = await fetchBeacon(config.round);
      choose(beacon, `Beacon obtained from ${source} (round ${beacon.round}, BLS-verified before use).`);
      fetchBtn.textContent = "Re-fetch beacon";
    } catch (e) {
      state.beacon = null;
      setStatus(beaconStatus, "error", `Could not fetch beacon: ${e && e.message ? e.message : e}`);
      show(beaconStatus);
      fetchBtn.textContent = "Retry fetch";
    } finally {
      fetchBtn.disabled = false;
    }
  });

  const manualSection = $("manual-beacon-section");
  $("toggle-manual-beacon").addEventListener("click", () => manualSection.classList.toggle("hidden"));

  const manualError = $("manual-beacon-error");
  $("use-manual-beacon-btn").addEventListener("click", () => {
    hide(manualError);
    const text = $("manual-beacon-input").value.trim();
    let beacon;
    try {
      if (text === "") throw null;
      beacon = parseBeaconJson(text);
    } catch (e) {
      manualError.textContent =
        e === null ? "Paste the beacon JSON first." : `Invalid beacon JSON: ${e && e.message ? e.message : e}`;
      show(manualError);
      return;
    }
    choose(beacon, `Manual beacon accepted (round ${beacon.round}). It will be BLS-verified before use.`);
  });

  if (config.embeddedBeacon) {
    const embedded = config.embeddedBeacon;
    $("use-embedded-beacon-btn").addEventListener("click", () =>
      choose(embedded, `Embedded beacon loaded (round ${embedded.round}). It will be BLS-verified before use.`),
    );
    show($("embedded-beacon-section"));
  }

  const payloadBin = isPayloadBinCapsule(capsule) ? payloadBinCard(capsule) : null;
  const openProgress = progressBar("open-progress");
  $("open-btn").before(openProgress.root);

  const openBtn = $("open-btn");
  const openErrorLine = $("open-error");
  const refuse = (text) => {
    openErrorLine.textContent = text;
    show(openErrorLine);
  };
  openBtn.addEventListener("click", async () => {
    const passwordText = $("password-input").value;
    if (!state.beacon) return refuse("Fetch or paste the drand beacon first.");
    if (passwordText === "") return refuse("Enter the password.");
    const { ciphertext: ct, bytes } = capsule.payload;
    const file = payloadBin ? payloadBin.chosen() : null;
    if (payloadBin && !file) return refuse("Choose the capsule's .zorb file or its payload.bin first.");
    if (!payloadBin && bytes === null && (ct === "" || !isHex(ct)))
      return refuse(
        "This capsule's ciphertext is stored by reference (not inline) — the standalone decryptor cannot fetch it. " +
          "Use a client with the matching storage adapter, or inline the ciphertext bytes before generating this decryptor.",
      );

    openBtn.disabled = true;
    openBtn.textContent = "Opening…";
    hide(openErrorLine);
    hide($("open-result"));
    const password = new TextEncoder().encode(passwordText);
    const adapter = quicknetAdapter(config.beaconId, state.beacon);
    try {
      if (file) {
        const { plaintext, metadata } = await openPayloadBinCapsule(capsule, [adapter], password, file.digest, async (key, iv, meta) => {
          const { mime, name } = describePayload(meta);
          const target = canSaveToFile() ? await askWhereToSave(name, meta !== null, openBtn) : null;
          openProgress.show(`Decrypting ${file.name}…`);
          // A file the browser will not let the page write is given up for the browser's own store.
          const toFile = target ? await fileSink(target).catch(() => null) : null;
          const stored = toFile ? null : await storedBlobSink(mime);
          // Which store took the plaintext, for whoever measures the page's memory.
          document.documentElement.dataset.payloadSink = toFile ? "file" : stored ? "indexeddb" : "blob-parts";
          const sink = toFile ?? stored ?? blobSink(mime);
          return decryptPieces(file.reader, key, iv, sink, (done, total) => openProgress.set(done, total));
        });
        openProgress.hide();
        openBtn.textContent = "Open capsule";
        if (plaintext instanceof Blob) await showPayloadBlob(plaintext, metadata, state);
        else showSaved(plaintext.savedAs, metadata, state);
      } else {
        const { plaintext, metadata } = await openCapsule(capsule, [adapter], password);
        openBtn.textContent = "Open capsule";
        showPayload(plaintext, metadata, state);
      }
    } catch (e) {
      openProgress.hide();
      refuse(explainOpenFailure(e));
      openBtn.textContent = "Open capsule";
    } finally {
      wipe(password);
      openBtn.disabled = false;
      if (adapter.publishedBeforeClock) showPublishedByBeacon(config);
    }
  });
}

/** The configuration the container writer put in the page, a JSON block that never runs. */
function readConfig() {
  return JSON.parse($("lateryn-config").textContent);
}

async function start() {
  let config, capsule;
  try {
    config = readConfig();
    capsule = readCapsule();
  } catch (e) {
    showFatal(e);
    return;
  }
  const openDateMs = parseRfc3339(config.openDateIso) ?? Date.parse(config.openDateIso);

  $("cap-open-date").textContent = displayDate(config.openDateIso);
  $("cap-round").textContent = String(config.round);
  for (const id of ["cap-name", "cap-mime", "cap-created"]) $(id).textContent = ENCRYPTED;

  ciphertextDigest(capsule); // hashed in the background, checked when opening
  await showSelfTest();
  showTimeStatus(config, openDateMs);
  wire(config, capsule);
}

export function main() {
  document.addEventListener("DOMContentLoaded", () => start().catch(showFatal));
}
