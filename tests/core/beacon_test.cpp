/*
 * Checks how instants map to drand quicknet rounds, how the BLS signature of a round is verified,
 * and how a round proof is read from JSON. Rounds start at 1 and last three seconds, so the time
 * tests use instants on and beside those edges. The signature tests take recorded signatures that
 * must pass and then alter the round, the signature or the chain key. The proof tests pin the
 * exact error text with its line and column.
 */
#include "lateryn/timelock/beacon.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

constexpr std::string_view kRound1000Signature = quicknet::kRound1000.signature;
constexpr std::string_view kRound12040883Signature = quicknet::kRound12040883.signature;

constexpr std::int64_t kGenesis = quicknet::kGenesis;
// The first second of a round: round 66884212 begins (66884212 - 1) * 3 = 200652633 seconds after
// genesis.
constexpr std::int64_t k2030 = 1893456000;  // 2030-01-01T00:00:00Z

std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

TEST(Beacon, QuicknetConstants) {
  const ChainInfo chain = quicknet_chain();
  EXPECT_EQ(chain.chain_hash, quicknet::kChainHash);
  EXPECT_EQ(chain.public_key, quicknet::kPublicKey);
  EXPECT_EQ(chain.period, quicknet::kPeriod);
  EXPECT_EQ(chain.genesis, kGenesis);
}

