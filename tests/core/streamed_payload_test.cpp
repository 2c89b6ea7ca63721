// Payloads that stream: sealed as they are read, their ciphertext beside the
// document, opened by reading that ciphertext twice. The same capsule opens
// the ordinary way once its bytes are put inline, as any implementation that
// fetches a referenced ciphertext would do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/capsule/open.hpp"
#include "lateryn/capsule/seal.hpp"
#include "lateryn/capsule/verify.hpp"
#include "capsule/envelope.hpp"
#include "tests/core/sealed_capsules.hpp"
#include "tests/support/memory_streams.hpp"

namespace lateryn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kPassword = "correct horse battery staple";

// A little over three of the sealer's pieces, so that every piece boundary and
// a short last piece are crossed.
Bytes sample_payload() {
  Bytes payload((3 << 20) + 12345);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return payload;
}

struct Streamed {
  CapsuleV2 capsule;
  Bytes ciphertext;  // what payload.bin would hold
};

Result<Streamed> seal_streamed(const Bytes& payload, const CancelFlag* cancel = nullptr,
                               RandomSource random = os_random()) {
  Streamed out;
  PayloadStream stream = memory_payload(payload, out.ciphertext);
  SealRequest request;
  request.beacons.push_back(quicknet_descriptor("drand-quicknet"));
  request.unlock_at = start_of(1000);
  request.metadata = sample_metadata();
  request.password = as_bytes(kPassword);
  request.stream = &stream;
  request.cancel = cancel;
  request.random = std::move(random);
  auto capsule = seal_capsule(request);
  if (!capsule) return std::move(capsule).error();
  out.capsule = std::move(*capsule);
  return out;
}

const Streamed& sealed() {
  static const Streamed value = *seal_streamed(sample_payload());
  return value;
}

struct Opened {
  Result<OpenedCapsule> result;
  Bytes written;
};

Opened open_streamed(const CapsuleV2& capsule, const Bytes& ciphertext, std::string_view password,
                     bool with_proof = true) {
  Bytes written;
  CiphertextStream stream = memory_ciphertext(ciphertext, written);
  std::vector<BeaconSource> sources;
  if (with_proof) sources.push_back(source("drand-quicknet", proof_of(1000)));
  auto result = open(capsule, sources, as_bytes(password), stream);
  return {std::move(result), std::move(written)};
}

TEST(StreamedPayload, SealsByReferenceAndOpensFromTheStream) {
  const Streamed& s = sealed();
  EXPECT_EQ(s.capsule.payload_ciphertext(), "zorb://payload.bin");
  EXPECT_EQ(s.ciphertext.size(), sample_payload().size() + 16);
  EXPECT_EQ(s.capsule.payload_hash, sha256_tagged(s.ciphertext));

  Opened opened = open_streamed(s.capsule, s.ciphertext, kPassword);
  ASSERT_TRUE(opened.result.ok()) << opened.result.error().display();
  EXPECT_EQ(opened.written, sample_payload());
  EXPECT_TRUE(opened.result->plaintext.empty());
  EXPECT_EQ(opened.result->metadata, sample_metadata());
}

TEST(StreamedPayload, TheSameBytesInlineOpenTheOrdinaryWay) {
  const Streamed& s = sealed();
  JsonValue document = s.capsule.document;
  document["payload"]["ciphertext"] = to_hex(s.ciphertext);
  auto inlined = parse_capsule(std::move(document));
  ASSERT_TRUE(inlined.ok()) << inlined.error().display();
  const std::vector<BeaconSource> sources{source("drand-quicknet", proof_of(1000))};
  auto opened = open(*inlined, sources, as_bytes(kPassword));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_EQ(opened->plaintext, sample_payload());
}

TEST(StreamedPayload, RefusalsComeInTheOrderOfTheFactors) {
  const Streamed& s = sealed();
  const std::string mismatch = "open: ciphertext does not match payload.hash — corrupted or substituted data";
  Bytes changed = s.ciphertext;
  changed[changed.size() / 2] ^= 1;
  Bytes truncated(s.ciphertext.begin(), s.ciphertext.end() - 1);
  // A document whose payload.hash names the changed bytes: the hash passes,
  // and only the tag can tell.
  JsonValue document = s.capsule.document;
  document["payload"]["hash"] = sha256_tagged(changed);
  const CapsuleV2 rehashed = *parse_capsule(std::move(document));
  struct Case {
    const char* what;
    const CapsuleV2& capsule;
    const Bytes& ciphertext;
    std::string_view password;
    bool proof;
    std::string refusal;
  };
  const Case cases[] = {
      // Integrity first: no proof and no password are needed to see it.
      {"changed byte", s.capsule, changed, "", false, mismatch},
      {"truncated", s.capsule, truncated, "", false, mismatch},
      {"no proof", s.capsule, s.ciphertext, kPassword, false,
       "open: no beacon could unlock the capsule (anyOf). drand-quicknet: open: no beacon provided for id \"drand-quicknet\""},
      {"wrong password", s.capsule, s.ciphertext, "wrong", true, "envelope: decryption failed (wrong password or corrupted data)"},
      {"wrong tag", rehashed, changed, kPassword, true, "envelope: decryption failed (wrong password or corrupted data)"},
  };
  for (const Case& c : cases) {
    Opened opened = open_streamed(c.capsule, c.ciphertext, c.password, c.proof);
    ASSERT_FALSE(opened.result.ok()) << c.what;
    EXPECT_EQ(opened.result.error().display(), c.refusal) << c.what;
  }
  // An inline capsule is not opened through a stream.
  auto inline_capsule = single_lock().capsule;
  EXPECT_EQ(open_streamed(inline_capsule, s.ciphertext, kPassword).result.error().message,
            "ciphertext is stored inline — open it without a stream");
}

