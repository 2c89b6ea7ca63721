// The known-answer vectors that every container ships (spec/vectors/hxp-v2.json):
// this library must open, refuse and verify each one exactly as the file
// states. The file is read from the copy compiled into the library, so what is
// tested is what containers carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/zorb/assets.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/canonical.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/capsule/open.hpp"
#include "lateryn/capsule/verify.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/support/memory_streams.hpp"

namespace lateryn::test {
namespace {

// A vector file as the containers carry it: hxp-v2.json in every one, and
// payload-bin.json in those whose ciphertext is payload.bin.
JsonValue vector_file(std::string_view name = "vectors/hxp-v2.json") {
  // The two files come from different built-in sets: hxp-v2.json from the first, any other name
  // from the v2 set, which is searched only for that other name.
  const auto documents = name == "vectors/hxp-v2.json" ? builtin_spec_documents() : builtin_spec_documents_v2();
  for (const BuiltinDocument& doc : documents) {
    if (doc.name != name) continue;
    auto parsed = parse_json(as_text(doc.content));
    if (!parsed) ADD_FAILURE() << name << ": " << parsed.error().display();
    // ADD_FAILURE records the parse error but does not stop the test, so callers get a default
    // value and must still assert that the members they need are there.
    return parsed ? std::move(parsed).value() : JsonValue();
  }
  ADD_FAILURE() << "no built-in " << name;
  return {};
}

// Opens a vector's capsule: from the document, or with the bytes of its
// payloadBinHex standing for the container's payload.bin.
Result<OpenedCapsule> open_vector(const JsonValue& v, const CapsuleV2& capsule, std::span<const BeaconSource> sources,
                                  std::string_view password) {
  const JsonValue* member_hex = v.find("payloadBinHex");
  // Without payloadBinHex the ciphertext is inline, so the document alone is enough to open it.
  if (!member_hex) return open(capsule, sources, as_bytes(password));
  const std::vector<std::uint8_t> member = from_hex(*member_hex->as_string()).value();
  // The stream collects the decrypted bytes here while open runs, so this buffer has to be
  // declared before the stream and outlive the call.
  std::vector<std::uint8_t> plaintext;
  CiphertextStream stream = memory_ciphertext(member, plaintext);
  auto opened = open(capsule, sources, as_bytes(password), stream);
  // Moving the collected bytes into the result lets the caller compare opened->plaintext in the
  // same way for inline and by-reference vectors. A refusal is returned untouched.
  if (opened) opened->plaintext = std::move(plaintext);
  return opened;
}

std::string text_at(const JsonValue& value, std::string_view pointer) {
  const JsonValue* member = value.at_pointer(pointer);
  // A missing or non-string member becomes a visible marker instead of a null dereference: for
  // "/name" the result is "<missing /name>", which then shows up in the failed comparison.
  return member && member->is_string() ? *member->as_string() : std::string("<missing ") + std::string(pointer) + ">";
}

const char* status_text(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::Skipped: return "skipped";
  }
  return "?";
}

// One source per lock of the capsule, carrying the vector's proof for that
// lock id when it has one, read by the same reader the application uses.
std::vector<BeaconSource> sources_for(const CapsuleV2& capsule, const JsonValue& proofs) {
  std::vector<BeaconSource> sources;
  for (const BeaconEntry& lock : capsule.beacons) {
    // A source starts without a proof and is pushed either way, so a lock that has no entry in
    // proofs still reaches open, just with nothing to unlock it.
    BeaconSource source{lock.id, quicknet_chain(), std::nullopt};
    if (const JsonValue* proof = proofs.find(lock.id)) {
      // The reader takes JSON text, so the parsed proof is written back to compact JSON first.
      auto parsed = parse_round_signature(write_compact_json(*proof));
      // The message after << is evaluated only when the expectation fails, so error() is not
      // called on a good parse.
      EXPECT_TRUE(parsed) << "proof for " << lock.id << ": " << parsed.error().display();
      if (parsed) source.proof = std::move(parsed).value();
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

TEST(KnownAnswerVectors, DescribeQuicknetAndTheGenuineRound1000) {
  const JsonValue file = vector_file();
  EXPECT_EQ(text_at(file, "/protocol"), "HXP");
  // The pointer is tested first, so an absent version compares as nullopt against 2 and fails the
  // expectation rather than crashing.
  EXPECT_EQ(file.at_pointer("/version") ? file.at_pointer("/version")->as_unsigned() : std::nullopt, 2u);
  EXPECT_EQ(text_at(file, "/chain/chainHash"), kQuicknetChainHash);
  EXPECT_EQ(text_at(file, "/chain/publicKey"), kQuicknetPublicKey);
  EXPECT_EQ(text_at(file, "/chain/scheme"), "bls-unchained-g1-rfc9380");
  ASSERT_TRUE(file.at_pointer("/chain/period") && file.at_pointer("/chain/genesis"));
  EXPECT_EQ(file.at_pointer("/chain/period")->as_unsigned(), std::uint64_t{kQuicknetPeriod});
  EXPECT_EQ(file.at_pointer("/chain/genesis")->as_unsigned(), std::uint64_t{kQuicknetGenesis});

  const std::string signature = text_at(file, "/beacon/signature");
  ASSERT_TRUE(file.at_pointer("/beacon/round"));
  EXPECT_EQ(file.at_pointer("/beacon/round")->as_unsigned(), 1000u);
  // The check uses the library's own key constant. The comparison of /chain/publicKey above ties
  // the file's key to the same value.
  EXPECT_TRUE(verify_round_signature(kQuicknetPublicKey, 1000, signature));
  // A drand beacon's randomness is the SHA-256 of its signature.
  auto signature_bytes = from_hex(signature);
  ASSERT_TRUE(signature_bytes);
  EXPECT_EQ(text_at(file, "/beacon/randomness"), to_hex(sha256(*signature_bytes)));

  // The set covers every behaviour the file's README promises, once each.
  std::multiset<std::string> names;
  // This pointer refers into file, so file must stay a named local for as long as the vectors are
  // walked.
  const JsonValue* vectors = file.find("vectors");
  ASSERT_TRUE(vectors && vectors->as_array());
  for (const JsonValue& v : *vectors->as_array()) names.insert(text_at(v, "/name"));
  // A multiset ignores order but counts repeats: a second "round-trip" would give seven names
  // against six and fail, where a plain set would hide it.
  EXPECT_EQ(names, (std::multiset<std::string>{"round-trip", "creator-signature", "wrong-password", "forged-round",
                                               "missing-beacon", "tampered-ciphertext"}));
}

TEST(KnownAnswerVectors, ByReferenceVectorsCoverTheMembersOrderOfChecks) {
  const JsonValue file = vector_file("vectors/payload-bin.json");
  EXPECT_EQ(text_at(file, "/protocol"), "HXP");
  // Both files must carry the same beacon signature. The test above verifies the one in
  // hxp-v2.json, so equality is enough here.
  EXPECT_EQ(text_at(file, "/beacon/signature"), text_at(vector_file(), "/beacon/signature"));
  std::multiset<std::string> names;
  const JsonValue* vectors = file.find("vectors");
  ASSERT_TRUE(vectors && vectors->as_array());
  for (const JsonValue& v : *vectors->as_array()) {
    names.insert(text_at(v, "/name"));
    EXPECT_EQ(text_at(v, "/capsule/payload/ciphertext"), kPayloadReference);
  }
  EXPECT_EQ(names, (std::multiset<std::string>{"payload-bin-round-trip", "payload-bin-changed", "payload-bin-cut",
                                               "payload-bin-wrong-password"}));
}

TEST(KnownAnswerVectors, OpenAndVerifyAsStated) {
  for (const std::string_view name : {"vectors/hxp-v2.json", "vectors/payload-bin.json"}) {
    const JsonValue file = vector_file(name);
    const JsonValue* vectors = file.find("vectors");
    ASSERT_TRUE(vectors && vectors->as_array());
    for (const JsonValue& v : *vectors->as_array()) {
      // The trace adds the vector's name to each failure until the end of this iteration.
      SCOPED_TRACE(text_at(v, "/name"));
      const JsonValue* document = v.find("capsule");
      const JsonValue* expect = v.find("expect");
      const JsonValue* proofs = v.find("proofs");
      // ASSERT leaves the whole test, not just this iteration, so one vector lacking a required
      // member also stops those after it.
      ASSERT_TRUE(document && expect && proofs);

      auto capsule = parse_capsule(*document);
      ASSERT_TRUE(capsule) << capsule.error().display();
      const std::string password = text_at(v, "/password");
      auto opened = open_vector(v, *capsule, sources_for(*capsule, *proofs), password);
      // A vector states either an error or a result. With an error, opening must fail with exactly
      // that text, and no plaintext, metadata or hash is compared.
      if (expect->find("error")) {
        ASSERT_FALSE(opened) << "opened, but the vector expects a refusal";
        EXPECT_EQ(opened.error().display(), text_at(*expect, "/error"));
      } else {
        ASSERT_TRUE(opened) << opened.error().display();
        EXPECT_EQ(to_hex(opened->plaintext), text_at(*expect, "/plaintextHex"));
        const JsonValue* metadata = expect->find("metadata");
        // Metadata is compared as an optional, so a vector that lists none requires the opened
        // capsule to have none, rather than skipping the comparison.
        EXPECT_EQ(opened->metadata, metadata ? std::optional<JsonValue>(*metadata) : std::nullopt);
        // The hash is taken over the JSON document as it stands in the file, not over the parsed
        // capsule.
        auto hash = capsule_hash(*document);
        ASSERT_TRUE(hash);
        EXPECT_EQ(hash.value(), text_at(*expect, "/capsuleHash"));
      }

      const JsonValue* member_hex = v.find("payloadBinHex");
      // verify takes the digest of the payload.bin bytes, not the bytes themselves, and nullopt
      // for inline vectors. This part also runs for vectors that refuse to open, since each one
      // states its expected report.
      const VerifyReport report =
          verify(*document, member_hex ? std::optional(sha256(from_hex(*member_hex->as_string()).value())) : std::nullopt);
      const JsonValue* expected_report = expect->find("verify");
      ASSERT_TRUE(expected_report && expected_report->find("valid") && expected_report->find("errors"));
      EXPECT_EQ(JsonValue(report.valid), *expected_report->find("valid"));
      // The loop index serves both as position in report.checks and as VerifyCheck value, so the
      // array must follow the enum's order.
      for (std::size_t i = 0; i < kVerifyCheckCount; ++i) {
        const std::string_view name = check_name(static_cast<VerifyCheck>(i));
        EXPECT_EQ(status_text(report.checks[i]), text_at(*expected_report, "/checks/" + std::string(name))) << name;
      }
      // The errors are rebuilt as a JSON array, so their number, order and wording must all match
      // the file. Warnings are not compared.
      JsonValue::Array errors;
      for (const std::string& e : report.errors) errors.emplace_back(e);
      EXPECT_EQ(JsonValue(errors), *expected_report->find("errors"));
    }
  }
}

}  // namespace
}  // namespace lateryn::test