TEST(Beacon, RoundAtMovesInstantsToTheThreeSecondGrid) {
  const ChainInfo chain = quicknet_chain();
  // Rounds count from 1: genesis + 3 gives 3 / 3 + 1 = 2, and genesis + 2 still gives 1. Instants
  // before genesis give round 1, down to INT64_MIN, where subtracting genesis first would
  // overflow.
  const struct {
    std::int64_t instant;
    std::uint64_t round;
  } cases[] = {
      {kGenesis - 1, 1},  {kGenesis, 1},         {kGenesis + 2, 1},
      {kGenesis + 3, 2},  {k2030, 66884212},     {k2030 + 2, 66884212},
      {kGenesis - 4, 1},  {INT64_MIN, 1},        {INT64_MAX, static_cast<std::uint64_t>((INT64_MAX - kGenesis) / 3 + 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(round_at(chain, c.instant), c.round) << c.instant;
}

TEST(Beacon, RoundInstantAndWindow) {
  const ChainInfo chain = quicknet_chain();
  EXPECT_EQ(round_instant(chain, 1), kGenesis);
  EXPECT_EQ(round_instant(chain, 66884212), k2030);
  EXPECT_TRUE(round_contains(chain, 66884212, k2030));
  EXPECT_TRUE(round_contains(chain, 66884212, k2030 + 2));
  // The window is half open: it holds the starting second and the two after it, and k2030 + 3
  // already belongs to the next round.
  EXPECT_FALSE(round_contains(chain, 66884212, k2030 + 3));
  EXPECT_FALSE(round_contains(chain, 66884212, k2030 - 1));
  // The start of this round lies far beyond 64-bit seconds, so the answer must be false and not
  // come from a wrapped product.
  EXPECT_FALSE(round_contains(chain, UINT64_MAX, k2030));
  // Before genesis round_at gives round 1, which has not begun yet, so containment is asked only
  // from genesis on. The twenty instants from there cover rounds 1 to 7.
  for (std::int64_t t = kGenesis - 7; t < kGenesis + 20; ++t) {
    EXPECT_TRUE(t < kGenesis || round_contains(chain, round_at(chain, t), t)) << t;
  }
}

TEST(Beacon, GenuineSignaturesVerify) {
  // The upper-case row shows that the hex digits of a signature are read in either case.
  const struct {
    std::uint64_t round;
    std::string signature;
  } cases[] = {
      {1000, std::string(kRound1000Signature)},
      {12040883, std::string(kRound12040883Signature)},
      {1000, upper(kRound1000Signature)},
  };
  for (const auto& c : cases) {
    const Status status = verify_round_signature(kQuicknetPublicKey, c.round, c.signature);
    EXPECT_TRUE(status.ok()) << c.round << ": " << status.error().display();
  }
}

TEST(Beacon, RefusalsNameTheirCause) {
  std::string not_on_curve(kRound1000Signature);
  // Changes the last of the 96 digits whatever it was. The length stays at 48 bytes and the digits
  // stay hex, so the refusal comes from decoding the point.
  not_on_curve[95] = not_on_curve[95] == '0' ? '1' : '0';
  // The compressed form of the point at infinity: it decodes, so it is refused only when the
  // signature is checked.
  const std::string infinity = "c0" + std::string(94, '0');
  const std::string pk(kQuicknetPublicKey);
  std::string bad_pk = pk;
  bad_pk[191] = bad_pk[191] == '0' ? '1' : '0';

  // A signature for round 1000 must fail for 999 and 1001, because the round is what was signed.
  // Dropping one digit leaves 95, an odd count, which is not hex at all; dropping two leaves 47
  // whole bytes, which is a length fault. The last row pairs an infinity key with an infinity
  // signature: the pairing equation alone would hold for any round, so the key itself is refused.
  const struct {
    std::string public_key;
    std::uint64_t round;
    std::string signature;
    std::string message;
  } cases[] = {
      {pk, 1001, std::string(kRound1000Signature), "round 1001 signature failed BLS verification — refusing"},
      {pk, 999, std::string(kRound1000Signature), "round 999 signature failed BLS verification — refusing"},
      {pk, 1000, std::string(kRound1000Signature.substr(0, 94)),
       "verification error: Invalid point for field signature: Invalid input length for point (must be in "
       "compressed format): Expected 48, actual: 47"},
      {pk, 1000, "", "verification error: Invalid point for field signature: Invalid input length for point "
                     "(must be in compressed format): Expected 48, actual: 0"},
      {pk, 1000, not_on_curve, "verification error: Invalid point for field signature: Invalid point"},
      {pk, 1000, infinity, "round 1000 signature failed BLS verification — refusing"},
      {pk, 1000, std::string(kRound1000Signature.substr(1)), "round signature is not valid hex"},
      {pk, 1000, "zz" + std::string(kRound1000Signature.substr(2)), "round signature is not valid hex"},
      {"xy" + pk.substr(2), 1000, std::string(kRound1000Signature), "chain public key is not valid hex"},
      {pk.substr(2), 1000, std::string(kRound1000Signature), "chain public key must be 96 bytes (G2)"},
      {bad_pk, 1000, std::string(kRound1000Signature), "invalid chain public key: Invalid point"},
      {"c0" + std::string(190, '0'), 1000, infinity, "invalid chain public key: Invalid point"},
  };
  for (const auto& c : cases) {
    const Status status = verify_round_signature(c.public_key, c.round, c.signature);
    ASSERT_FALSE(status.ok()) << c.message;
    EXPECT_EQ(status.error().kind, ErrorKind::Beacon);
    EXPECT_EQ(status.error().message, c.message);
  }
}

TEST(Beacon, ProofsParseInBothForms) {
  // Objects take the two members in either order and skip unknown ones; arrays are read by
  // position, round first. The signature is kept as text, with escapes decoded and letter case
  // unchanged, and is not checked for hex or length here, as the empty one shows.
  const struct {
    std::string json;
    std::uint64_t round;
    std::string signature;
  } cases[] = {
      {R"({"round":5,"randomness":"fe29","signature":"b446"})", 5, "b446"},
      {R"({"signature":"B446","round":5})", 5, "B446"},
      {R"([5,"b446"])", 5, "b446"},
      {" \r\n\t[ 18446744073709551615 , \"\" ] \n", UINT64_MAX, ""},
      {R"({"round":7,"signature":"a\u0062","extra":{"x":[1,-2.5e3,true,null,{}],"y":"\""}})", 7, "ab"},
  };
  for (const auto& c : cases) {
    const auto proof = parse_round_signature(c.json);
    ASSERT_TRUE(proof.ok()) << c.json << ": " << proof.error().display();
    EXPECT_EQ(proof->round, c.round);
    EXPECT_EQ(proof->signature, c.signature);
  }
}

TEST(Beacon, ProofFaultsUseTheReaderWordingAndPosition) {
  // For a text, number, boolean or null of the wrong type, the column is that of its last
  // character: in {"round":"5" the closing quote is the 12th. For an array or object it is the
  // column before the opening bracket, 9 in {"round":[5]. Unknown members are skipped but still
  // parsed, so a syntax fault inside one is reported.
  const struct {
    std::string json;
    std::string message;
  } cases[] = {
      {R"({"round":"5","signature":"ab"})", "invalid type: string \"5\", expected u64 at line 1 column 12"},
      {R"({"round":5})", "missing field `signature` at line 1 column 11"},
      {R"({"signature":"ab"})", "missing field `round` at line 1 column 18"},
      {R"({})", "missing field `round` at line 1 column 2"},
      {R"({"round":5,"signature":"ab"} 7)", "trailing characters at line 1 column 30"},
      {"{\n  \"round\": 5,\n  \"signature\": \"ab\"\n}\n}", "trailing characters at line 5 column 1"},
      {R"({"round":5,"round":6,"signature":"ab"})", "duplicate field `round` at line 1 column 18"},
      {R"({"signature":"ab","round":5,"signature" :"cd"})", "duplicate field `signature` at line 1 column 40"},
      {R"([5])", "invalid length 1, expected struct RoundSignature with 2 elements at line 1 column 3"},
      {R"([ ])", "invalid length 0, expected struct RoundSignature with 2 elements at line 1 column 3"},
      {R"([5,"ab",7])", "trailing characters at line 1 column 9"},
      {R"(["5","ab"])", "invalid type: string \"5\", expected u64 at line 1 column 4"},
      {R"({"round":5.5,"signature":"ab"})", "invalid type: floating point `5.5`, expected u64 at line 1 column 12"},
      {R"({"round":1e3,"signature":"ab"})", "invalid type: floating point `1000.0`, expected u64 at line 1 column 12"},
      {R"({"round":-1,"signature":"ab"})", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {R"({"round":-0,"signature":"ab"})", "invalid type: floating point `-0.0`, expected u64 at line 1 column 11"},
      {R"({"round":null,"signature":"ab"})", "invalid type: null, expected u64 at line 1 column 13"},
      {R"({"round":[5],"signature":"ab"})", "invalid type: sequence, expected u64 at line 1 column 9"},
      {R"({"round":5,"signature":7})", "invalid type: integer `7`, expected a string at line 1 column 24"},
      {R"({"round":5,"signature":true})", "invalid type: boolean `true`, expected a string at line 1 column 27"},
      {R"({"round":5,"signature":{}})", "invalid type: map, expected a string at line 1 column 23"},
      {R"("b446")", "invalid type: string \"b446\", expected struct RoundSignature at line 1 column 6"},
      {R"(5)", "invalid type: integer `5`, expected struct RoundSignature at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"round":05})", "invalid number at line 1 column 11"},
      {R"({"round":5,"signature":"ab",})", "trailing comma at line 1 column 29"},
      {R"({"round":5,"signature":"ab")", "EOF while parsing an object at line 1 column 27"},
      {R"({"round":5,"x":[1,},"signature":"ab"})", "expected value at line 1 column 19"},
      {R"({"round":5,"x":tru})", "expected ident at line 1 column 19"},
      {R"({"round":5 "signature":"ab"})", "expected `,` or `}` at line 1 column 12"},
      {R"({"round" 5})", "expected `:` at line 1 column 10"},
      {R"({round:5})", "key must be a string at line 1 column 2"},
      {"{\"round\":5,\"signature\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 26"},
      {"{\"round\":5,\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 17"},
      {R"({"round":5,"signature":"\q"})", "invalid escape at line 1 column 26"},
  };
  for (const auto& c : cases) {
    const auto proof = parse_round_signature(c.json);
    ASSERT_FALSE(proof.ok()) << c.json;
    EXPECT_EQ(proof.error().display(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace lateryn::test
