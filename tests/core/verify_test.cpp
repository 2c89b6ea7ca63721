/*
 * Seals capsules through shared fixtures, edits copies of their JSON documents and checks the
 * report that verify gives for each. The first tests fix the report of an untouched capsule and of
 * documents refused at the format stage, where the remaining checks are skipped. Two tables then
 * run one edit per row: one compares whole reports, the other asks only whether the creator
 * signature still holds. Expected statuses are written by position, so they depend on the check
 * order that the last test pins down.
 */
#include "lateryn/capsule/verify.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lateryn/crypto/ed25519.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "sealed_capsules.hpp"

namespace lateryn::test {
namespace {

using Edit = std::function<void(JsonValue&)>;

constexpr CheckStatus kPass = CheckStatus::Pass;
constexpr CheckStatus kFail = CheckStatus::Fail;
// Skipped means a check was not applicable or could not run. It does not make a report invalid by
// itself.
constexpr CheckStatus kSkip = CheckStatus::Skipped;
using Statuses = std::array<CheckStatus, kVerifyCheckCount>;

// These messages are compared as whole strings, so a change of wording in the library has to be
// repeated here.
const std::string kNoCreator = "creatorSignature: capsule carries no creator block (not claimed)";
const std::string kNoStorage = "storageProof: capsule lists no storage entries (not claimed)";
const std::string kBadSignature = "creatorSignature: signature does not verify over the signed fields";

// Returns a reference into the document, so an assignment through it edits the capsule in place.
// The beacons array must exist, and an index past its end throws.
JsonValue& beacon(JsonValue& document, std::size_t index) {
  return document["unlock"]["beacons"].as_array()->at(index);
}

// For members known to exist: the pointer must lead to a string, as both results are dereferenced
// unchecked.
std::string string_at(const JsonValue& document, std::string_view pointer) {
  return *document.at_pointer(pointer)->as_string();
}

void change_hex_digit(JsonValue& document, std::string_view object, std::string_view member, std::size_t index) {
  std::string text = string_at(document, "/" + std::string(object) + "/" + std::string(member));
  // The new digit always differs from the old one and is still hex: '0' becomes '1' and anything
  // else becomes '0', so "a0" turns into "a1" at index 1 and "00" at index 0. The length stays the
  // same, so the edit does not fail on its form.
  text[index] = text[index] == '0' ? '1' : '0';
  document[object][member] = text;
}

std::string at_text(std::int64_t unix_seconds) { return *format_rfc3339(OffsetDateTime{unix_seconds, 0, 0}); }

TEST(Verify, AcceptsAFreshCapsuleAndSaysWhatWasNotClaimed) {
  const VerifyReport report = verify(single_lock().capsule.document);
  // Positions follow the report order: the six passes run from format to payloadHash, and the two
  // skips are creatorSignature and storageProof, each explained by a warning.
  EXPECT_EQ(report.checks, (Statuses{kPass, kPass, kPass, kPass, kPass, kPass, kSkip, kSkip}));
  EXPECT_EQ(report.warnings, (std::vector<std::string>{kNoCreator, kNoStorage}));
  EXPECT_TRUE(report.errors.empty());
  EXPECT_TRUE(report.valid);
}

TEST(Verify, AnInvalidDocumentFailsFormatAndNothingElseRuns) {
  JsonValue document = single_lock().capsule.document;
  // 32768 lies below the accepted minimum. The refusal is reported under format, so even kdfFloors
  // ends up skipped rather than failed.
  document["alg"]["kdfParams"]["m"] = JsonValue::from_unsigned(32768);
  const VerifyReport report = verify(document);
  EXPECT_EQ(report.checks, (Statuses{kFail, kSkip, kSkip, kSkip, kSkip, kSkip, kSkip, kSkip}));
  EXPECT_EQ(report.errors,
            (std::vector<std::string>{"format: capsule: argon2id kdfParams below minimum work factor — refusing"}));
  EXPECT_TRUE(report.warnings.empty());
  EXPECT_FALSE(report.valid);
}

// One edit of a freshly sealed one-lock capsule per row; the statuses of
// all eight checks and every message are compared.
// Work factors past the ceilings would have an opener run for years or ask
// for gigabytes before the password is even tried: not a valid capsule.
TEST(Verify, KdfWorkBeyondTheCeilingsIsNotValid) {
  const char* argon = "format: capsule: argon2id kdfParams above maximum work factor — refusing";
  const char* pbkdf = "format: capsule: pbkdf2 kdfParams above maximum work factor — refusing";
  const std::vector<std::pair<Edit, const char*>> cases = {
      {[](JsonValue& d) { d["alg"]["kdfParams"]["t"] = JsonValue::from_unsigned(4294967295u); }, argon},
      {[](JsonValue& d) { d["alg"]["kdfParams"]["m"] = JsonValue::from_unsigned(8u << 20); }, argon},
      {[](JsonValue& d) {
         // The Argon2id parameters stay in kdfParams after the switch to pbkdf2, and the single
         // expected error shows that only c is judged then.
         d["alg"]["kdf"] = "pbkdf2";
         d["alg"]["kdfParams"]["c"] = JsonValue::from_unsigned(4294967295u);
       }, pbkdf},
  };
  for (const auto& [edit, error] : cases) {
    JsonValue document = single_lock().capsule.document;
    edit(document);
    const VerifyReport report = verify(document);
    EXPECT_FALSE(report.valid);
    // Format already refuses these documents, so the test asks only that kdfFloors does not claim
    // a pass, whether it failed or was skipped.
    EXPECT_NE(report.status(VerifyCheck::KdfFloors), kPass);
    EXPECT_EQ(report.errors, (std::vector<std::string>{error}));
  }
}

// Each row lists the statuses, warnings and errors that one edit must produce, so an edit that
// disturbs an unrelated check fails the row too.
TEST(Verify, ReportsEachEditOfTheDocument) {
  const JsonValue& original = single_lock().capsule.document;
  // Offsets from this instant probe the edges of round 1000: start + 2 seconds still belongs to
  // it, start + 3 does not.
  const std::int64_t window_start = round_instant(quicknet_chain(), 1000);
  const std::string claimed_hash = string_at(original, "/payload/hash");

  struct Case {
    const char* name;
    Edit edit;
    Statuses checks;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"unlock.at moved within the round's window",
       [&](JsonValue& d) { d["unlock"]["at"] = at_text(window_start + 2); },
       {kPass, kPass, kPass, kPass, kPass, kPass, kSkip, kSkip}, {kNoCreator, kNoStorage}, {}},
      {"unlock.at three seconds later",
       [&](JsonValue& d) { d["unlock"]["at"] = at_text(window_start + 3); },
       {kPass, kPass, kPass, kFail, kPass, kPass, kSkip, kSkip}, {kNoCreator, kNoStorage},
       {"unlockDate: beacon \"drand-quicknet\": round 1000 does not contain unlock.at " + at_text(window_start + 3)}},
      {"unlock.at three seconds earlier",
       [&](JsonValue& d) { d["unlock"]["at"] = "2023-08-23T15:59:21.9Z"; },
       {kPass, kPass, kPass, kFail, kPass, kPass, kSkip, kSkip}, {kNoCreator, kNoStorage},
       {"unlockDate: beacon \"drand-quicknet\": round 1000 does not contain unlock.at 2023-08-23T15:59:21.9Z"}},
      {"round moved to the next window",
       [&](JsonValue& d) { beacon(d, 0)["round"] = JsonValue::from_unsigned(1001); },
       {kPass, kPass, kPass, kFail, kPass, kPass, kSkip, kSkip}, {kNoCreator, kNoStorage},
       {"unlockDate: beacon \"drand-quicknet\": round 1001 does not contain unlock.at " + at_text(window_start)}},
      {"one ciphertext digit changed",
       [&](JsonValue& d) { change_hex_digit(d, "payload", "ciphertext", 6); },
       {kPass, kPass, kPass, kPass, kPass, kFail, kSkip, kSkip}, {kNoCreator, kNoStorage}, {}},
      {"odd-length inline ciphertext",
       [&](JsonValue& d) { d["payload"]["ciphertext"] = string_at(d, "/payload/ciphertext") + "a"; },
       {kPass, kPass, kPass, kPass, kPass, kFail, kSkip, kSkip}, {kNoCreator, kNoStorage},
       {"payloadHash: inline ciphertext is not valid hex"}},
      {"ciphertext stored by reference",
       [&](JsonValue& d) { d["payload"]["ciphertext"] = "ar://bNbA3TEQVL60xlgCcqdz4ZPHFZ711cZ3hmkpGttDt_U"; },
       {kPass, kPass, kPass, kPass, kPass, kSkip, kSkip, kSkip},
       {"payloadHash: ciphertext is by reference and this crate does no I/O — provide the bytes and re-verify",
        kNoCreator, kNoStorage},
       {}},
      {"allOf with a single lock",
       [&](JsonValue& d) { d["unlock"]["policy"] = "allOf"; },
       {kPass, kPass, kPass, kPass, kPass, kPass, kSkip, kSkip},
       {"beacons: allOf with a single beacon is equivalent to anyOf", kNoCreator, kNoStorage}, {}},
      {"two storage entries",
       [&](JsonValue& d) {
         JsonValue entry;
         entry["type"] = "arweave";
         entry["ref"] = "ar://x";
         // Two entries still give one storage warning, not one per entry, and it takes the place
         // of the message for a capsule that lists none.
         d["storage"] = JsonValue::Array{entry, entry};
       },
       {kPass, kPass, kPass, kPass, kPass, kPass, kSkip, kSkip},
       {kNoCreator, "storageProof: this crate does no I/O — storage entries not checked"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row edits a fresh copy, so no change carries over into the next row or the shared
    // fixture.
    JsonValue document = original;
    c.edit(document);
    const VerifyReport report = verify(document);
    EXPECT_EQ(report.checks, c.checks);
    EXPECT_EQ(report.warnings, c.warnings);
    // Only the changed-digit row gets here: it expects a payloadHash failure but lists no error
    // text. The odd-length row fails the same check but has a fixed message, so it takes the other
    // branch.
    if (report.status(VerifyCheck::PayloadHash) == kFail && c.errors.empty()) {
      // The digest message carries both digests; the computed one is new.
      ASSERT_EQ(report.errors.size(), 1u);
      const std::string prefix = "payloadHash: ciphertext hashes to sha256:";
      EXPECT_TRUE(report.errors[0].starts_with(prefix)) << report.errors[0];
      EXPECT_TRUE(report.errors[0].ends_with(", capsule claims " + claimed_hash)) << report.errors[0];
      // The prefix already ends in "sha256:", so the computed digest adds 64 hex digits, while the
      // claimed one adds 71 characters: the 7 of its own "sha256:" plus 64.
      EXPECT_EQ(report.errors[0].size(), prefix.size() + 64 + std::string(", capsule claims ").size() + 71);
    } else {
      EXPECT_EQ(report.errors, c.errors);
    }
    // A report is valid exactly when no check failed. Skips do not count against it, so the row
    // with ciphertext stored by reference is still valid although its payload hash was never
    // checked.
    EXPECT_EQ(report.valid, std::find(c.checks.begin(), c.checks.end(), kFail) == c.checks.end());
  }
}

// The signature covers v, kind, alg, salt, payload, unlock and metaEnc: any
// change there breaks it, while the advisory zone may grow freely.
TEST(Verify, CreatorSignatureHoldsOnlyOverTheSignedMembers) {
  const JsonValue& original = signed_two_locks_any_of().capsule.document;
  const VerifyReport fresh = verify(original);
  EXPECT_EQ(fresh.checks, (Statuses{kPass, kPass, kPass, kPass, kPass, kPass, kPass, kSkip}));
  EXPECT_EQ(fresh.warnings, (std::vector<std::string>{kNoStorage}));
  EXPECT_TRUE(fresh.valid);
  // The report names the signer: the whole key, in lower case whatever the document's case.
  EXPECT_EQ(fresh.creator_key, "ed25519:" + string_at(original, "/creator/publicKey"));
  JsonValue upper_key = original;
  std::string key_text = string_at(original, "/creator/publicKey");
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : key_text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper_key["creator"]["publicKey"] = key_text;
  EXPECT_EQ(verify(upper_key).creator_key, fresh.creator_key);
  // Without a creator block the key is absent, not an empty string.
  EXPECT_EQ(verify(single_lock().capsule.document).creator_key, std::nullopt);

  const std::int64_t window_start = round_instant(quicknet_chain(), 1000);
  // A well-formed key from another seed passes the format check, which leaves the signature as the
  // only thing that can fail.
  const std::string other_key = to_hex(*ed25519_public_key(creator_seed(8)));
  struct Case {
    const char* name;
    Edit edit;
    bool holds;
  };
  const std::vector<Case> cases = {
      {"salt in upper case", [](JsonValue& d) {
         // Upper case encodes the same salt bytes, yet the signature must break: it covers the
         // text of the document, not the decoded value.
         std::string salt = string_at(d, "/salt");
         for (char& c : salt) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         d["salt"] = salt;
       }, false},
      {"unlock.at moved within the window", [&](JsonValue& d) { d["unlock"]["at"] = at_text(window_start + 1); }, false},
      {"stronger Argon2id memory", [](JsonValue& d) { d["alg"]["kdfParams"]["m"] = JsonValue::from_unsigned(131072); },
       false},
      {"payload IV digit", [](JsonValue& d) { change_hex_digit(d, "payload", "iv", 0); }, false},
      {"metaEnc digit", [](JsonValue& d) { change_hex_digit(d, "metaEnc", "ct", 3); }, false},
      {"extra member inside unlock", [](JsonValue& d) { d["unlock"]["note"] = "later"; }, false},
      {"second lock renamed", [](JsonValue& d) { beacon(d, 1)["id"] = "third"; }, false},
      {"another creator's key", [&](JsonValue& d) { d["creator"]["publicKey"] = other_key; }, false},
      {"signature digit", [](JsonValue& d) { change_hex_digit(d, "creator", "signature", 127); }, false},
      // The neutral point as key and as R, S = 0: the equation holds for
      // every document, so it says nothing about who made this one.
      {"small-order key and R", [](JsonValue& d) {
         // The lengths are kept right so that the format check passes: 2 + 62 digits make a
         // 32-byte key, and 2 + 126 make a 64-byte signature.
         d["creator"]["publicKey"] = "01" + std::string(62, '0');
         d["creator"]["signature"] = "01" + std::string(126, '0');
       }, false},
      {"storage entry added", [](JsonValue& d) {
         JsonValue entry;
         entry["type"] = "arweave";
         entry["ref"] = "ar://x";
         d["storage"] = JsonValue::Array{entry};
       }, true},
      {"proof appended", [](JsonValue& d) { d["proofs"] = JsonValue::Array{JsonValue("receipt")}; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonValue document = original;
    c.edit(document);
    const VerifyReport report = verify(document);
    // Had format failed, the signature check would be skipped and the row would say nothing about
    // the signature, so the test stops here.
    ASSERT_EQ(report.status(VerifyCheck::Format), kPass) << report.errors[0];
    EXPECT_EQ(report.status(VerifyCheck::CreatorSignature), c.holds ? kPass : kFail);
    if (!c.holds) {
      // The signature error must be the only one. The breaking edits therefore stay acceptable to
      // the other checks: start + 1 is still inside round 1000, and 131072 is within the Argon2id
      // limits.
      EXPECT_EQ(report.errors, (std::vector<std::string>{kBadSignature}));
      EXPECT_FALSE(report.valid);
    }
  }

  // A key of 31 bytes never gets as far as the signature check: validation
  // wants exactly 64 hex characters.
  JsonValue short_key = original;
  // Dropping two hex digits leaves 62 of the 64 characters, which is one byte short.
  short_key["creator"]["publicKey"] = string_at(original, "/creator/publicKey").substr(2);
  const VerifyReport refused = verify(short_key);
  EXPECT_EQ(refused.status(VerifyCheck::Format), kFail);
  EXPECT_EQ(refused.status(VerifyCheck::CreatorSignature), kSkip);
}

TEST(Verify, NamesTheChecksInReportOrder) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < kVerifyCheckCount; ++i) names.push_back(check_name(static_cast<VerifyCheck>(i)));
  // The Statuses lists in this file rely on this order, and the vector files use the same names as
  // keys for their expected checks.
  EXPECT_EQ(names, (std::vector<std::string_view>{"format", "algorithms", "kdfFloors", "unlockDate", "beacons",
                                                  "payloadHash", "creatorSignature", "storageProof"}));
}

}  // namespace
}  // namespace lateryn::test
