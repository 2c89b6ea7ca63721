#include "timelock/ibe.hpp"

#include <blst.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/hex.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

constexpr std::string_view kRound1000Signature = quicknet::kRound1000.signature;
constexpr std::string_view kRound12040883Signature = quicknet::kRound12040883.signature;

std::vector<std::uint8_t> unhex(std::string_view text) { return from_hex(text).value(); }

// Standard Base64, padded or not (age writes its stanza bodies unpadded).
std::vector<std::uint8_t> base64_decode(std::string text) {
  const std::size_t unpadded = text.find('=') == std::string::npos ? text.size() : text.find('=');
  text.resize(unpadded);
  while (text.size() % 4 != 0) text.push_back('=');
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  EXPECT_GE(n, 0);
  out.resize(unpadded / 4 * 3 + (unpadded % 4 == 0 ? 0 : unpadded % 4 - 1));
  return out;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The body of the "-> tlock <round> <chain hash>" stanza of the armored age file
// that the Go tlock tool wrote for round 12040883.
std::vector<std::uint8_t> go_tlock_stanza_body() {
  const std::string armored = read_text(std::string(LATERYN_TEST_DATA) + "/tlock-go-hello-world-r12040883.age");
  std::istringstream lines(armored);
  std::string line;
  std::string base64;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("-----", 0) == 0) continue;
    base64 += line;
  }
  const std::vector<std::uint8_t> binary = base64_decode(base64);
  std::istringstream header(std::string(binary.begin(), binary.end()));
  const std::string stanza =
      "-> tlock 12040883 " + std::string(kQuicknetChainHash);
  bool in_stanza = false;
  std::string body;
  while (std::getline(header, line)) {
    if (in_stanza) {
      body += line;
      if (line.size() < 64) break;  // the last body line is shorter than a full one
    } else if (line == stanza) {
      in_stanza = true;
    }
  }
  EXPECT_TRUE(in_stanza);
  return base64_decode(body);
}

ibe::FileKey sample_key() {
  ibe::FileKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}

TEST(Ibe, OpensTheStanzaWrittenByGoTlock) {
  const auto body = go_tlock_stanza_body();
  ASSERT_EQ(body.size(), ibe::kCiphertextSize);
  const auto key = ibe::decrypt(unhex(kRound12040883Signature), body);
  ASSERT_TRUE(key.ok()) << key.error();
}

TEST(Ibe, RoundTripsThroughTheRealRound1000Signature) {
  const auto group_key = unhex(kQuicknetPublicKey);
  const auto sealed = ibe::encrypt(group_key, 1000, sample_key(), os_random());
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  const auto opened = ibe::decrypt(unhex(kRound1000Signature), *sealed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, sample_key());

  // Another round's signature is a different identity key: the consistency check refuses.
  EXPECT_FALSE(ibe::decrypt(unhex(kRound12040883Signature), *sealed).ok());
}

// Every damaged ciphertext or key is an error, never a crash and never a wrong key.
TEST(Ibe, MalformedInputsFailCleanly) {
  const auto sealed = ibe::encrypt(unhex(kQuicknetPublicKey), 1000, sample_key(), os_random()).value();
  const std::vector<std::uint8_t> good(sealed.begin(), sealed.end());
  const auto signature = unhex(kRound1000Signature);

  auto flipped = [&](std::size_t at) {
    auto copy = good;
    copy[at] ^= 0x01;
    return copy;
  };
  auto with_u = [&](std::vector<std::uint8_t> u) {
    auto copy = good;
    std::copy(u.begin(), u.end(), copy.begin());
    return copy;
  };
  std::vector<std::uint8_t> infinity_u(96, 0);
  infinity_u[0] = 0xc0;
  std::vector<std::uint8_t> generator_u(96);
  blst_p2_affine_compress(generator_u.data(), blst_p2_affine_generator());

  const struct {
    const char* what;
    std::vector<std::uint8_t> ciphertext;
  } ciphertexts[] = {
      {"empty", {}},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"extended", [&] { auto c = good; c.push_back(0); return c; }()},
      {"U not on the curve", flipped(95)},
      {"U without the compression flag", [&] { auto c = good; c[0] &= 0x7f; return c; }()},
      {"U at infinity", with_u(infinity_u)},
      {"U another point", with_u(generator_u)},
      {"V changed", flipped(100)},
      {"W changed", flipped(127)},
  };
  for (const auto& c : ciphertexts) {
    const auto opened = ibe::decrypt(signature, c.ciphertext);
    EXPECT_FALSE(opened.ok()) << c.what;
  }

  std::vector<std::uint8_t> bad_signature = signature;
  bad_signature[47] ^= 0x01;
  EXPECT_FALSE(ibe::decrypt(std::vector<std::uint8_t>(signature.begin(), signature.end() - 1), good).ok());
  EXPECT_FALSE(ibe::decrypt(bad_signature, good).ok());
  EXPECT_TRUE(ibe::decrypt(signature, good).ok());
}

