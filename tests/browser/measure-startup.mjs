// How the opener page copes with a capsule at the inline ceiling (25 MiB of
// ciphertext) next to a small one, in one run in chromium. Not a test
// (figures depend on the machine); run it by hand after a build:
//
//   node measure-startup.mjs [RUNS]
//
// The lateryn tool (LATERYN_CLI, else build/bin/lateryn of this checkout)
// seals both capsules to quicknet round 1000 into .zorb containers; their
// OPEN-ME.html pages are taken out of the containers. For each capsule and
// run, a freshly started chromium loads the page; the script reports the
// time from navigation until the page offers the open, the peak of the summed
// proportional set sizes of chromium's processes (sampled from
// /proc/PID/smaps_rollup every 100 ms over loading and opening), the time
// from the click on "Open capsule" to the result, and the time `lateryn open`
// takes on the same container. Medians over the runs; the last lines compare
// the figures with the goals: the ceiling capsule starts at most 3 s later and
// holds at most 600 MB more than the small one, and each opens in at most
// three times what `lateryn open` needs.
//
// With LATERYN_OPENER_TEMPLATE naming an opener template (e.g. one built by
// opener/build.mjs from other page sources), the pages are filled from it
// with the containers' capsule text instead, so two versions of the page can
// be compared on the same capsules.
import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { fillOpenerPage } from "./fill-template.mjs";
import { BEACON_1000 } from "./fixtures.mjs";
import { launchChromium, loadPage, median, openTimed, samplePss } from "./measure-page.mjs";

const CEILING = 25 * 1024 * 1024;
const GCM_TAG = 16;
const ROUND_1000_AT = "2023-08-23 15:59:24";
const runs = Number(process.argv[2] ?? "3");
const template = process.env.LATERYN_OPENER_TEMPLATE ? await readFile(process.env.LATERYN_OPENER_TEMPLATE, "utf8") : null;
const cli = process.env.LATERYN_CLI ?? fileURLToPath(new URL("../../build/bin/lateryn", import.meta.url));

const CASES = [
  { key: "small", file: "letter.txt", payload: () => Buffer.from("Dear future me,\nthe capsule opened.\n") },
  // The ciphertext is the plaintext and the tag: exactly at the ceiling, still inline.
  { key: "ceiling", file: "ceiling.bin", payload: () => randomBytes(CEILING - GCM_TAG) },
];

/** A stored (uncompressed) entry of a ZIP archive, found by its local headers. */
function zipEntry(zip, wanted) {
  for (let at = 0; at + 30 <= zip.length && zip.readUInt32LE(at) === 0x04034b50; ) {
    const size = zip.readUInt32LE(at + 18);
    const nameSize = zip.readUInt16LE(at + 26);
    const data = at + 30 + nameSize + zip.readUInt16LE(at + 28);
    if (zip.toString("utf8", at + 30, at + 30 + nameSize) === wanted) {
      if (zip.readUInt16LE(at + 8) !== 0) throw new Error(`${wanted} is compressed`);
      return zip.subarray(data, data + size);
    }
    at = data + size;
  }
  throw new Error(`the container has no ${wanted}`);
}

async function seal(work, c, passwordFile) {
  const input = join(work, c.file);
  await writeFile(input, c.payload());
  const zorb = join(work, `${c.key}.zorb`);
  execFileSync(cli, ["seal", input, "--at", ROUND_1000_AT, "--allow-past", "--password-file", passwordFile, "--out", zorb], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  await rm(input);
  const page = join(work, `${c.key}.html`);
  const zip = await readFile(zorb);
  await writeFile(
    page,
    template === null ? zipEntry(zip, "OPEN-ME.html") : fillOpenerPage(template, zipEntry(zip, "capsule.json").toString("utf8")),
  );
  return { zorb, page };
}

function cliOpenMs(work, zorb, proofFile, passwordFile, run) {
  const out = join(work, `opened-${run}`);
  const started = performance.now();
  execFileSync(cli, ["open", zorb, "--proof", proofFile, "--password-file", passwordFile, "--out", out], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const elapsed = performance.now() - started;
  execFileSync("rm", ["-f", out]);
  return elapsed;
}

async function measureCase(work, c, files, password) {
  const start = [], html = [], pss = [], open = [], tool = [];
  for (let run = 0; run < runs; run++) {
    const browser = await launchChromium();
    try {
      const sampler = samplePss();
      const { page, startMs, htmlMs } = await loadPage(browser, pathToFileURL(files.page).href);
      start.push(startMs);
      html.push(htmlMs);
      open.push(await openTimed(page, password));
      pss.push(sampler.stop());
    } finally {
      await browser.close();
    }
    tool.push(cliOpenMs(work, files.zorb, files.proof, files.passwordFile, run));
  }
  return { start: median(start), html: median(html), pss: median(pss), open: median(open), tool: median(tool) };
}

const work = await mkdtemp(join(tmpdir(), "lateryn-measure-"));
const MB = 1e6;
try {
  const password = "pw-measure-✓";
  const passwordFile = join(work, "password");
  await writeFile(passwordFile, `${password}\n`);
  const proof = join(work, "round-1000.json");
  await writeFile(proof, JSON.stringify(BEACON_1000));

  const results = {};
  for (const c of CASES) {
    const files = { ...(await seal(work, c, passwordFile)), proof, passwordFile };
    const r = (results[c.key] = await measureCase(work, c, files, password));
    console.log(
      `${c.key.padEnd(8)} start ${(r.start / 1000).toFixed(2)} s (HTML parsed at ${(r.html / 1000).toFixed(2)} s), chromium PSS ${(r.pss / MB).toFixed(0)} MB, ` +
        `click to result ${r.open.toFixed(0)} ms, lateryn open ${r.tool.toFixed(0)} ms ` +
        `(${(r.open / r.tool).toFixed(1)}x), medians of ${runs}`,
    );
  }
  const { small, ceiling } = results;
  const goal = (ok, text) => console.log(`${ok ? "met    " : "MISSED "} ${text}`);
  goal(ceiling.start - small.start <= 3000, `ceiling start - small start = ${((ceiling.start - small.start) / 1000).toFixed(2)} s (goal <= 3 s)`);
  goal(ceiling.pss - small.pss <= 600 * MB, `ceiling PSS - small PSS = ${((ceiling.pss - small.pss) / MB).toFixed(0)} MB (goal <= 600 MB)`);
  for (const key of ["small", "ceiling"])
    goal(results[key].open <= 3 * results[key].tool, `${key}: click to result / lateryn open = ${(results[key].open / results[key].tool).toFixed(1)} (goal <= 3)`);
} finally {
  await rm(work, { recursive: true, force: true });
}
