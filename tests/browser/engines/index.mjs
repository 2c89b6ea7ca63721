// The browser engines the opener page is tested in, behind one small
// interface. launchEngine(name) resolves to
//   { name, version, openPage(fileUrl, { clock, initScripts, network }), close() }
// where `clock` is a Date the page's clock stands still at, `initScripts` are
// script sources run before the page's own, and `network` is
// { answer({ method, url, postData }) -> { status, contentType, headers, body } | null,
//   observe(url) }: every request beyond the page itself goes to answer
// (null cuts it off); nothing reaches the real network. A page offers
// click, fill, text, textContent, attribute, visible, enabled, count, title,
// evaluate(fn, arg), waitFor(fn, arg), waitForVisible, setInputFiles,
// download (-> { name, bytes }), violations and close.
export const ENGINES = ["chromium", "firefox", "webkit"];

/** The engine named by LATERYN_BROWSER_ENGINE, chromium when unset. */
export const engineName = () => process.env.LATERYN_BROWSER_ENGINE || "chromium";

export async function launchEngine(name = engineName()) {
  if (!ENGINES.includes(name)) throw new Error(`unknown browser engine ${name}; one of ${ENGINES.join(", ")}`);
  const { launch } = await import(`./${name}.mjs`);
  return launch();
}
