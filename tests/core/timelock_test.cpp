/*
 * Checks that a 32-byte secret locked to a drand round opens again with that round's signature,
 * and that damaged or mismatched input is refused. Helpers make a valid armored text, the tests
 * change one part of it, of the proof or of the chain, and unlock_error turns the outcome into
 * text to compare. Since the wording differs by step, the expected texts also pin the order of the
 * steps: round number, signature, armor, header, stanza, payload, size. The last tests split a
 * secret into XOR shares and join them again.
 */
#include "timelock/timelock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "timelock/age.hpp"
#include "timelock/age_armor.hpp"
#include "base/base64.hpp"
#include "lateryn/base/hex.hpp"
#include "timelock/ibe.hpp"
#include "timelock/tlock.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

// Round A is 1000, and several tests spell that number out in stanza text such as "-> tlock 1000
// ", so another round here means changing those literals too.
constexpr std::uint64_t kRoundA = quicknet::kRound1000.round;
constexpr std::string_view kSignatureA = quicknet::kRound1000.signature;
constexpr std::uint64_t kRoundB = quicknet::kRound12040883.round;
constexpr std::string_view kSignatureB = quicknet::kRound12040883.signature;

const std::filesystem::path kData = LATERYN_TEST_DATA;

RoundSignature proof(std::uint64_t round, std::string_view signature) { return {round, std::string(signature)}; }

// Gives a predictable key of consecutive bytes: key_of(1) holds 1, 2, up to 32. Different starting
// values give different keys, and sums past 255 wrap around.
Key32 key_of(std::uint8_t first) {
  Key32 key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
  return key;
}

