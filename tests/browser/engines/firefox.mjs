// Debian's firefox-esr through puppeteer-core over WebDriver BiDi. Puppeteer
// is given the browser: it neither downloads nor looks for one.
import puppeteer from "puppeteer-core";
import { clockScript, evaluationSource, unwrap, HARNESS, isLocalUrl, NO_NETWORK, PageBase } from "./page-scripts.mjs";

class FirefoxPage extends PageBase {
  constructor(page, context) {
    super("firefox");
    this.page = page;
    this.context = context;
  }
  async evaluate(fn, arg) {
    return unwrap(await this.page.evaluate(evaluationSource(fn, arg)));
  }
  click(selector) {
    return this.page.click(selector);
  }
  fill(selector, value) {
    return this.fillByScript(selector, value);
  }
  async setInputFiles(selector, paths) {
    const input = await this.page.$(selector);
    await input.uploadFile(...paths);
  }
  download(selector) {
    return this.downloadFromBlob(selector);
  }
  close() {
    return this.context.close();
  }
}

export async function launch() {
  const browser = await puppeteer.launch({
    browser: "firefox",
    protocol: "webDriverBiDi",
    executablePath: process.env.LATERYN_FIREFOX ?? "/usr/bin/firefox-esr",
    headless: true,
    extraPrefsFirefox: {
      // Nothing of the browser's own goes to the network during a test.
      "app.update.enabled": false,
      "browser.safebrowsing.malware.enabled": false,
      "browser.safebrowsing.phishing.enabled": false,
      "network.captive-portal-service.enabled": false,
      "network.connectivity-service.enabled": false,
    },
    protocolTimeout: 300000,
  });
  return {
    name: "firefox",
    version: await browser.version(),
    async openPage(url, { clock = null, initScripts = [], network = NO_NETWORK } = {}) {
      // A user context per page, so nothing carries over to the next test.
      const context = await browser.createBrowserContext();
      const page = await context.newPage();
      page.setDefaultTimeout(120000);
      for (const script of [HARNESS, ...(clock ? [clockScript(clock)] : []), ...initScripts])
        await page.evaluateOnNewDocument(script);
      await page.setRequestInterception(true);
      page.on("request", async (request) => {
        const target = request.url();
        if (isLocalUrl(target)) return request.continue();
        network.observe?.(target);
        let reply = null;
        try {
          const postData = request.hasPostData() ? ((await request.fetchPostData()) ?? "") : "";
          reply = await network.answer({ method: request.method(), url: target, postData });
        } catch (error) {
          console.error(`firefox: answering ${target} failed: ${error.stack}`);
        }
        return reply ? request.respond(reply) : request.abort();
      });
      await page.goto(url, { waitUntil: "load", timeout: 180000 });
      return new FirefoxPage(page, context);
    },
    close: () => browser.close(),
  };
}
