/*
 * Exercises sealing from request to finished document: which requests are refused and when, what
 * the JSON holds, how the secret is shared between locks, and how the unlock moment is written.
 * Many checks read capsules that the shared fixtures seal once per process, because every seal
 * pays for a costly key derivation. A recording random source exposes the secrets drawn, so the
 * tests can open each lock with a known round signature and compare. Tests that need an unusual
 * request build and seal their own.
 */
#include "lateryn/capsule/seal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/capsule/open.hpp"
#include "timelock/timelock.hpp"
#include "sealed_capsules.hpp"

namespace lateryn::test {
namespace {


// Looks up a string by JSON pointer. If it is absent or not a string, the test is marked failed
// and a static empty string is returned, so the caller can carry on without touching a null
// pointer. The result is a reference, so the document has to outlive it.
const std::string& text_at(const JsonValue& document, std::string_view pointer) {
  const JsonValue* value = document.at_pointer(pointer);
  EXPECT_TRUE(value && value->is_string()) << pointer;
  static const std::string missing;
  return value && value->as_string() ? *value->as_string() : missing;
}

// Stops at whichever is shorter, count or the list, so too few draws show up as a mismatch in the
// caller's comparison and not as a read past the end.
std::vector<std::size_t> draw_sizes(const std::vector<std::vector<std::uint8_t>>& draws, std::size_t count) {
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < count && i < draws.size(); ++i) sizes.push_back(draws[i].size());
  return sizes;
}

// The length is tested first because std::equal walks as far as bytes reaches and would run past
// the 32-byte key.
bool same_bytes(const Key32& key, const std::vector<std::uint8_t>& bytes) {
  return bytes.size() == 32 && std::equal(bytes.begin(), bytes.end(), key.data());
}

TEST(SealCapsule, RefusesBadRequestsBeforeDrawingAnyRandomByte) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::string password;
    ErrorKind kind;
    std::string message;
  };
  // The repeated id is not adjacent to its twin, so comparing neighbours alone would miss it.
  const std::vector<Case> cases = {
      // The empty password is checked later, so the beacon faults win.
      {"no beacons", {}, "", ErrorKind::Open, "seal: at least one beacon is required"},
      {"duplicate ids", {"a", "b", "a"}, "", ErrorKind::Open, "seal: beacon ids must be unique"},
      {"empty password", {"drand-quicknet"}, "", ErrorKind::Envelope, "password is required (password factor)"},
  };
  // Held in a named string because the request keeps only a span over these bytes.
  const std::string plaintext = "payload";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRandom random;
    SealRequest request;
    for (const std::string& id : c.ids) request.beacons.push_back(quicknet_descriptor(id));
    request.unlock_at = start_of(1000);
    request.plaintext = bytes_of(plaintext);
    request.password = bytes_of(c.password);
    // The source shares ownership of the draws list, so draws made through the request's copy are
    // visible in random afterwards.
    request.random = random.source();

    auto sealed = seal_capsule(request);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), (CoreError{c.kind, c.message}));
    // No random draw means no envelope work, hence no Argon2id was spent.
    EXPECT_TRUE(random.draws->empty());
  }
  // The kind becomes a prefix in the displayed text, while the message itself stays without it.
  EXPECT_EQ((CoreError{ErrorKind::Open, "seal: beacon ids must be unique"}).display(),
            "open: seal: beacon ids must be unique");
}

