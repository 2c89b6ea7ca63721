#pragma once
// Opening: a validated capsule, the beacon proofs the user supplied and the
// password give back the payload and, when the capsule has metaEnc, the
// metadata. No I/O; every key and share is wiped before returning.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/cancel.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/capsule/payload_cipher.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn {

struct OpenedCapsule {
  std::vector<std::uint8_t> plaintext;
  std::optional<JsonValue> metadata;  // present exactly when the capsule has metaEnc
};

// A ciphertext that travels outside the document (payload.bin), read in
// pieces: `read` fills `into` with the bytes from `offset` on. It is read
// twice: once to check payload.hash, before any beacon or the password is
// looked at, then to decrypt, each plaintext piece going to `write` in
// order. The second read is hashed too, and must give payload.hash again.
// What `write` received counts only once the open succeeds, which needs the
// tag to verify and both digests to agree at the end: after a failure the
// caller discards it.
//
// With `pump` set, a successful open reads the bytes once instead: the beacon
// and the password are checked first on the document's small parts, then
// the pump reads all `size` bytes in order, hashes every one of them, gives
// the ciphertext before the last 16 bytes to cipher.update (each plaintext
// piece to wherever the caller keeps it) and the last 16 to cipher.verify.
// The open succeeds only when that digest equals payload.hash and the tag
// verifies. When a check fails before or during that pass, `read` is used
// again to hash the stream, so that the refusal is the one the two-pass
// order gives: a mismatch with payload.hash comes before any other.
struct PumpedCiphertext {
  Sha256Digest digest{};  // of every byte read, the tag included
  bool authentic = false;  // the tag verified
};
struct CiphertextStream {
  std::uint64_t size = 0;  // the ciphertext with its 16-byte tag
  std::function<Status(std::uint64_t offset, std::span<std::uint8_t> into)> read;
  std::function<Status(std::span<const std::uint8_t> plaintext)> write;
  std::function<Result<PumpedCiphertext>(PayloadCipher& cipher)> pump;
};

// Order of checks: the ciphertext must be inline hex and match payload.hash
// before any source or the password is looked at; then the time factor under
// the capsule's policy (the first source whose id equals a lock's id serves
// that lock); then the password and the envelope. A wrong password and a
// damaged ciphertext give the same envelope error. A set `cancel` flag stops
// the password derivation (envelope: kDerivationCancelled).
Result<OpenedCapsule> open(const CapsuleV2& capsule, std::span<const BeaconSource> sources,
                           std::span<const std::uint8_t> password, const CancelFlag* cancel = nullptr);

// The same for a capsule whose payload.ciphertext is a storage reference and
// whose bytes come from `stream`, with the same order of checks; the
// plaintext goes to the stream, so the result holds only the metadata. The
// cancel flag is also looked at between pieces (kind Open, "open cancelled").
Result<OpenedCapsule> open(const CapsuleV2& capsule, std::span<const BeaconSource> sources,
                           std::span<const std::uint8_t> password, CiphertextStream& stream,
                           const CancelFlag* cancel = nullptr);

// The SHA-256 of the stream's bytes, read in pieces: what a streamed open
// compares with payload.hash first, and what verification reports on.
Result<Sha256Digest> digest_stream(CiphertextStream& stream, const CancelFlag* cancel = nullptr);

}  // namespace lateryn
