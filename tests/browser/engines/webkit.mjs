// WebKitGTK's MiniBrowser, Safari's engine, through WebKitWebDriver with
// selenium-webdriver. Selenium is pointed at a driver started here, so it
// never looks for or downloads one. MiniBrowser needs a display: the test
// runs under a virtual one (tests/browser/with-display.sh).
//
// WebKitWebDriver can neither intercept requests nor add scripts before the
// page's own, so:
// - the browser's proxy is a loopback server that answers every request
//   itself (intercepting-proxy.mjs), with acceptInsecureCerts for its TLS;
// - the scripts that other engines add before the page are put into a copy
//   of the page, ahead of its Content-Security-Policy, and remove their own
//   element once run; the copy is otherwise byte for byte the page.
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import { tmpdir } from "node:os";
import { basename, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { Builder, By } from "selenium-webdriver";
import { startInterceptingProxy } from "./intercepting-proxy.mjs";
import { clockScript, evaluationSource, unwrap, HARNESS, NO_NETWORK, PageBase } from "./page-scripts.mjs";

const DRIVER = process.env.LATERYN_WEBKIT_DRIVER ?? "/usr/bin/WebKitWebDriver";
const MINIBROWSER = process.env.LATERYN_MINIBROWSER ?? "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

class WebKitPage extends PageBase {
  constructor(driver, copy) {
    super("webkit");
    this.driver = driver;
    this.copy = copy;
  }
  async evaluate(fn, arg) {
    return unwrap(await this.driver.executeScript(`return ${evaluationSource(fn, arg)};`));
  }
  async click(selector) {
    await this.driver.findElement(By.css(selector)).click();
  }
  fill(selector, value) {
    return this.fillByScript(selector, value);
  }
  async setInputFiles(selector, paths) {
    await this.driver.findElement(By.css(selector)).sendKeys(paths.join("\n"));
  }
  download(selector) {
    return this.downloadFromBlob(selector);
  }
  async close() {
    await this.driver.get("about:blank");
    await rm(this.copy, { force: true });
  }
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

async function waitForDriver(port, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("WebKitWebDriver did not answer");
}

/** The page with `scripts` run first: before the CSP meta element, which applies only to what follows it. */
function withScriptsFirst(html, scripts) {
  const anchor = /<meta charset="utf-8">\n?/i.exec(html);
  if (!anchor) throw new Error("the page has no charset meta element to put scripts after");
  const at = anchor.index + anchor[0].length;
  const element = `<script>${scripts.join("\n")}\ndocument.currentScript.remove();</script>\n`;
  return html.slice(0, at) + element + html.slice(at);
}

export async function launch() {
  if (!process.env.DISPLAY) throw new Error("MiniBrowser needs a display: run under tests/browser/with-display.sh");
  let network = NO_NETWORK;
  const proxy = await startInterceptingProxy((request) => {
    network.observe?.(request.url);
    return network.answer(request);
  });
  const port = await freePort();
  const child = spawn(DRIVER, [`--port=${port}`], { stdio: ["ignore", "ignore", "inherit"] });
  const work = await mkdtemp(join(tmpdir(), "lateryn-webkit-"));
  let driver;
  try {
    await waitForDriver(port, child);
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({
        browserName: "MiniBrowser",
        acceptInsecureCerts: true,
        "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation", `--proxy=${proxy.url}`] },
      })
      .build();
    await driver.manage().setTimeouts({ script: 300000, pageLoad: 300000 });
  } catch (e) {
    child.kill();
    await proxy.close();
    throw e;
  }
  const version = (await driver.getCapabilities()).get("browserVersion");
  let pages = 0;
  return {
    name: "webkit",
    version,
    async openPage(url, { clock = null, initScripts = [], network: answers = NO_NETWORK } = {}) {
      network = answers;
      const source = fileURLToPath(url);
      const copy = join(work, `${++pages}-${basename(source)}`);
      const scripts = [HARNESS, ...(clock ? [clockScript(clock)] : []), ...initScripts];
      await writeFile(copy, withScriptsFirst(await readFile(source, "utf8"), scripts));
      await driver.get(pathToFileURL(copy).href);
      return new WebKitPage(driver, copy);
    },
    async close() {
      try {
        await driver.quit();
      } finally {
        child.kill();
        await proxy.close();
        await rm(work, { recursive: true, force: true });
      }
    },
  };
}
