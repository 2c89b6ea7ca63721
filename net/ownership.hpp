#pragma once
// The delivery ownership proof: the owner's Ed25519 signature binding a
// capsule hash to the sender's e-mail. The application builds it; the demo
// service checks it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/crypto/ed25519.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn::net {

inline constexpr std::string_view kOwnershipKind = "lateryn.delivery.ownership";
inline constexpr std::string_view kOwnershipMessagePrefix = "lateryn-delivery-owner-v1";

// The signed bytes: the prefix, the capsule hash, one zero byte, the e-mail.
std::vector<std::uint8_t> ownership_message(std::string_view capsule_id, std::string_view sender_email);

// {v, kind, type, publicKey, capsuleId, senderEmail, signature}.
Result<JsonValue> build_ownership_proof(const Ed25519Seed& seed, const Ed25519PublicKey& public_key,
                                        std::string_view capsule_id, std::string_view sender_email);

// Nothing when `proof` is a well-formed proof for exactly this capsule and
// e-mail with a valid signature; otherwise the reason it is refused.
std::optional<std::string> check_ownership_proof(const JsonValue& proof, std::string_view capsule_id,
                                                 std::string_view sender_email);

}  // namespace lateryn::net
