/*
 * Tests the envelope from its building blocks up to whole capsules: key derivation and AES-GCM
 * against published values, then sealing, then opening. A password and salt give a password key,
 * which is joined with a random tlsecret and put through HKDF to make the key that encrypts the
 * payload. A counting random source makes sealing repeatable, so its output can be compared with
 * fixed ciphertexts. Those same ciphertexts are the starting point for the opening tests, which
 * change one thing at a time and compare the exact error text. Each test builds its own state, so
 * their order does not matter.
 */
#include "capsule/envelope.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lateryn/base/hex.hpp"

namespace lateryn::test {
namespace {

// Unwraps the result unchecked, so the text must be valid hex. Cases about bad hex have to hand
// their text to the envelope functions directly.
std::vector<std::uint8_t> hex_bytes(std::string_view hex) { return from_hex(hex).value(); }

// The span takes 32 bytes without looking at the vector's size, so the text needs at least 64 hex
// digits.
Key32 key_from_hex(std::string_view hex) {
  const auto bytes = hex_bytes(hex);
  return Key32(std::span<const std::uint8_t, 32>(bytes.data(), 32));
}

// An unexpected success becomes ordinary text, so comparing it with an expected message fails
// readably instead of reading an error that is not there.
std::string error_of(const auto& result) { return result.ok() ? std::string("(no error)") : result.error().display(); }

// Hands out 0x00, 0x01, 0x02, ... across draws and records each draw's size;
// refuses the draw numbered fail_at (1-based) when it is set.
struct CountingRandom {
  std::vector<std::size_t> draws;
  std::uint8_t next = 0;
  // Zero means no failure: the count compared with it is at least 1 by then.
  std::size_t fail_at = 0;

