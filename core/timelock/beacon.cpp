#include "lateryn/timelock/beacon.hpp"

#include <memory>

#include "timelock/beacon_check.hpp"
#include "timelock/bls12381.hpp"
#include "lateryn/base/hex.hpp"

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
  if (period <= 0) return 1;  // only a hand-made ChainInfo can get here; never divide by zero
  __int128 q = elapsed / period;
  if (elapsed % period != 0 && elapsed < 0) --q;  // floor, not truncation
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
  auto verified = verified_round_signature(public_key_hex, round, signature_hex);
  if (!verified) return std::move(verified).error();
  return {};
}

Result<blst_p1_affine> verified_round_signature(std::string_view public_key_hex, std::uint64_t round,
                                                std::string_view signature_hex) {
  const auto public_key = from_hex(public_key_hex);
  if (!public_key) return beacon_error("chain public key is not valid hex");
  if (public_key->size() != bls::kG2CompressedSize) return beacon_error("chain public key must be 96 bytes (G2)");
  // The pinned quicknet key is known to lie in G2 (a test checks it), so its
  // subgroup check, a good share of the whole verification, is spared.
  const auto group_key = public_key_hex == kQuicknetPublicKey ? bls::decode_g2_on_curve(*public_key)
                                                               : bls::decode_g2(*public_key);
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

  // e(signature, g2) == e(H(m), pk) through blst's pairing context, which runs
  // both Miller loops together and shares one final exponentiation. Both
  // points were checked above; a signature at infinity never matches.
  const Sha256Digest message = bls::round_message(round);
  const std::size_t words = (blst_pairing_sizeof() + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
  const auto storage = std::make_unique<std::uint64_t[]>(words);
  auto* context = reinterpret_cast<blst_pairing*>(storage.get());
  blst_pairing_init(context, true, reinterpret_cast<const std::uint8_t*>(kQuicknetSignatureDst.data()),
                    kQuicknetSignatureDst.size());
  const BLST_ERROR aggregated = blst_pairing_chk_n_aggr_pk_in_g2(context, &*group_key, false, &*signature, false,
                                                                 message.data(), message.size(), nullptr, 0);
  bool valid = aggregated == BLST_SUCCESS && !blst_p1_affine_is_inf(&*signature);
  if (valid) {
    blst_pairing_commit(context);
    valid = blst_pairing_finalverify(context, nullptr);
  }
  if (!valid) return beacon_error("round " + std::to_string(round) + " signature failed BLS verification — refusing");
  return *signature;
}

}  // namespace lateryn
