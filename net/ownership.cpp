/*
 * Builds and checks a signed JSON statement that ties a capsule id to a sender e-mail. Both
 * directions get the signed bytes from ownership_message, so changing that layout makes proofs
 * built earlier fail verification. The checker compares the plain members with what the caller
 * expects, then decodes the two hex fields, and leaves the signature for last. No state is kept
 * between calls.
 */
#include "net/ownership.hpp"

#include "lateryn/base/hex.hpp"

namespace lateryn::net {

std::vector<std::uint8_t> ownership_message(std::string_view capsule_id, std::string_view sender_email) {
  std::vector<std::uint8_t> message;
  // The 1 is for the zero byte: a 64-byte id and a 20-byte e-mail give 25 + 64 + 1 + 20 = 110
  // bytes.
  message.reserve(kOwnershipMessagePrefix.size() + capsule_id.size() + 1 + sender_email.size());
  for (std::string_view part : {kOwnershipMessagePrefix, capsule_id}) {
    const auto bytes = as_bytes(part);
    message.insert(message.end(), bytes.begin(), bytes.end());
  }
  // Marks where the id ends. Without it, id "ab" with e-mail "c" and id "a" with e-mail "bc" would
  // sign the same bytes. This relies on the id holding no zero byte itself.
  message.push_back(0);
  const auto email = as_bytes(sender_email);
  message.insert(message.end(), email.begin(), email.end());
  return message;
}

// The public key goes into the proof as given, without being compared with the seed. The two must
// be a pair, or check_ownership_proof refuses the result at its signature step.
Result<JsonValue> build_ownership_proof(const Ed25519Seed& seed, const Ed25519PublicKey& public_key,
                                        std::string_view capsule_id, std::string_view sender_email) {
  auto signature = ed25519_sign(seed, ownership_message(capsule_id, sender_email));
  if (!signature) return std::move(signature).error();
  JsonValue proof;
  proof["v"] = JsonValue::from_unsigned(1);
  proof["kind"] = kOwnershipKind;
  proof["type"] = "ed25519";
  proof["publicKey"] = to_hex(public_key);
  proof["capsuleId"] = capsule_id;
  proof["senderEmail"] = sender_email;
  proof["signature"] = to_hex(*signature);
  return proof;
}

// The first check that fails decides the reason returned. The key comes from the proof itself, so
// success means that its holder signed this pair, not that the key belongs to a particular owner.
std::optional<std::string> check_ownership_proof(const JsonValue& proof, std::string_view capsule_id,
                                                 std::string_view sender_email) {
  if (!proof.is_object()) return "ownership proof must be an object";
  // A missing member gives null, so the pointer must be tested before it is read.
  auto text_member = [&proof](std::string_view key) -> const std::string* {
    const JsonValue* member = proof.find(key);
    return member != nullptr ? member->as_string() : nullptr;
  };
  const JsonValue* version = proof.find("v");
  if (version == nullptr || version->as_unsigned() != 1u) return "ownership proof: unsupported version";
  const std::string* kind = text_member("kind");
  if (kind == nullptr || *kind != kOwnershipKind) return "ownership proof: wrong kind";
  const std::string* type = text_member("type");
  if (type == nullptr || *type != "ed25519") return "ownership proof: unsupported key type";
  const std::string* proof_capsule = text_member("capsuleId");
  if (proof_capsule == nullptr || *proof_capsule != capsule_id) return "ownership proof is for another capsule";
  const std::string* proof_email = text_member("senderEmail");
  if (proof_email == nullptr || *proof_email != sender_email) return "ownership proof is for another sender";

  std::array<std::uint8_t, 32> public_key{};
  const std::string* key_hex = text_member("publicKey");
  // The length is tested before decoding because 64 digits fill the 32-byte array exactly; the
  // signature below needs 128 for its 64 bytes.
  if (key_hex == nullptr || key_hex->size() != 64 || !from_hex_into(*key_hex, public_key)) {
    return "ownership proof: publicKey must be 64 hex digits";
  }
  std::array<std::uint8_t, 64> signature{};
  const std::string* signature_hex = text_member("signature");
  if (signature_hex == nullptr || signature_hex->size() != 128 || !from_hex_into(*signature_hex, signature)) {
    return "ownership proof: signature must be 128 hex digits";
  }
  // The message is rebuilt from the caller's arguments, which the comparisons above have matched
  // with the proof's own members.
  if (!ed25519_verify(public_key, ownership_message(capsule_id, sender_email), signature)) {
    return "ownership proof: signature does not verify";
  }
  return std::nullopt;
}

}  // namespace lateryn::net
