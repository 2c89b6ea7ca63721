// Debian's chromium through playwright-core.
import { readFile } from "node:fs/promises";
import { chromium } from "playwright-core";
import { evaluationSource, unwrap, HARNESS, isLocalUrl, NO_NETWORK, PageBase } from "./page-scripts.mjs";

class ChromiumPage extends PageBase {
  constructor(page, context) {
    super("chromium");
    this.page = page;
    this.context = context;
  }
  async evaluate(fn, arg) {
    return unwrap(await this.page.evaluate(evaluationSource(fn, arg)));
  }
  async waitFor(fn, arg, { timeout = 60000 } = {}) {
    return (await this.page.waitForFunction(fn, arg, { timeout })).jsonValue();
  }
  click(selector) {
    return this.page.click(selector);
  }
  fill(selector, value) {
    return this.page.fill(selector, value);
  }
  setInputFiles(selector, paths) {
    return this.page.setInputFiles(selector, paths);
  }
  /** Clicks the link and takes the file the browser saves. */
  async download(selector) {
    const [download] = await Promise.all([this.page.waitForEvent("download"), this.page.click(selector)]);
    return { name: download.suggestedFilename(), bytes: await readFile(await download.path()) };
  }
  close() {
    return this.context.close();
  }
}

export async function launch() {
  const browser = await chromium.launch({
    executablePath: process.env.LATERYN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
  });
  return {
    name: "chromium",
    version: browser.version(),
    async openPage(url, { clock = null, initScripts = [], network = NO_NETWORK } = {}) {
      // A context per page: a fixed clock or routes never leak into the next test.
      const context = await browser.newContext({ acceptDownloads: true });
      const page = await context.newPage();
      if (clock) await page.clock.setFixedTime(clock);
      for (const script of [HARNESS, ...initScripts]) await page.addInitScript(script);
      await page.route("**/*", async (route) => {
        const request = route.request();
        if (isLocalUrl(request.url())) return route.continue();
        const reply = await network.answer({ method: request.method(), url: request.url(), postData: request.postData() ?? "" });
        return reply ? route.fulfill(reply) : route.abort();
      });
      page.on("request", (request) => isLocalUrl(request.url()) || network.observe?.(request.url()));
      await page.goto(url);
      return new ChromiumPage(page, context);
    },
    close: () => browser.close(),
  };
}
