/*
 * Pins the canonical text of JSON values and the hashes and signature messages built on it.
 * Canonical text has its keys sorted by bytes, no spaces between tokens, and integers as its only
 * numbers. The capsule hash is the tagged SHA-256 of that text with storage and proofs left out;
 * the creator message is a fixed prefix followed by the digest of the named members. The last test
 * takes one document through signing, parsing and verifying, then changes it to see which edits
 * the signature survives.
 */
#include "lateryn/capsule/canonical.hpp"

#include <gtest/gtest.h>


#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/crypto/ed25519.hpp"
#include "lateryn/base/hex.hpp"

namespace lateryn::test {
namespace {

// A text that does not parse is recorded as a failure and replaced by a default value, so the
// calling test goes on without reading an absent result.
JsonValue parse(std::string_view text) {
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : JsonValue{};
}

std::string canonical(std::string_view json_text) {
  const auto result = canonical_json(parse(json_text));
  EXPECT_TRUE(result.ok()) << json_text;
  return result.ok() ? *result : std::string{};
}

// Errors are compared through their display text, which names the kind.
const std::string kFloatRefusal = "canonical: only finite integers are allowed — encode other numbers as strings";

TEST(CanonicalJson, Layout) {
  JsonValue value;
  value["b"] = JsonValue::Array{JsonValue::from_unsigned(1), JsonValue::from_signed(-2), JsonValue{"x\n"}};
  value["a"] = nullptr;
  EXPECT_EQ(canonical_json(value).value(), R"({"a":null,"b":[1,-2,"x\n"]})");

  struct Case {
    const char* input;
    const char* output;
  };
  // Keys are ordered by their bytes, so B (0x42) precedes a (0x61), a key precedes its own
  // extensions, and the empty key comes before one holding a NUL. The largest unsigned and the
  // smallest signed 64-bit integers must survive in full.
  const Case cases[] = {
      {" { \"b\" : true , \"a\" : false } ", R"({"a":false,"b":true})"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[[],{},[{}]]", "[[],{},[{}]]"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9007199254740993", "9007199254740993"},  // beyond 2^53, every digit kept
      {R"({"B":1,"a":2})", R"({"B":1,"a":2})"},
      {R"({"ab":1,"a":2})", R"({"a":2,"ab":1})"},
      {R"({"é":1,"z":2})", R"({"z":2,"é":1})"},  // raw bytes: 0xC3 after 'z'
      {R"({"\u0000":1,"":2})", R"({"":2,"\u0000":1})"},
      {R"({"a\"b":1})", R"({"a\"b":1})"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical(c.input), c.output) << c.input;
}

TEST(CanonicalJson, StringEscapes) {
  struct Case {
    std::string input;
    const char* output;
  };
  const Case cases[] = {
      {"\x1f", R"("\u001f")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x0b", R"("\u000b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\"\\", R"("\"\\")"},
      {"/", R"("/")"},
      {"é", "\"é\""},
      {"\x7f", "\"\x7f\""},
      {"😀", "\"😀\""},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical_json(JsonValue{c.input}).value(), c.output);
}

TEST(CanonicalJson, AppendsToAReusedBuffer) {
  std::string out = "prefix:";
  ASSERT_TRUE(append_canonical_json(out, parse(R"({"b":[1],"a":"x"})")).ok());
  EXPECT_EQ(out, R"(prefix:{"a":"x","b":[1]})");
  // The array fails at its second element, after the 1 has been accepted. The buffer must still
  // read as it did before the call, with no half-written array at its end.
  EXPECT_FALSE(append_canonical_json(out, parse("[1, 0.5]")).ok());
  EXPECT_EQ(out, R"(prefix:{"a":"x","b":[1]})");
}

TEST(CanonicalJson, FloatingNumbersAreRefusedAnywhere) {
  // The form of a number decides, not its value: 2.0 and 1e3 are whole yet count as floating, and
  // so does -0. One such number at any depth refuses the whole text.
  for (const char* text : {"1.5", "2.0", "1e3", "-0", R"({"a":{"b":[1,2,{"c":65536.0}]}})", R"([null,true,0.5])"}) {
    const auto result = canonical_json(parse(text));
    ASSERT_FALSE(result.ok()) << text;
    EXPECT_EQ(result.error().display(), kFloatRefusal) << text;
  }
}

TEST(PickFields, CopiesNamedMembersOnce) {
  const JsonValue document = parse(R"({"a":1,"b":[2],"c":"3"})");
  const std::vector<std::string> names = {"c", "missing", "a", "c"};
  EXPECT_EQ(pick_fields(document, names), parse(R"({"a":1,"c":"3"})"));
  EXPECT_EQ(pick_fields(document, {}), JsonValue{JsonValue::Object{}});
  // A value that is not an object has no members to pick, and the result is an empty object, not
  // an error.
  EXPECT_EQ(pick_fields(parse("[1,2]"), names), JsonValue{JsonValue::Object{}});
}

// A capsule-shaped document (only the shape matters here).
constexpr std::string_view kDocument = R"({
  "v": 2, "kind": "lateryn.capsule", "salt": "00",
  "alg": {"kdf": "argon2id", "kdfParams": {"m": 65536}},
  "payload": {"ciphertext": "ab", "hash": "sha256:"},
  "unlock": {"at": "2036-01-01T00:00:00Z"},
  "storage": [], "proofs": []
})";

