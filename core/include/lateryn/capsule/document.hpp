#pragma once
// The capsule document (protocol HXP v2) and its validated in-memory record.
// parse_capsule is the only way to obtain a CapsuleV2, so a CapsuleV2 is
// always valid. The payload ciphertext, up to 50 MB of hex, lives only in the
// document: the record reads it from there rather than holding a second copy.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn {

enum class KdfKind { Argon2id, Pbkdf2 };

struct KdfParams {
  KdfKind kind = KdfKind::Argon2id;
  std::uint32_t m = 0;  // memory in KiB; for pbkdf2 the iteration count c
  std::uint32_t t = 0;  // passes (argon2id only)
  std::uint32_t p = 0;  // lanes (argon2id only)
  bool operator==(const KdfParams&) const = default;
};

enum class UnlockPolicy { AnyOf, AllOf };

struct BeaconEntry {
  std::string id;
  std::string type;  // always "drand" after validation
  std::string chain_hash;
  std::uint64_t round = 0;
  std::string tl;
};

struct MetaEncBlock {
  std::string iv;
  std::string ct;
};

struct CreatorBlock {
  std::string public_key;
  std::string signature;
  std::vector<std::string> signed_fields;
};

// Everything validation reads out of a document, apart from the ciphertext.
struct CapsuleRecord {
  std::string salt;
  std::string payload_iv;
  std::string payload_hash;
  std::string unlock_at;
  UnlockPolicy policy = UnlockPolicy::AnyOf;
  std::vector<BeaconEntry> beacons;
  KdfParams kdf;
  std::optional<MetaEncBlock> meta_enc;
  std::optional<CreatorBlock> creator;
  std::size_t storage_count = 0;
};

struct CapsuleV2 : CapsuleRecord {
  JsonValue document;  // the whole validated document, for digests and signatures

  // payload.ciphertext: hex, or a storage reference; empty once the document
  // no longer holds it.
  std::string_view payload_ciphertext() const;
};

// Validates a parsed document; every refusal has kind Capsule. The record
// keeps a copy of the document; the overload taking it by move spares that
// copy (a refused document is left as it was).
Result<CapsuleV2> parse_capsule(const JsonValue& document);
Result<CapsuleV2> parse_capsule(JsonValue&& document);

// The same checks and refusals, for callers that keep the document
// themselves: nothing of it is copied apart from the small members.
Result<CapsuleRecord> validate_capsule(const JsonValue& document);

// The rules every creator signature's member list obeys: it covers the
// immutable core (v, kind, alg, salt, payload, unlock) and none of the
// mutable members (proofs, creator, storage). Refusals have kind Capsule and
// name the first offending member.
Status check_signed_fields(std::span<const std::string> signed_fields);

}  // namespace lateryn
