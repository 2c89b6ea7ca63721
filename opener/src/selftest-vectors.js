// Known answers for the page's self-test. tests/core/opener_kat_test.cpp reads
// this file and recomputes every expected value with OpenSSL and libsodium, so
// keep one `name: "value",` per line.
export const KAT = Object.freeze({
  password: "correct horse battery staple",
  saltHex: "4c61746572796e4b41542d73616c7431",
  pbkdf2Iterations: 300000,
  pbkdf2Hex: "173cc74f7c4c9fa4b61d1619297b44a4e60034728714ef031f04c251cf20ed19",
  argon2idMemoryKiB: 65536,
  argon2idPasses: 3,
  argon2idLanes: 1,
  argon2idHex: "b3ae78ac242a69f64d8d1fa99c38fd9589eab00d36e224b79cd361d1285cad20",
  // Checked on every Argon2id engine the browser runs, cheap in memory:
  // several lanes and a tag longer than one BLAKE2b digest (from the
  // reference implementation's tool).
  multiLanePassword: "x",
  multiLaneSaltHex: "73616c7473616c7473616c7473616c74",
  multiLaneMemoryKiB: 256,
  multiLanePasses: 2,
  multiLaneLanes: 3,
  multiLaneHex: "c9f8ff2e15935d28be7624b29352b49f12d1b64cc3edcc8a64c161106d15df4b925afe9f01c65ba0547ed0da533086d86d9e9902f0481602a69be7c853427f18e08c4a21a659d558bdaf207542fbc33b8b56553003da8f7a3adbfe0c7c3998a0e126a99986d7ccaa8cf26fd083e18316a4398419f693bf1867f331e63c299419",
  // RFC 9106 section 5.3, on the engines that take a secret and associated data.
  rfc9106PasswordHex: "0101010101010101010101010101010101010101010101010101010101010101",
  rfc9106SaltHex: "02020202020202020202020202020202",
  rfc9106SecretHex: "0303030303030303",
  rfc9106AssociatedDataHex: "040404040404040404040404",
  rfc9106MemoryKiB: 32,
  rfc9106Passes: 3,
  rfc9106Lanes: 4,
  rfc9106Hex: "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659",
  hkdfIkmHex: "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f",
  hkdfInfo: "capsule-v1",
  hkdfHex: "8b36c60467b47d7506285fe97972dc927220c60cc1b719f483b471ab326fe053",
  aesKeyHex: "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
  aesIvHex: "cafebabefacedbaddecaf888",
  aesCiphertextHex: "decacd438a392e6b357e31b85b56c86b2d56f162c40a799fa23b0f4ea6187481e0edec",
  aesPlaintext: "Time Capsule KAT v1",
  // A round that drand quicknet published, as its signature: the page's BLS
  // engine must accept it for this round and refuse it for the next.
  beaconRound: 1000,
  beaconSignatureHex: "b44679b9a59af2ec876b1a6b1ad52ea9b1615fc3982b19576350f93447cb1125e342b73a8dd2bacbe47e4b6b63ed5e39",
  roundDate: "2030-01-01T00:00:00Z",
  roundExpected: 66884212,
});
