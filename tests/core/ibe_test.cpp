#include "core/ibe.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/beacon.hpp"
#include "core/hex.hpp"

namespace lateryn {
namespace {

constexpr std::string_view kRound1000Signature =
    "b44679b9a59af2ec876b1a6b1ad52ea9b1615fc3982b19576350f93447cb1125e342b73a8dd2bacbe47e4b6b63ed5e39";
constexpr std::string_view kRound12040883Signature =
    "929906c959032ab363c9f26570d215d66f5c06cb0c44fe508c12bb5839f04ec895bb6868e5b9ff13ab289bdb5266b394";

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
  const std::string armored = read_text("/work/shared/interop/tlock-go-hello-world-r12040883.age");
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

}  // namespace
}  // namespace lateryn
