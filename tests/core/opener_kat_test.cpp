// The opener page checks its own crypto against known answers at every start.
// Those answers live in the page's source (opener/src/selftest-vectors.js);
// this test recomputes each one with OpenSSL and libsodium, so a wrong value
// can never ship and the page and this test can never drift apart.
#include "lateryn/base/hex.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#ifdef LATERYN_HAVE_SODIUM
#include <sodium.h>
#endif

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/argon2.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the `name: "text",` and `name: 123,` members of the page's KAT object.
std::map<std::string, std::string> read_page_vectors() {
  // A file that cannot be opened leaves the map empty, which SetUp turns into a failure.
  std::ifstream file(std::string(LATERYN_SOURCE_DIR) + "/opener/src/selftest-vectors.js");
  std::stringstream text;
  text << file.rdbuf();
  std::map<std::string, std::string> values;
  // The text needs a named variable, because the regex iterator and its matches point into it
  // throughout the loop.
  const std::string source = text.str();
  // With multiline, ^ and $ also match at line breaks. A member must be a single literal followed
  // by a comma; computed values, or text with a quotation mark inside, are passed over. For
  // "pbkdf2Iterations: 300000," group 1 is the name and group 3 the digits.
  static const std::regex member(R"re(^\s*(\w+):\s*(?:"([^"]*)"|(\d+)),\s*$)re", std::regex::multiline);
  for (auto it = std::sregex_iterator(source.begin(), source.end(), member); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    // Testing whether group 2 matched, not whether it is empty, keeps an empty quoted text apart
    // from a number. A repeated name keeps its last value.
    values[m[1].str()] = m[2].matched ? m[2].str() : m[3].str();
  }
  return values;
}

// Reads the page's vectors afresh for each test and hands them out by name as text, bytes or
// numbers. A missing name fails the test at the lookup.
class OpenerKat : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef LATERYN_HAVE_SODIUM
    // sodium_init() returns 1 when the library is already initialised, as happens from the second
    // test on, so 0 or more counts as success.
    ASSERT_GE(sodium_init(), 0);
#endif
    kat_ = read_page_vectors();
    ASSERT_FALSE(kat_.empty()) << "opener/src/selftest-vectors.js not found or unreadable";
  }
  const std::string& text(const std::string& name) {
    auto it = kat_.find(name);
    EXPECT_NE(it, kat_.end()) << "page vector lacks " << name;
    // Static, so that the reference returned for a missing name stays valid after the call.
    static const std::string empty;
    return it == kat_.end() ? empty : it->second;
  }
  // Text that is not valid hex becomes an empty vector, which is why tests check sizes before
  // handing the data to a library.
  Bytes bytes(const std::string& name) { return from_hex(text(name)).value_or(Bytes{}); }
  // The two calls give iterators into the same string only because text() returns a reference;
  // returning by value would pair iterators of two temporaries.
  Bytes password() { return Bytes(text("password").begin(), text("password").end()); }
  // For a missing name std::stoull gets an empty text and throws, which GoogleTest reports as a
  // failure.
  std::uint64_t number(const std::string& name) { return std::stoull(text(name)); }

  std::map<std::string, std::string> kat_;
};

TEST_F(OpenerKat, Pbkdf2MatchesOpenSsl) {
  const Bytes pw = password(), salt = bytes("saltHex");
  ASSERT_EQ(salt.size(), 16u);
  Bytes out(32);
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(pw.data()), static_cast<int>(pw.size()), salt.data(),
                              static_cast<int>(salt.size()), static_cast<int>(number("pbkdf2Iterations")),
                              EVP_sha256(), static_cast<int>(out.size()), out.data()),
            1);
  // The count used above comes from the page itself, so a vector with a lower count and a matching
  // result would pass without this line.
  EXPECT_EQ(number("pbkdf2Iterations"), 300000u);
  EXPECT_EQ(to_hex(out), text("pbkdf2Hex"));
}

TEST_F(OpenerKat, Argon2idMatchesLibsodium) {
#ifndef LATERYN_HAVE_SODIUM
  GTEST_SKIP() << "built without libsodium (the Windows build); the Linux build compares";
#else
  // libsodium's Argon2id always uses one lane; the page's vector must too.
  ASSERT_EQ(number("argon2idLanes"), 1u);
  EXPECT_EQ(number("argon2idMemoryKiB"), 65536u);
  EXPECT_EQ(number("argon2idPasses"), 3u);
  const Bytes pw = password(), salt = bytes("saltHex");
  // crypto_pwhash takes no salt length and reads this many bytes, so a shorter salt must stop the
  // test before the call.
  ASSERT_EQ(salt.size(), crypto_pwhash_SALTBYTES);
  Bytes out(32);
  // libsodium takes memory in bytes and the page states KiB: 65536 * 1024 = 67108864.
  ASSERT_EQ(crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(pw.data()), pw.size(), salt.data(),
                          number("argon2idPasses"), number("argon2idMemoryKiB") * 1024, crypto_pwhash_ALG_ARGON2ID13),
            0);
  EXPECT_EQ(to_hex(out), text("argon2idHex"));
#endif
}