  RandomSource source() {
    // The lambda holds a pointer to this object, which must outlive the source it hands out.
    return [this](std::span<std::uint8_t> out) {
      // Recorded before the failure check, so a refused draw is counted as well. It leaves the
      // output and the counter untouched.
      draws.push_back(out.size());
      if (draws.size() == fail_at) return false;
      for (auto& b : out) b = next++;
      return true;
    };
  }
};

// Memory in KiB (65536 is 64 MiB), then passes, then lanes. These must equal the parameters
// seal_envelope uses, because the round-trip test opens its capsule with them.
constexpr KdfParams kSealKdf{KdfKind::Argon2id, 65536, 3, 1};

// ---------------------------------------------------------------- primitives

TEST(EnvelopePrimitives, HkdfMatchesRfc5869) {
  // Test cases 1 and 3; with a 32-byte output HKDF gives the first 32 bytes of the published OKM.
  struct Case {
    const char* ikm;
    const char* salt;
    const char* info;
    const char* okm_prefix;
  };
  const Case cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (const auto& c : cases) {
    const auto info = hex_bytes(c.info);
    // The argument order is salt, input key, info. The info bytes are viewed as text although they
    // are not valid UTF-8, so they have to pass through unchanged.
    const Key32 key = combine_keys(hex_bytes(c.salt), hex_bytes(c.ikm), as_text(info));
    EXPECT_EQ(to_hex(key.span()), c.okm_prefix);
  }
}

TEST(EnvelopePrimitives, Pbkdf2MatchesRfc7914) {
  // RFC 7914 section 11; the first 32 bytes of each 64-byte result.
  struct Case {
    const char* password;
    const char* salt;
    std::uint32_t iterations;
    const char* key;
  };
  const Case cases[] = {
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
  };
  for (const auto& c : cases) {
    // For PBKDF2 the second field carries the iteration count, and the memory-hard settings after
    // it are left at 0.
    auto key = derive_pw_key({KdfKind::Pbkdf2, c.iterations, 0, 0}, as_bytes(c.password), as_bytes(c.salt));
    ASSERT_TRUE(key.ok()) << error_of(key);
    EXPECT_EQ(to_hex(key->span()), c.key);
  }
}

// The iterations are counted out here rather than in one library call (so
// that they can stop): empty inputs and a count just past a stopping point
// too, against Python's hashlib.pbkdf2_hmac.
TEST(EnvelopePrimitives, Pbkdf2EdgeInputs) {
  struct Case {
    std::string password;
    std::string salt;
    std::uint32_t iterations;
    const char* key;
  };
  // The second password is six Cyrillic letters, which are 12 bytes in UTF-8, and those bytes are
  // what gets hashed. Its count of 8193 is one more than 8192, so a single iteration is left over
  // after the full blocks.
  const Case cases[] = {
      {"", "lateryn-salt-16b", 300000, "c8d03b9b76883103da32a4841a07f1a9e59605d427826ad7a6baef78932fc5c3"},
      {"пароль", "", 8193, "baf95ec0b75f57c5198a31bff0ed35f921fba142137dc8736fe7456beacdc987"},
  };
  for (const auto& c : cases) {
    auto key = derive_pw_key({KdfKind::Pbkdf2, c.iterations, 0, 0}, as_bytes(c.password), as_bytes(c.salt));
    ASSERT_TRUE(key.ok()) << error_of(key);
    EXPECT_EQ(to_hex(key->span()), c.key);
  }
}

// A derivation a capsule may ask for runs for minutes at the ceilings; the
// opener must be able to stop it. A flag that is never set changes nothing.
TEST(EnvelopePrimitives, DerivationsStopWhenCancelled) {
  using namespace std::chrono_literals;
  const std::vector<std::uint8_t> salt(16, 7);
  const auto password = as_bytes("correct horse");
  for (const KdfParams& params : {kSealKdf, KdfParams{KdfKind::Pbkdf2, 300000, 0, 0}}) {
    // A flag that is set before the call must stop both kinds, whatever their cost.
    CancelFlag set{true};
    EXPECT_EQ(error_of(derive_pw_key(params, password, salt, &set)), "envelope: key derivation cancelled");
    CancelFlag clear{false};
    auto with_flag = derive_pw_key(params, password, salt, &clear);
    auto without = derive_pw_key(params, password, salt);
    ASSERT_TRUE(with_flag.ok() && without.ok());
    EXPECT_EQ(to_hex(with_flag->span()), to_hex(without->span()));
  }
  // Set by another thread while the work runs: without the flag each of
  // these takes seconds.
  for (const KdfParams& params : {KdfParams{KdfKind::Argon2id, 65536, 64, 2}, KdfParams{KdfKind::Pbkdf2, 10'000'000, 0, 0}}) {
    CancelFlag later{false};
    // The thread holds a reference to the flag, so it must be joined before the flag goes out of
    // scope.
    std::thread stopper([&later] {
      std::this_thread::sleep_for(20ms);
      later = true;
    });
    auto key = derive_pw_key(params, password, salt, &later);
    // Joined before anything is checked: destroying a thread that is still joinable ends the whole
    // program.
    stopper.join();
    EXPECT_EQ(error_of(key), "envelope: key derivation cancelled");
  }
}

TEST(EnvelopePrimitives, AesGcmMatchesPublishedVectors) {
  // Test cases 13 to 15 of the GCM specification (McGrew and Viega), 256-bit keys.
  struct Case {
    const char* key;
    const char* iv;
    const char* plaintext;
    const char* ciphertext_and_tag;
  };
  // The cases keep pointers into this string, so it has to outlive them.
  const std::string zero_key(64, '0');
  const Case cases[] = {
      {zero_key.c_str(), "000000000000000000000000", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {zero_key.c_str(), "000000000000000000000000", "00000000000000000000000000000000",
       "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
       "57ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
       "0abcc9f662898015adb094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    const Key32 key = key_from_hex(c.key);
    const auto iv = hex_bytes(c.iv);
    auto sealed = aead_encrypt(key, std::span<const std::uint8_t, 12>(iv.data(), 12), hex_bytes(c.plaintext));
    ASSERT_TRUE(sealed.ok()) << error_of(sealed);
    // The tag follows the ciphertext directly. An empty plaintext gives the 16-byte tag alone, and
    // 16 bytes of plaintext give 32 bytes.
    EXPECT_EQ(to_hex(*sealed), c.ciphertext_and_tag);
    auto opened = aead_decrypt(key, iv, *sealed);
    ASSERT_TRUE(opened.ok()) << error_of(opened);
    EXPECT_EQ(to_hex(*opened), c.plaintext);
    // Works on a copy, since decrypting in place overwrites the data and cuts off the tag: 32
    // bytes shrink to 16.
    std::vector<std::uint8_t> in_place = *sealed;
    const std::uint8_t* buffer = in_place.data();
    ASSERT_TRUE(aead_decrypt_in_place(key, iv, in_place).ok());
    EXPECT_EQ(to_hex(in_place), c.plaintext);
    // With an empty plaintext there is no content left whose address would matter.
    if (!in_place.empty()) {
      EXPECT_EQ(in_place.data(), buffer);  // no second buffer
    }
  }
}

TEST(EnvelopePrimitives, AeadDecryptRefusals) {
  const Key32 key = key_from_hex(std::string(64, '1'));
  const std::vector<std::uint8_t> iv(12, 7);
  // 12 bytes of text and a 16-byte tag make 28 bytes, so the loop below adds 224 bit flips to the
  // six cases listed by hand.
  auto good = aead_encrypt(key, std::span<const std::uint8_t, 12>(iv.data(), 12), as_bytes("secret bytes"));
  ASSERT_TRUE(good.ok());
  const std::string failed = "envelope: decryption failed (wrong password or corrupted data)";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> iv;
    std::vector<std::uint8_t> ciphertext;
    std::string error;
  };
  // A wrong IV length has its own message. Data too short to hold a tag gets the same one as a
  // failed tag check.
  std::vector<Case> cases = {
      {"11-byte IV", std::vector<std::uint8_t>(11, 7), *good, "envelope: IV must be 12 bytes"},
      {"16-byte IV", std::vector<std::uint8_t>(16, 7), *good, "envelope: IV must be 12 bytes"},
      {"empty ciphertext", iv, {}, failed},
      {"15 bytes", iv, std::vector<std::uint8_t>(good->begin(), good->begin() + 15), failed},
      {"tag alone of another message", iv, std::vector<std::uint8_t>(good->end() - 16, good->end()), failed},
      {"other IV", std::vector<std::uint8_t>(12, 8), *good, failed},
  };
  // Every single-bit flip, in the body and in the tag.
  for (std::size_t bit = 0; bit < good->size() * 8; ++bit) {
    auto flipped = *good;
    // Bit 100, for example, is bit 4 of byte 12, the first byte of the tag.
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    cases.push_back({"bit flip", iv, flipped, failed});
  }
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(aead_decrypt(key, c.iv, c.ciphertext)), c.error) << c.what;
    // In place, the same refusal leaves nothing behind, not even unauthenticated plaintext.
    std::vector<std::uint8_t> data = c.ciphertext;
    EXPECT_EQ(error_of(aead_decrypt_in_place(key, c.iv, data)), c.error) << c.what;
    EXPECT_TRUE(data.empty()) << c.what;
  }
}

TEST(EnvelopePrimitives, Argon2ParamsTheFacilityRefuses) {
  const std::vector<std::uint8_t> salt(16, 1);
  struct Case {
    KdfParams params;
    const char* error;
  };
  // Each case breaks one limit. Argon2 needs 8 KiB per lane, so 31 is one short for 4 lanes. The
  // last case has ample memory for its 2^24 lanes, one above the maximum, so that the lane count
  // is what gets refused.
  const Case cases[] = {
      {{KdfKind::Argon2id, 64, 1, 0}, "envelope: argon2 params: too few lanes"},
      {{KdfKind::Argon2id, 64, 0, 1}, "envelope: argon2 params: time cost is too small"},
      {{KdfKind::Argon2id, 31, 1, 4}, "envelope: argon2 params: memory cost is too small"},
      {{KdfKind::Argon2id, 1u << 30, 1, 1u << 24}, "envelope: argon2 params: too many lanes"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(derive_pw_key(c.params, as_bytes("pw"), salt)), c.error);
}

// The 64 MiB cost of every capsule, for each lane count a capsule may name.
// Expected keys from the reference implementation's command-line tool:
//   printf '%s' 'correct horse battery staple' | argon2 lateryn-salt-16b -id -t 3 -m 16 -p P -l 32 -r
TEST(EnvelopePrimitives, Argon2idKeysMatchTheReferenceToolForOneToFourLanes) {
  const char* expected[] = {
      "cab1d9b0cd208ac2ee63562ef9b03f65f0f5786724793e004a5d9e14d0dd563e",
      "6f6090fc633990a584d93fc31dbe86f4fe67b3493e5933b68a43ce4a975b072c",
      "20e22bf7cc08f3c6f4ed499b5311e289f9819209102d06b8bb00cdb2b08e4640",
      "a58f4dd8fa0bbf4531be46723186686466d76a5a0dc3349fc56fe11ea4dabbdb",
  };
  // The lane count goes into the hash itself, so the same password and salt give a different key
  // for each count. The tool's -m 16 means 2^16 KiB, the 65536 passed here.
  for (std::uint32_t lanes = 1; lanes <= 4; ++lanes) {
    auto key = derive_pw_key({KdfKind::Argon2id, 65536, 3, lanes}, as_bytes("correct horse battery staple"),
                             as_bytes("lateryn-salt-16b"));
    ASSERT_TRUE(key.ok()) << error_of(key);
    EXPECT_EQ(to_hex(key->span()), expected[lanes - 1]) << "p=" << lanes;
  }
}

// ---------------------------------------------------------------- sealing

// With the counting source the draws are tlsecret 00..1f, salt 20..2f,
// payload IV 30..3b and metadata IV 3c..47. The ciphertexts were computed
// independently: pwKey with
//   printf 'correct horse' | argon2 ' !"#$%&'"'"'()*+,-./' -id -t 3 -m 16 -p 1 -l 32 -r
// (the salt bytes 20..2f are that printable text), then HKDF-SHA256 and
// AES-256-GCM from Python's cryptography package.
constexpr const char* kPassword = "correct horse";
// 30 bytes: the 14 of "hello, capsule" and the 16-byte tag.
constexpr const char* kPayloadCiphertext = "c298c0deccf986888073e6daef4e75c881570f874e3e25a2df3f54d31707";
// 55 bytes: 39 of compact JSON and the 16-byte tag. The six Cyrillic letters count as 12 bytes of
// raw UTF-8, not as escapes, so a change in spacing, escaping or member order would break this
// value.
constexpr const char* kMetaCiphertext =
    "6a3d5ebec8bb9df8327ec84728f4b23622cc8b0f81fb7598c8ddf231067e44cf5f3ef07f5242b1532558af4a30206e8c29dce354bdac5c";
// Made with the metadata key and IV of this same capsule, so it decrypts properly and fails at the
// JSON step.
constexpr const char* kNonJsonMetaCiphertext = "7f7044ffcfadd0ac1fe1b98b14823a109f61a16cfd641753";  // "not json"

// Shared by sealing and opening, so the opened metadata can be compared with what went in.
JsonValue sample_metadata() {
  JsonValue meta;
  meta["title"] = "Привет";
  meta["name"] = "a.txt";
  return meta;
}

TEST(SealEnvelope, DrawsInOrderAndMatchesAnIndependentComputation) {
  CountingRandom random;
  const JsonValue meta = sample_metadata();
  auto sealed = seal_envelope(as_bytes(kPassword), as_bytes("hello, capsule"), &meta, random.source());
  ASSERT_TRUE(sealed.ok()) << error_of(sealed);
  // The sizes pin the order of the draws: tlsecret, salt, payload IV, metadata IV. Drawing in
  // another order would hand out different bytes and change all the values below.
  EXPECT_EQ(random.draws, (std::vector<std::size_t>{32, 16, 12, 12}));
  EXPECT_EQ(to_hex(sealed->tlsecret.span()), "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
  EXPECT_EQ(to_hex(sealed->salt), "202122232425262728292a2b2c2d2e2f");
  EXPECT_EQ(to_hex(sealed->payload_iv), "303132333435363738393a3b");
  ASSERT_TRUE(sealed->meta_iv.has_value());
  EXPECT_EQ(to_hex(*sealed->meta_iv), "3c3d3e3f4041424344454647");
  EXPECT_EQ(to_hex(sealed->payload_ciphertext), kPayloadCiphertext);
  EXPECT_EQ(to_hex(sealed->meta_ciphertext), kMetaCiphertext);
}

TEST(SealEnvelope, EmptyPasswordFailsBeforeAnyRandomDraw) {
  CountingRandom random;
  auto sealed = seal_envelope({}, as_bytes("data"), nullptr, random.source());
  EXPECT_EQ(error_of(sealed), "envelope: password is required (password factor)");
  // The password must be checked first, before any randomness is used up.
  EXPECT_TRUE(random.draws.empty());
}

TEST(SealEnvelope, AFailingRandomSourceStopsSealing) {
  const JsonValue meta = sample_metadata();
  // Metadata is passed so that the fourth draw, for its IV, takes place and can fail too.
  for (std::size_t fail_at = 1; fail_at <= 4; ++fail_at) {
    CountingRandom random;
    random.fail_at = fail_at;
    auto sealed = seal_envelope(as_bytes("p"), as_bytes("data"), &meta, random.source());
    EXPECT_EQ(error_of(sealed), "envelope: random source failed") << "draw " << fail_at;
    EXPECT_EQ(random.draws.size(), fail_at) << "no draw after the failed one";
  }
  // A source with nothing to call must give the same error as one that reports failure.
  EXPECT_EQ(error_of(seal_envelope(as_bytes("p"), as_bytes("data"), nullptr, RandomSource{})),
            "envelope: random source failed");
}

TEST(SealEnvelope, MetadataThatCouldNeverBeReadBackIsRefused) {
  JsonValue meta;
  // The byte 0xff cannot occur in valid UTF-8. The escape ends at the dot, which is not a hex
  // digit.
  meta["name"] = std::string("bad\xff.txt");
  CountingRandom random;
  auto sealed = seal_envelope(as_bytes("p"), as_bytes("data"), &meta, random.source());
  EXPECT_EQ(error_of(sealed), "envelope: meta serialization: text is not valid UTF-8");
}

TEST(SealEnvelope, OneCharacterPasswordAndEmptyPayloadRoundTrip) {
  auto sealed = seal_envelope(as_bytes("x"), {}, nullptr, os_random());
  ASSERT_TRUE(sealed.ok()) << error_of(sealed);
  // Nothing but the tag is left of an empty payload.
  EXPECT_EQ(sealed->payload_ciphertext.size(), 16u);
  // Without metadata there is neither an IV nor a ciphertext for it.
  EXPECT_FALSE(sealed->meta_iv.has_value());
  EXPECT_TRUE(sealed->meta_ciphertext.empty());
  auto opened = open_envelope(kSealKdf, to_hex(sealed->salt), as_bytes("x"), sealed->tlsecret,
                              to_hex(sealed->payload_iv), sealed->payload_ciphertext, nullptr);
  ASSERT_TRUE(opened.ok()) << error_of(opened);
  EXPECT_TRUE(opened->plaintext.empty());
  EXPECT_FALSE(opened->metadata.has_value());
}

TEST(SealEnvelope, ResealingTheSameFileChangesEverything) {
  const std::string payload(1000, 'a');
  auto first = seal_envelope(as_bytes(kPassword), as_bytes(payload), nullptr, os_random());
  auto second = seal_envelope(as_bytes(kPassword), as_bytes(payload), nullptr, os_random());
  ASSERT_TRUE(first.ok() && second.ok());
  // The secret, salt and IV are drawn afresh for each capsule. Chance repeats of such long random
  // values are too unlikely to upset the test.
  EXPECT_NE(to_hex(first->tlsecret.span()), to_hex(second->tlsecret.span()));
  EXPECT_NE(first->salt, second->salt);
  EXPECT_NE(first->payload_iv, second->payload_iv);
  EXPECT_NE(first->payload_ciphertext, second->payload_ciphertext);
}

// ---------------------------------------------------------------- opening

// The capsule fields produced by the counting source above.
struct Fields {
  // The defaults form a capsule that opens, so a test can change one field and know what caused
  // the refusal.
  KdfParams kdf = kSealKdf;
  std::string salt = "202122232425262728292A2B2C2D2E2F";  // upper case is accepted
  std::string password = kPassword;
  std::string tlsecret = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";
  std::string iv = "303132333435363738393a3b";
  std::string ciphertext = kPayloadCiphertext;
  std::optional<MetaEncBlock> meta = MetaEncBlock{"3c3d3e3f4041424344454647", kMetaCiphertext};
};

Result<OpenedEnvelope> open_fields(const Fields& f) {
  const Key32 tlsecret = key_from_hex(f.tlsecret);
  // The ciphertext is decoded here, so a case must keep it valid hex. The salt, the IV and the
  // metadata block go in as text and are decoded by the opener, which is how their bad-hex errors
  // are reached.
  return open_envelope(f.kdf, f.salt, as_bytes(f.password), tlsecret, f.iv, hex_bytes(f.ciphertext),
                       f.meta ? &*f.meta : nullptr);
}

TEST(OpenEnvelope, OpensTheIndependentlyComputedCapsule) {
  auto opened = open_fields(Fields{});
  ASSERT_TRUE(opened.ok()) << error_of(opened);
  EXPECT_EQ(as_text(opened->plaintext), "hello, capsule");
  ASSERT_TRUE(opened->metadata.has_value());
  EXPECT_EQ(*opened->metadata, sample_metadata());
}

TEST(OpenEnvelope, Refusals) {
  const std::string failed = "envelope: decryption failed (wrong password or corrupted data)";
  // Gives back a fresh set of fields with one change applied, so the cases cannot affect each
  // other.
  auto with = [](auto change) {
    Fields f;
    change(f);
    return f;
  };
  struct Case {
    const char* what;
    Fields fields;
    std::string error;
  };
  // The character edits keep valid hex where decryption itself must fail: the last ciphertext byte
  // goes from 0x07 to 0x06, and the tlsecret's from 0x1f to 0x1e. Cutting an IV to 22 digits
  // leaves 11 whole bytes and gives the length error, while 23 digits are already refused as hex.
  const Case cases[] = {
      {"wrong password", with([](Fields& f) { f.password = "correct horsf"; }), failed},
      {"wrong tlsecret", with([](Fields& f) { f.tlsecret[63] = 'e'; }), failed},
      {"flipped ciphertext bit", with([](Fields& f) { f.ciphertext[0] = 'd'; }), failed},
      {"flipped tag bit", with([](Fields& f) { f.ciphertext.back() = '6'; }), failed},
      {"15-byte ciphertext", with([](Fields& f) { f.ciphertext.resize(30); }), failed},
      {"empty ciphertext", with([](Fields& f) { f.ciphertext.clear(); }), failed},
      {"salt not hex", with([](Fields& f) { f.salt[5] = 'g'; }), "envelope: salt is not valid hex"},
      {"salt of odd length", with([](Fields& f) { f.salt.pop_back(); }), "envelope: salt is not valid hex"},
      {"IV of 22 hex characters", with([](Fields& f) { f.iv.resize(22); }), "envelope: IV must be 12 bytes"},
      {"IV of odd length", with([](Fields& f) { f.iv.pop_back(); }), "envelope: iv is not valid hex"},
      {"IV not hex", with([](Fields& f) { f.iv[0] = 'x'; }), "envelope: iv is not valid hex"},
      {"metaEnc.iv of odd length", with([](Fields& f) { f.meta->iv.pop_back(); }),
       "envelope: metaEnc.iv is not valid hex"},
      {"metaEnc.ct not hex", with([](Fields& f) { f.meta->ct[2] = 'z'; }), "envelope: metaEnc.ct is not valid hex"},
      {"metaEnc.iv of 11 bytes", with([](Fields& f) { f.meta->iv.resize(22); }), "envelope: IV must be 12 bytes"},
      {"metaEnc.ct corrupted", with([](Fields& f) { f.meta->ct[0] = '7'; }), failed},
      {"metadata decrypts to non-JSON", with([](Fields& f) { f.meta->ct = kNonJsonMetaCiphertext; }),
       "envelope: decrypted metadata is not valid JSON"},
      // Each key opens only its own ciphertext.
      {"metadata ciphertext in the payload's place", with([](Fields& f) {
         // The ciphertext moves together with its own IV, so the key is the one thing that does
         // not fit.
         f.ciphertext = f.meta->ct;
         f.iv = f.meta->iv;
       }),
       failed},
      {"payload ciphertext in the metadata's place", with([](Fields& f) {
         // Again the IV comes along. The payload itself is still intact, so the refusal comes from
         // the metadata.
         f.meta->ct = f.ciphertext;
         f.meta->iv = f.iv;
       }),
       failed},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(open_fields(c.fields)), c.error) << c.what;
}

TEST(OpenEnvelope, Pbkdf2CapsuleOpens) {
  // No sealing path writes pbkdf2, so build the capsule from the primitives.
  const KdfParams kdf{KdfKind::Pbkdf2, 300000, 0, 0};
  const std::vector<std::uint8_t> salt(16, 0x5a), iv(12, 0x11);
  // The text gives 32 bytes of 0x33.
  const Key32 tlsecret = key_from_hex(std::string(64, '3'));
  auto pw_key = derive_pw_key(kdf, as_bytes("old password"), salt);
  ASSERT_TRUE(pw_key.ok());
  // The tlsecret fills the first 32 bytes and the password key the last 32. The opener must join
  // them in this same order, or it would arrive at a different file key.
  std::vector<std::uint8_t> ikm(64);
  for (std::size_t i = 0; i < 32; ++i) {
    ikm[i] = tlsecret[i];
    ikm[32 + i] = (*pw_key)[i];
  }
  // The salt is used twice, for the password key and again here as the HKDF salt.
  const Key32 file_key = combine_keys(salt, ikm, kFileKeyInfo);
  auto ciphertext = aead_encrypt(file_key, std::span<const std::uint8_t, 12>(iv.data(), 12), as_bytes("old file"));
  ASSERT_TRUE(ciphertext.ok());

  // The opener takes the salt and IV as hex but the ciphertext as raw bytes. The KDF parameters
  // must be those used above, since they decide the password key.
  auto opened = open_envelope(kdf, to_hex(salt), as_bytes("old password"), tlsecret, to_hex(iv), *ciphertext, nullptr);
  ASSERT_TRUE(opened.ok()) << error_of(opened);
  EXPECT_EQ(as_text(opened->plaintext), "old file");
}

}  // namespace
}  // namespace lateryn::test
