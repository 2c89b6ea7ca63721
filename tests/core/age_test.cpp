/*
 * Checks Base64 coding, the text armor and the age file format, from header text to encrypted
 * payload. Most tests build a valid input first, confirm or assume its layout, then change one
 * spot and compare the exact error message. The encryption tests share a pair of callbacks that
 * carry the file key in clear, so a file can be opened without real recipient cryptography, and
 * two helpers that turn encrypt and decrypt results into plain values for comparison.
 */
#include "timelock/age.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "timelock/age_armor.hpp"
#include "base/base64.hpp"
#include "lateryn/base/hex.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::age;

// Copies the whole view, so NUL bytes inside a binary payload are kept.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Byte i holds (7 + i) mod 256, so the value wraps to 0 at index 249. The content is predictable,
// and neighbouring bytes differ, which exposes shifted or swapped data.
std::vector<std::uint8_t> counting_bytes(std::size_t size) {
  std::vector<std::uint8_t> out(size);
  std::iota(out.begin(), out.end(), std::uint8_t{7});
  return out;
}

// The inputs cover each remainder modulo 3. For "f", 0x66 is 01100110: the first six bits give 25,
// Z, and the last two, filled with four zero bits, give 32, g. Two characters remain to be padded
// to four.
TEST(Base64, EncodesWithAndWithoutPadding) {
  const struct {
    const char* bytes;
    const char* padded;
    const char* unpadded;
  } cases[] = {
      {"", "", ""}, {"f", "Zg==", "Zg"}, {"fo", "Zm8=", "Zm8"}, {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_base64(as_bytes(c.bytes), Base64Padding::Padded), c.padded);
    EXPECT_EQ(to_base64(as_bytes(c.bytes), Base64Padding::Unpadded), c.unpadded);
    EXPECT_EQ(from_base64(c.padded, Base64Padding::Padded), bytes_of(c.bytes)) << c.padded;
    EXPECT_EQ(from_base64(c.unpadded, Base64Padding::Unpadded), bytes_of(c.bytes)) << c.unpadded;
  }
  // 256 counting bytes contain each byte value exactly once, and their length leaves a remainder
  // of 1, so the padded ending is exercised too.
  const auto all = counting_bytes(256);
  EXPECT_EQ(from_base64(to_base64(all, Base64Padding::Padded), Base64Padding::Padded), all);
}

// One byte sequence must have one accepted spelling. "Zg" and "Zh" would both yield the byte 0x66
// if the four spare bits were ignored: g is 100000 and h is 100001, so the second has to be
// refused.
TEST(Base64, RefusesEveryNonCanonicalForm) {
  const struct {
    const char* text;
    Base64Padding padding;
  } cases[] = {
      {"Zh==", Base64Padding::Padded},    // unused bits set
      {"Zm9=", Base64Padding::Padded},    // unused bits set
      {"Zh", Base64Padding::Unpadded},    // unused bits set
      {"Zg", Base64Padding::Padded},      // padding missing
      {"Zg=", Base64Padding::Padded},     // padding short
      {"Zg==", Base64Padding::Unpadded},  // padding where none belongs
      {"Zm9v====", Base64Padding::Padded},
      {"Z===", Base64Padding::Padded},
      {"Z", Base64Padding::Unpadded},  // a lone sextet is no byte
      {"Zm9vY", Base64Padding::Unpadded},
      {"Zg=a", Base64Padding::Padded},
      {"Zm 9v", Base64Padding::Unpadded},
      {"Zm9v\n", Base64Padding::Unpadded},
      {"Zm-_", Base64Padding::Unpadded},  // URL alphabet
  };
  for (const auto& c : cases) EXPECT_FALSE(from_base64(c.text, c.padding).has_value()) << c.text;
}

// A full line of 64 characters carries 48 bytes, so the sizes sit on both sides of that boundary
// and include the empty file.
TEST(Armor, WritesCrLfLinesOf64ColumnsAndReadsThemBack) {
  for (std::size_t size : {0u, 1u, 47u, 48u, 49u, 96u, 200u}) {
    const auto file = counting_bytes(size);
    const std::string text = armor(file);
    ASSERT_TRUE(text.starts_with("-----BEGIN AGE ENCRYPTED FILE-----\r\n")) << size;
    ASSERT_TRUE(text.ends_with("\r\n-----END AGE ENCRYPTED FILE-----\r\n")) << size;
    std::size_t lines = 0;
    // Splits at CRLF and counts lines. Text without a final CRLF fails the assertion, and a bare
    // LF shows up inside a line.
    for (std::size_t start = 0; start < text.size(); ++lines) {
      const std::size_t end = text.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      EXPECT_EQ(text.substr(start, end - start).find('\n'), std::string::npos);
      // The first and last lines are the markers; the width limit is checked on the lines between
      // them.
      if (lines > 0 && end + 2 < text.size()) {
        EXPECT_LE(end - start, 64u);
      }
      start = end + 2;
    }
    // Two markers plus the body lines, rounded up: 48 bytes give 2 + 95 / 48 = 3 lines, 49 give 2
    // + 96 / 48 = 4, and an empty file gives 2 + 47 / 48 = 2.
    EXPECT_EQ(lines, 2 + (size + 47) / 48) << size;
    const auto back = dearmor(text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, file);
  }
}