std::string lf_only(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// On failure this records the error and returns an empty text, so the caller goes on and fails at
// its own checks. The conditional in the message keeps error() from being called on a successful
// result.
std::string lock_ok(std::uint64_t round, const Key32& secret) {
  auto tl = lock_secret(quicknet_chain(), round, secret, os_random());
  EXPECT_TRUE(tl.ok()) << (tl.ok() ? "" : tl.error().display());
  return tl.ok() ? std::move(tl).value() : std::string();
}

// A `tl` around any payload, for the size checks that lock_secret cannot produce.
std::string lock_payload(std::uint64_t round, std::span<const std::uint8_t> payload) {
  // Goes one layer below lock_secret, whose Key32 parameter fixes the size at 32 bytes, and adds
  // the armor itself. The result is a well-formed text that differs from a real lock just in its
  // payload length.
  const auto chain_hash = from_hex(kQuicknetChainHash);
  const auto public_key = from_hex(kQuicknetPublicKey);
  auto file = tlock::encrypt(*chain_hash, *public_key, round, payload, os_random());
  EXPECT_TRUE(file.ok());
  return file.ok() ? age::armor(*file) : std::string();
}

// The binary age file inside an armored `tl`.
std::vector<std::uint8_t> binary_of(std::string_view tl) {
  auto file = age::dearmor(tl);
  EXPECT_TRUE(file.ok());
  return file.ok() ? std::move(file).value() : std::vector<std::uint8_t>{};
}

std::string unlock_error(std::uint64_t round, std::string_view tl, const RoundSignature& p,
                         const ChainInfo& chain = quicknet_chain()) {
  // Success becomes "(opened)", which equals none of the expected messages, so an input that opens
  // when it should be refused shows up as a plain text mismatch.
  const auto result = unlock_secret(chain, round, tl, p);
  return result.ok() ? "(opened)" : result.error().display();
}

TEST(Timelock, LockedSecretOpensWithTheRoundSignature) {
  const Key32 secret = key_of(1);
  for (const auto& [round, signature] : {std::pair{kRoundA, kSignatureA}, std::pair{kRoundB, kSignatureB}}) {
    const std::string tl = lock_ok(round, secret);
    std::string upper(signature);
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // Three variants must open alike: the text as written with CRLF, the same text with bare LF,
    // and the original text with the signature in upper-case hex.
    for (const auto& [text, sig] : {std::pair{tl, std::string(signature)}, std::pair{lf_only(tl), std::string(signature)},
                                    std::pair{tl, upper}}) {
      const auto opened = unlock_secret(quicknet_chain(), round, text, proof(round, sig));
      ASSERT_TRUE(opened.ok()) << opened.error().display();
      EXPECT_TRUE(std::ranges::equal(opened->span(), secret.span()));
    }
  }
}

TEST(Timelock, TlTextHasOneTlockStanzaAndCrLfLines) {
  const std::string tl = lock_ok(kRoundB, key_of(9));
  EXPECT_TRUE(tl.starts_with("-----BEGIN AGE ENCRYPTED FILE-----\r\n"));
  EXPECT_TRUE(tl.ends_with("\r\n-----END AGE ENCRYPTED FILE-----\r\n"));
  // Equal counts catch a line that ends in a bare LF, which the checks on the first and last lines
  // would miss.
  EXPECT_EQ(std::count(tl.begin(), tl.end(), '\n'), std::count(tl.begin(), tl.end(), '\r'));

  const auto file = binary_of(tl);
  const auto header = age::parse_header(file);
  ASSERT_TRUE(header.ok());
  ASSERT_EQ(header->stanzas.size(), 1u);
  EXPECT_EQ(header->stanzas[0].type, "tlock");
  EXPECT_EQ(header->stanzas[0].args, (std::vector<std::string>{"12040883", std::string(kQuicknetChainHash)}));
  // The body is a 96-byte curve point followed by 32 more bytes, 128 in all.
  EXPECT_EQ(header->stanzas[0].body.size(), 128u);
  // After the header come a 16-byte nonce, the 32 encrypted bytes of the secret and a 16-byte
  // authentication tag, so 64 bytes in total.
  EXPECT_EQ(file.size() - header->payload_offset, 16u + 32u + 16u);
  EXPECT_NE(tl, lock_ok(kRoundB, key_of(9)));  // fresh randomness every time
}

TEST(Timelock, LockRefusals) {
  ChainInfo bad_hash = quicknet_chain();
  bad_hash.chain_hash = "52db9ba7zz";
  ChainInfo bad_key = quicknet_chain();
  // Dropping one digit leaves 191, an odd number that cannot be split into whole bytes, so
  // decoding fails before the key is looked at as a point.
  bad_key.public_key.pop_back();
  ChainInfo off_curve = quicknet_chain();
  // 192 zeros are valid hex for 96 bytes, the right length for the key. This case therefore passes
  // the decoding and is refused by the check of the point itself.
  off_curve.public_key = std::string(192, '0');
  const RandomSource broken = [](std::span<std::uint8_t>) { return false; };
  const struct {
    const ChainInfo& chain;
    RandomSource random;
    const char* display;
  } cases[] = {
      {bad_hash, os_random(), "beacon: chain hash is not valid hex"},
      {bad_key, os_random(), "beacon: chain public key is not valid hex"},
      {off_curve, os_random(), "timelock: tlock encryption failed: invalid group public key"},
      {quicknet_chain(), broken, "timelock: tlock encryption failed: random source failed"},
  };
  for (const auto& c : cases) {
    const auto result = lock_secret(c.chain, kRoundA, key_of(0), c.random);
    ASSERT_FALSE(result.ok()) << c.display;
    EXPECT_EQ(result.error().display(), c.display);
  }
}

TEST(Timelock, UnlockChecksRoundThenSignatureBeforeDecrypting) {
  const std::string tl = lock_ok(kRoundA, key_of(3));
  const std::string sealed_to_b = lock_ok(kRoundB, key_of(3));
  ChainInfo bad_hash = quicknet_chain();
  bad_hash.chain_hash = "not hex";
  // Several rows pair a fault with a second one or with otherwise good data to show which check
  // speaks first. "garbage" with the wrong signature still reports the signature, so the text is
  // not judged before it. The shortened signature keeps 94 of 96 hex digits, which is 47 bytes
  // where 48 are expected.
  const struct {
    std::uint64_t round;
    std::string tl;
    RoundSignature proof;
    std::string display;
  } cases[] = {
      // A proof for the next round is never tried, even one that would verify.
      {kRoundA, tl, proof(kRoundA + 1, kSignatureA), "beacon: beacon is for round 1001, capsule lock needs round 1000"},
      {kRoundB, sealed_to_b, proof(kRoundA, kSignatureA),
       "beacon: beacon is for round 1000, capsule lock needs round 12040883"},
      // Another round's genuine signature is refused by the BLS check, not by the decryption.
      {kRoundA, tl, proof(kRoundA, kSignatureB), "beacon: round 1000 signature failed BLS verification — refusing"},
      {kRoundA, tl, proof(kRoundA, kSignatureA.substr(0, 94)),
       "beacon: verification error: Invalid point for field signature: Invalid input length for point (must be in "
       "compressed format): Expected 48, actual: 47"},
      {kRoundA, tl, proof(kRoundA, "zz"), "beacon: round signature is not valid hex"},
      {kRoundA, "garbage", proof(kRoundA, kSignatureB), "beacon: round 1000 signature failed BLS verification — refusing"},
  };
  for (const auto& c : cases) EXPECT_EQ(unlock_error(c.round, c.tl, c.proof), c.display) << c.display;

  // The chain hash is only decoded once the signature is known genuine.
  EXPECT_EQ(unlock_error(kRoundA, tl, proof(kRoundA, kSignatureA), bad_hash), "beacon: chain hash is not valid hex");
}

TEST(Timelock, TlSealedToAnotherRoundFailsAtDecryption) {
  // The lock claims round 1000 but its tl was sealed to 12040883: round and signature pass, the IBE refuses.
  const std::string display = unlock_error(kRoundA, lock_ok(kRoundB, key_of(4)), proof(kRoundA, kSignatureA));
  // Just the prefix is compared: it shows that the refusal came from the decryption step, after
  // the round and signature checks had passed.
  EXPECT_TRUE(display.starts_with("timelock: tlock decryption failed: ")) << display;
}

TEST(Timelock, PayloadMustBe32Bytes) {
  // The sizes include the empty payload and both neighbours of 32. Decryption succeeds for each of
  // them, so the message proves that the length check comes after it and reports the true size.
  for (std::size_t size : {0u, 11u, 31u, 33u, 64u}) {
    const std::vector<std::uint8_t> payload(size, 0x5A);
    EXPECT_EQ(unlock_error(kRoundA, lock_payload(kRoundA, payload), proof(kRoundA, kSignatureA)),
              "timelock: timelocked payload must be 32 bytes, got " + std::to_string(size));
  }
}

// Rebuilds a tl from its binary file after `edit`, with the header MAC made valid when asked.
std::string rearmored(const std::string& tl, const std::function<void(std::vector<std::uint8_t>&)>& edit) {
  auto file = binary_of(tl);
  edit(file);
  return age::armor(file);
}

TEST(Timelock, GarbledTextsAreDecryptionFailures) {
  const std::string tl = lock_ok(kRoundA, key_of(5));
  const auto file = binary_of(tl);
  const std::size_t payload = age::parse_header(file)->payload_offset;
  // The version line takes 22 bytes with its newline, so a search from offset 30 starts inside the
  // stanza line and finds the end of that one. The body begins right after it.
  const std::size_t body = std::string_view(as_text(file)).find('\n', 30) + 1;  // first body line
  std::string bad_line = tl;
  bad_line.insert(tl.find("\r\n", 40), "A");
  // Edits the header as text and leaves the MAC line as it was. If the searched text is missing,
  // replace throws std::out_of_range, so a case cannot pass on an unedited file.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    return rearmored(tl, [&](std::vector<std::uint8_t>& f) {
      std::string text(as_text(f));
      text.replace(text.find(from), from.size(), to);
      f.assign(text.begin(), text.end());
    });
  };
  const auto flipped = [&](std::size_t at) {
    return rearmored(tl, [&](std::vector<std::uint8_t>& f) { f[at] ^= 0x04; });
  };
  // Another Base64 digit in the middle of a header line keeps the header well formed.
  const auto other_digit = [&](std::size_t at) {
    return rearmored(tl, [&](std::vector<std::uint8_t>& f) { f[at] = f[at] == 'A' ? 'B' : 'A'; });
  };
  // The rows follow the layers from the outside in: armor, header syntax, choice of stanza, curve
  // point and proof, header MAC, payload. The edited headers carry a stale MAC and still report
  // syntax or stanza errors, so those checks must run before the MAC check. Offset body + 135
  // skips two 65-byte lines and lands on Base64 digit 133, which covers bits of bytes 99 and 100,
  // just past the 96-byte point. Offset payload - 20 falls among the digits of the MAC line.
  const struct {
    std::string tl;
    std::string reason;
  } cases[] = {
      {"", "invalid armor begin marker"},
      {tl.substr(0, tl.size() - 10), "invalid armor (missing end marker)"},
      {bad_line, "invalid armor (not wrapped at 64 characters)"},
      {tl + "-----BEGIN AGE ENCRYPTED FILE-----\r\n", "invalid armor (non-whitespace characters after end marker)"},
      {replaced("age-encryption.org/v1", "age-encryption.org/v2"), "Header is invalid"},
      {replaced("-> tlock 1000 ", "-> tlock 01000 "), "Header is invalid"},
      {replaced("-> tlock 1000 ", "-> tlock x "), "Header is invalid"},
      {replaced("-> tlock 1000 ", "-> tlock 1000 1 "), "Header is invalid"},
      {replaced(std::string("-> tlock 1000 ") + std::string(kQuicknetChainHash), "-> tlock 1000"), "Header is invalid"},
      // A stanza for another chain is not ours; nothing else is left to open the file.
      {replaced(" 52db9ba7", " 52db9ba8"), "No matching keys found"},
      {replaced("-> tlock ", "-> other "), "No matching keys found"},
      {other_digit(body), "invalid ciphertext point"},
      {other_digit(body + 135), "invalid proof: rP check failed"},  // in V, after the 96-byte U
      {other_digit(payload - 20), "Header MAC is invalid"},
      {flipped(payload), "Decryption failed"},
      {flipped(file.size() - 1), "Decryption failed"},
      {rearmored(tl, [](std::vector<std::uint8_t>& f) { f.pop_back(); }), "Decryption failed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unlock_error(kRoundA, c.tl, proof(kRoundA, kSignatureA)), "timelock: tlock decryption failed: " + c.reason)
        << c.reason;
  }
}

