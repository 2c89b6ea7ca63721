#!/usr/bin/env node
// tlock-js as a peer for the timelock tests, with an offline drand client that
// knows the quicknet chain and a few published rounds, so nothing goes to the
// network.
//
//   node tlock-peer.js encrypt ROUND HEX   prints the armored tlock text of the bytes
//   node tlock-peer.js decrypt FILE        prints the hex of the plaintext of the armored text in FILE
"use strict";

const { createHash } = require("node:crypto");
const { readFileSync } = require("node:fs");
const { timelockEncrypt, timelockDecrypt, Buffer } = require("tlock-js");

const QUICKNET = {
  public_key:
    "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c8c4b450b6a0a6c3ac6a5776a2d106451" +
    "0d1fec758c921cc22b0e17e63aaf4bcb5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76eae8991ef5ece45a",
  period: 3,
  genesis_time: 1692803367,
  hash: "52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971",
  schemeID: "bls-unchained-g1-rfc9380",
  metadata: { beaconID: "quicknet" },
};

// Published quicknet signatures; the randomness of a round is SHA-256 of its signature.
const SIGNATURES = {
  1000: "b44679b9a59af2ec876b1a6b1ad52ea9b1615fc3982b19576350f93447cb1125e342b73a8dd2bacbe47e4b6b63ed5e39",
  12040883: "929906c959032ab363c9f26570d215d66f5c06cb0c44fe508c12bb5839f04ec895bb6868e5b9ff13ab289bdb5266b394",
};

function beacon(round) {
  const signature = SIGNATURES[round];
  if (!signature) throw new Error(`no offline beacon for round ${round}`);
  const randomness = createHash("sha256").update(Buffer.from(signature, "hex")).digest("hex");
  return { round, signature, randomness };
}

// The ChainClient shape that tlock-js and drand-client use; beacons are still verified by drand-client.
const offlineClient = {
  options: { disableBeaconVerification: false, noCache: true },
  chain: () => ({ baseUrl: "offline:quicknet", info: async () => QUICKNET }),
  get: async (round) => beacon(round),
  latest: async () => beacon(12040883),
};

async function main([command, ...args]) {
  // tlock-js logs every beacon it fetches on standard output; keep the output ours.
  console.log = () => {};
  if (command === "encrypt" && args.length === 2) {
    const text = await timelockEncrypt(Number(args[0]), Buffer.from(args[1], "hex"), offlineClient);
    process.stdout.write(text);
  } else if (command === "decrypt" && args.length === 1) {
    // The armor reader of tlock-js 0.9.0 refuses CR LF line ends.
    const text = readFileSync(args[0], "utf8").replace(/\r\n/g, "\n");
    const plaintext = await timelockDecrypt(text, offlineClient);
    process.stdout.write(Buffer.from(plaintext).toString("hex") + "\n");
  } else {
    throw new Error("usage: tlock-peer.js encrypt ROUND HEX | decrypt FILE");
  }
}

main(process.argv.slice(2)).catch((error) => {
  process.stderr.write(`tlock-peer: ${error.message}\n`);
  process.exit(1);
});
