// drand quicknet as the tests know it, from tests/data/quicknet.json (shared
// with the C++ tests): the chain's description as its /info answer gives it,
// and genuine published rounds.
import { readFileSync } from "node:fs";

const data = JSON.parse(readFileSync(new URL("../data/quicknet.json", import.meta.url), "utf8"));

export const QUICKNET = data.info;

/** The published round `round`: { round, randomness, signature }. */
export function publishedRound(round) {
  const found = data.beacons.find((b) => b.round === round);
  if (!found) throw new Error(`tests/data/quicknet.json has no round ${round}`);
  return found;
}
