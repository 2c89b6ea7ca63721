/*
 * Runs open() on sealed fixture capsules and checks either the recovered plaintext and metadata or
 * the exact error. The cases follow the order in which open() works: ciphertext first, then the
 * beacon locks under the capsule's policy, then the password. Inputs are chosen to fail at one
 * stage, so the error that comes back also shows that the earlier stages passed and the later ones
 * were not the cause. The fixtures are shared between tests, and a test that needs a changed
 * capsule alters its own copy.
 */
#include "lateryn/capsule/open.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sealed_capsules.hpp"

namespace lateryn::test {
namespace {


std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives each lock a source under its own id with the proof for the round it names, in the order of
// the locks.
std::vector<BeaconSource> all_proofs(const CapsuleV2& capsule) {
  std::vector<BeaconSource> sources;
  for (const BeaconEntry& lock : capsule.beacons) sources.push_back(source(lock.id, proof_of(lock.round)));
  return sources;
}

TEST(Open, RoundTripsWithTheRealBeacon) {
  struct Case {
    const char* name;
    const SealedCapsule* sealed;
    std::vector<BeaconSource> sources;
  };
  const SealedCapsule& single = single_lock();
  const SealedCapsule& pair = two_locks_all_of();
  const SealedCapsule& triple = three_locks_all_of();
  const SealedCapsule& any_of = signed_two_locks_any_of();
  // The cases hold pointers to the fixtures, so the fixture functions must return references to
  // objects that outlive the loop.
  const std::vector<Case> cases = {
      // A source for an unknown id is ignored; of two sources with one id the first serves.
      {"one lock, anyOf",
       &single,
       {source("elsewhere", std::nullopt), source("drand-quicknet", proof_of(1000)),
        source("drand-quicknet", std::nullopt)}},
      {"two locks, allOf", &pair, all_proofs(pair.capsule)},
      {"three locks, allOf", &triple, all_proofs(triple.capsule)},
      // The first lock has no proof; the second one opens and nothing is said about the first.
      {"anyOf, first proof missing", &any_of, {source("first", std::nullopt), source("second", proof_of(1000))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open(c.sealed->capsule, c.sources, bytes_of(c.sealed->password));
    // Must be fatal, because the lines below read through the opened result.
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(text_of(opened->plaintext), c.sealed->plaintext);
    EXPECT_EQ(opened->metadata, c.sealed->metadata);  // absent exactly when nothing was sealed
  }
}

// Neither sources nor a password are given: the refusal must come from the
// ciphertext itself, before any beacon or password would be looked at.
TEST(Open, RefusesAMissingOrTamperedCiphertextFirst) {
  const CapsuleV2& original = single_lock().capsule;
  std::string one_digit_changed(original.payload_ciphertext());
  // Swapping one digit for another keeps the text valid hex of the same length, so nothing but the
  // hash comparison can notice it.
  one_digit_changed[10] = one_digit_changed[10] == '0' ? '1' : '0';
  std::string upper_case(original.payload_ciphertext());
  // The inner cast is needed because std::toupper is undefined for negative values, which a plain
  // char may hold.
  for (char& c : upper_case) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string ciphertext;
    CoreError error;
  };
  const std::vector<Case> cases = {
      {"ar://a1b2c3",
       {ErrorKind::Open, "ciphertext is stored by reference — fetch the bytes and inline them before open()"}},
      {"ar://a1b2c",  // even length: refused by the decoder's own check
       {ErrorKind::Open, "ciphertext is stored by reference — fetch the bytes and inline them before open()"}},
      {"", {ErrorKind::Open, "ciphertext is stored by reference — fetch the bytes and inline them before open()"}},
      {std::string(original.payload_ciphertext()) + "0", {ErrorKind::Open, "inline ciphertext is not valid hex"}},
      {one_digit_changed,
       {ErrorKind::Open, "ciphertext does not match payload.hash — corrupted or substituted data"}},
      // Upper-case hex hashes over the same bytes, so it passes and the locks come next.
      {upper_case,
       {ErrorKind::Open, "no beacon could unlock the capsule (anyOf). drand-quicknet: open: no beacon provided for "
                         "id \"drand-quicknet\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ciphertext.substr(0, 16));
    // A copy, so that the shared fixture stays intact. Only its ciphertext is replaced;
    // payload.hash remains that of the original, which is what exposes the changed digit.
    CapsuleV2 capsule = original;
    capsule.document["payload"]["ciphertext"] = c.ciphertext;
    auto opened = open(capsule, {}, {});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
}

// Every case fails in the time factor, so none of them reaches Argon2id.
TEST(Open, ReportsLockFailuresUnderEachPolicy) {
  const CapsuleV2& single = single_lock().capsule;
  const CapsuleV2& pair = two_locks_all_of().capsule;
  const CapsuleV2& triple = three_locks_all_of().capsule;
  const CapsuleV2& any_of = signed_two_locks_any_of().capsule;
  ChainInfo other_chain = quicknet_chain();
  // The case works only while the real chain hash does not itself begin with "00".
  other_chain.chain_hash = "00" + other_chain.chain_hash.substr(2);
  // A signature from round 12040883 labelled as round 1000: it gets past the comparison of round
  // numbers and has to be stopped by the signature check.
  const RoundSignature forged{1000, std::string(kRound12040883Signature)};
  const std::string any_of_prefix = "no beacon could unlock the capsule (anyOf). ";

  struct Case {
    const char* name;
    const CapsuleV2* capsule;
    std::vector<BeaconSource> sources;
    CoreError error;
  };
  // Under anyOf the result is one Open error that lists the failure of each lock in lock order, as
  // id, kind and message joined by "; ". Under allOf the error of the failing lock comes back as
  // it is, with its own kind and no id in front: Open when no source was given, Beacon when the
  // proof is absent or wrong. The ids "a" and "A" show that sources are matched with regard to
  // case, since a source for "A" does not serve "a".
  const std::vector<Case> cases = {
      {"anyOf, no sources", &single, {},
       {ErrorKind::Open, any_of_prefix + "drand-quicknet: open: no beacon provided for id \"drand-quicknet\""}},
      {"anyOf, first of two sources for the id has no proof", &single,
       {source("drand-quicknet", std::nullopt), source("drand-quicknet", proof_of(1000))},
       {ErrorKind::Open, any_of_prefix + "drand-quicknet: beacon: beacon source unavailable"}},
      {"anyOf, another chain", &single, {BeaconSource{"drand-quicknet", other_chain, proof_of(1000)}},
       {ErrorKind::Open,
        any_of_prefix + "drand-quicknet: beacon: capsule chainHash does not match the provided chain — refusing"}},
      {"anyOf, both without proof", &any_of, {source("first", std::nullopt), source("second", std::nullopt)},
       {ErrorKind::Open,
        any_of_prefix + "first: beacon: beacon source unavailable; second: beacon: beacon source unavailable"}},
      {"anyOf, wrong round then no source", &any_of, {source("first", proof_of(12040883))},
       {ErrorKind::Open, any_of_prefix +
                             "first: beacon: beacon is for round 12040883, capsule lock needs round 1000; "
                             "second: open: no beacon provided for id \"second\""}},
      {"allOf, second proof missing", &pair, {source("a", proof_of(12040883)), source("A", std::nullopt)},
       {ErrorKind::Beacon, "beacon source unavailable"}},
      {"allOf, first source missing", &pair, {source("A", proof_of(12040883))},
       {ErrorKind::Open, "no beacon provided for id \"a\""}},
      {"allOf, first proof for another round", &pair, {source("a", proof_of(1000)), source("A", proof_of(12040883))},
       {ErrorKind::Beacon, "beacon is for round 1000, capsule lock needs round 12040883"}},
      {"allOf, last signature forged", &triple,
       {source("x", proof_of(1000)), source("y", proof_of(1000)), source("z", forged)},
       {ErrorKind::Beacon, "round 1000 signature failed BLS verification — refusing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open(*c.capsule, c.sources, bytes_of("correct horse battery staple"));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
}

TEST(Open, WrongPasswordFailsInTheEnvelopeAfterTheProofsHold) {
  const SealedCapsule& sealed = single_lock();
  // The proofs are the right ones and the password is one letter too long, so the time factor
  // succeeds and the failure comes from decryption.
  auto opened = open(sealed.capsule, all_proofs(sealed.capsule), bytes_of("correct horse battery stapler"));
  ASSERT_FALSE(opened);
  // The extra parentheses are needed: braces do not shield the comma from the preprocessor, which
  // would split the macro's argument there.
  EXPECT_EQ(opened.error(), (CoreError{ErrorKind::Envelope, "decryption failed (wrong password or corrupted data)"}));
}

}  // namespace
}  // namespace lateryn::test
