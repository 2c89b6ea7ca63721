// No secret outlives its use: after sealing and opening, the password,
// tlsecret, the allOf shares, pwKey, fileKey and metaKey must be gone from
// every heap block (live or freed) and every other writable mapping.
//
// The test learns each secret as it is made (the random draws) or derives it
// again itself, keeps it only as a masked pattern, lets every owner wipe its
// copy, and then scans the process (tests/support/heap_scan). Stale bytes
// below the stack pointer are listed but not failed: registers spill there
// in code (OpenSSL's, the sanitizers') that no owner controls.
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <optional>
#include <vector>

#include "capsule/envelope.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/capsule/open.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/capsule/seal.hpp"
#include "lateryn/base/secret.hpp"
#include "tests/core/sealed_capsules.hpp"
#include "tests/support/heap_scan.hpp"

namespace lateryn::test {
namespace {


constexpr KdfParams kSealKdf{KdfKind::Argon2id, 65536, 3, 1};

// Draws from the system generator and remembers, masked, the draws it is told are secret.
class WatchedRandom {
 public:
  explicit WatchedRandom(std::vector<std::pair<std::size_t, std::string>> secret_draws)
      : secret_draws_(std::move(secret_draws)) {}

  RandomSource source() {
    return [this](std::span<std::uint8_t> out) {
      if (!os_random()(out)) return false;
      for (const auto& [index, name] : secret_draws_)
        if (index == draws_) patterns_.emplace_back(name, out);
      if (draws_ < 8 && out.size() == 32) first_32_[draws_].emplace(out.first<32>());
      ++draws_;
      return true;
    };
  }
  std::vector<SecretPattern>& patterns() { return patterns_; }
  // The 32-byte draw with this index, for secrets derived from it.
  const Key32& draw(std::size_t index) const { return *first_32_[index]; }
  void forget() {
    for (auto& draw : first_32_) draw.reset();
  }

 private:
  std::vector<std::pair<std::size_t, std::string>> secret_draws_;
  std::vector<SecretPattern> patterns_;
  std::array<std::optional<Key32>, 8> first_32_;
  std::size_t draws_ = 0;
};

// A fresh random password of printable ASCII, so no copy of it exists in the program's image.
SecretBytes random_password() {
  SecretBytes password(24);
  EXPECT_TRUE(os_random()(password.span()));
  for (auto& byte : password.span()) byte = static_cast<std::uint8_t>('!' + byte % 94);
  return password;
}

// pwKey, fileKey and metaKey as the envelope derives them, appended as patterns.
void add_derived_keys(std::vector<SecretPattern>& patterns, const SecretBytes& password, std::span<const std::uint8_t> salt,
                      const Key32& tlsecret) {
  const auto pw_key = derive_pw_key(kSealKdf, password.span(), salt);
  ASSERT_TRUE(pw_key.ok());
  patterns.emplace_back("pwKey", pw_key->span());
  SecretArray<64> ikm;
  std::copy(tlsecret.span().begin(), tlsecret.span().end(), ikm.data());
  std::copy(pw_key->span().begin(), pw_key->span().end(), ikm.data() + 32);
  patterns.emplace_back("fileKey", combine_keys(salt, ikm.span(), kFileKeyInfo).span());
  patterns.emplace_back("metaKey", combine_keys(salt, ikm.span(), kMetaKeyInfo).span());
}

void expect_no_survivors(std::span<const SecretPattern> patterns) {
  const auto sightings = scan_memory(patterns);
  const auto off_stack = test::off_stack(sightings);
  EXPECT_TRUE(off_stack.empty()) << describe(off_stack);
  if (sightings.size() != off_stack.size()) {
    std::cout << "stale stack bytes (not failed):\n" << describe(sightings);
  }
}

TEST(SecretLifetime, EnvelopeSealAndOpenLeaveNoSecretBehind) {
  WatchedRandom random({{0, "tlsecret"}});
  std::vector<SecretPattern> patterns;
  {
    SecretBytes password = random_password();
    patterns.emplace_back("password", password.span());
    const std::vector<std::uint8_t> payload(100'000, 0x5a);
    JsonValue metadata;
    metadata["fileName"] = "report.pdf";
    auto sealed = seal_envelope(password.span(), payload, &metadata, random.source());
    ASSERT_TRUE(sealed.ok()) << sealed.error().display();
    add_derived_keys(patterns, password, sealed->salt, sealed->tlsecret);

    const MetaEncBlock meta{to_hex(*sealed->meta_iv), to_hex(sealed->meta_ciphertext)};
    auto opened = open_envelope(kSealKdf, to_hex(sealed->salt), password.span(), sealed->tlsecret,
                                to_hex(sealed->payload_iv), sealed->payload_ciphertext, &meta);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    EXPECT_EQ(opened->plaintext, payload);
  }
  random.forget();
  for (auto& pattern : random.patterns()) patterns.push_back(std::move(pattern));
  expect_no_survivors(patterns);
}

TEST(SecretLifetime, CapsuleSealAndOpenLeaveNoSecretBehind) {
  // allOf over two locks: draws are tlsecret, salt, payload IV, metadata IV, then share 1.
  WatchedRandom random({{0, "tlsecret"}, {4, "share 1"}});
  std::vector<SecretPattern> patterns;
  {
    SecretBytes password = random_password();
    patterns.emplace_back("password", password.span());
    const std::string payload(100'000, 'p');
    SealRequest request;
    request.beacons = {quicknet_descriptor("a"), quicknet_descriptor("b")};
    request.unlock_at = OffsetDateTime{round_instant(quicknet_chain(), 1000), 0, 0};
    request.metadata = JsonValue{JsonValue::Object{{"fileName", JsonValue{"report.pdf"}}}};
    request.plaintext = as_bytes(payload);
    request.password = password.span();
    request.random = random.source();
    auto capsule = seal_capsule(request);
    ASSERT_TRUE(capsule.ok()) << capsule.error().display();

    const auto salt = from_hex(capsule->salt);
    ASSERT_TRUE(salt.has_value());
    add_derived_keys(patterns, password, *salt, random.draw(0));
    SecretArray<32> share_2;
    for (std::size_t i = 0; i < 32; ++i) share_2[i] = random.draw(0)[i] ^ random.draw(4)[i];
    patterns.emplace_back("share 2", share_2.span());

    const std::vector<BeaconSource> sources = {source("a", proof_of(1000)),
                                               source("b", proof_of(1000))};
    auto opened = open(*capsule, sources, password.span());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    EXPECT_EQ(as_text(opened->plaintext), payload);
  }
  random.forget();
  for (auto& pattern : random.patterns()) patterns.push_back(std::move(pattern));
  expect_no_survivors(patterns);
}

}  // namespace
}  // namespace lateryn::test