TEST(Armor, ReaderAcceptsLfAndSurroundingWhitespace) {
  const auto file = counting_bytes(100);
  std::string lf = armor(file);
  // Each pass turns one CRLF into LF, and the loop ends when find has nothing left.
  for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;) lf.replace(at, 2, "\n");
  // The last variant drops the final line end, which the reader must not insist on.
  for (const std::string& text : {lf, " \n\t" + lf + "\n\n  ", lf.substr(0, lf.size() - 1)}) {
    const auto back = dearmor(text);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << text;
    EXPECT_EQ(*back, file);
  }
}

TEST(Armor, ReaderRefusesMalformedArmor) {
  const std::string good = armor(counting_bytes(100));  // lines of 64, 64, 12 columns
  // Replaces the first occurrence only. The searched text must be present: otherwise find returns
  // npos and replace throws.
  const auto edited = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // The BEGIN marker has 34 characters and its CRLF two more, so the Base64 starts at offset 36.
  // The END marker line is 34 characters with its CRLF, which is what the missing-marker case cuts
  // off.
  const std::string first_line = good.substr(36, 64);
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "invalid armor begin marker"},
      {good.substr(36), "invalid armor begin marker"},
      {"x" + good, "invalid armor begin marker"},
      {edited("BEGIN AGE", "BEGIN  AGE"), "invalid armor begin marker"},
      {good.substr(0, good.size() - 34), "invalid armor (missing end marker)"},
      {edited("-----END AGE ENCRYPTED FILE-----", "-----END AGE ENCRYPTED FILE----"), "invalid armor (missing end marker)"},
      {good + "x", "invalid armor (non-whitespace characters after end marker)"},
      {good + good, "invalid armor (non-whitespace characters after end marker)"},
      {edited(first_line + "\r\n", first_line), "invalid armor (not wrapped at 64 characters)"},
      {edited(first_line, first_line + "AAAA"), "invalid armor (not wrapped at 64 characters)"},
      {edited(first_line + "\r\n", first_line + "\r\n\r\n"), "invalid armor (not wrapped at 64 characters)"},
      {edited(first_line, first_line.substr(0, 60)), "invalid armor (short line in middle of encoding)"},
      {edited(first_line, first_line.substr(0, 63)), "invalid armor (last line is missing padding)"},
      {edited(first_line, "!" + first_line.substr(1)), "invalid armor (invalid Base64)"},
      {edited(first_line, first_line.substr(0, 63) + "="), "invalid armor (short line in middle of encoding)"},
      {edited(first_line, first_line.substr(0, 32) + "\r" + first_line.substr(33)), "invalid armor (invalid Base64)"},
  };
  // The reasons tell near misses apart. Cutting the first line to 60 characters leaves whole
  // groups of four, so it is reported as a short line, while 63 characters leave a broken group
  // and are reported as missing padding. Adding "=" to those 63 completes the group, and the line
  // counts as short again.
  for (const auto& c : cases) {
    const auto result = dearmor(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(result.error(), c.reason) << c.text;
  }
}

// A recipient for tests: the file key travels in clear in its stanza body.
const Wrap kClearWrap = [](const FileKey& key) -> Expected<std::vector<Stanza>, std::string> {
  return std::vector<Stanza>{{"x-clear", {"a", "b"}, {key.span().begin(), key.span().end()}}};
};
// Three outcomes are distinct: nullopt says the stanza belongs to someone else, a string says it
// is ours but unusable, and a key opens the file. The size check must come before the fixed-size
// span, which requires exactly kFileKeySize bytes.
const Unwrap kClearUnwrap = [](const Stanza& stanza) -> std::optional<Expected<FileKey, std::string>> {
  if (stanza.type != "x-clear") return std::nullopt;
  if (stanza.body.size() != kFileKeySize) return std::string("bad x-clear body");
  return FileKey(std::span<const std::uint8_t, kFileKeySize>(stanza.body.data(), kFileKeySize));
};

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// After a failure the caller gets an empty vector.
std::vector<std::uint8_t> encrypt_ok(std::span<const std::uint8_t> plaintext, const Wrap& wrap = kClearWrap) {
  auto file = encrypt(plaintext, wrap, os_random());
  EXPECT_TRUE(file.ok()) << (file.ok() ? "" : file.error());
  return file.ok() ? std::move(file).value() : std::vector<std::uint8_t>{};
}

