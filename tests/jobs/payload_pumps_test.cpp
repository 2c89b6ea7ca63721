// The streamed payload over threads against the same work done on one: a
// seal gives the same bytes for the same draws, an open in one read gives
// the same plaintext and, when it refuses, the refusal of the two-pass open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "capsule/envelope.hpp"
#include "jobs/payload_pumps.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/capsule/canonical.hpp"
#include "lateryn/capsule/open.hpp"
#include "lateryn/capsule/seal.hpp"
#include "tests/core/sealed_capsules.hpp"
#include "tests/support/memory_streams.hpp"

namespace lateryn::jobs {
namespace {

using test::memory_ciphertext;
using test::memory_payload;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kPassword = "correct horse battery staple";

Bytes payload_of(std::size_t size) {
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return payload;
}

// The same draws every time, so that two seals of one payload must agree.
RandomSource fixed_random() {
  return [counter = std::uint8_t{0}](std::span<std::uint8_t> out) mutable {
    for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(++counter * 167u);
    return true;
  };
}

struct Sealed {
  Result<CapsuleV2> capsule = CoreError{ErrorKind::Open, "not sealed"};
  Bytes ciphertext;
};

// Seals `payload` through its stream; `pumped` moves it with the sealing pump.
Sealed seal(const Bytes& payload, bool pumped, bool with_metadata = true) {
  Sealed out;
  PayloadStream stream = memory_payload(payload, out.ciphertext);
  if (pumped) stream.pump = sealing_pump(stream.size, stream.read, stream.write);
  SealRequest request;
  request.beacons.push_back(test::quicknet_descriptor("drand-quicknet"));
  request.unlock_at = test::start_of(1000);
  if (with_metadata) request.metadata = test::sample_metadata();
  request.password = as_bytes(kPassword);
  request.stream = &stream;
  request.random = fixed_random();
  out.capsule = seal_capsule(request);
  return out;
}

struct Opened {
  Result<OpenedCapsule> result = CoreError{ErrorKind::Open, "not opened"};
  Bytes written;
  std::uint64_t read = 0;  // bytes the open asked for, over all its reads
};

Opened open_payload(const CapsuleV2& capsule, const Bytes& ciphertext, std::string_view password, bool proof,
                    bool pumped) {
  Opened out;
  CiphertextStream stream = memory_ciphertext(ciphertext, out.written);
  const auto read = stream.read;
  stream.read = [&out, read](std::uint64_t offset, std::span<std::uint8_t> into) {
    out.read += into.size();
    return read(offset, into);
  };
  if (pumped) stream.pump = opening_pump(stream.size, stream.read, stream.write);
  std::vector<BeaconSource> sources;
  if (proof) sources.push_back(test::source("drand-quicknet", test::proof_of(1000)));
  out.result = open(capsule, sources, as_bytes(password), stream);
  return out;
}

// Sizes around the 1 MiB pieces: one byte, a tag that starts in the piece
// before the last, exact pieces, and a short last piece.
constexpr std::size_t kSizes[] = {1, (1 << 20) - 5, 2 << 20, (3 << 20) + 12345};

TEST(PayloadPumps, SealAndOpenOverThreadsGiveTheBytesOfOneThread) {
  for (const std::size_t size : kSizes) {
    SCOPED_TRACE(size);
    const Bytes payload = payload_of(size);
    const Sealed one = seal(payload, false);
    const Sealed pumped = seal(payload, true);
    ASSERT_TRUE(one.capsule.ok() && pumped.capsule.ok()) << pumped.capsule.error().display();
    EXPECT_EQ(pumped.ciphertext, one.ciphertext);
    EXPECT_EQ(write_pretty_json(pumped.capsule->document), write_pretty_json(one.capsule->document));
    EXPECT_EQ(pumped.capsule->payload_hash, sha256_tagged(pumped.ciphertext));

    const Opened opened = open_payload(*pumped.capsule, pumped.ciphertext, kPassword, true, true);
    ASSERT_TRUE(opened.result.ok()) << opened.result.error().display();
    EXPECT_EQ(opened.written, payload);
    EXPECT_EQ(opened.read, pumped.ciphertext.size());  // one read of every byte
    EXPECT_EQ(opened.result->metadata, test::sample_metadata());
  }
}

TEST(PayloadPumps, OneReadRefusesAsTheTwoPassOpenDoes) {
  const Bytes payload = payload_of((2 << 20) + 777);
  const Sealed with_meta = seal(payload, true);
  const Sealed without_meta = seal(payload, true, false);
  ASSERT_TRUE(with_meta.capsule.ok() && without_meta.capsule.ok());
  const auto changed = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 1;
    return bytes;
  };
  const Bytes& good = with_meta.ciphertext;
  const Bytes damaged = changed(good, good.size() / 2);
  const Bytes damaged_tag = changed(good, good.size() - 3);
  const Bytes truncated(good.begin(), good.end() - 1);
  // payload.hash names the changed bytes: only the tag can tell.
  const auto rehashed = [](const CapsuleV2& capsule, const Bytes& bytes) {
    JsonValue document = capsule.document;
    document["payload"]["hash"] = sha256_tagged(bytes);
    return *parse_capsule(std::move(document));
  };
  // metaEnc damaged: the password is right, the metadata does not decrypt.
  JsonValue broken_meta = with_meta.capsule->document;
  std::string ct = *broken_meta["metaEnc"]["ct"].as_string();
  ct[0] = ct[0] == '0' ? '1' : '0';
  broken_meta["metaEnc"]["ct"] = ct;
  const CapsuleV2 meta_damaged = *parse_capsule(std::move(broken_meta));
  // metaEnc that decrypts, to text that is no JSON: a refusal of its own
  // words, which the two-pass open gives only once the payload decrypts. Its
  // key is made from the fixed draws: tlsecret, then the salt.
  Bytes draws(48);
  fixed_random()(draws);
  Key32 tlsecret;
  std::copy_n(draws.begin(), 32, tlsecret.data());
  const std::span<const std::uint8_t> salt(draws.data() + 32, 16);
  const auto pw_key = derive_pw_key({KdfKind::Argon2id, 65536, 3, 1}, as_bytes(kPassword), salt);
  ASSERT_TRUE(pw_key.ok());
  SecretArray<64> ikm;
  std::copy_n(tlsecret.data(), 32, ikm.data());
  std::copy_n(pw_key->data(), 32, ikm.data() + 32);
  const Iv meta_iv{};
  const auto not_json = aead_encrypt(combine_keys(salt, ikm.span(), kMetaKeyInfo), meta_iv, as_bytes("not json"));
  ASSERT_TRUE(not_json.ok());
  JsonValue odd_meta = with_meta.capsule->document;
  odd_meta["metaEnc"]["iv"] = to_hex(meta_iv);
  odd_meta["metaEnc"]["ct"] = to_hex(*not_json);
  const CapsuleV2 meta_not_json = *parse_capsule(std::move(odd_meta));
  ASSERT_EQ(open_payload(meta_not_json, good, kPassword, true, false).result.error().message,
            "decrypted metadata is not valid JSON");

