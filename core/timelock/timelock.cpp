/*
 * Locks a 32-byte secret to a beacon round, opens it again, and splits a secret into XOR shares.
 * lock_secret turns the chain's hex fields into bytes, has tlock::encrypt build a binary file and
 * armors it as text. unlock_secret goes the other way, but reaches the decryption only after the
 * round and its signature have been checked. split_shares and xor_join undo each other and use no
 * chain data.
 */
#include "timelock/timelock.hpp"

#include "timelock/age_armor.hpp"
#include "timelock/beacon_check.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "timelock/tlock.hpp"

namespace lateryn {
namespace {

constexpr std::size_t kSecretSize = 32;

CoreError beacon_error(std::string message) { return {ErrorKind::Beacon, std::move(message)}; }
CoreError timelock_error(std::string message) { return {ErrorKind::Timelock, std::move(message)}; }

}  // namespace

Result<std::string> lock_secret(const ChainInfo& chain, std::uint64_t round, const Key32& secret,
                                const RandomSource& random) {
  const auto chain_hash = from_hex(chain.chain_hash);
  if (!chain_hash) return beacon_error("chain hash is not valid hex");
  const auto public_key = from_hex(chain.public_key);
  if (!public_key) return beacon_error("chain public key is not valid hex");

  auto file = tlock::encrypt(*chain_hash, *public_key, round, secret.span(), random);
  if (!file) return timelock_error("tlock encryption failed: " + std::move(file).error());
  std::string text = age::armor(*file);
  if (!is_valid_utf8(text)) return timelock_error("armored output is not UTF-8");
  return text;
}

Result<Key32> unlock_secret(const ChainInfo& chain, std::uint64_t round, std::string_view tl,
                            const RoundSignature& proof) {
  // A proof for another round is never tried, whatever it would decrypt.
  if (proof.round != round) {
    return beacon_error("beacon is for round " + std::to_string(proof.round) + ", capsule lock needs round " +
                        std::to_string(round));
  }
  // Nothing is decrypted with a signature the chain did not make; the
  // verified point is the one the decryption uses.
  auto signature = verified_round_signature(chain.public_key, round, proof.signature);
  // The checker's error is passed on as it is, without the prefix that decryption failures get
  // below.
  if (!signature) return std::move(signature).error();
  const auto chain_hash = from_hex(chain.chain_hash);
  if (!chain_hash) return beacon_error("chain hash is not valid hex");

  auto file = age::dearmor(tl);
  if (!file) return timelock_error("tlock decryption failed: " + std::move(file).error());
  auto plaintext = tlock::decrypt(*chain_hash, *signature, *file);
  if (!plaintext) return timelock_error("tlock decryption failed: " + std::move(plaintext).error());
  // first<kSecretSize>() requires at least 32 bytes, so the size is tested before it; a longer
  // payload is refused, not cut.
  if (plaintext->size() != kSecretSize) {
    return timelock_error("timelocked payload must be 32 bytes, got " + std::to_string(plaintext->size()));
  }
  return Key32(plaintext->span().first<kSecretSize>());
}

Result<std::vector<Key32>> split_shares(const Key32& secret, std::size_t count, const RandomSource& random) {
  if (count == 0) return timelock_error("split_shares: at least one share is needed");
  std::vector<Key32> shares;
  shares.reserve(count);
  // Starts as the secret and takes in each random share by XOR, so the XOR of the whole set gives
  // the secret back. For one byte 0x5A and count 3, shares 0x0F and 0x33 leave 0x66 as the last.
  Key32 last = secret.clone();
  // Counts from 1 because last fills the final slot; with count 1 nothing is drawn and the single
  // share equals the secret.
  for (std::size_t i = 1; i < count; ++i) {
    Key32 share;
    if (!random(share.span())) return timelock_error("split_shares: random source failed");
    for (std::size_t b = 0; b < kSecretSize; ++b) last[b] ^= share[b];
    shares.push_back(std::move(share));
  }
  shares.push_back(std::move(last));
  return shares;
}

Result<Key32> xor_join(std::span<const Key32> shares) {
  if (shares.empty()) return CoreError{ErrorKind::Open, "xor_join: no shares"};
  // The result is right only if a new Key32 holds zeros. Share order does not matter.
  Key32 joined;
  for (const Key32& share : shares)
    for (std::size_t b = 0; b < kSecretSize; ++b) joined[b] ^= share[b];
  return joined;
}

}  // namespace lateryn
