// How fast the opener page's two Argon2id engines run in chromium at a
// capsule's parameters (m = 64 MiB, t = 3, p = 1): the WebAssembly SIMD
// module built from the desktop library's Argon2id, and hash-wasm, the
// fallback. Not a test (timings depend on the machine); run it by hand with
// the module the build made:
//
//   node measure-argon2.mjs build/opener/argon2-simd.wasm [RUNS]
//
// Both engines run in one blank page; the first run of each includes
// compiling and growing its memory, as the page's self-test does, and the
// later runs are what an open costs after the self-test. Compare with the
// desktop library: build/bench/envelope_bench --benchmark_filter=Argon2id.
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import { chromium } from "playwright-core";

const [wasmPath, runsText = "5"] = process.argv.slice(2);
if (!wasmPath) {
  console.error("usage: node measure-argon2.mjs ARGON2_WASM [RUNS]");
  process.exit(2);
}
const wasm = (await readFile(wasmPath)).toString("base64");
const require = createRequire(new URL("../../opener/package.json", import.meta.url));
const hashWasm = require.resolve("hash-wasm/dist/argon2.umd.min.js");

const browser = await chromium.launch({
  executablePath: process.env.LATERYN_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--no-first-run"],
});
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto("about:blank");
  await page.addScriptTag({ path: hashWasm });
  const times = await page.evaluate(
    async ({ wasm, runs }) => {
      const password = new TextEncoder().encode("correct horse battery staple");
      const salt = new TextEncoder().encode("LaterynKAT-salt1");
      const bytes = Uint8Array.from(atob(wasm), (c) => c.charCodeAt(0));
      const simd = { module: await WebAssembly.compile(bytes), instance: null };
      const engines = {
        "wasm-simd": async () => {
          simd.instance ??= (await WebAssembly.instantiate(simd.module, {})).exports;
          const e = simd.instance;
          const at = e.argon2_input(password.length + salt.length + 32);
          const memory = new Uint8Array(e.memory.buffer);
          memory.set(password, at);
          memory.set(salt, at + password.length);
          const tag = at + password.length + salt.length;
          if (e.argon2id(65536, 3, 1, at, password.length, salt.length, 0, 0, tag, 32) !== 0) throw new Error("refused");
        },
        "hash-wasm": () =>
          hashwasm.argon2id({ password, salt, memorySize: 65536, iterations: 3, parallelism: 1, hashLength: 32, outputType: "binary" }),
      };
      const out = {};
      for (const [name, run] of Object.entries(engines)) {
        out[name] = [];
        for (let i = 0; i < runs; i++) {
          const started = performance.now();
          await run();
          out[name].push(Math.round(performance.now() - started));
        }
      }
      return out;
    },
    { wasm, runs: Number(runsText) },
  );
  for (const [name, list] of Object.entries(times)) {
    const warm = list.slice(1).sort((a, b) => a - b);
    console.log(`${name}: Argon2id m=65536 t=3 p=1 in ms: first ${list[0]}, then ${list.slice(1).join(", ")}; median after the first ${warm[Math.floor(warm.length / 2)]}`);
  }
} finally {
  await browser.close();
}