// The page runs these on each of its Argon2id engines. libsodium has neither
// lanes nor associated data, so the library's Argon2id (itself held to the
// reference tool and RFC 9106 in argon2_test.cpp) recomputes them.
TEST_F(OpenerKat, SmallArgon2idVectorsMatchTheLibrary) {
  struct Case {
    std::string prefix;
    Bytes password, salt, secret, ad;
  };
  // The prefix also builds the names of the other members, such as "multiLane" + "MemoryKiB" in
  // the loop below.
  const Case cases[] = {
      {"multiLane", Bytes(text("multiLanePassword").begin(), text("multiLanePassword").end()),
       bytes("multiLaneSaltHex"), {}, {}},
      {"rfc9106", bytes("rfc9106PasswordHex"), bytes("rfc9106SaltHex"), bytes("rfc9106SecretHex"),
       bytes("rfc9106AssociatedDataHex")},
  };
  for (const Case& c : cases) {
    const Argon2Params params{static_cast<std::uint32_t>(number(c.prefix + "MemoryKiB")),
                              static_cast<std::uint32_t>(number(c.prefix + "Passes")),
                              static_cast<std::uint32_t>(number(c.prefix + "Lanes"))};
    // The tag length is an input to Argon2 and changes the whole result, so it is taken from the
    // expected text: 64 hex digits give 32 bytes.
    Bytes tag(text(c.prefix + "Hex").size() / 2);
    ASSERT_TRUE(argon2id(params, {c.password, c.salt, c.secret, c.ad}, tag).ok()) << c.prefix;
    EXPECT_EQ(to_hex(tag), text(c.prefix + "Hex")) << c.prefix;
  }
  EXPECT_GT(number("multiLaneLanes"), 1u) << "the vector is there to cover lanes";
  // Fixing the tag here keeps the page and the library from agreeing on some other value.
  EXPECT_EQ(text("rfc9106Hex"), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

TEST_F(OpenerKat, HkdfMatchesOpenSsl) {
  const Bytes salt = bytes("saltHex"), ikm = bytes("hkdfIkmHex");
  const std::string& info = text("hkdfInfo");
  ASSERT_EQ(ikm.size(), 64u);
  EXPECT_EQ(info, "capsule-v1");
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  ASSERT_NE(ctx, nullptr);
  Bytes out(32);
  // On entry this is the room in the buffer and tells HKDF how many bytes to derive.
  std::size_t out_len = out.size();
  // Initialisation has to come before the parameters, and && stops at the first step that fails.
  // Collecting the outcome in one flag lets the context be freed before the assertion can leave
  // the test.
  const bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
                  EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt.data(), static_cast<int>(salt.size())) == 1 &&
                  EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), static_cast<int>(ikm.size())) == 1 &&
                  EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                              static_cast<int>(info.size())) == 1 &&
                  EVP_PKEY_derive(ctx, out.data(), &out_len) == 1;
  EVP_PKEY_CTX_free(ctx);
  ASSERT_TRUE(ok);
  EXPECT_EQ(to_hex(out), text("hkdfHex"));
}

TEST_F(OpenerKat, AesGcmCiphertextOpensToThePlaintext) {
  const Bytes key = bytes("aesKeyHex"), iv = bytes("aesIvHex"), sealed = bytes("aesCiphertextHex");
  ASSERT_EQ(key.size(), 32u);
  // No IV length is set below, so decryption relies on the GCM default of 12 bytes.
  ASSERT_EQ(iv.size(), 12u);
  // The last 16 bytes are the tag. Without this check the subtraction below could wrap around;
  // with the 19-byte plaintext expected at the end, the sealed data is 35 bytes long.
  ASSERT_GT(sealed.size(), 16u);
  const std::size_t body = sealed.size() - 16;
  Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end());
  Bytes plain(body);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_NE(ctx, nullptr);
  int len = 0, final_len = 0;
  // The tag must be set before the final call, since that is where it is verified. Bytes already
  // written to the buffer mean nothing until that call succeeds.
  const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data()) == 1 &&
                  EVP_DecryptUpdate(ctx, plain.data(), &len, sealed.data(), static_cast<int>(body)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx, plain.data() + len, &final_len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_TRUE(ok) << "the page's AES-GCM vector does not authenticate";
  EXPECT_EQ(std::string(plain.begin(), plain.end()), text("aesPlaintext"));
  EXPECT_EQ(text("aesPlaintext"), "Time Capsule KAT v1");
}

TEST_F(OpenerKat, BeaconVectorIsTheNetworksSignature) {
  const auto round = number("beaconRound");
  const auto& signature = text("beaconSignatureHex");
  EXPECT_TRUE(verify_round_signature(quicknet::kPublicKey, round, signature).ok());
  // The same signature must fail for the next round, which shows that the check depends on the
  // round number.
  EXPECT_FALSE(verify_round_signature(quicknet::kPublicKey, round + 1, signature).ok());
  const auto published = std::find_if(quicknet::kBeacons.begin(), quicknet::kBeacons.end(),
                                      [&](const auto& beacon) { return beacon.round == round; });
  // Fatal, because the next line dereferences the iterator.
  ASSERT_NE(published, quicknet::kBeacons.end());
  EXPECT_EQ(signature, published->signature);
}

TEST_F(OpenerKat, RoundOfTheDateVector) {
  EXPECT_EQ(text("roundDate"), "2030-01-01T00:00:00Z");
  const std::int64_t unix_seconds = 1893456000;  // 2030-01-01T00:00:00Z
  // Rounds count from 1: at the genesis time itself the formula gives 0 / period + 1 = 1, and
  // integer division keeps later moments of the same period in that round. The seconds above are
  // written out by hand, so they must change together with the date.
  EXPECT_EQ(static_cast<std::uint64_t>((unix_seconds - quicknet::kGenesis) / quicknet::kPeriod + 1), number("roundExpected"));
}

}  // namespace
}  // namespace lateryn::test
