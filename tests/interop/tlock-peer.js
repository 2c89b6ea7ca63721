#!/usr/bin/env node
// tlock-js as a peer for the timelock tests, with an offline drand client that
// knows the quicknet chain and a few published rounds, so nothing goes to the
// network.
//
//   node tlock-peer.js encrypt ROUND HEX   prints the armored tlock text of the bytes
//   node tlock-peer.js decrypt FILE        prints the hex of the plaintext of the armored text in FILE
"use strict";

const { readFileSync } = require("node:fs");
const { join } = require("node:path");
const { timelockEncrypt, timelockDecrypt, Buffer } = require("tlock-js");

// The chain's description and the published rounds the tests use.
const { info: QUICKNET, beacons: BEACONS } = JSON.parse(
  readFileSync(join(__dirname, "..", "data", "quicknet.json"), "utf8"),
);

function beacon(round) {
  const known = BEACONS.find((b) => b.round === Number(round));
  if (!known) throw new Error(`no offline beacon for round ${round}`);
  return { round: known.round, signature: known.signature, randomness: known.randomness };
}

// The ChainClient shape that tlock-js and drand-client use; beacons are still verified by drand-client.
const offlineClient = {
  options: { disableBeaconVerification: false, noCache: true },
  chain: () => ({ baseUrl: "offline:quicknet", info: async () => QUICKNET }),
  get: async (round) => beacon(round),
  latest: async () => beacon(Math.max(...BEACONS.map((b) => b.round))),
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