TEST(Timelock, EveryTruncationAndEveryChangedByteIsRefused) {
  const auto chain_hash = from_hex(kQuicknetChainHash);
  const auto signature = from_hex(kSignatureA);
  const auto file = binary_of(lock_ok(kRoundA, key_of(8)));
  // The untouched file must decrypt first; otherwise the refusals below would prove nothing.
  // Calling tlock::decrypt directly leaves out the armor and the signature check, so every refusal
  // comes from the binary format.
  ASSERT_TRUE(tlock::decrypt(*chain_hash, *signature, file).ok());
  for (std::size_t size = 0; size < file.size(); ++size) {
    const std::span<const std::uint8_t> cut(file.data(), size);
    EXPECT_FALSE(tlock::decrypt(*chain_hash, *signature, cut).ok()) << size;
  }
  for (std::size_t at = 0; at < file.size(); ++at) {
    auto changed = file;
    // For a letter this flips the case, as 'a' (0x61) becomes 'A' (0x41). In the chain hash such a
    // change still names the same chain, and the header MAC has to catch it.
    changed[at] ^= 0x20;  // keeps most text printable, so the parsers see plausible input
    EXPECT_FALSE(tlock::decrypt(*chain_hash, *signature, changed).ok()) << at;
  }
}

TEST(Timelock, UpperCaseChainHashInTheStanzaStillNamesTheChain) {
  const std::string tl = lock_ok(kRoundA, key_of(6));
  std::string upper(kQuicknetChainHash);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const auto file = binary_of(tl);
  std::string text(as_text(file));
  // The replacement has the same length, so nothing else in the file moves. A hash compared by
  // case would give "No matching keys found" instead of the MAC error expected below.
  text.replace(text.find(kQuicknetChainHash), upper.size(), upper);
  // The MAC covers the argument, so the edited file opens its stanza and then fails the MAC.
  EXPECT_EQ(unlock_error(kRoundA, age::armor(as_bytes(text)), proof(kRoundA, kSignatureA)),
            "timelock: tlock decryption failed: Header MAC is invalid");
}

