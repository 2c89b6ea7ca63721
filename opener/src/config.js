// Fixed parameters of the opener page. The network origins are listed here
// once: the runtime fetches from them and the page build writes them into the
// Content-Security-Policy, so the two can never disagree.

/** Primary public drand HTTP relay. */
export const PRIMARY_RELAY = "https://api.drand.sh";
/** Secondary public drand HTTP relay, tried when the primary one fails. */
export const SECONDARY_RELAY = "https://drand.cloudflare.com";
/** Public Arweave gateway holding mirrored beacons. */
export const ARWEAVE_GATEWAY = "https://arweave.net";

/** Every origin the page may contact, in the order of the CSP's connect-src. */
export const CONNECT_ORIGINS = [PRIMARY_RELAY, SECONDARY_RELAY, ARWEAVE_GATEWAY];

/** Pinned drand quicknet parameters; nothing at run time can change them. */
export const QUICKNET = Object.freeze({
  chainHash: "52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971",
  publicKey:
    "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c" +
    "8c4b450b6a0a6c3ac6a5776a2d1064510d1fec758c921cc22b0e17e63aaf4bcb" +
    "5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76eae8991ef5ece45a",
  groupHash: "f477d5c89f21a17c863a7f937c6a6d15859414d2be09cd448d4279af331c5d3e",
  schemeId: "bls-unchained-g1-rfc9380",
  periodSeconds: 3,
  genesisSeconds: 1692803367,
  beaconId: "quicknet",
  signatureDst: "BLS_SIG_BLS12381G1_XMD:SHA-256_SSWU_RO_NUL_",
});

/** Each beacon request gives up after this long so a dead relay cannot stall the page. */
export const FETCH_TIMEOUT_MS = 15000;
