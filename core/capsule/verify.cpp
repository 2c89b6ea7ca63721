/*
 * Judges a capsule document without opening it and returns a report of statuses, errors and
 * warnings. The document is validated first, and a failure there ends the run; otherwise the
 * validated record passes through a row of checks that write into one shared ReportBuilder.
 * Finishing the builder derives the overall verdict from the recorded statuses, so it has to come
 * last.
 */
#include "lateryn/capsule/verify.hpp"

#include <algorithm>
#include <optional>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/canonical.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/crypto/ed25519.hpp"
#include "lateryn/base/hex.hpp"
#include "capsule/inline_ciphertext.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn {
namespace {

class ReportBuilder {
 public:
  void set(VerifyCheck check, CheckStatus status) { report_.checks[static_cast<std::size_t>(check)] = status; }
  // May run several times for one check: each call adds its own error while the status stays Fail.
  void fail(VerifyCheck check, std::string error) {
    set(check, CheckStatus::Fail);
    report_.errors.push_back(std::move(error));
  }
  void warn(std::string warning) { report_.warnings.push_back(std::move(warning)); }
  void set_creator_key(std::string key) { report_.creator_key = std::move(key); }

  // Moves the report out, so the builder is spent afterwards. Only a Fail status makes the capsule
  // invalid; a warning alone does not.
  VerifyReport finish() && {
    report_.valid = std::none_of(report_.checks.begin(), report_.checks.end(),
                                 [](CheckStatus status) { return status == CheckStatus::Fail; });
    return std::move(report_);
  }

 private:
  VerifyReport report_;
};

// Measures each drand round against the quicknet schedule whatever chain hash the entry names; a
// differing hash is left to check_beacons.
void check_unlock_date(const CapsuleRecord& capsule, ReportBuilder& report) {
  // Validation has already accepted the text, so it parses.
  const std::int64_t instant = parse_rfc3339(capsule.unlock_at).value_or(OffsetDateTime{}).unix_seconds;
  const ChainInfo quicknet = quicknet_chain();
  bool failed = false;
  for (const BeaconEntry& beacon : capsule.beacons) {
    if (beacon.type != "drand" || round_contains(quicknet, beacon.round, instant)) continue;
    report.fail(VerifyCheck::UnlockDate, "unlockDate: beacon \"" + beacon.id + "\": round " +
                                             std::to_string(beacon.round) + " does not contain unlock.at " +
                                             capsule.unlock_at);
    failed = true;
  }
  // Set only after the loop, so that a good beacon cannot hide the failure of another one.
  if (!failed) report.set(VerifyCheck::UnlockDate, CheckStatus::Pass);
}

void check_beacons(const CapsuleRecord& capsule, ReportBuilder& report) {
  bool failed = false;
  for (const BeaconEntry& beacon : capsule.beacons) {
    if (beacon.type != "drand" || beacon.chain_hash == kQuicknetChainHash) continue;
    report.fail(VerifyCheck::Beacons, "beacons: beacon \"" + beacon.id + "\" chainHash mismatch");
    failed = true;
  }
  // The XOR of one share is the share itself, so this policy is redundant rather than wrong: a
  // warning, not a failure.
  if (capsule.policy == UnlockPolicy::AllOf && capsule.beacons.size() < 2)
    report.warn("beacons: allOf with a single beacon is equivalent to anyOf");
  if (!failed) report.set(VerifyCheck::Beacons, CheckStatus::Pass);
}

// Inline ciphertext is hashed from the document itself and `referenced` is then ignored; it counts
// only when the text is a storage reference. An absent member reads as empty text, which is also
// taken as a reference.
void check_payload_hash(const CapsuleRecord& capsule, const JsonValue& document,
                        const std::optional<Sha256Digest>& referenced, ReportBuilder& report) {
  // Validation has already required the member to be a string.
  const JsonValue* ciphertext = document.at_pointer("/payload/ciphertext");
  const std::string* text = ciphertext ? ciphertext->as_string() : nullptr;
  auto digest = digest_inline_ciphertext(text ? std::string_view(*text) : std::string_view{});
  if (!digest && digest.error() == InlineCiphertextFault::ByReference) {
    // Without a digest no status is set, so the check keeps the one the report began with.
    if (!referenced) {
      report.warn("payloadHash: ciphertext is by reference and this crate does no I/O — provide the bytes and re-verify");
      return;
    }
    digest = *referenced;
  }
  // Only an odd digit count is left as a fault here: "abc" fails, whereas "abz" is not hex and was
  // taken as a reference above.
  if (!digest) {
    report.fail(VerifyCheck::PayloadHash, "payloadHash: inline ciphertext is not valid hex");
    return;
  }
  const std::string computed = tagged_digest(*digest);
  if (computed == capsule.payload_hash) {
    report.set(VerifyCheck::PayloadHash, CheckStatus::Pass);
    return;
  }
  report.fail(VerifyCheck::PayloadHash,
              "payloadHash: ciphertext hashes to " + computed + ", capsule claims " + capsule.payload_hash);
}

// The capsule must have a creator block, which the caller tests first. Hex that does not decode, a
// wrong size or a message that cannot be built all count as a signature that does not hold.
bool creator_signature_holds(const CapsuleRecord& capsule, const JsonValue& document) {
  const CreatorBlock& creator = *capsule.creator;
  auto public_key = from_hex(creator.public_key);
  auto signature = from_hex(creator.signature);
  // The fixed-size spans below need exactly these lengths, 64 hex digits for the key and 128 for
  // the signature.
  if (!public_key || public_key->size() != 32 || !signature || signature->size() != 64) return false;
  auto message = creator_sig_message(document, creator.signed_fields);
  if (!message) return false;
  return ed25519_verify(std::span<const std::uint8_t, 32>(public_key->data(), 32), *message,
                        std::span<const std::uint8_t, 64>(signature->data(), 64));
}

void check_creator_signature(const CapsuleRecord& capsule, const JsonValue& document, ReportBuilder& report) {
  if (!capsule.creator) {
    report.warn("creatorSignature: capsule carries no creator block (not claimed)");
    return;
  }
  // Recorded before the signature is tested, so the key also appears in a report whose
  // CreatorSignature check failed.
  report.set_creator_key(creator_key_text(capsule.creator->public_key));
  if (creator_signature_holds(capsule, document))
    report.set(VerifyCheck::CreatorSignature, CheckStatus::Pass);
  else
    report.fail(VerifyCheck::CreatorSignature, "creatorSignature: signature does not verify over the signed fields");
}

void note_storage(const CapsuleRecord& capsule, ReportBuilder& report) {
  report.warn(capsule.storage_count == 0 ? "storageProof: capsule lists no storage entries (not claimed)"
                                         : "storageProof: this crate does no I/O — storage entries not checked");
}

}  // namespace

