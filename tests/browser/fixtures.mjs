// The opener pages the browser tests open, described by one manifest so the
// source of the fixtures can change without touching the tests.
//
// A fixture directory holds one filled OPEN-ME.html per case and a
// fixtures.json: { "<case>": { "page": "<file>", "password": "…",
// "name": "<file name in the metadata>", "payloadHex": "…",
// "unlockAt": "<unlock.at>", "round": <unlock round> } } for the cases text,
// image, binary, embedded (a text capsule whose page carries the beacon) and
// future (a capsule locked to 2036-01-01T00:00:00Z). Every other capsule is
// locked to quicknet round 1000 under the beacon id "drand-quicknet".
//
// LATERYN_OPENER_FIXTURES names a directory made elsewhere: ctest makes one
// with the desktop program's own sealer and container writer
// (tests/browser/make_opener_fixtures.cpp). Without it the fixtures are
// sealed here with tlock-js, which cross-checks the page against a second,
// independent sealer.
import { mkdir, readFile, writeFile } from "node:fs/promises";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { fillOpenerPage } from "./fill-template.mjs";
import { publishedRound } from "./quicknet.mjs";
import { sealCapsule } from "./seal-capsule.mjs";

export const ROUND = 1000;
/** The first round at or after 2036-01-01T00:00:00Z, which it starts exactly. */
export const FUTURE_ROUND = 129985012;
const round1000 = publishedRound(1000);
export const BEACON_1000 = {
  round: 1000,
  signature: round1000.signature,
  randomness: round1000.randomness,
};
/** A genuine quicknet signature, but of another round. */
export const BEACON_12040883 = { round: 12040883, signature: publishedRound(12040883).signature };

/** A small RGB PNG image, built byte by byte. */
function tinyPng(width = 4, height = 3) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), 8 + data.length);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const rows = [];
  for (let y = 0; y < height; y++) {
    rows.push(0); // no filter
    for (let x = 0; x < width; x++) rows.push(200, 40 * x, 60 * y);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.from(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const CASES = {
  text: { name: "letter.txt", payload: () => Buffer.from("Dear future me,\nthe capsule opened. — Привет из прошлого!\n") },
  image: { name: "picture.png", payload: () => tinyPng() },
  binary: { name: "data.bin", payload: () => Buffer.from(Array.from({ length: 700 }, (_, i) => (i * 37 + 11) % 256)) },
  embedded: { name: "note.txt", payload: () => Buffer.from("opened with the embedded beacon"), embed: true },
  future: { name: "later.txt", payload: () => Buffer.from("not before 2036"), round: FUTURE_ROUND },
};

async function sealFixtures(dir, templatePath) {
  const template = await readFile(templatePath, "utf8");
  const manifest = {};
  for (const [key, fixture] of Object.entries(CASES)) {
    const payload = fixture.payload();
    const password = `pw-${key}-✓`;
    const capsule = await sealCapsule({
      payload,
      password,
      round: fixture.round ?? ROUND,
      metadata: { name: fixture.name, createdAt: "2024-05-06T07:08:09Z", timezone: "UTC+00:00" },
    });
    const page = `${key}.html`;
    await writeFile(
      join(dir, page),
      fillOpenerPage(template, capsule, { title: `Test <${key}>`, embeddedBeacon: fixture.embed ? BEACON_1000 : null }),
    );
    await writeFile(join(dir, `${key}.capsule.json`), capsule);
    const { unlock } = JSON.parse(capsule);
    manifest[key] = {
      page,
      password,
      name: fixture.name,
      payloadHex: payload.toString("hex"),
      unlockAt: unlock.at,
      round: unlock.beacons[0].round,
    };
  }
  await writeFile(join(dir, "fixtures.json"), JSON.stringify(manifest, null, 2));
}

/** Returns { dir, cases } with absolute page paths. */
export async function loadFixtures(workDir, templatePath) {
  let dir = process.env.LATERYN_OPENER_FIXTURES;
  if (!dir) {
    dir = join(workDir, "fixtures");
    await mkdir(dir, { recursive: true });
    await sealFixtures(dir, templatePath);
  }
  const manifest = JSON.parse(await readFile(join(dir, "fixtures.json"), "utf8"));
  for (const c of Object.values(manifest)) c.page = join(dir, c.page);
  return { dir, cases: manifest };
}
