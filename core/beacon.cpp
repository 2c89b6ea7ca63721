#include "core/beacon.hpp"

#include "core/bls12381.hpp"
#include "core/hex.hpp"

namespace lateryn {

namespace {

CoreError beacon_error(std::string message) { return CoreError{ErrorKind::Beacon, std::move(message)}; }

// Wording of the signature refusals before the pairing, shared with the other
// drand verifiers that users may compare against.
CoreError signature_point_error(std::string_view detail) {
  return beacon_error("verification error: Invalid point for field signature: " + std::string(detail));
}

}  // namespace

ChainInfo quicknet_chain() {
  return ChainInfo{std::string(kQuicknetChainHash), std::string(kQuicknetPublicKey), kQuicknetPeriod,
                   kQuicknetGenesis};
}

std::uint64_t round_at(const ChainInfo& chain, std::int64_t unix_seconds) {
  // 128-bit arithmetic: the difference of two 64-bit instants may not fit in 64 bits.
  const __int128 elapsed = static_cast<__int128>(unix_seconds) - chain.genesis;
  const __int128 period = chain.period;
  __int128 q = elapsed / period;
  if (elapsed % period != 0 && ((elapsed < 0) != (period < 0))) --q;  // floor, not truncation
  if (q < 0) return 1;
  return static_cast<std::uint64_t>(q) + 1;
}

std::int64_t round_instant(const ChainInfo& chain, std::uint64_t round) {
  // Wrapping arithmetic: only absurd rounds leave the 64-bit range.
  const std::uint64_t offset = (round - 1) * static_cast<std::uint64_t>(chain.period);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(chain.genesis) + offset);
}

bool round_contains(const ChainInfo& chain, std::uint64_t round, std::int64_t unix_seconds) {
  // Exact: 0 <= T - (genesis - period) - period * round < period.
  const __int128 period = chain.period;
  const __int128 offset = static_cast<__int128>(unix_seconds) - (static_cast<__int128>(chain.genesis) - period) -
                          period * static_cast<__int128>(round);
  return offset >= 0 && offset < period;
}

Status verify_round_signature(std::string_view public_key_hex, std::uint64_t round, std::string_view signature_hex) {
  const auto public_key = from_hex(public_key_hex);
  if (!public_key) return beacon_error("chain public key is not valid hex");
  if (public_key->size() != bls::kG2CompressedSize) return beacon_error("chain public key must be 96 bytes (G2)");
  const auto group_key = bls::decode_g2(*public_key);
  // A group key at infinity would accept the signature at infinity for every round.
  if (!group_key || blst_p2_affine_is_inf(&*group_key)) return beacon_error("invalid chain public key: Invalid point");

  const auto signature_bytes = from_hex(signature_hex);
  if (!signature_bytes) return beacon_error("round signature is not valid hex");
  if (signature_bytes->size() != bls::kG1CompressedSize) {
    return signature_point_error("Invalid input length for point (must be in compressed format): Expected 48, actual: " +
                                 std::to_string(signature_bytes->size()));
  }
  const auto signature = bls::decode_g1(*signature_bytes);
  if (!signature) return signature_point_error("Invalid point");

  // e(signature, g2) == e(H(m), pk), with both Miller loops sharing one final exponentiation.
  const blst_p1_affine hashed = bls::hash_round_to_g1(round);
  blst_fp12 lhs;
  blst_fp12 rhs;
  blst_miller_loop(&lhs, blst_p2_affine_generator(), &*signature);
  blst_miller_loop(&rhs, &*group_key, &hashed);
  if (blst_p1_affine_is_inf(&*signature) || !blst_fp12_finalverify(&lhs, &rhs)) {
    return beacon_error("round " + std::to_string(round) + " signature failed BLS verification — refusing");
  }
  return {};
}

}  // namespace lateryn
