// Builds the opener template: bundles the page script with esbuild and inlines
// it, with the network origins of src/config.js and the page-template number,
// into assets/templates/OPEN-ME.html, and pins the script by its SHA-256 in the
// page's script-src, so that no other inline script can run in the page. The
// number is static text of the template, so the template's digest covers it. The
// result still holds its five {{LATERYN_…}} placeholders for the container
// writer to fill; they only go into JSON blocks, which are never executed.
// The two modules compiled from opener/wasm/ (Argon2id and BLS12-381) go
// into the bundle as base64, so the page stays one file.
//
//   node build.mjs <output.html> <page-template-number> <argon2-simd.wasm> <bls12381.wasm>
import { createHash } from "node:crypto";
import { readFile, writeFile, mkdir } from "node:fs/promises";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";
import { CONNECT_ORIGINS, PRIMARY_RELAY, QUICKNET } from "./src/config.js";

const here = dirname(fileURLToPath(import.meta.url));
const TEMPLATE = join(here, "..", "assets", "templates", "OPEN-ME.html");
const RUNTIME_MARKER = "/*@@OPENER_RUNTIME@@*/";
const PLACEHOLDER_COUNTS = {
  "{{LATERYN_TITLE}}": 2,
  "{{LATERYN_ROUND}}": 5,
  "{{LATERYN_OPEN_DATE}}": 1,
  "{{LATERYN_CAPSULE_JSON}}": 1,
  "{{LATERYN_CONFIG_JSON}}": 1,
};

function fail(message) {
  console.error(`opener build: ${message}`);
  process.exit(1);
}

const count = (text, part) => text.split(part).length - 1;
const replaceOnce = (text, marker, value) => {
  if (count(text, marker) !== 1) fail(`template must hold ${marker} exactly once`);
  return text.split(marker).join(value);
};

// Each module: the source file that carries it, the constant it fills, and
// the names it must export (and nothing it may import).
const MODULES = [
  { file: "argon2-simd-wasm.js", constant: "ARGON2_SIMD_WASM_BASE64", exports: "argon2_input,argon2id,memory" },
  {
    file: "bls-wasm-module.js",
    constant: "BLS_WASM_BASE64",
    exports: "bls_area,bls_in_g2,bls_is_generator_multiple,bls_pairing,bls_verify,memory",
  },
];

/** Serves each module's source file with the compiled module in it. */
function embedModules(wasms) {
  return {
    name: "embed-wasm-modules",
    setup(build) {
      MODULES.forEach((module, i) => {
        const filter = new RegExp(`[\\\\/]${module.file.replace(/[.]/g, "\\.")}$`);
        build.onLoad({ filter }, () => ({
          contents: `export const ${module.constant} = ${JSON.stringify(wasms[i].toString("base64"))};\n`,
          loader: "js",
        }));
      });
    },
  };
}

