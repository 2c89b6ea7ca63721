// The drand round signature check: a beacon is used as a decryption key only
// after its BLS signature verifies against the pinned quicknet group key.
import { bls12_381 } from "@noble/curves/bls12-381.js";
import { verifySigOnG1 } from "drand-client/beacon-verification.js";
import { VERIFY, embeddedBls, roundMessage } from "./bls.js";
import { QUICKNET } from "./config.js";
import { beaconError } from "./errors.js";
import { fromHex } from "./hex.js";

const invalidKey = () => beaconError("invalid chain public key: Invalid point");
const invalidSignature = (detail) =>
  beaconError(`verification error: Invalid point for field signature: ${detail}`);
const failed = (round) => beaconError(`round ${round} signature failed BLS verification — refusing`);

/** The check by the WebAssembly module; its answers read as the script's refusals. */
function verifyWithModule(bls, keyBytes, round, sigBytes) {
  const answer = bls.verify(sigBytes, keyBytes, roundMessage(round), new TextEncoder().encode(QUICKNET.signatureDst));
  if (answer === VERIFY.ok) return;
  if (answer === VERIFY.keyNotAPoint || answer === VERIFY.keyNotInG2) throw invalidKey();
  if (answer === VERIFY.signatureFails) throw failed(round);
  throw invalidSignature("Invalid point");
}

/** The same check by noble-curves, for browsers that cannot run the module. */
async function verifyInScript(keyBytes, round, sigBytes) {
  try {
    bls12_381.G2.ProjectivePoint.fromHex(keyBytes);
  } catch {
    throw invalidKey();
  }
  let signature;
  try {
    signature = bls12_381.G1.ProjectivePoint.fromHex(sigBytes);
  } catch {
    throw invalidSignature("Invalid point");
  }
  // The point at infinity signs nothing (and the pairing refuses it).
  if (signature.is0()) throw invalidSignature("Invalid point");
  // Bytes, not points: the verifier may hold its own copy of the curve module.
  if (!(await verifySigOnG1(sigBytes, roundMessage(round), keyBytes, QUICKNET.signatureDst))) throw failed(round);
}

/**
 * Throws the refusal unless the signature is the network's for that round.
 * `bls` is the WebAssembly module to check with, null for the script; by
 * default the page's own module where it runs.
 */
export async function verifyRoundSignature(publicKeyHex, round, signatureHex, bls) {
  const keyBytes = fromHex(publicKeyHex);
  if (keyBytes === null) throw beaconError("chain public key is not valid hex");
  if (keyBytes.length !== 96) throw beaconError("chain public key must be 96 bytes (G2)");
  const sigBytes = fromHex(signatureHex);
  if (sigBytes === null) throw beaconError("round signature is not valid hex");
  if (sigBytes.length !== 48)
    throw invalidSignature(
      `Invalid input length for point (must be in compressed format): Expected 48, actual: ${sigBytes.length}`,
    );
  if (bls === undefined) bls = await embeddedBls();
  if (bls) verifyWithModule(bls, keyBytes, round, sigBytes);
  else await verifyInScript(keyBytes, round, sigBytes);
}

/**
 * Reads a beacon the user pasted: a JSON object with a numeric round and a
 * string signature (a relay's response body is accepted as it is).
 */
export function parseBeaconJson(textValue) {
  const value = JSON.parse(textValue);
  if (
    value === null ||
    typeof value !== "object" ||
    typeof value.round !== "number" ||
    typeof value.signature !== "string"
  ) {
    throw new Error("Invalid beacon format: expected {round, signature, randomness}");
  }
  return { round: value.round, signature: value.signature, randomness: value.randomness };
}
