// Known-answer test of the page's own primitives, run at every start: a
// browser whose crypto misbehaves is told so before anything is opened.
import { argon2Engines, SIMD_ENGINE } from "./argon2.js";
import { verifyRoundSignature } from "./beacon.js";
import { embeddedBls } from "./bls.js";
import { QUICKNET } from "./config.js";
import { aeadDecrypt, aeadEncrypt, argon2idHash, combineKeys, pbkdf2Sha256 } from "./envelope.js";
import { fromHex, toHex } from "./hex.js";
import { KAT } from "./selftest-vectors.js";
import { parseRfc3339, roundAt } from "./time.js";

const utf8 = new TextEncoder();
const describe = (e) => (e && e.message ? e.message : String(e));

async function checkDigest(label, compute, expectedHex, failures) {
  try {
    const got = toHex(await compute());
    if (got !== expectedHex) failures.push(`${label}: expected ${expectedHex}, got ${got}`);
  } catch (e) {
    failures.push(`${label}: threw ${describe(e)}`);
  }
}

async function checkAesGcm(failures) {
  try {
    const key = fromHex(KAT.aesKeyHex);
    const plain = await aeadDecrypt(key, fromHex(KAT.aesIvHex), fromHex(KAT.aesCiphertextHex));
    const text = new TextDecoder().decode(plain);
    if (text !== KAT.aesPlaintext) failures.push(`AES-GCM KAT decrypt: got ${text}`);
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const sealed = await aeadEncrypt(key, iv, utf8.encode(KAT.aesPlaintext));
    const back = new TextDecoder().decode(await aeadDecrypt(key, iv, sealed));
    if (back !== KAT.aesPlaintext) failures.push(`AES-GCM round-trip: got ${back}`);
  } catch (e) {
    failures.push(`AES-GCM: threw ${describe(e)}`);
  }
}

function checkRound(failures) {
  try {
    const got = roundAt(parseRfc3339(KAT.roundDate));
    if (got !== KAT.roundExpected) failures.push(`dateToRound: expected ${KAT.roundExpected}, got ${got}`);
  } catch (e) {
    failures.push(`dateToRound: threw ${describe(e)}`);
  }
}

/**
 * Every Argon2id engine the browser runs, not only the one that opens: the
 * portable fallback is checked even where the SIMD module serves, so neither
 * can rot unseen. Small vectors keep this quick.
 */
async function checkArgon2Engines(failures) {
  let engines;
  try {
    engines = await argon2Engines();
  } catch (e) {
    failures.push(`Argon2id engines: threw ${describe(e)}`);
    return;
  }
  for (const engine of engines) {
    const label = `Argon2id (${engine.name})`;
    await checkDigest(
      `${label} lanes`,
      () =>
        engine.hash({
          password: utf8.encode(KAT.multiLanePassword),
          salt: fromHex(KAT.multiLaneSaltHex),
          m: KAT.multiLaneMemoryKiB,
          t: KAT.multiLanePasses,
          p: KAT.multiLaneLanes,
          length: KAT.multiLaneHex.length / 2,
        }),
      KAT.multiLaneHex,
      failures,
    );
    if (engine.name !== SIMD_ENGINE) continue;
    await checkDigest(
      `${label} RFC 9106`,
      () =>
        engine.hash({
          password: fromHex(KAT.rfc9106PasswordHex),
          salt: fromHex(KAT.rfc9106SaltHex),
          secret: fromHex(KAT.rfc9106SecretHex),
          associatedData: fromHex(KAT.rfc9106AssociatedDataHex),
          m: KAT.rfc9106MemoryKiB,
          t: KAT.rfc9106Passes,
          p: KAT.rfc9106Lanes,
          length: KAT.rfc9106Hex.length / 2,
        }),
      KAT.rfc9106Hex,
      failures,
    );
  }
}

/**
 * The BLS engine that will check beacons: a published round signature is
 * accepted, and refused for the next round. The WebAssembly module makes this
 * check on itself as it loads (and is not used when it fails), so only the
 * script engine is checked here.
 */
async function checkBls(failures) {
  try {
    if (await embeddedBls()) return;
    await verifyRoundSignature(QUICKNET.publicKey, KAT.beaconRound, KAT.beaconSignatureHex, null);
  } catch (e) {
    failures.push(`BLS signature check: threw ${describe(e)}`);
    return;
  }
  try {
    await verifyRoundSignature(QUICKNET.publicKey, KAT.beaconRound + 1, KAT.beaconSignatureHex, null);
    failures.push("BLS signature check: a signature was accepted for another round");
  } catch {
    // refused, as it must be
  }
}

/** Runs every check; returns the list of failure lines (empty when all pass). */
export async function runSelfTest() {
  const failures = [];
  const password = utf8.encode(KAT.password);
  const salt = fromHex(KAT.saltHex);
  await checkDigest("PBKDF2", () => pbkdf2Sha256(password, salt, KAT.pbkdf2Iterations), KAT.pbkdf2Hex, failures);
  await checkDigest(
    "Argon2id",
    () => argon2idHash(password, salt, { m: KAT.argon2idMemoryKiB, t: KAT.argon2idPasses, p: KAT.argon2idLanes }),
    KAT.argon2idHex,
    failures,
  );
  await checkArgon2Engines(failures);
  await checkDigest("HKDF", () => combineKeys(salt, fromHex(KAT.hkdfIkmHex), KAT.hkdfInfo), KAT.hkdfHex, failures);
  await checkAesGcm(failures);
  await checkBls(failures);
  checkRound(failures);
  return failures;
}