function checkWasm(wasm, { file, exports }) {
  const magic = Buffer.from([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
  if (!wasm.subarray(0, 8).equals(magic)) fail(`the module for ${file} is not a WebAssembly binary`);
  const module = new WebAssembly.Module(wasm);
  if (WebAssembly.Module.imports(module).length !== 0) fail(`the module for ${file} must import nothing`);
  const names = WebAssembly.Module.exports(module).map((e) => e.name).sort();
  if (names.join(",") !== exports) fail(`the module for ${file} exports ${names.join(", ")}`);
}

async function bundle(wasms) {
  const result = await esbuild.build({
    entryPoints: [join(here, "src", "main.js")],
    bundle: true,
    write: false,
    format: "iife",
    platform: "browser",
    target: ["es2020"],
    minify: true,
    charset: "ascii",
    legalComments: "eof",
    // Escapes "</script" inside strings so the bundle can stand in an inline <script>.
    supported: { "inline-script": true },
    logLevel: "error",
    plugins: [embedModules(wasms)],
  });
  return result.outputFiles[0].text;
}

/** The bundle sits inside an inline <script> and inside a template that is filled later. */
function checkBundle(code) {
  if (/<\/script/i.test(code)) fail('bundle contains "</script"');
  if (code.includes("<!--")) fail('bundle contains "<!--"');
  if (code.includes("{{LATERYN_")) fail('bundle contains "{{LATERYN_"');
}

/**
 * The CSP source of every executable inline script of the page: its text
 * exactly as the browser hashes it. The page is written with "\n" line ends
 * only, which the HTML parser keeps as they are.
 */
function scriptHashes(page) {
  if (page.includes("\r")) fail("the page must not contain carriage returns");
  const sources = [];
  for (const m of page.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)) {
    if (/\btype="application\/json"/.test(m[1])) {
      if (!m[2].startsWith("{{LATERYN_") || !m[2].endsWith("}}")) fail("a JSON block holds more than its placeholder");
      continue;
    }
    if (m[1].trim() !== "") fail(`unexpected script attributes: ${m[1]}`);
    if (m[2].includes("{{LATERYN_")) fail("an executable script holds a placeholder");
    sources.push(`'sha256-${createHash("sha256").update(m[2], "utf8").digest("base64")}'`);
  }
  if (sources.length === 0) fail("the page has no script");
  return sources.join(" ");
}

function checkPage(page, pageTemplate) {
  if (!page.includes('<meta name="lateryn-opener-template" content="1">')) fail("template marker meta missing");
  if (count(page, 'name="lateryn-page-template"') !== 1 ||
      !page.includes(`<meta name="lateryn-page-template" content="${pageTemplate}">`))
    fail("the page-template marker meta must stand once, with the page-template number");
  const found = page.match(/\{\{LATERYN_[A-Z_]*\}\}/g) ?? [];
  for (const p of found) if (!(p in PLACEHOLDER_COUNTS)) fail(`unknown placeholder ${p}`);
  for (const [p, n] of Object.entries(PLACEHOLDER_COUNTS))
    if (count(page, p) !== n) fail(`${p} occurs ${count(page, p)} times, expected ${n}`);
  if (page.includes("@@OPENER_")) fail("a build marker was left in the page");
  // The appendix spells out the pinned constants for readers without script.
  const keyLines = QUICKNET.publicKey.match(/.{64}/g);
  for (const c of [QUICKNET.chainHash, QUICKNET.groupHash, QUICKNET.schemeId, ...keyLines])
    if (!page.includes(c)) fail(`appendix lacks the pinned constant ${c}`);
}

const [output, pageTemplate, ...wasmPaths] = process.argv.slice(2);
if (!output || wasmPaths.length !== MODULES.length)
  fail("usage: node build.mjs <output.html> <page-template-number> <argon2-simd.wasm> <bls12381.wasm>");
if (!/^[1-9][0-9]{0,8}$/.test(pageTemplate)) fail(`the page-template number must be a positive decimal number, not ${pageTemplate}`);

const wasms = await Promise.all(wasmPaths.map((path) => readFile(path)));
wasms.forEach((wasm, i) => checkWasm(wasm, MODULES[i]));
const code = await bundle(wasms);
wasms.forEach((wasm, i) => {
  if (!code.includes(wasm.toString("base64"))) fail(`the module for ${MODULES[i].file} did not reach the bundle`);
});
checkBundle(code);
let page = await readFile(TEMPLATE, "utf8");
page = replaceOnce(page, "@@OPENER_CONNECT_SRC@@", CONNECT_ORIGINS.join(" "));
page = replaceOnce(page, "@@OPENER_PRIMARY_RELAY@@", PRIMARY_RELAY);
page = replaceOnce(page, "@@OPENER_PAGE_TEMPLATE@@", pageTemplate);
page = replaceOnce(page, RUNTIME_MARKER, code.trimEnd());
page = replaceOnce(page, "@@OPENER_SCRIPT_HASH@@", scriptHashes(page));
checkPage(page, pageTemplate);
await mkdir(dirname(output), { recursive: true });
await writeFile(output, page);
