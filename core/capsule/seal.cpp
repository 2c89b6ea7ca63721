#include "lateryn/capsule/seal.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "lateryn/capsule/canonical.hpp"
#include "lateryn/base/digest.hpp"
#include "capsule/envelope.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/secret.hpp"
#include "timelock/timelock.hpp"

namespace lateryn {
namespace {

// Sealing always writes these parameters; the floors of validation are what
// readers accept, not what this writer chooses.
constexpr std::uint64_t kArgon2MemoryKib = 65536;
constexpr std::uint64_t kArgon2Passes = 3;
constexpr std::uint64_t kArgon2Lanes = 1;
constexpr std::uint64_t kKeyLength = 32;

CoreError seal_refusal(std::string message) { return CoreError{ErrorKind::Open, "seal: " + std::move(message)}; }

Status check_beacon_ids(const std::vector<BeaconDescriptor>& beacons) {
  if (beacons.empty()) return seal_refusal("at least one beacon is required");
  std::vector<std::string_view> ids;
  ids.reserve(beacons.size());
  for (const BeaconDescriptor& beacon : beacons) ids.push_back(beacon.id);
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return seal_refusal("beacon ids must be unique");
  return {};
}

// One share per beacon, in descriptor order: anyOf gives every beacon the
// whole secret, allOf splits it so that only all shares together rebuild it.
Result<std::vector<Key32>> make_shares(const Key32& tlsecret, std::size_t count, UnlockPolicy policy,
                                       const RandomSource& random) {
  if (policy == UnlockPolicy::AllOf) return split_shares(tlsecret, count, random);
  std::vector<Key32> shares;
  shares.reserve(count);
  for (std::size_t i = 0; i < count; ++i) shares.push_back(tlsecret.clone());
  return shares;
}

// Timelocks each share to the round of the unlock instant on its own chain
// and returns the beacon entries. The shares wipe themselves on return.
Result<JsonValue::Array> lock_beacons(const SealRequest& request, const Key32& tlsecret, UnlockPolicy policy) {
  auto shares = make_shares(tlsecret, request.beacons.size(), policy, request.random);
  if (!shares) return std::move(shares).error();

  const std::int64_t instant = request.unlock_at.unix_seconds;  // whole seconds, UTC
  JsonValue::Array entries;
  entries.reserve(request.beacons.size());
  for (std::size_t i = 0; i < request.beacons.size(); ++i) {
    const BeaconDescriptor& beacon = request.beacons[i];
    const std::uint64_t round = round_at(beacon.chain, instant);
    auto tl = lock_secret(beacon.chain, round, (*shares)[i], request.random);
    if (!tl) return std::move(tl).error();

    JsonValue entry;
    entry["id"] = beacon.id;
    entry["type"] = "drand";
    entry["chainHash"] = beacon.chain.chain_hash;
    entry["round"] = JsonValue::from_unsigned(round);
    entry["tl"] = std::move(*tl);
    entries.push_back(std::move(entry));
  }
  return entries;
}

JsonValue algorithm_block() {
  JsonValue kdf_params;
  kdf_params["m"] = JsonValue::from_unsigned(kArgon2MemoryKib);
  kdf_params["t"] = JsonValue::from_unsigned(kArgon2Passes);
  kdf_params["p"] = JsonValue::from_unsigned(kArgon2Lanes);
  kdf_params["dkLen"] = JsonValue::from_unsigned(kKeyLength);
  JsonValue alg;
  alg["sym"] = "AES-256-GCM";
  alg["kdf"] = "argon2id";
  alg["kdfParams"] = std::move(kdf_params);
  alg["combine"] = "HKDF-SHA256";
  return alg;
}

// The payload block. The digest is taken over the ciphertext bytes, and the
// bytes are released as soon as their hex exists, so that a large payload
// is never held as bytes and as text longer than needed.
JsonValue payload_block(SealedEnvelope& envelope, const PayloadStream* stream) {
  JsonValue payload;
  if (stream != nullptr) {
    payload["hash"] = tagged_digest(envelope.streamed_digest);
    payload["iv"] = to_hex(envelope.payload_iv);
    payload["ciphertext"] = stream->reference;
    return payload;
  }
  payload["hash"] = sha256_tagged(envelope.payload_ciphertext);
  payload["iv"] = to_hex(envelope.payload_iv);
  std::string ciphertext_hex = to_hex(envelope.payload_ciphertext);
  std::vector<std::uint8_t>().swap(envelope.payload_ciphertext);
  payload["ciphertext"] = std::move(ciphertext_hex);
  return payload;
}

Status add_creator_block(JsonValue& document, const Ed25519Seed& key) {
  std::vector<std::string> signed_fields = {"v", "kind", "alg", "salt", "payload", "unlock"};
  if (document.find("metaEnc")) signed_fields.emplace_back("metaEnc");

  auto message = creator_sig_message(document, signed_fields);
  if (!message) return std::move(message).error();
  auto public_key = ed25519_public_key(key);
  if (!public_key) return std::move(public_key).error();
  auto signature = ed25519_sign(key, *message);
  if (!signature) return std::move(signature).error();

  JsonValue::Array fields;
  for (std::string& field : signed_fields) fields.emplace_back(std::move(field));
  JsonValue creator;
  creator["type"] = "ed25519";
  creator["publicKey"] = to_hex(*public_key);
  creator["signature"] = to_hex(*signature);
  creator["signedFields"] = std::move(fields);
  document["creator"] = std::move(creator);
  return {};
}

// Only numbers can break canonical JSON, and a string holds none, so the
// ciphertext text is set aside while the rest is checked: the check then
// costs nothing per payload byte and makes no copy of the payload.
Status check_integers_only(JsonValue& document) {
  JsonValue& payload = document["payload"];
  JsonValue ciphertext = std::move(payload["ciphertext"]);
  payload["ciphertext"] = "";
  auto canonical = canonical_json(document);
  payload["ciphertext"] = std::move(ciphertext);
  if (!canonical) return std::move(canonical).error();
  return {};
}

}  // namespace

Result<std::string> unlock_at_text(const OffsetDateTime& unlock_at) {
  auto text = format_rfc3339(unlock_at, FractionPrecision::Milliseconds);
  if (!text) return seal_refusal("unlock date format: " + text.error().reason);
  return std::move(*text);
}

Result<CapsuleV2> seal_capsule(const SealRequest& request) {
  // Cheap refusals first: a bad request must not cost an Argon2id derivation.
  if (Status ids = check_beacon_ids(request.beacons); !ids) return std::move(ids).error();
  const UnlockPolicy policy = request.policy.value_or(request.beacons.size() == 1 ? UnlockPolicy::AnyOf
                                                                                  : UnlockPolicy::AllOf);

  const JsonValue* metadata = request.metadata ? &*request.metadata : nullptr;
  auto envelope = request.stream
                      ? seal_envelope(request.password, *request.stream, metadata, request.random, request.cancel)
                      : seal_envelope(request.password, request.plaintext, metadata, request.random, request.cancel);
  if (!envelope) return std::move(envelope).error();

  auto beacons = lock_beacons(request, envelope->tlsecret, policy);
  envelope->tlsecret.clear();  // every share is locked away; the secret is no longer needed
  if (!beacons) return std::move(beacons).error();

  auto at = unlock_at_text(request.unlock_at);
  if (!at) return std::move(at).error();

  JsonValue document;
  document["v"] = JsonValue::from_unsigned(2);
  document["kind"] = "lateryn.capsule";
  document["alg"] = algorithm_block();
  document["salt"] = to_hex(envelope->salt);
  document["payload"] = payload_block(*envelope, request.stream);
  JsonValue& unlock = document["unlock"];
  unlock["at"] = std::move(*at);
  unlock["policy"] = policy == UnlockPolicy::AnyOf ? "anyOf" : "allOf";
  unlock["beacons"] = std::move(*beacons);
  document["storage"] = JsonValue::Array{};
  document["proofs"] = JsonValue::Array{};
  if (envelope->meta_iv) {
    JsonValue meta;
    meta["iv"] = to_hex(*envelope->meta_iv);
    meta["ct"] = to_hex(envelope->meta_ciphertext);
    document["metaEnc"] = std::move(meta);
  }

  if (request.creator_key) {
    if (Status signed_ok = add_creator_block(document, *request.creator_key); !signed_ok)
      return std::move(signed_ok).error();
  }
  if (Status integers = check_integers_only(document); !integers) return std::move(integers).error();
  return parse_capsule(std::move(document));
}

}  // namespace lateryn