// A file that opens unexpectedly yields "(decrypted)", so the comparison with the expected message
// fails readably.
std::string decrypt_error(std::span<const std::uint8_t> file, const Unwrap& unwrap = kClearUnwrap) {
  const auto result = decrypt(file, unwrap);
  return result.ok() ? "(decrypted)" : result.error();
}

TEST(Age, HeaderTextFollowsTheFormat) {
  const std::vector<Stanza> stanzas = {
      {"x-one", {"1", "abc"}, counting_bytes(48)},  // Base64 fills a whole line: an empty line follows
      {"x-two", {}, counting_bytes(50)},
      {"x-three", {}, {}},
  };
  // Expects the exact bytes the MAC covers, ending at "---" without the space and the MAC itself.
  // A body ends with a line shorter than 64 characters: 48 bytes encode to exactly 64 and need an
  // empty line after them, 50 bytes encode to 67 and split into 64 and 3, and an empty body is a
  // single empty line.
  const auto text = header_mac_input(stanzas);
  ASSERT_TRUE(text.has_value());
  const std::string b48 = to_base64(counting_bytes(48), Base64Padding::Unpadded);
  const std::string b50 = to_base64(counting_bytes(50), Base64Padding::Unpadded);
  EXPECT_EQ(*text, "age-encryption.org/v1\n-> x-one 1 abc\n" + b48 + "\n\n-> x-two\n" + b50.substr(0, 64) + "\n" +
                       b50.substr(64) + "\n-> x-three\n\n---");

  // A header needs at least one stanza, and types and arguments must be non-empty and free of
  // spaces and non-ASCII bytes.
  EXPECT_FALSE(header_mac_input({}).has_value());
  for (const Stanza& bad : {Stanza{"", {}, {}}, Stanza{"a b", {}, {}}, Stanza{"x", {""}, {}}, Stanza{"x", {"\xc3\xa9"}, {}}})
    EXPECT_FALSE(header_mac_input(std::vector<Stanza>{bad}).has_value()) << bad.type;
}

TEST(Age, RoundTripsAcrossChunkBoundaries) {
  for (std::size_t size : {0u, 1u, 32u, 65535u, 65536u, 65537u, 131072u, 200000u}) {
    const auto plaintext = counting_bytes(size);
    const auto file = encrypt_ok(plaintext);
    const auto header = parse_header(file);
    ASSERT_TRUE(header.ok());
    ASSERT_EQ(header->stanzas.size(), 1u);
    EXPECT_EQ(header->stanzas[0].args, (std::vector<std::string>{"a", "b"}));
    // Plaintext is split into chunks of 65536 bytes, and an empty file still has one. For 65537
    // bytes this is 131072 / 65536 = 2.
    const std::size_t chunks = size == 0 ? 1 : (size + 65535) / 65536;
    // The payload is a 16-byte nonce, the ciphertext, and a 16-byte tag per chunk: 65537 bytes of
    // plaintext take 16 + 65537 + 32 = 65585.
    EXPECT_EQ(file.size() - header->payload_offset, 16 + size + 16 * chunks) << size;
    const auto opened = decrypt(file, kClearUnwrap);
    ASSERT_TRUE(opened.ok()) << size << ": " << opened.error();
    EXPECT_TRUE(std::ranges::equal(opened->span(), plaintext)) << size;
  }
}

// The same plaintext goes in twice, so the random source has to account for the difference.
TEST(Age, FreshKeyAndNonceEveryTime) {
  const auto plaintext = counting_bytes(32);
  EXPECT_NE(encrypt_ok(plaintext), encrypt_ok(plaintext));
}

