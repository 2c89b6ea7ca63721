// What every engine runs in a page before the page's own script, and the
// page operations that read the document the same way in every engine.

/**
 * Records what the tests read back engine-neutrally: every Blob handed to
 * URL.createObjectURL (a download's bytes, without a download dialog) and
 * every Content-Security-Policy violation (the engines' console texts differ).
 */
function harness() {
  const blobs = new Map();
  const create = URL.createObjectURL;
  URL.createObjectURL = function createObjectURL(object) {
    const url = create.call(URL, object);
    if (object instanceof Blob) blobs.set(url, object);
    return url;
  };
  const violations = [];
  document.addEventListener(
    "securitypolicyviolation",
    (event) => violations.push({ directive: event.effectiveDirective, blocked: event.blockedURI }),
    true,
  );
  Object.defineProperty(window, "__laterynHarness", { value: { blobs, violations } });
}

/** Date and Date.now read one fixed moment; timers still run. */
function fixedClock(ms) {
  const RealDate = Date;
  function FixedDate(...args) {
    if (!new.target) return new RealDate(ms).toString();
    return args.length ? new RealDate(...args) : new RealDate(ms);
  }
  FixedDate.prototype = RealDate.prototype;
  FixedDate.now = () => ms;
  FixedDate.parse = RealDate.parse;
  FixedDate.UTC = RealDate.UTC;
  globalThis.Date = FixedDate;
}

/** The source of a script that calls `fn` with `arg`. */
export const callSource = (fn, arg) => `(${fn})(${arg === undefined ? "" : JSON.stringify(arg)});`;

export const HARNESS = callSource(harness);
export const clockScript = (date) => callSource(fixedClock, date.getTime());

/** An expression that runs `fn(arg)` and wraps the result, so that undefined survives every engine's transport. */
export const evaluationSource = (fn, arg) =>
  `(async () => { const value = await (${fn})(${arg === undefined ? "" : JSON.stringify(arg)}); ` +
  `return value === undefined ? { undefined: true } : { value }; })()`;

/** The value that an evaluationSource expression wrapped. */
export const unwrap = (result) => (result.undefined ? undefined : result.value);

/**
 * The page operations built on `evaluate(fn, arg)`; an engine supplies
 * evaluate, click, fill, setInputFiles, download, close and may replace any
 * of these with its own.
 */
export class PageBase {
  constructor(engine) {
    this.engine = engine;
  }

  text(selector) {
    return this.evaluate((s) => {
      const el = document.querySelector(s);
      if (!el) throw new Error(`no element ${s}`);
      return el.innerText;
    }, selector);
  }

  textContent(selector) {
    return this.evaluate((s) => document.querySelector(s).textContent, selector);
  }

  attribute(selector, name) {
    return this.evaluate(([s, n]) => document.querySelector(s).getAttribute(n), [selector, name]);
  }

  visible(selector) {
    return this.evaluate((s) => {
      const el = document.querySelector(s);
      return !!el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden";
    }, selector);
  }

  enabled(selector) {
    return this.evaluate((s) => !document.querySelector(s).disabled, selector);
  }

  count(selector) {
    return this.evaluate((s) => document.querySelectorAll(s).length, selector);
  }

  title() {
    return this.evaluate(() => document.title);
  }

  /** Waits until `fn(arg)` returns a truthy value in the page, and returns it. */
  async waitFor(fn, arg, { timeout = 60000, interval = 50 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.evaluate(fn, arg);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`${this.engine}: timed out after ${timeout} ms waiting for ${fn}`);
      await new Promise((r) => setTimeout(r, interval));
    }
  }

  /** Waits until an element that matches the selector is visible. */
  waitForVisible(selector, options) {
    return this.waitFor(
      (s) =>
        [...document.querySelectorAll(s)].some(
          (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== "hidden",
        ),
      selector,
      options,
    );
  }

  /** Sets a text field's value as a paste does: the value, then input and change events. */
  fillByScript(selector, value) {
    return this.evaluate(
      ([s, v]) => {
        const el = document.querySelector(s);
        el.focus();
        el.value = v;
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
      },
      [selector, value],
    );
  }

  /** The bytes and name a download link offers, read from its Blob in the page. */
  async downloadFromBlob(selector) {
    const { name, base64 } = await this.evaluate(async (s) => {
      const link = document.querySelector(s);
      const blob = window.__laterynHarness.blobs.get(link.href);
      if (!blob) throw new Error(`${link.href} is not an object URL of a Blob`);
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let binary = "";
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { name: link.download, base64: btoa(binary) };
    }, selector);
    return { name, bytes: Buffer.from(base64, "base64") };
  }

  /** CSP violations seen since the page started: [{ directive, blocked }]. */
  violations() {
    return this.evaluate(() => window.__laterynHarness.violations);
  }
}

export const isLocalUrl = (url) => /^(file|blob|data|about):/.test(url);

/** No network: every request beyond the page itself is cut off. */
export const NO_NETWORK = { answer: () => null, observe: () => {} };