// A point on the G2 curve outside the prime-order subgroup: the smallest x
// (with a zero imaginary part) that decompresses. Almost every curve point
// lies outside the subgroup; the test checks that this one does.
std::vector<std::uint8_t> u_outside_the_subgroup() {
  std::vector<std::uint8_t> u(96, 0);
  for (std::uint8_t x = 1; x != 0; ++x) {
    u[0] = 0x80;  // compressed
    u[95] = x;
    blst_p2_affine point;
    if (blst_p2_uncompress(&point, u.data()) == BLST_SUCCESS && !blst_p2_affine_in_g2(&point)) return u;
  }
  ADD_FAILURE() << "no point outside the subgroup found";
  return u;
}

// The texts of the refusals, the same through the decoded-signature entry
// point that the beacon check feeds. U is decoded onto the curve only, its
// subgroup proved by the consistency check, so a U outside the subgroup must
// still be named as an invalid point.
TEST(Ibe, RefusalTextsAndTheDecodedSignatureEntryPoint) {
  const auto sealed = ibe::encrypt(unhex(kQuicknetPublicKey), 1000, sample_key(), os_random()).value();
  const std::vector<std::uint8_t> good(sealed.begin(), sealed.end());
  const auto signature_bytes = unhex(kRound1000Signature);
  blst_p1_affine signature;
  ASSERT_EQ(blst_p1_uncompress(&signature, signature_bytes.data()), BLST_SUCCESS);

  const auto with_u = [&](const std::vector<std::uint8_t>& u) {
    auto copy = good;
    std::copy(u.begin(), u.end(), copy.begin());
    return copy;
  };
  std::vector<std::uint8_t> generator_u(96);
  blst_p2_affine_compress(generator_u.data(), blst_p2_affine_generator());
  auto off_curve = good;
  off_curve[95] ^= 0x01;
  auto changed_v = good;
  changed_v[100] ^= 0x01;

  const struct {
    const char* what;
    std::vector<std::uint8_t> ciphertext;
    std::string error;
  } cases[] = {
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1), "ciphertext must be 128 bytes, got 127"},
      {"U not on the curve", off_curve, "invalid ciphertext point"},
      {"U outside the subgroup", with_u(u_outside_the_subgroup()), "invalid ciphertext point"},
      {"U another point of G2", with_u(generator_u), "invalid proof: rP check failed"},
      {"V changed", changed_v, "invalid proof: rP check failed"},
  };
  for (const auto& c : cases) {
    const auto from_bytes = ibe::decrypt(signature_bytes, c.ciphertext);
    const auto from_point = ibe::decrypt(signature, c.ciphertext);
    ASSERT_FALSE(from_bytes.ok()) << c.what;
    ASSERT_FALSE(from_point.ok()) << c.what;
    EXPECT_EQ(from_bytes.error(), c.error) << c.what;
    EXPECT_EQ(from_point.error(), c.error) << c.what;
  }
  EXPECT_EQ(ibe::decrypt(signature, good).value(), sample_key());
}

// The beacon check spares the pinned quicknet key its subgroup check; that
// is sound only because the key is in G2.
TEST(Ibe, PinnedQuicknetKeyIsInG2) {
  const auto key = unhex(kQuicknetPublicKey);
  blst_p2_affine point;
  ASSERT_EQ(blst_p2_uncompress(&point, key.data()), BLST_SUCCESS);
  EXPECT_TRUE(blst_p2_affine_in_g2(&point));
  EXPECT_FALSE(blst_p2_affine_is_inf(&point));
}

TEST(Ibe, EncryptionRefusesBadKeysAndRandomness) {
  const auto group_key = unhex(kQuicknetPublicKey);
  auto damaged = group_key;
  damaged[95] ^= 0x01;
  std::vector<std::uint8_t> infinity(96, 0);
  infinity[0] = 0xc0;
  for (const auto& key : {std::vector<std::uint8_t>(group_key.begin(), group_key.end() - 1), damaged, infinity}) {
    EXPECT_FALSE(ibe::encrypt(key, 1000, sample_key(), os_random()).ok());
  }
  const RandomSource broken = [](std::span<std::uint8_t>) { return false; };
  EXPECT_FALSE(ibe::encrypt(group_key, 1000, sample_key(), broken).ok());
}

// The randomness is sigma alone: the same sigma gives the same ciphertext, another sigma another one.
TEST(Ibe, CiphertextDependsOnSigma) {
  const auto group_key = unhex(kQuicknetPublicKey);
  auto fixed = [](std::uint8_t value) {
    return RandomSource([value](std::span<std::uint8_t> out) {
      std::fill(out.begin(), out.end(), value);
      return true;
    });
  };
  const auto a = ibe::encrypt(group_key, 1000, sample_key(), fixed(1)).value();
  const auto b = ibe::encrypt(group_key, 1000, sample_key(), fixed(1)).value();
  const auto c = ibe::encrypt(group_key, 1000, sample_key(), fixed(2)).value();
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(ibe::decrypt(unhex(kRound1000Signature), c).value(), sample_key());
}

}  // namespace
}  // namespace lateryn::test