TEST(Timelock, StanzasOfOtherTypesArePassedOver) {
  const auto chain_hash = from_hex(kQuicknetChainHash);
  const auto public_key = from_hex(kQuicknetPublicKey);
  const Key32 secret = key_of(7);
  // Grease and a stanza for another chain come first, as other tools may write them.
  const age::Wrap recipients = [&](const age::FileKey& key) -> Expected<std::vector<age::Stanza>, std::string> {
    ibe::FileKey raw;
    std::copy(key.span().begin(), key.span().end(), raw.begin());
    // The file key is encrypted once, and both tlock stanzas below carry this same body. The one
    // naming the chain of 64 'a' has to be passed over for its argument alone, as its body would
    // decrypt.
    auto ciphertext = ibe::encrypt(*public_key, kRoundA, raw, os_random());
    if (!ciphertext) return ciphertext.error();
    const std::vector<std::uint8_t> body(ciphertext->begin(), ciphertext->end());
    return std::vector<age::Stanza>{
        {"x-grease", {"!<>"}, std::vector<std::uint8_t>(100, 1)},
        {"tlock", {"1000", std::string(64, 'a')}, body},
        {"tlock", {"1000", std::string(kQuicknetChainHash)}, body},
    };
  };
  // age::encrypt builds the header from all three stanzas, so the MAC is valid and opening can
  // succeed, unlike in the tests that edit a finished file.
  const auto file = age::encrypt(secret.span(), recipients, os_random());
  ASSERT_TRUE(file.ok());
  const auto opened = unlock_secret(quicknet_chain(), kRoundA, age::armor(*file), proof(kRoundA, kSignatureA));
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  EXPECT_TRUE(std::ranges::equal(opened->span(), secret.span()));
}