TEST(CapsuleHash, CoversEverythingButTheAdvisoryZone) {
  const auto hash = capsule_hash(parse(kDocument));
  ASSERT_TRUE(hash.ok());
  EXPECT_EQ(hash->size(), 71u);
  EXPECT_TRUE(hash->starts_with("sha256:"));
  EXPECT_TRUE(is_lower_hex(hash->substr(7)));

  // Same members, other layout, other order, other advisory contents.
  const JsonValue reshuffled = parse(R"({"proofs":[{"round":1}],"storage":[{"type":"x","ref":"y://z","n":1.5}],
    "unlock":{"at":"2036-01-01T00:00:00Z"},"payload":{"hash":"sha256:","ciphertext":"ab"},
    "alg":{"kdfParams":{"m":65536},"kdf":"argon2id"},"salt":"00","kind":"lateryn.capsule","v":2})");
  // The 1.5 inside storage would be refused in a hashed member. Here it raises no error, because
  // storage is left out before any canonical text is made.
  EXPECT_EQ(capsule_hash(reshuffled).value(), *hash);
  JsonValue without_zone = parse(kDocument);
  without_zone.as_object()->erase("storage");
  without_zone.as_object()->erase("proofs");
  EXPECT_EQ(capsule_hash(without_zone).value(), *hash);

  // The digest is the tagged SHA-256 of the canonical text of the picked members.
  JsonValue document = parse(kDocument);
  const std::vector<std::string> covered = {"alg", "kind", "payload", "salt", "unlock", "v"};
  EXPECT_EQ(*hash, sha256_tagged(as_bytes(canonical_json(pick_fields(document, covered)).value())));

  // Any change in the immutable core, or to the creator block, moves it.
  document["creator"] = JsonValue::Object{{"type", "ed25519"}};
  // The creator block is part of this hash although a creator signature cannot cover it, so adding
  // or changing the block gives a new hash. The block here is incomplete: hashing does not
  // validate the document.
  const std::string with_creator = capsule_hash(document).value();
  EXPECT_NE(with_creator, *hash);
  document["creator"]["type"] = "ed448";
  EXPECT_NE(capsule_hash(document).value(), with_creator);
  JsonValue changed = parse(kDocument);
  changed["payload"]["ciphertext"] = "ac";
  EXPECT_NE(capsule_hash(changed).value(), *hash);
}