TEST(SealCapsule, WritesTheProtocolDocument) {
  const SealedCapsule& sealed = single_lock();
  const JsonValue& doc = sealed.capsule.document;

  ASSERT_TRUE(doc.find("alg"));
  // Comparing the compact text pins the key order and the number format together with the values.
  // Argon2 counts memory in KiB, so m = 65536 is 64 MiB.
  EXPECT_EQ(write_compact_json(*doc.find("alg")),
            R"({"combine":"HKDF-SHA256","kdf":"argon2id","kdfParams":{"dkLen":32,"m":65536,"p":1,"t":3},"sym":"AES-256-GCM"})");
  EXPECT_EQ(doc.find("v")->as_unsigned(), 2u);
  EXPECT_EQ(*doc.find("kind")->as_string(), "lateryn.capsule");
  EXPECT_EQ(write_compact_json(*doc.find("storage")), "[]");
  EXPECT_EQ(write_compact_json(*doc.find("proofs")), "[]");
  // The fixture has metadata but no creator key, so one optional block is absent and the other
  // present.
  EXPECT_FALSE(doc.find("creator"));
  EXPECT_TRUE(doc.find("metaEnc"));

  EXPECT_EQ(text_at(doc, "/unlock/policy"), "anyOf");
  // Quicknet rounds are 3 seconds apart, so round 1000 comes 999 * 3 = 2997 seconds, or 49 min 57
  // s, after the genesis at 15:09:27.
  EXPECT_EQ(text_at(doc, "/unlock/at"), "2023-08-23T15:59:24Z");  // genesis + 999 periods
  EXPECT_EQ(text_at(doc, "/unlock/beacons/0/id"), "drand-quicknet");
  EXPECT_EQ(text_at(doc, "/unlock/beacons/0/type"), "drand");
  EXPECT_EQ(text_at(doc, "/unlock/beacons/0/chainHash"), kQuicknetChainHash);
  EXPECT_EQ(doc.at_pointer("/unlock/beacons/0/round")->as_unsigned(), 1000u);
  EXPECT_TRUE(text_at(doc, "/unlock/beacons/0/tl").starts_with("-----BEGIN AGE ENCRYPTED FILE-----\r\n"));

  // Lower-case hex of the tagged ciphertext, hashed over its bytes.
  const std::string& ciphertext = text_at(doc, "/payload/ciphertext");
  EXPECT_TRUE(is_lower_hex(ciphertext));
  // AES-GCM adds a 16-byte tag and leaves the length otherwise unchanged. The sample is 36 bytes
  // in UTF-8, so this is 2 * (36 + 16) = 104 digits.
  EXPECT_EQ(ciphertext.size(), 2 * (sealed.plaintext.size() + 16));
  EXPECT_EQ(text_at(doc, "/payload/hash"), sha256_tagged(*from_hex(ciphertext)));
  EXPECT_TRUE(is_lower_hex(text_at(doc, "/salt")));
  EXPECT_TRUE(is_lower_hex(text_at(doc, "/metaEnc/ct")));
}

TEST(SealCapsule, PolicyFollowsTheNumberOfBeaconsUnlessChosen) {
  // One lock defaults to anyOf and several default to allOf. The last fixture has two locks but
  // asks for anyOf, which shows that an explicit policy beats the default.
  EXPECT_EQ(single_lock().capsule.policy, UnlockPolicy::AnyOf);
  EXPECT_EQ(two_locks_all_of().capsule.policy, UnlockPolicy::AllOf);
  EXPECT_EQ(three_locks_all_of().capsule.policy, UnlockPolicy::AllOf);
  EXPECT_EQ(signed_two_locks_any_of().capsule.policy, UnlockPolicy::AnyOf);

  // "a" and "A" are different ids; no metadata means no metaEnc.
  const CapsuleV2& pair = two_locks_all_of().capsule;
  ASSERT_EQ(pair.beacons.size(), 2u);
  EXPECT_EQ(pair.beacons[0].id, "a");
  EXPECT_EQ(pair.beacons[1].id, "A");
  EXPECT_EQ(pair.beacons[1].round, 12040883u);
  EXPECT_FALSE(pair.meta_enc);
  EXPECT_FALSE(pair.document.find("metaEnc"));
}