  struct Case {
    const char* what;
    CapsuleV2 capsule;
    const Bytes& ciphertext;
    std::string_view password;
    bool proof;
  };
  const Case cases[] = {
      {"damaged, no proof", *with_meta.capsule, damaged, kPassword, false},
      {"damaged, wrong password", *with_meta.capsule, damaged, "wrong", true},
      {"damaged, wrong password, no metaEnc", *without_meta.capsule, changed(without_meta.ciphertext, 9), "wrong", true},
      {"damaged tag", *with_meta.capsule, damaged_tag, kPassword, true},
      {"truncated, no proof", *with_meta.capsule, truncated, kPassword, false},
      {"no proof", *with_meta.capsule, good, kPassword, false},
      {"wrong password", *with_meta.capsule, good, "wrong", true},
      {"wrong password, no metaEnc", *without_meta.capsule, without_meta.ciphertext, "wrong", true},
      {"changed bytes under a matching hash", rehashed(*with_meta.capsule, damaged), damaged, kPassword, true},
      {"metaEnc damaged", meta_damaged, good, kPassword, true},
      {"metaEnc and payload damaged", meta_damaged, damaged, kPassword, true},
      {"metaEnc damaged, bytes changed under a matching hash", rehashed(meta_damaged, damaged), damaged, kPassword,
       true},
      {"metaEnc not JSON", meta_not_json, good, kPassword, true},
      {"metaEnc not JSON, payload damaged", meta_not_json, damaged, kPassword, true},
      {"metaEnc not JSON, bytes changed under a matching hash", rehashed(meta_not_json, damaged), damaged, kPassword,
       true},
      {"metaEnc not JSON, wrong password", meta_not_json, good, "wrong", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Opened two = open_payload(c.capsule, c.ciphertext, c.password, c.proof, false);
    const Opened one = open_payload(c.capsule, c.ciphertext, c.password, c.proof, true);
    ASSERT_FALSE(two.result.ok());
    ASSERT_FALSE(one.result.ok());
    EXPECT_EQ(one.result.error().display(), two.result.error().display());
    EXPECT_EQ(one.result.error().kind, two.result.error().kind);
  }
}

TEST(PayloadPumps, AFailingOrStoppedStageEndsTheWorkWithItsReason) {
  // 21 pieces: more than the ring holds, so that reading must stop early.
  const Bytes big_payload = payload_of((20 << 20) + 3);
  const Bytes payload = payload_of((5 << 20) + 3);
  // A write that fails midway: the seal ends with it, and reading stops
  // once the pieces in flight have nowhere to go.
  {
    Bytes ciphertext;
    std::size_t reads = 0, writes = 0;
    PayloadStream stream = memory_payload(big_payload, ciphertext);
    const auto read = stream.read;
    stream.read = [&](std::span<std::uint8_t> into) {
      ++reads;
      return read(into);
    };
    stream.pump = sealing_pump(stream.size, stream.read, [&](std::span<const std::uint8_t>) -> Status {
      if (++writes == 2) return CoreError{ErrorKind::Open, "disk full"};
      return {};
    });
    SealRequest request;
    request.beacons.push_back(test::quicknet_descriptor("drand-quicknet"));
    request.unlock_at = test::start_of(1000);
    request.password = as_bytes(kPassword);
    request.stream = &stream;
    const auto sealed = seal_capsule(request);
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error().message, "disk full");
    EXPECT_EQ(writes, 2u);
    EXPECT_LT(reads, 21u);
  }