TEST(Timelock, GoTlockCiphertextOpens) {
  // Written by the Go tlock tool for round 12040883; it holds the 11 bytes "hello world".
  const std::string tl = read_text(kData / "tlock-go-hello-world-r12040883.age");
  ASSERT_FALSE(tl.empty());
  // Reaching the size error already proves that the Go file decrypted. The call below skips
  // unlock_secret and its 32-byte rule to compare the contents.
  EXPECT_EQ(unlock_error(kRoundB, tl, proof(kRoundB, kSignatureB)),
            "timelock: timelocked payload must be 32 bytes, got 11");
  const auto plaintext = tlock::decrypt(*from_hex(kQuicknetChainHash), *from_hex(kSignatureB), binary_of(tl));
  ASSERT_TRUE(plaintext.ok()) << plaintext.error();
  EXPECT_EQ(as_text(plaintext->span()), "hello world");
}

TEST(Timelock, FilesOfTheAgeToolAreRefusedInItsWording) {
  // Made by Debian's age with a passphrase (age -p -a).
  const std::string passphrase_file = read_text(kData / "age" / "passphrase.age");
  ASSERT_FALSE(passphrase_file.empty());
  EXPECT_EQ(unlock_error(kRoundA, passphrase_file, proof(kRoundA, kSignatureA)),
            "timelock: tlock decryption failed: recipient cannot be a passphrase");

  // An X25519 file made now by age and age-keygen.
  TempFolder dir;
  const std::string key_path = dir / "key.txt";
  ASSERT_EQ(run_program("age-keygen", {"-o", key_path}).exit_code, 0) << "age-keygen is missing: run scripts/setup";
  // With -y, age-keygen reads the key file and prints the matching public recipient; the trailing
  // newline is cut off before it is passed to age.
  const auto keygen = run_program("age-keygen", {"-y", key_path});
  ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
  const std::string recipient = keygen.out.substr(0, keygen.out.find('\n'));
  const auto encrypted = run_program("age", {"-a", "-r", recipient}, {.input = "secret"});
  ASSERT_EQ(encrypted.exit_code, 0) << "age is missing: run scripts/setup\n" << encrypted.err;
  // This file has a well-formed header but no tlock stanza, so it ends as an unmatched key, while
  // the passphrase file above gets a message of its own.
  EXPECT_EQ(unlock_error(kRoundA, encrypted.out, proof(kRoundA, kSignatureA)),
            "timelock: tlock decryption failed: No matching keys found");
}