// The draws come from the request's source in a fixed order, and the
// timelocked shares give back the very tlsecret that was drawn first.
TEST(SealCapsule, DrawsInOrderAndSplitsTheSecretAcrossAllOfLocks) {
  struct Case {
    const SealedCapsule* sealed;
    std::vector<std::size_t> first_draws;  // tlsecret, salt, payload IV, [metadata IV], shares 1..n-1
  };
  // With n locks only n-1 shares are drawn: two for the three-lock capsule, one for the pair. The
  // pair has no metadata, so its fourth draw is already a share.
  const std::vector<Case> cases = {
      {&three_locks_all_of(), {32, 16, 12, 12, 32, 32}},
      {&two_locks_all_of(), {32, 16, 12, 32}},
  };
  for (const Case& c : cases) {
    const CapsuleV2& capsule = c.sealed->capsule;
    SCOPED_TRACE(capsule.beacons.size());
    const auto& draws = c.sealed->draws;
    // Fatal because the code below indexes into draws and relies on these positions. Draws made
    // after the listed ones are not compared.
    ASSERT_EQ(draw_sizes(draws, c.first_draws.size()), c.first_draws);
    EXPECT_EQ(capsule.salt, to_hex(draws[1]));
    EXPECT_EQ(capsule.payload_iv, to_hex(draws[2]));
    const bool has_meta = capsule.meta_enc.has_value();
    if (has_meta) {
      EXPECT_EQ(capsule.meta_enc->iv, to_hex(draws[3]));
    }

    std::vector<Key32> shares;
    for (const BeaconEntry& lock : capsule.beacons) {
      // Opens each lock by itself with the known signature of its round, which gives the share as
      // that lock really carries it.
      auto share = unlock_secret(quicknet_chain(), lock.round, lock.tl, proof_of(lock.round));
      ASSERT_TRUE(share) << share.error().display();
      shares.push_back(std::move(*share));
    }
    // Shares 1..n-1 are the drawn values, the last one completes the XOR.
    const std::size_t first_share = has_meta ? 4 : 3;
    // Written as i + 1 < size so that the last share is left out without subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < shares.size(); ++i) EXPECT_TRUE(same_bytes(shares[i], draws[first_share + i]));
    // For the pair the last share is draws[0] XOR draws[3]. Were it the bare secret, that one lock
    // would open the capsule alone and allOf would mean nothing.
    EXPECT_FALSE(same_bytes(shares.back(), draws[0]));
    auto joined = xor_join(shares);
    ASSERT_TRUE(joined);
    EXPECT_TRUE(same_bytes(*joined, draws[0]));
  }

  // anyOf gives every lock the whole secret.
  const SealedCapsule& any_of = signed_two_locks_any_of();
  for (const BeaconEntry& lock : any_of.capsule.beacons) {
    auto secret = unlock_secret(quicknet_chain(), lock.round, lock.tl, proof_of(lock.round));
    ASSERT_TRUE(secret);
    EXPECT_TRUE(same_bytes(*secret, any_of.draws[0]));
  }
}

TEST(SealCapsule, SignsTheImmutableCoreAndMetaEnc) {
  const CapsuleV2& capsule = signed_two_locks_any_of().capsule;
  ASSERT_TRUE(capsule.creator);
  // The order of the names is compared too. The storage and proofs members of the document are not
  // on the list, so the signature does not claim to cover them.
  EXPECT_EQ(capsule.creator->signed_fields,
            (std::vector<std::string>{"v", "kind", "alg", "salt", "payload", "unlock", "metaEnc"}));
  EXPECT_TRUE(is_lower_hex(capsule.creator->public_key));
  EXPECT_TRUE(is_lower_hex(capsule.creator->signature));
  EXPECT_EQ(text_at(capsule.document, "/creator/type"), "ed25519");
}

