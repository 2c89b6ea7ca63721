// The drand round signature check: a beacon is used as a decryption key only
// after its BLS signature verifies against the pinned quicknet group key.
import { bls12_381 } from "@noble/curves/bls12-381.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { verifySigOnG1 } from "drand-client/beacon-verification.js";
import { QUICKNET } from "./config.js";
import { beaconError } from "./errors.js";
import { fromHex } from "./hex.js";

/** SHA-256 of the round number as 8 bytes big-endian: what the network signs. */
export function roundMessage(round) {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, BigInt(round));
  return sha256(bytes);
}

/** Throws the refusal unless the signature is the network's for that round. */
export async function verifyRoundSignature(publicKeyHex, round, signatureHex) {
  const keyBytes = fromHex(publicKeyHex);
  if (keyBytes === null) throw beaconError("chain public key is not valid hex");
  if (keyBytes.length !== 96) throw beaconError("chain public key must be 96 bytes (G2)");
  try {
    bls12_381.G2.ProjectivePoint.fromHex(keyBytes);
  } catch {
    throw beaconError("invalid chain public key: Invalid point");
  }

  const sigBytes = fromHex(signatureHex);
  if (sigBytes === null) throw beaconError("round signature is not valid hex");
  const invalid = (msg) => beaconError(`verification error: Invalid point for field signature: ${msg}`);
  if (sigBytes.length !== 48)
    throw invalid(
      `Invalid input length for point (must be in compressed format): Expected 48, actual: ${sigBytes.length}`,
    );
  try {
    bls12_381.G1.ProjectivePoint.fromHex(sigBytes);
  } catch {
    throw invalid("Invalid point");
  }

  // Bytes, not points: the verifier may hold its own copy of the curve module.
  const ok = await verifySigOnG1(sigBytes, roundMessage(round), keyBytes, QUICKNET.signatureDst);
  if (!ok) throw beaconError(`round ${round} signature failed BLS verification — refusing`);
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
