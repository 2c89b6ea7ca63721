#pragma once
// Opening: a validated capsule, the beacon proofs the user supplied and the
// password give back the payload and, when the capsule has metaEnc, the
// metadata. No I/O; every key and share is wiped before returning.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/cancel.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn {

struct OpenedCapsule {
  std::vector<std::uint8_t> plaintext;
  std::optional<JsonValue> metadata;  // present exactly when the capsule has metaEnc
};

// Order of checks: the ciphertext must be inline hex and match payload.hash
// before any source or the password is looked at; then the time factor under
// the capsule's policy (the first source whose id equals a lock's id serves
// that lock); then the password and the envelope. A wrong password and a
// damaged ciphertext give the same envelope error. A set `cancel` flag stops
// the password derivation (envelope: kDerivationCancelled).
Result<OpenedCapsule> open(const CapsuleV2& capsule, std::span<const BeaconSource> sources,
                           std::span<const std::uint8_t> password, const CancelFlag* cancel = nullptr);

}  // namespace lateryn