TEST(UnlockAtText, KeepsTheOffsetAndOnlyNonZeroMilliseconds) {
  constexpr std::int64_t kNoon = 2082801600;  // 2036-01-01T12:00:00Z
  struct Case {
    std::uint32_t nanoseconds;
    std::int32_t offset_seconds;
    std::string expected;
  };
  // The instant stays at noon UTC and only its presentation varies: at -05:30 the clock reads
  // 12:00 - 5:30 = 06:30.
  const std::vector<Case> cases = {
      {0, 0, "2036-01-01T12:00:00Z"},
      {500'000'000, 0, "2036-01-01T12:00:00.5Z"},
      {120'000'000, 0, "2036-01-01T12:00:00.12Z"},
      {999'999'999, 0, "2036-01-01T12:00:00.999Z"},
      {900'000, 0, "2036-01-01T12:00:00Z"},  // 0.000900 s: below a millisecond
      {0, 3 * 3600, "2036-01-01T15:00:00+03:00"},
      {250'000'000, -(5 * 3600 + 30 * 60), "2036-01-01T06:30:00.25-05:30"},
  };
  for (const Case& c : cases) {
    auto text = unlock_at_text(OffsetDateTime{kNoon, c.nanoseconds, c.offset_seconds});
    ASSERT_TRUE(text) << c.expected << ": " << text.error().display();
    EXPECT_EQ(*text, c.expected);
  }

  // The first second past 9999-12-31T23:59:59Z. The formatter's reason is passed on word for word
  // behind a prefix that names the failing step.
  auto year_10000 = unlock_at_text(OffsetDateTime{253402300800, 0, 0});
  ASSERT_FALSE(year_10000);
  EXPECT_EQ(year_10000.error(),
            (CoreError{ErrorKind::Open,
                       "seal: unlock date format: The year component cannot be formatted into the requested format."}));
  // An RFC 3339 offset has only hours and minutes, so three hours and one second cannot be written
  // and must not be shortened silently.
  auto offset_seconds = unlock_at_text(OffsetDateTime{kNoon, 0, 3 * 3600 + 1});
  ASSERT_FALSE(offset_seconds);
  EXPECT_EQ(offset_seconds.error().kind, ErrorKind::Open);
  EXPECT_TRUE(offset_seconds.error().message.starts_with("seal: unlock date format: "));
}

TEST(SealCapsule, WritesUnlockAtInTheCallersOffsetAndRoundsOnWholeSeconds) {
  const std::string plaintext = "x";
  SealRequest request;
  request.beacons.push_back(quicknet_descriptor("drand-quicknet"));
  // One second into round 1000's window, half a second more, written at +03:00.
  request.unlock_at = OffsetDateTime{start_of(1000).unix_seconds + 1, 500'000'000, 3 * 3600};
  request.plaintext = bytes_of(plaintext);
  request.password = bytes_of("pw");

  auto sealed = seal_capsule(request);
  ASSERT_TRUE(sealed) << sealed.error().display();
  EXPECT_EQ(sealed->unlock_at, "2023-08-23T18:59:25.5+03:00");
  EXPECT_EQ(sealed->beacons[0].round, 1000u);
}

TEST(SealCapsule, SealsAndOpensAnEmptyPayload) {
  // The three empty options are spelled out only to reach the last parameter, whose default is the
  // non-empty sample text.
  const SealedCapsule sealed = seal_or_fail({"drand-quicknet"}, 12040883, std::nullopt, std::nullopt,
                                                     std::nullopt, std::string());
  const CapsuleV2& capsule = sealed.capsule;
  EXPECT_EQ(capsule.payload_ciphertext().size(), 32u);  // the tag alone
  EXPECT_EQ(capsule.payload_hash, sha256_tagged(*from_hex(capsule.payload_ciphertext())));

  const std::vector<BeaconSource> sources = {source("drand-quicknet", proof_of(12040883))};
  auto opened = open(capsule, sources, bytes_of(sealed.password));
  ASSERT_TRUE(opened) << opened.error().display();
  // An empty result must count as success: the tag is still verified, there is just nothing behind
  // it.
  EXPECT_TRUE(opened->plaintext.empty());
  EXPECT_FALSE(opened->metadata);
}

// These faults only show once the envelope and the locks are done: the work
// is spent, but no document escapes.
TEST(SealCapsule, RefusesAfterTheWorkWhenTheDocumentCannotStand) {
  std::string upper_hash(kQuicknetChainHash);
  // std::toupper is undefined for negative values, hence the cast through unsigned char.
  for (char& c : upper_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the hash differs from the genuine chain. Its genesis and period still give a usable
  // round, which leaves the refusal to the hash check, and that check is case-sensitive.
  ChainInfo upper_chain = quicknet_chain();
  upper_chain.chain_hash = upper_hash;

  struct Case {
    const char* name;
    ChainInfo chain;
    OffsetDateTime unlock_at;
    CoreError error;
  };
  // The two faults surface in different steps, as the kinds show: the chain hash is refused as a
  // Capsule error, the date as an Open error.
  const std::vector<Case> cases = {
      {"upper-case chain hash", upper_chain, start_of(1000),
       {ErrorKind::Capsule, "drand beacon chainHash is not quicknet — refusing"}},
      {"year 10000", quicknet_chain(), {253402300800, 0, 0},
       {ErrorKind::Open, "seal: unlock date format: The year component cannot be formatted into the requested format."}},
  };
  const std::string plaintext = "payload";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingRandom random;
    SealRequest request;
    request.beacons.push_back(BeaconDescriptor{"drand-quicknet", c.chain});
    request.unlock_at = c.unlock_at;
    request.plaintext = bytes_of(plaintext);
    request.password = bytes_of("pw");
    request.random = random.source();

    auto sealed = seal_capsule(request);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), c.error);
    // A lower bound, because locking the secret may draw more bytes after these three.
    EXPECT_GE(random.draws->size(), 3u);  // tlsecret, salt and IV were drawn
  }
}

TEST(SealCapsule, StopsWhenTheRandomSourceFails) {
  SealRequest request;
  request.beacons.push_back(quicknet_descriptor("drand-quicknet"));
  request.unlock_at = start_of(1000);
  request.plaintext = bytes_of("payload");
  request.password = bytes_of("pw");
  // Reports failure without filling the buffer. Sealing has to stop there, since carrying on would
  // use bytes that were never random as the secret.
  request.random = [](std::span<std::uint8_t>) { return false; };
  auto sealed = seal_capsule(request);
  EXPECT_FALSE(sealed);
}

}  // namespace
}  // namespace lateryn::test
