// The opener page: reads the injected capsule, runs the self-test, lets the
// person choose a beacon and a password, opens the capsule and shows it.
import { parseBeaconJson } from "./beacon.js";
import { validateCapsule } from "./capsule.js";
import { capsuleError } from "./errors.js";
import { fetchBeacon } from "./fetch.js";
import { isHex, wipe } from "./hex.js";
import { parseJson } from "./json.js";
import { ciphertextDigest, openCapsule, quicknetAdapter } from "./open.js";
import { describePayload, explainOpenFailure } from "./payload.js";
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

function showPayload(plaintext, metadata, state) {
  const { name, mime, created } = describePayload(metadata);
  $("cap-name").textContent = name;
  $("cap-mime").textContent = mime;
  $("cap-created").textContent = created;

  if (state.objectUrl) URL.revokeObjectURL(state.objectUrl);
  state.objectUrl = null;
  const body = $("open-result-body");
  body.replaceChildren();
  if (mime.startsWith("text/")) {
    const pre = document.createElement("pre");
    pre.textContent = new TextDecoder("utf-8").decode(plaintext);
    body.append(pre);
  } else if (mime.startsWith("image/")) {
    state.objectUrl = URL.createObjectURL(new Blob([plaintext], { type: mime }));
    const img = document.createElement("img");
    img.src = state.objectUrl;
    img.alt = name;
    body.append(img);
  } else {
    state.objectUrl = URL.createObjectURL(new Blob([plaintext], { type: mime }));
    const link = document.createElement("a");
    link.className = "btn primary";
    link.href = state.objectUrl;
    link.download = name;
    link.textContent = `Download ${name}`;
    body.append(link);
  }
  const result = $("open-result");
  show(result);
  result.scrollIntoView({ behavior: "smooth" });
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
    if (bytes === null && (ct === "" || !isHex(ct)))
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
      const { plaintext, metadata } = await openCapsule(capsule, [adapter], password);
      openBtn.textContent = "Open capsule";
      showPayload(plaintext, metadata, state);
    } catch (e) {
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