TEST(Age, IdentityDecidesWhichStanzaOpens) {
  // The unknown stanza comes first, so decryption must go past a nullopt answer to reach the one
  // that opens.
  const Wrap grease_first = [](const FileKey& key) -> Expected<std::vector<Stanza>, std::string> {
    return std::vector<Stanza>{{"x-grease", {"<>"}, counting_bytes(70)}, {"x-clear", {}, {key.span().begin(), key.span().end()}}};
  };
  const auto file = encrypt_ok(counting_bytes(10), grease_first);
  EXPECT_TRUE(decrypt(file, kClearUnwrap).ok());

  const Unwrap none = [](const Stanza&) -> std::optional<Expected<FileKey, std::string>> { return std::nullopt; };
  EXPECT_EQ(decrypt_error(file, none), "No matching keys found");
  const Unwrap refuses = [](const Stanza&) -> std::optional<Expected<FileKey, std::string>> { return std::string("nope"); };
  EXPECT_EQ(decrypt_error(file, refuses), "nope");
  // This callback claims the stanza but returns a key other than the wrapped one. The header MAC
  // depends on the file key, so the mismatch is noticed there, before the payload.
  const Unwrap wrong_key = [](const Stanza&) -> std::optional<Expected<FileKey, std::string>> { return FileKey{}; };
  EXPECT_EQ(decrypt_error(file, wrong_key), "Header MAC is invalid");
}

// Three sources of failure: the callback's own message is passed on unchanged, a stanza that
// cannot be written as header text is rejected, and a failing random source stops the encryption.
TEST(Age, RecipientFailuresAreReported) {
  const Wrap fails = [](const FileKey&) -> Expected<std::vector<Stanza>, std::string> { return std::string("no key"); };
  EXPECT_EQ(encrypt(counting_bytes(3), fails, os_random()).error(), "no key");
  const Wrap bad_stanza = [](const FileKey&) -> Expected<std::vector<Stanza>, std::string> {
    return std::vector<Stanza>{{"has space", {}, {}}};
  };
  EXPECT_EQ(encrypt(counting_bytes(3), bad_stanza, os_random()).error(), "invalid recipient stanza");
  const RandomSource broken = [](std::span<std::uint8_t>) { return false; };
  EXPECT_EQ(encrypt(counting_bytes(3), kClearWrap, broken).error(), "random source failed");
}

TEST(Age, MalformedHeadersAreRefused) {
  const auto good = encrypt_ok(counting_bytes(40));
  const auto header = parse_header(good);
  ASSERT_TRUE(header.ok());
  // Header and payload are separated so that edits touch the header alone and the original payload
  // can be appended again.
  const std::string text(as_text(std::span(good).first(header->payload_offset)));
  const std::string payload(as_text(std::span(good).subspan(header->payload_offset)));
  // The body starts after the arguments "a b" and their line end; a 16-byte file key takes 22
  // unpadded Base64 characters. The MAC line can be found by "---" because the standard Base64
  // alphabet has no hyphen.
  const std::string body_line = text.substr(text.find("b\n") + 2, 22);
  const std::string mac_line = text.substr(text.find("---"));
  const auto edited = [&](std::string_view from, std::string_view to) {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out + payload;
  };
  const std::string cases[] = {
      "",
      edited("age-encryption.org/v1", "age-encryption.org/v2"),
      edited("age-encryption.org/v1\n", "age-encryption.org/v1\r\n"),
      edited("age-encryption.org/v1\n", "age-encryption.org/v1 \n"),
      edited("-> x-clear a b\n", ""),                   // no stanza at all
      edited("-> x-clear a b", "->x-clear a b"),        //
      edited("-> x-clear a b", "-> x-clear  a b"),      // empty argument
      edited("-> x-clear a b", "-> x-clear a b "),      //
      edited("-> x-clear a b", "-> x-clear a\tb"),      //
      edited("-> x-clear a b", "-> x-clear a \xc3\xa9"),
      edited("-> x-clear a b", "->"),
      edited("-> x-clear a b", "-> "),
      edited(body_line, body_line + "="),               // padded body
      edited(body_line, body_line.substr(0, 21) + "B"),  // non-canonical body
      edited(body_line + "\n", body_line + "\r\n"),
      edited(body_line + "\n", body_line),              // body never closed
      edited(body_line, std::string(65, 'A')),          // body line too long
      edited(mac_line, "---\n"),
      edited(mac_line, "--- \n"),
      edited(mac_line.substr(0, 4), "----"),
      edited(mac_line.substr(0, 4), "---  "),
      edited(mac_line, mac_line.substr(0, mac_line.size() - 2) + "\n"),  // MAC one character short
      edited(mac_line, mac_line.substr(0, mac_line.size() - 1) + "A\n"),
      edited(mac_line, mac_line.substr(0, mac_line.size() - 1)),         // header never closed
      text.substr(0, text.size() - 1),
      edited("-> x-clear", "-< x-clear"),
  };
  // Each of these must fail while parsing. Had the parser tolerated the change, decryption would
  // go on and return another message, or succeed.
  for (const std::string& c : cases) EXPECT_EQ(decrypt_error(bytes_of(c)), "Header is invalid") << c;
}