// payload.bin rewritten between the hash check and the decryption, with
// bytes that decrypt and authenticate under the same key (another payload
// sealed with the same draws): the tag verifies, yet they are not what
// payload.hash names, and the open fails after all.
TEST(StreamedPayload, BytesRewrittenBetweenThePassesAreRefused) {
  const auto replayed = [] {
    return [counter = std::uint8_t{0}](std::span<std::uint8_t> out) mutable {
      for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(++counter * 167u);
      return true;
    };
  };
  const Bytes checked_plaintext(100000, 'a');
  const Bytes swapped_plaintext(100000, 'b');
  const auto checked = seal_streamed(checked_plaintext, nullptr, replayed());
  const auto swapped = seal_streamed(swapped_plaintext, nullptr, replayed());
  ASSERT_TRUE(checked.ok() && swapped.ok());
  ASSERT_NE(checked->ciphertext, swapped->ciphertext);
  // The swapped bytes are a genuine capsule of their own.
  EXPECT_TRUE(open_streamed(swapped->capsule, swapped->ciphertext, kPassword).result.ok());

  Bytes written;
  CiphertextStream stream = memory_ciphertext(checked->ciphertext, written);
  std::uint64_t served = 0;
  stream.read = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> Status {
    // The first pass reads every byte once; everything after is the second.
    const Bytes& bytes = served < checked->ciphertext.size() ? checked->ciphertext : swapped->ciphertext;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
    served += into.size();
    return {};
  };
  const std::vector<BeaconSource> sources{source("drand-quicknet", proof_of(1000))};
  auto opened = open(checked->capsule, sources, as_bytes(kPassword), stream);
  EXPECT_EQ(served, 2 * checked->ciphertext.size());
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().display(),
            "open: ciphertext changed between its payload.hash check and its decryption — refusing");
}

TEST(StreamedPayload, VerificationReportsOnTheReferencedBytes) {
  const Streamed& s = sealed();
  Bytes changed = s.ciphertext;
  changed.back() ^= 0x80;
  struct Case {
    const char* what;
    std::optional<Sha256Digest> digest;
    CheckStatus status;
  };
  const Case cases[] = {
      {"bytes not read", std::nullopt, CheckStatus::Skipped},
      {"the sealed bytes", sha256(s.ciphertext), CheckStatus::Pass},
      {"a changed byte", sha256(changed), CheckStatus::Fail},
  };
  for (const Case& c : cases) {
    const VerifyReport report = verify(s.capsule.document, c.digest);
    EXPECT_EQ(report.status(VerifyCheck::PayloadHash), c.status) << c.what;
    EXPECT_EQ(report.valid, c.status != CheckStatus::Fail) << c.what;
  }
}

TEST(StreamedPayload, FailuresOfTheCallerAndCancellationStopTheWork) {
  const Bytes payload = sample_payload();
  CancelFlag cancel{true};
  EXPECT_EQ(seal_streamed(payload, &cancel).error().message, std::string(kDerivationCancelled));

  // A reader that fails half way: its failure is the seal's.
  PayloadStream stream;
  stream.size = payload.size();
  int reads = 0;
  stream.read = [&](std::span<std::uint8_t>) -> Status {
    if (++reads == 2) return CoreError{ErrorKind::Open, "disk gone"};
    return {};
  };
  stream.write = [](std::span<const std::uint8_t>) -> Status { return {}; };
  stream.reference = "zorb://payload.bin";
  SealRequest request;
  request.beacons.push_back(quicknet_descriptor("drand-quicknet"));
  request.unlock_at = start_of(1000);
  request.password = as_bytes(kPassword);
  request.stream = &stream;
  EXPECT_EQ(seal_capsule(request).error().message, "disk gone");

  // A cancel between pieces stops the encryption at the next piece.
  CancelFlag later{false};
  reads = 0;
  stream.read = [&](std::span<std::uint8_t>) -> Status {
    ++reads;
    later = true;
    return {};
  };
  request.cancel = &later;
  EXPECT_EQ(seal_capsule(request).error().message, std::string(kEncryptionCancelled));
  EXPECT_EQ(reads, 1);
  request.cancel = nullptr;

  // Past AES-GCM's limit: refused before any key is derived.
  stream.size = kMaxPayloadSize + 1;
  reads = 0;
  EXPECT_EQ(seal_capsule(request).error().message, "payload exceeds AES-GCM's limit of 2^36 - 32 bytes");
  EXPECT_EQ(reads, 0);
}

}  // namespace
}  // namespace lateryn::test
