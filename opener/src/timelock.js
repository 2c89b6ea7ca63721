// Gets a lock's 32-byte secret back from its armored tlock text with a
// verified round signature.
//
// tlock-js's own entry point is not used for decryption: it reads the round
// from the first "tlock" stanza without comparing that stanza's chain hash,
// judges "too early" from the stanza's round, asks a network client for the
// beacon and writes to the console. Here tlock-js's age reader is driven
// directly, after the checks this system requires, with the page's own IBE
// step (ibe.js).
import { decryptAge } from "tlock-js/age/age-encrypt-decrypt.js";
import { decodeArmor, isProbablyArmored } from "tlock-js/age/armor.js";
import { verifyRoundSignature } from "./beacon.js";
import { beaconError, timelockError } from "./errors.js";
import { fromHex } from "./hex.js";
import { decryptOnG2 } from "./ibe.js";

const G2_COMPRESSED_BYTES = 96;

/** Splits a tlock stanza body into the IBE ciphertext parts U (a G2 point), V and W. */
function ibeCiphertext(body) {
  const rest = body.subarray(G2_COMPRESSED_BYTES);
  const half = rest.length / 2;
  return { U: body.subarray(0, G2_COMPRESSED_BYTES), V: rest.subarray(0, half), W: rest.subarray(half) };
}

/** The age file inside the armor; the armor reader takes LF line ends only. */
function dearmor(tl) {
  const text = tl.replace(/\r\n/g, "\n");
  return isProbablyArmored(text.trimStart()) ? decodeArmor(text) : text;
}

async function tlockDecrypt(tl, chainHash, round, signature) {
  const ageFile = dearmor(tl);
  return decryptAge(ageFile, async (stanzas) => {
    // Only a stanza for this chain and this round can open with this signature.
    const stanza = stanzas.find(
      (s) => s.type === "tlock" && s.args.length === 2 && s.args[1] === chainHash && s.args[0] === String(round),
    );
    if (!stanza) throw new Error("No matching keys found");
    return decryptOnG2(signature, ibeCiphertext(stanza.body));
  });
}

/**
 * `chain` is the pinned quicknet description, `round` and `tl` come from the
 * capsule's lock, `proof` is the round signature ({round, signature}).
 * `verified` says that the caller has just checked that signature against the
 * same key and round.
 */
export async function unlockSecret(chain, round, tl, proof, { verified = false } = {}) {
  if (String(proof.round) !== String(round))
    throw beaconError(`beacon is for round ${proof.round}, capsule lock needs round ${round}`);
  if (!verified) await verifyRoundSignature(chain.publicKey, round, proof.signature);
  if (fromHex(chain.chainHash) === null) throw beaconError("chain hash is not valid hex");
  const signature = fromHex(proof.signature);
  if (signature === null) throw beaconError("round signature is not valid hex");

  let plaintext;
  try {
    plaintext = new Uint8Array(await tlockDecrypt(tl, chain.chainHash, round, signature));
  } catch (e) {
    throw timelockError(`tlock decryption failed: ${e && e.message ? e.message : e}`);
  }
  if (plaintext.length !== 32) {
    plaintext.fill(0);
    throw timelockError(`timelocked payload must be 32 bytes, got ${plaintext.length}`);
  }
  return plaintext;
}