// Lowercases A to F only, so both spellings of a key give one text: "AB01" becomes "ed25519:ab01".
std::string creator_key_text(std::string_view public_key_hex) {
  std::string text = "ed25519:";
  for (const char c : public_key_hex) text += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return text;
}

std::string_view check_name(VerifyCheck check) {
  switch (check) {
    case VerifyCheck::Format: return "format";
    case VerifyCheck::Algorithms: return "algorithms";
    case VerifyCheck::KdfFloors: return "kdfFloors";
    case VerifyCheck::UnlockDate: return "unlockDate";
    case VerifyCheck::Beacons: return "beacons";
    case VerifyCheck::PayloadHash: return "payloadHash";
    case VerifyCheck::CreatorSignature: return "creatorSignature";
    case VerifyCheck::StorageProof: return "storageProof";
  }
  return "";
}

VerifyReport verify(const JsonValue& document, const std::optional<Sha256Digest>& referenced_digest) {
  ReportBuilder report;
  // The checks read the document where it is; nothing of the payload is copied.
  auto capsule = validate_capsule(document);
  if (!capsule) {
    // Nothing else can be trusted about a document that does not validate.
    report.fail(VerifyCheck::Format, "format: " + capsule.error().display());
    return std::move(report).finish();
  }
  // Validation enforces the algorithm names and the KDF floors.
  report.set(VerifyCheck::Format, CheckStatus::Pass);
  report.set(VerifyCheck::Algorithms, CheckStatus::Pass);
  report.set(VerifyCheck::KdfFloors, CheckStatus::Pass);

  // No check reads another's result, so one failure does not stop the rest; their order decides
  // only the order of the messages.
  check_unlock_date(*capsule, report);
  check_beacons(*capsule, report);
  check_payload_hash(*capsule, document, referenced_digest, report);
  check_creator_signature(*capsule, document, report);
  note_storage(*capsule, report);
  return std::move(report).finish();
}

}  // namespace lateryn