TEST(Timelock, SplitSharesXorToTheSecret) {
  const Key32 secret = key_of(11);
  // With one lock the only share is the secret itself, and nothing is drawn.
  const RandomSource never = [](std::span<std::uint8_t>) {
    ADD_FAILURE() << "drew randomness for a single share";
    return false;
  };
  const auto single = split_shares(secret, 1, never);
  ASSERT_TRUE(single.ok());
  ASSERT_EQ(single->size(), 1u);
  EXPECT_TRUE(std::ranges::equal((*single)[0].span(), secret.span()));

  // Shares 1..n-1 are the draws in order; share n completes the XOR.
  std::uint8_t next = 100;
  // Fills a whole draw with one value and then counts up, so the first share is all 100 and the
  // second all 101, which makes the order of the draws visible.
  const RandomSource counting = [&](std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), next++);
    return true;
  };
  const auto shares = split_shares(secret, 3, counting);
  ASSERT_TRUE(shares.ok());
  ASSERT_EQ(shares->size(), 3u);
  EXPECT_EQ((*shares)[0][0], 100);
  EXPECT_EQ((*shares)[1][31], 101);
  // For the first byte, the secret holds 11 and 100 ^ 101 is 1, so the last share must hold 10.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ((*shares)[2][i], secret[i] ^ 100 ^ 101);

  // The order starts sorted because next_permutation returns false once it wraps back to the
  // sorted order; from here the loop covers all six orders. Shares are cloned so that the
  // originals remain for the next round.
  std::array<std::size_t, 3> order = {0, 1, 2};
  do {
    std::vector<Key32> permuted;
    for (std::size_t i : order) permuted.push_back((*shares)[i].clone());
    const auto joined = xor_join(permuted);
    ASSERT_TRUE(joined.ok());
    EXPECT_TRUE(std::ranges::equal(joined->span(), secret.span()));
  } while (std::next_permutation(order.begin(), order.end()));

  // No share alone, nor two of three, gives the secret back.
  const auto real = split_shares(secret, 3, os_random());
  ASSERT_TRUE(real.ok());
  for (std::size_t skip = 0; skip < 3; ++skip) {
    std::vector<Key32> two;
    for (std::size_t i = 0; i < 3; ++i)
      if (i != skip) two.push_back((*real)[i].clone());
    // Two shares join to the secret XORed with the missing share. With random shares that equals
    // the secret just when the missing one is all zeros, a chance of 1 in 2^256.
    EXPECT_FALSE(std::ranges::equal(xor_join(two)->span(), secret.span()));
    EXPECT_FALSE(std::ranges::equal((*real)[skip].span(), secret.span()));
  }
}

TEST(Timelock, SplitAndJoinRefusals) {
  EXPECT_EQ(xor_join({}).error().display(), "open: xor_join: no shares");
  EXPECT_EQ(split_shares(key_of(0), 0, os_random()).error().display(),
            "timelock: split_shares: at least one share is needed");
  const RandomSource broken = [](std::span<std::uint8_t>) { return false; };
  // Two shares are asked for because a single share draws no randomness, and the broken source
  // would then go unnoticed.
  EXPECT_EQ(split_shares(key_of(0), 2, broken).error().display(), "timelock: split_shares: random source failed");
}

}  // namespace
}  // namespace lateryn::test
