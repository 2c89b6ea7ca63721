#pragma once
// Capsules sealed once per test process and shared by the seal, open and
// verify tests: each seal costs a 64 MiB Argon2id derivation. Every capsule is
// locked to a round whose genuine quicknet signature is known, so it opens
// with the real beacon.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/capsule/seal.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {

inline constexpr std::string_view kRound1000Signature = quicknet::kRound1000.signature;
inline constexpr std::string_view kRound12040883Signature = quicknet::kRound12040883.signature;

inline RoundSignature proof_of(std::uint64_t round) {
  return RoundSignature{round, std::string(round == 1000 ? kRound1000Signature : kRound12040883Signature)};
}

inline BeaconSource source(std::string id, std::optional<RoundSignature> proof) {
  return BeaconSource{std::move(id), quicknet_chain(), std::move(proof)};
}

inline BeaconDescriptor quicknet_descriptor(std::string id) { return BeaconDescriptor{std::move(id), quicknet_chain()}; }

// The instant at which a round's signature is published, as an unlock moment.
inline OffsetDateTime start_of(std::uint64_t round) {
  return OffsetDateTime{round_instant(quicknet_chain(), round), 0, 0};
}

inline std::span<const std::uint8_t> bytes_of(std::string_view text) { return as_bytes(text); }

// Passes the operating system's bytes through and keeps a copy of every draw,
// so that tests can see the order of draws and the secrets drawn.
struct RecordingRandom {
  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> draws =
      std::make_shared<std::vector<std::vector<std::uint8_t>>>();

  RandomSource source() const {
    return [draws = draws, system = os_random()](std::span<std::uint8_t> out) {
      if (!system(out)) return false;
      draws->emplace_back(out.begin(), out.end());
      return true;
    };
  }
};

struct SealedCapsule {
  CapsuleV2 capsule;
  std::string plaintext;
  std::string password;
  std::optional<JsonValue> metadata;
  std::vector<std::vector<std::uint8_t>> draws;  // every random draw, in order
  std::uint64_t round = 0;
};

// Text and raw bytes, a zero byte included.
inline std::string sample_plaintext() {
  std::string text = "Открыть в 2030 году.";
  text += std::string_view("\0\x01\xfe\xff", 4);
  return text;
}

inline JsonValue sample_metadata() {
  JsonValue meta;
  meta["name"] = "письмо.txt";
  meta["createdAt"] = "2024-05-01T10:00:00Z";
  meta["title"] = "Для тебя";
  return meta;
}

inline SealedCapsule seal_or_fail(std::vector<std::string> ids, std::uint64_t round, std::optional<JsonValue> metadata,
                                  std::optional<UnlockPolicy> policy = std::nullopt,
                                  std::optional<Ed25519Seed> creator_key = std::nullopt,
                                  std::string plaintext = sample_plaintext()) {
  SealedCapsule sealed;
  sealed.plaintext = std::move(plaintext);
  sealed.password = "correct horse battery staple";
  sealed.metadata = metadata;
  sealed.round = round;

  RecordingRandom random;
  SealRequest request;
  for (std::string& id : ids) request.beacons.push_back(quicknet_descriptor(std::move(id)));
  request.unlock_at = start_of(round);
  request.metadata = std::move(metadata);
  request.plaintext = bytes_of(sealed.plaintext);
  request.password = bytes_of(sealed.password);
  request.creator_key = std::move(creator_key);
  request.policy = policy;
  request.random = random.source();

  auto capsule = seal_capsule(request);
  if (!capsule) ADD_FAILURE() << "sealing failed: " << capsule.error().display();
  else sealed.capsule = std::move(*capsule);
  sealed.draws = *random.draws;
  return sealed;
}

inline Ed25519Seed creator_seed(std::uint8_t fill) {
  Ed25519Seed seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(fill + i);
  return seed;
}

// One lock, anyOf by default, round 1000, with metadata.
inline const SealedCapsule& single_lock() {
  static const SealedCapsule sealed = seal_or_fail({"drand-quicknet"}, 1000, sample_metadata());
  return sealed;
}

// Two locks, allOf by default, round 12040883, no metadata; ids differ only in case.
inline const SealedCapsule& two_locks_all_of() {
  static const SealedCapsule sealed = seal_or_fail({"a", "A"}, 12040883, std::nullopt);
  return sealed;
}

// Three locks, allOf by default, round 1000, with metadata.
inline const SealedCapsule& three_locks_all_of() {
  static const SealedCapsule sealed = seal_or_fail({"x", "y", "z"}, 1000, sample_metadata());
  return sealed;
}

// Two locks under an explicit anyOf, creator-signed, with metadata.
inline const SealedCapsule& signed_two_locks_any_of() {
  static const SealedCapsule sealed =
      seal_or_fail({"first", "second"}, 1000, sample_metadata(), UnlockPolicy::AnyOf, creator_seed(7));
  return sealed;
}

}  // namespace lateryn::test
