#pragma once
// drand quicknet: the pinned chain constants, instant/round arithmetic, the
// Beacon Proof (a published round signature) and its BLS verification.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn {

struct ChainInfo {
  std::string chain_hash;  // hex
  std::string public_key;  // hex of the 96-byte compressed G2 group key
  std::int64_t period = 0;
  std::int64_t genesis = 0;
};

struct RoundSignature {
  std::uint64_t round = 0;
  std::string signature;  // hex of the 48-byte compressed G1 point, either case
};

struct BeaconSource {
  std::string id;
  ChainInfo chain;
  std::optional<RoundSignature> proof;
};

inline constexpr std::string_view kQuicknetChainHash =
    "52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971";
inline constexpr std::string_view kQuicknetPublicKey =
    "83cf0f2896adee7eb8b5f01fcad3912212c437e0073e911fb90022d3e760183c8c4b450b6a0a6c3ac6a5776a2d106451"
    "0d1fec758c921cc22b0e17e63aaf4bcb5ed66304de9cf809bd274ca73bab4af5a6e9c76a4bc09e76eae8991ef5ece45a";
inline constexpr std::int64_t kQuicknetPeriod = 3;
inline constexpr std::int64_t kQuicknetGenesis = 1692803367;
inline constexpr std::string_view kQuicknetSignatureDst = "BLS_SIG_BLS12381G1_XMD:SHA-256_SSWU_RO_NUL_";

ChainInfo quicknet_chain();

std::uint64_t round_at(const ChainInfo& chain, std::int64_t unix_seconds);
std::int64_t round_instant(const ChainInfo& chain, std::uint64_t round);
bool round_contains(const ChainInfo& chain, std::uint64_t round, std::int64_t unix_seconds);

// Checks a round signature against the chain's group key; every refusal has kind Beacon.
Status verify_round_signature(std::string_view public_key_hex, std::uint64_t round, std::string_view signature_hex);

// Reads a Beacon Proof: an object with `round` and `signature` (other members
// ignored) or a two-element array. Faults carry the reader's own wording,
// e.g. "missing field `round` at line 1 column 2".
Expected<RoundSignature, JsonError> parse_round_signature(std::string_view json_text);

}  // namespace lateryn