TEST(Age, TamperedFilesAreRefused) {
  // 70000 bytes make a full chunk of 65536 and a final one of 4464, so damage can be placed in
  // either.
  const auto good = encrypt_ok(counting_bytes(70000));  // two chunks
  const std::size_t payload = parse_header(good)->payload_offset;
  const auto flipped = [&](std::size_t at) {
    auto file = good;
    file[at] ^= 0x01;
    return file;
  };
  // The version line takes 22 bytes and "-> x-clear " 11, so offset 33 is the "a". Flipping its
  // low bit gives a backtick, still a valid argument character, so the header parses and the MAC
  // has to catch the change.
  EXPECT_EQ(decrypt_error(flipped(33)), "Header MAC is invalid");  // the stanza's first argument
  auto other_mac = good;
  // Swaps in another Base64 letter instead of flipping a bit, which could leave the alphabet ("A"
  // would become "@") and fail as a malformed header. A middle digit has no spare bits, so the
  // encoding stays canonical.
  other_mac[payload - 20] = other_mac[payload - 20] == 'A' ? 'B' : 'A';  // a digit in the middle of the MAC
  EXPECT_EQ(decrypt_error(other_mac), "Header MAC is invalid");
  // The offsets hit the first and last nonce byte, the start of the first chunk, the second
  // chunk's ciphertext, and the last tag byte.
  for (std::size_t at : {payload, payload + 15, payload + 16, payload + 70000, good.size() - 1})
    EXPECT_EQ(decrypt_error(flipped(at)), "Decryption failed") << at;

  const auto cut = [&](std::size_t size) { return std::vector<std::uint8_t>(good.begin(), good.begin() + size); };
  // The cuts leave no nonce, a short nonce, a nonce alone, and 15 bytes of chunk, fewer than a
  // tag. The fifth ends exactly after the first chunk, 65536 + 16 = 65552 bytes, so that chunk is
  // intact but is not the final one. The last drops a single byte.
  for (std::size_t size : {payload, payload + 15, payload + 16, payload + 31, payload + 16 + 65552, good.size() - 1})
    EXPECT_EQ(decrypt_error(cut(size)), "Decryption failed") << size;
  auto longer = good;
  longer.push_back(0);
  EXPECT_EQ(decrypt_error(longer), "Decryption failed");
}

TEST(Age, EmptyFinalChunkOnlyForAnEmptyFile) {
  // An empty plaintext is stored as one chunk that is only a tag, and it must open.
  const auto empty = encrypt_ok({});
  EXPECT_TRUE(decrypt(empty, kClearUnwrap).ok());
  // A full chunk followed by an empty final chunk is refused even when both authenticate.
  const auto full = encrypt_ok(counting_bytes(65536));
  auto file = full;
  file.resize(file.size() + 16);
  EXPECT_EQ(decrypt_error(file), "Decryption failed");
}

TEST(Age, PassphraseFilesAreNotForRecipients) {
  const Wrap scrypt_alone = [](const FileKey&) -> Expected<std::vector<Stanza>, std::string> {
    return std::vector<Stanza>{{"scrypt", {"c2FsdHNhbHRzYWx0c2FsdA", "18"}, counting_bytes(32)}};
  };
  // kClearUnwrap answers nullopt for this type, which alone would lead to "No matching keys
  // found"; the expected message has to come from decrypt itself.
  EXPECT_EQ(decrypt_error(encrypt_ok(counting_bytes(5), scrypt_alone)), "recipient cannot be a passphrase");
  const Wrap scrypt_mixed = [](const FileKey& key) -> Expected<std::vector<Stanza>, std::string> {
    return std::vector<Stanza>{{"x-clear", {}, {key.span().begin(), key.span().end()}},
                               {"scrypt", {"c2FsdHNhbHRzYWx0c2FsdA", "18"}, counting_bytes(32)}};
  };
  // The x-clear stanza would yield the key, but a scrypt stanza must be the only one in its
  // header, so the combination is refused as malformed.
  EXPECT_EQ(decrypt_error(encrypt_ok(counting_bytes(5), scrypt_mixed)), "Header is invalid");
}

}  // namespace
}  // namespace lateryn::test