TEST(CapsuleHash, LargeMembersHashAsTheirCanonicalText) {
  // Long strings are digested piece by piece; escapes and multi-byte
  // characters must come out the same wherever the pieces split.
  std::string mixed;
  // One repeat is 16 bytes raw and 24 in canonical form: the quote, the backslash and the newline
  // double, and the control byte takes six characters. The é after \x01 is no hex digit, so it
  // ends that escape.
  const std::string_view pattern = "ab\"\\\n\x01é€😀/";
  while (mixed.size() < 700'000) mixed += pattern;
  JsonValue document;
  // 524289 characters, one past two runs of 256 KiB; the next member is exactly one run long.
  document["payload"]["ciphertext"] = std::string(2 * 256 * 1024 + 1, 'f');
  document["payload"]["exact"] = std::string(256 * 1024, '0');
  document["payload"]["mixed"] = mixed;
  document["unlock"]["long key " + std::string(300'000, 'k')] = JsonValue::from_unsigned(1);
  // For i = 0 this stores the integer 0, not the floating value that the text -0 would give.
  // Sorted by bytes, n10 stands before n2.
  for (int i = 0; i < 20'000; ++i) document["alg"]["n" + std::to_string(i)] = JsonValue::from_signed(-i);
  document["storage"] = JsonValue::Array{};
  const std::vector<std::string> covered = {"alg", "payload", "unlock"};
  EXPECT_EQ(capsule_hash(document).value(),
            sha256_tagged(as_bytes(canonical_json(pick_fields(document, covered)).value())));
  // v, kind and salt are required names but are absent from this document. Absent members are left
  // out, so the digest covers the same three members as the hash.
  const auto message = creator_sig_message(document, std::vector<std::string>{"v", "kind", "alg", "salt", "payload", "unlock"});
  const Sha256Digest digest = sha256(as_bytes(canonical_json(pick_fields(document, covered)).value()));
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), message->begin() + 22));
}

TEST(CapsuleHash, KnownAnswer) {
  // Canonical text {"kind":"x","v":2}; storage and proofs do not take part.
  EXPECT_EQ(capsule_hash(parse(R"({"v": 2, "kind": "x", "storage": [1.5], "proofs": {}})")).value(),
            "sha256:898910cbf79e8a0af114f6aca3067fa799490ba5ef81280bcee203b7d6d66041");
}

TEST(CapsuleHash, Refusals) {
  const auto not_object = capsule_hash(parse("[1]"));
  ASSERT_FALSE(not_object.ok());
  EXPECT_EQ(not_object.error().display(), "capsule: must be a JSON object");

  JsonValue document = parse(kDocument);
  document["alg"]["kdfParams"]["m"] = JsonValue::from_float(65536.0);
  const auto floating = capsule_hash(document);
  ASSERT_FALSE(floating.ok());
  EXPECT_EQ(floating.error().display(), kFloatRefusal);
}

// The names a creator signature has to cover, in the order in which a missing one is looked for.
const std::vector<std::string> kCore = {"v", "kind", "alg", "salt", "payload", "unlock"};

TEST(CreatorSigMessage, DomainPrefixAndDigest) {
  const JsonValue document = parse(kDocument);
  const auto message = creator_sig_message(document, kCore);
  ASSERT_TRUE(message.ok());
  // 22 bytes of prefix and the 32-byte digest, with no terminator or separator between them.
  static_assert(std::tuple_size_v<CreatorSigMessage> == 54);
  EXPECT_EQ(as_text(std::span(*message).first(22)), "lateryn-v2-creator-sig");
  const Sha256Digest digest = sha256(as_bytes(canonical_json(pick_fields(document, kCore)).value()));
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), message->begin() + 22));

  // Names the document lacks, and repeats, are ignored.
  std::vector<std::string> with_title = kCore;
  with_title.push_back("title");
  with_title.push_back("v");
  EXPECT_EQ(creator_sig_message(document, with_title).value(), *message);

  // Any value gives a 54-byte message, even one without members.
  const auto empty = creator_sig_message(parse("{}"), kCore);
  ASSERT_TRUE(empty.ok());
  const Sha256Digest empty_digest = sha256(as_bytes("{}"));
  EXPECT_TRUE(std::equal(empty_digest.begin(), empty_digest.end(), empty->begin() + 22));
  EXPECT_TRUE(creator_sig_message(parse("[]"), kCore).ok());
}

