#pragma once
// Ed25519 (RFC 8032, pure: no pre-hash, no context) over OpenSSL. A signing
// key is its 32-byte seed, held in a wiping owner.

#include <array>
#include <cstdint>
#include <span>

#include "lateryn/base/result.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn {

using Ed25519Seed = SecretArray<32>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// Failures (which only a broken crypto library produces) have kind Open.
Result<Ed25519PublicKey> ed25519_public_key(const Ed25519Seed& seed);
Result<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::span<const std::uint8_t> message);

// Whether a 32-byte encoding names one of the eight points of small order
// (in any encoding, canonical or not, either sign).
bool ed25519_small_order(std::span<const std::uint8_t, 32> point);

// True only for a valid signature of exactly this message under this key;
// a malformed key or signature is simply not valid, and neither is a key or
// an R of small order, which proves nothing about who signed.
bool ed25519_verify(std::span<const std::uint8_t, 32> public_key, std::span<const std::uint8_t> message,
                    std::span<const std::uint8_t, 64> signature);

}  // namespace lateryn
