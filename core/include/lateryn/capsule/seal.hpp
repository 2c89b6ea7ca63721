#pragma once
// Sealing: a payload, a password and an unlock instant become a capsule
// document. The only library operation that creates secrets; it does no I/O
// apart from drawing random bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/cancel.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/capsule/payload_cipher.hpp"
#include "lateryn/crypto/ed25519.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn {

// One beacon lock as the sealer needs it. The chain hash text is copied into
// the document unchanged, so it must be the lower-case quicknet hash for the
// result to validate.
struct BeaconDescriptor {
  std::string id;
  ChainInfo chain;
};

// A payload too large to hold, sealed as it is read. `read` fills each
// buffer it is given with the next bytes of the plaintext (`size` in all);
// `write` takes the ciphertext in order, the 16-byte tag last. The document's
// payload.ciphertext becomes `reference`, and payload.hash covers exactly
// the bytes handed to `write`. A failure of either callback ends the seal
// with that failure.
struct PayloadStream {
  std::uint64_t size = 0;
  std::function<Status(std::span<std::uint8_t> into)> read;
  std::function<Status(std::span<const std::uint8_t> bytes)> write;
  std::string reference;
  // When set, used instead of `read` and `write`: it moves all `size` bytes
  // of plaintext through `cipher` in order, hands on the ciphertext and then
  // the tag (cipher.finish), and returns the SHA-256 of exactly those bytes,
  // which becomes payload.hash. It may spread that work over threads.
  std::function<Result<Sha256Digest>(PayloadCipher& cipher)> pump;
};

// AES-GCM encrypts at most 2^36 - 32 bytes under one key and IV.
inline constexpr std::uint64_t kMaxPayloadSize = (std::uint64_t{1} << 36) - 32;

struct SealRequest {
  std::vector<BeaconDescriptor> beacons;  // at least one, ids unique
  // Whole seconds pick the rounds; milliseconds and the offset shape unlock.at.
  OffsetDateTime unlock_at;
  std::optional<JsonValue> metadata;  // encrypted into metaEnc when present
  // The caller's buffers: only read, never copied, and they must outlive the call.
  std::span<const std::uint8_t> plaintext;
  // When set, the payload comes from here instead of `plaintext`.
  PayloadStream* stream = nullptr;
  std::span<const std::uint8_t> password;  // UTF-8, not empty
  std::optional<Ed25519Seed> creator_key;  // adds a creator block when present
  // Absent: anyOf for a single beacon, allOf for several.
  std::optional<UnlockPolicy> policy;
  // Draw order: tlsecret, salt, payload IV, metadata IV, the allOf shares,
  // then whatever each tlock encryption needs.
  RandomSource random = os_random();
  // Set from another thread, stops the password derivation (see envelope.hpp).
  const CancelFlag* cancel = nullptr;
};

// The validated capsule that carries the new document. Refusals, in the
// order they are checked: missing or duplicate beacon ids (kind Open, before
// any key derivation), the envelope's and the timelock layer's own failures,
// an unwritable unlock date (kind Open), and the final validation (kind
// Capsule), which is where a chain other than quicknet is refused.
Result<CapsuleV2> seal_capsule(const SealRequest& request);

// The unlock.at text: "YYYY-MM-DDTHH:MM:SS" in the instant's own offset, ".mmm"
// with trailing zeros removed only when the milliseconds are not zero, then
// "Z" or "+HH:MM" / "-HH:MM". Years outside 0000-9999 and offsets with seconds
// are refused with kind Open, "seal: unlock date format: {reason}".
Result<std::string> unlock_at_text(const OffsetDateTime& unlock_at);

}  // namespace lateryn