TEST(CreatorSigMessage, Refusals) {
  const JsonValue document = parse(kDocument);
  struct Case {
    std::vector<std::string> fields;
    std::string display;
  };
  std::vector<std::string> without_salt = {"v", "kind", "alg", "payload", "unlock"};
  std::vector<std::string> with_creator = kCore;
  with_creator.push_back("creator");
  JsonValue floating = parse(kDocument);
  // The field list used with this document is valid; the refusal comes from writing unlock, a
  // covered member, as canonical text.
  floating["unlock"]["n"] = JsonValue::from_float(0.5);
  // An empty list fails on v, the first core name. Naming creator is refused even with all core
  // names present, since the signature is stored inside that block.
  const Case cases[] = {
      {without_salt, "capsule: creator signature must cover field \"salt\""},
      {{}, "capsule: creator signature must cover field \"v\""},
      {with_creator, "capsule: creator signature must not cover mutable field \"creator\""},
  };
  for (const Case& c : cases) {
    const auto result = creator_sig_message(document, c.fields);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.display);
  }
  const auto result = creator_sig_message(floating, kCore);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), kFloatRefusal);
}

TEST(CreatorSigMessage, SignatureSurvivesTheAdvisoryZoneOnly) {
  JsonValue document = parse(kDocument);
  // Fill in a capsule that validates, then sign it as the sealer does.
  document["salt"] = std::string(32, '0');
  document["alg"] = parse(R"({"sym":"AES-256-GCM","kdf":"argon2id","combine":"HKDF-SHA256",
                              "kdfParams":{"m":65536,"t":3,"p":1,"dkLen":32}})");
  document["payload"] = JsonValue::Object{
      {"iv", std::string(24, '0')}, {"ciphertext", std::string(32, 'f')}, {"hash", "sha256:" + std::string(64, '1')}};
  JsonValue beacon;
  beacon["id"] = "drand-quicknet";
  beacon["type"] = "drand";
  beacon["chainHash"] = kQuicknetChainHash;
  beacon["round"] = JsonValue::from_unsigned(1000);
  beacon["tl"] = "armored";
  document["unlock"]["policy"] = "anyOf";
  document["unlock"]["beacons"] = JsonValue::Array{beacon};

  Ed25519Seed seed;
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const Ed25519PublicKey public_key = ed25519_public_key(seed).value();
  // The message can be made before the creator block exists, because that block is not among the
  // covered fields. The core members must be final by now: any later change to them would break
  // the signature.
  const CreatorSigMessage message = creator_sig_message(document, kCore).value();
  const Ed25519Signature signature = ed25519_sign(seed, message).value();
  JsonValue::Array fields;
  for (const auto& field : kCore) fields.emplace_back(field);
  document["creator"] = JsonValue::Object{{"type", "ed25519"},
                                          {"publicKey", to_hex(public_key)},
                                          {"signature", to_hex(signature)},
                                          {"signedFields", JsonValue{fields}}};
  ASSERT_TRUE(parse_capsule(document).ok()) << parse_capsule(document).error().message;

  // Parses first, then takes key, signature and field list from the record and rebuilds the
  // message. The order matters: a successful parse guarantees 64 and 128 hex digits, which the
  // 32-byte and 64-byte spans rely on. The document passed in must have a creator block.
  auto verifies = [&](const JsonValue& held) {
    const auto capsule = parse_capsule(held);
    if (!capsule.ok()) return false;
    const auto key = from_hex(capsule->creator->public_key);
    const auto sig = from_hex(capsule->creator->signature);
    const auto recomputed = creator_sig_message(capsule->document, capsule->creator->signed_fields);
    return recomputed.ok() &&
           ed25519_verify(std::span<const std::uint8_t, 32>(key->data(), 32), *recomputed,
                          std::span<const std::uint8_t, 64>(sig->data(), 64));
  };
  EXPECT_TRUE(verifies(document));
  JsonValue appended = document;
  appended["storage"].as_array()->push_back(JsonValue::Object{{"type", "arweave"}, {"ref", "ar://tx"}});
  appended["proofs"].as_array()->push_back(JsonValue::from_unsigned(1));
  EXPECT_TRUE(verifies(appended));
  EXPECT_EQ(capsule_hash(appended).value(), capsule_hash(document).value());
  JsonValue tampered = document;
  // 1001 is still a positive integer, so the document parses and the false comes from the
  // signature.
  tampered["unlock"]["beacons"].as_array()->front()["round"] = JsonValue::from_unsigned(1001);
  EXPECT_FALSE(verifies(tampered));
}

}  // namespace
}  // namespace lateryn::test
