/*
 * Checks Ed25519 key derivation, signing, verification and small-order detection, mostly by
 * comparing hex text with known values. The table of published vectors feeds all three tests: one
 * reproduces the vectors in full, one damages the last of them step by step, and one uses their
 * points as ordinary ones that must not be taken for small-order points. Helpers decode the hex
 * literals into a seed or a byte vector. The tests share constant data alone, so they can run in
 * any order.
 */
#include "lateryn/crypto/ed25519.hpp"

#include <gtest/gtest.h>

#include "lateryn/base/hex.hpp"

namespace lateryn::test {
namespace {

// A failed decode is recorded without stopping the test, so a malformed seed also shows up later
// as a wrong public key.
Ed25519Seed seed_from_hex(std::string_view hex) {
  Ed25519Seed seed;
  EXPECT_TRUE(from_hex_into(hex, seed.span()));
  return seed;
}

// The result is unwrapped unchecked, so pass valid hex literals here.
std::vector<std::uint8_t> bytes(std::string_view hex) { return from_hex(hex).value(); }

// RFC 8032, section 7.1, tests 1 to 3.
struct Vector {
  const char* seed;
  const char* public_key;
  const char* message;
  const char* signature;
};
// Seeds and keys are 64 hex digits (32 bytes) and signatures 128 (64 bytes). The third message
// must keep at least two bytes, because VerificationRefusesAnyChange edits message[1].
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
     "655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb0"
     "0d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc0"
     "27beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const Vector& v : kVectors) {
    const Ed25519Seed seed = seed_from_hex(v.seed);
    EXPECT_EQ(to_hex(ed25519_public_key(seed).value()), v.public_key);
    const auto message = bytes(v.message);
    // Ed25519 signing is deterministic, so the signature can be compared byte for byte instead of
    // merely being verified.
    const Ed25519Signature signature = ed25519_sign(seed, message).value();
    EXPECT_EQ(to_hex(signature), v.signature);
    const auto public_key = bytes(v.public_key);
    EXPECT_TRUE(ed25519_verify(std::span<const std::uint8_t, 32>(public_key.data(), 32), message, signature));
  }
}

TEST(Ed25519, VerificationRefusesAnyChange) {
  const Vector& v = kVectors[2];
  auto public_key = bytes(v.public_key);
  auto message = bytes(v.message);
  auto signature = bytes(v.signature);
  // Captures by reference, so each call sees the current state of the three vectors. The steps
  // below therefore undo one change before making the next.
  auto verify = [&] {
    return ed25519_verify(std::span<const std::uint8_t, 32>(public_key.data(), 32), message,
                          std::span<const std::uint8_t, 64>(signature.data(), 64));
  };
  // Without a passing start, the refusals below would prove nothing.
  ASSERT_TRUE(verify());
  message[1] ^= 1;
  EXPECT_FALSE(verify());
  message[1] ^= 1;
  message.push_back(0);
  EXPECT_FALSE(verify());
  message.pop_back();
  // S is little-endian in the second half, so this is its top byte: 0x0a becomes 0x1a, above the
  // group order, whose top byte is 0x10.
  signature[63] ^= 0x10;  // S out of range or simply wrong
  EXPECT_FALSE(verify());
  signature[63] ^= 0x10;
  // Byte 0 belongs to R, the first half of the signature.
  signature[0] ^= 1;
  EXPECT_FALSE(verify());
  signature[0] ^= 1;
  public_key = bytes(kVectors[0].public_key);  // another signer
  EXPECT_FALSE(verify());
  // A y coordinate with no point on the curve is not a key at all.
  public_key = bytes("0200000000000000000000000000000000000000000000000000000000000000");
  EXPECT_FALSE(verify());
}

// The eight points of small order by the y their encodings carry (sign bit
// clear): 0, 1, p - 1, the two of order eight, and p, p + 1 (0 and 1 unreduced).
const char* const kSmallOrderY[] = {
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
};

TEST(Ed25519, SmallOrderKeysAndRProveNothing) {
  const std::string identity = kSmallOrderY[1];
  const std::string zero_s(64, '0');
  const std::vector<std::uint8_t> message = bytes("6c61746572796e");
  for (const char* y : kSmallOrderY) {
    for (const bool negative : {false, true}) {
      auto point = bytes(y);
      // The top bit of the last byte is the sign of x. For y = 1 and y = p - 1, x is 0 and has no
      // negative form, yet these encodings must be recognised too. Seven values with two signs
      // give 14 encodings.
      if (negative) point[31] |= 0x80;
      SCOPED_TRACE(to_hex(point));
      EXPECT_TRUE(ed25519_small_order(std::span<const std::uint8_t, 32>(point.data(), 32)));
      // As the key, with R the neutral point and S = 0: the equation holds
      // for any message (OpenSSL says yes to the neutral key).
      auto signature = bytes(identity + zero_s);
      EXPECT_FALSE(ed25519_verify(std::span<const std::uint8_t, 32>(point.data(), 32), message,
                                  std::span<const std::uint8_t, 64>(signature.data(), 64)));
      // As R, under the neutral key.
      auto key = bytes(identity);
      // The roles are swapped: the point under test is now R, so a check on the key alone would
      // not cover both halves of this loop.
      signature = bytes(to_hex(point) + zero_s);
      EXPECT_FALSE(ed25519_verify(std::span<const std::uint8_t, 32>(key.data(), 32), message,
                                  std::span<const std::uint8_t, 64>(signature.data(), 64)));
    }
  }
  for (const Vector& v : kVectors) {
    auto key = bytes(v.public_key);
    // The first 64 hex digits of a signature are the 32 bytes of R. Real keys and real R values
    // must not be flagged, or genuine signatures would be refused.
    auto r = bytes(std::string_view(v.signature).substr(0, 64));
    EXPECT_FALSE(ed25519_small_order(std::span<const std::uint8_t, 32>(key.data(), 32)));
    EXPECT_FALSE(ed25519_small_order(std::span<const std::uint8_t, 32>(r.data(), 32)));
  }
}

}  // namespace
}  // namespace lateryn::test
