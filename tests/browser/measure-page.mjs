// Pieces shared by the measurement scripts (measure-open.mjs,
// measure-startup.mjs): one way to start chromium, to load a page until it
// offers the open, to open with the round-1000 beacon, and to read how much
// memory chromium's processes hold.
import { readFileSync, readdirSync } from "node:fs";
import { chromium } from "playwright-core";
import { BEACON_1000 } from "./fixtures.mjs";

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.LATERYN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
  });
}

/**
 * Loads the page in a fresh context with the network cut off and waits until
 * it offers the open: the self-test has finished and the time status is
 * shown. Returns { page, context, startMs } with the time from navigation.
 */
export async function loadPage(browser, url, timeout = 180000) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.route(/^https?:/, (route) => route.abort());
  const started = performance.now();
  await page.goto(url, { waitUntil: "commit", timeout });
  await page.waitForFunction(
    () => {
      const selfTest = document.getElementById("self-test-indicator");
      const time = document.getElementById("time-status");
      return selfTest && !selfTest.classList.contains("running") && time && /\b(past|future)\b/.test(time.className);
    },
    null,
    { timeout, polling: 20 },
  );
  const startMs = performance.now() - started;
  // How much of it the browser spent loading and parsing the HTML, before the page's script ran.
  const htmlMs = await page.evaluate(() => performance.getEntriesByType("navigation")[0].domInteractive);
  return { page, context, startMs, htmlMs };
}

/** Pastes the round-1000 beacon, types the password, clicks Open; the time from the click to the result. */
export async function openTimed(page, password, timeout = 180000) {
  await page.click("#toggle-manual-beacon");
  await page.fill("#manual-beacon-input", JSON.stringify(BEACON_1000));
  await page.click("#use-manual-beacon-btn");
  await page.fill("#password-input", password);
  const started = performance.now();
  await page.click("#open-btn");
  await page.waitForSelector("#open-result:not(.hidden), #open-error:not(.hidden)", { timeout });
  const elapsed = performance.now() - started;
  if (!(await page.locator("#open-result").isVisible()))
    throw new Error(`open failed: ${await page.locator("#open-error").innerText()}`);
  return elapsed;
}

/** The process and all its descendants, from /proc. */
function processTree(rootPid) {
  const children = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, "utf8");
    } catch {
      continue; // ended meanwhile
    }
    const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const out = [];
  const stack = [rootPid];
  while (stack.length) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(children.get(pid) ?? []));
  }
  return out;
}

/**
 * Sum of the proportional set sizes of this process's descendants, in bytes:
 * chromium, which playwright starts as a child, and all of its processes.
 */
export function chromiumPss() {
  let kib = 0;
  for (const pid of processTree(process.pid)) {
    if (pid === process.pid) continue;
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (m) kib += Number(m[1]);
    } catch {
      // ended meanwhile
    }
  }
  return kib * 1024;
}

/** Samples chromiumPss every `everyMs` until stopped; stop() gives the peak in bytes. */
export function samplePss(everyMs = 100) {
  let peak = chromiumPss();
  const timer = setInterval(() => {
    peak = Math.max(peak, chromiumPss());
  }, everyMs);
  return {
    stop() {
      clearInterval(timer);
      return Math.max(peak, chromiumPss());
    },
  };
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