  const Sealed sealed = seal(payload, true);
  ASSERT_TRUE(sealed.capsule.ok());
  const std::vector<BeaconSource> sources{test::source("drand-quicknet", test::proof_of(1000))};
  // An open whose plaintext cannot be written gives that failure, once the
  // payload is known to match payload.hash.
  {
    Bytes unused;
    CiphertextStream stream = memory_ciphertext(sealed.ciphertext, unused);
    stream.pump = opening_pump(stream.size, stream.read, [](std::span<const std::uint8_t>) -> Status {
      return CoreError{ErrorKind::Open, "the opened file could not be written"};
    });
    const auto opened = open(*sealed.capsule, sources, as_bytes(kPassword), stream);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "the opened file could not be written");
  }
  // Stopped midway: "open cancelled", and the stream is not read again.
  {
    Bytes written;
    CancelFlag cancel{false};
    std::atomic<std::uint64_t> read_bytes{0};
    CiphertextStream stream = memory_ciphertext(sealed.ciphertext, written);
    const auto read = stream.read;
    stream.read = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> Status {
      read_bytes += into.size();
      if (read_bytes > (2u << 20)) cancel.store(true);
      if (cancel.load()) return CoreError{ErrorKind::Open, "open cancelled"};
      return read(offset, into);
    };
    stream.pump = opening_pump(stream.size, stream.read, stream.write);
    const auto opened = open(*sealed.capsule, sources, as_bytes(kPassword), stream, &cancel);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().message, "open cancelled");
    EXPECT_LE(read_bytes.load(), 3u << 20);
  }
}

}  // namespace
}  // namespace lateryn::jobs
