#pragma once
// The verification report: checks a capsule document without opening it (no
// password, no beacon signature, no key material). Eight named checks, each
// passed, failed or skipped; a skipped check always comes with a warning, so
// a claim that was never made is never shown as verified.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/json.hpp"

namespace lateryn {

enum class CheckStatus { Pass, Fail, Skipped };

// The checks in the order they run and are reported.
enum class VerifyCheck {
  Format,
  Algorithms,
  KdfFloors,
  UnlockDate,
  Beacons,
  PayloadHash,
  CreatorSignature,
  StorageProof,
};
inline constexpr std::size_t kVerifyCheckCount = 8;

// The check's name as messages spell it: "format", "kdfFloors", ...
std::string_view check_name(VerifyCheck check);

struct VerifyReport {
  bool valid = false;  // no check failed
  std::array<CheckStatus, kVerifyCheckCount> checks = {
      CheckStatus::Skipped, CheckStatus::Skipped, CheckStatus::Skipped, CheckStatus::Skipped,
      CheckStatus::Skipped, CheckStatus::Skipped, CheckStatus::Skipped, CheckStatus::Skipped};
  std::vector<std::string> warnings;  // in the order produced
  std::vector<std::string> errors;    // one per failure, in the order produced
  // Whose signature the creatorSignature check speaks of: creator_key_text of
  // creator.publicKey whenever a valid document carries a creator block,
  // whether or not the signature holds.
  std::optional<std::string> creator_key;

  CheckStatus status(VerifyCheck check) const { return checks[static_cast<std::size_t>(check)]; }
};

// "ed25519:" followed by the key's 64 hex digits in lower case: the whole
// key, so that two creators can never be told apart by a shortened name.
std::string creator_key_text(std::string_view public_key_hex);

// Never fails: every problem becomes a check status and a message whose
// first word names the check. `referenced_digest` is the SHA-256 of the
// bytes that a referenced ciphertext names (payload.bin), when the caller
// has read them: payloadHash then passes or fails on it instead of being
// skipped. An inline ciphertext is always hashed where it stands.
VerifyReport verify(const JsonValue& document, const std::optional<Sha256Digest>& referenced_digest = std::nullopt);

}  // namespace lateryn
