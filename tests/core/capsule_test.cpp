/*
 * Checks which JSON documents are accepted as capsules, how an accepted one becomes a record, and
 * which message a refusal carries. One helper builds a complete valid document, and small closures
 * change it at a slash-separated path. The table runner applies each closure to a fresh document,
 * parses the result and compares the error text. Where a row breaks two rules, the expected
 * message fixes which rule is tested first. One test reads its rows from a JSON file and holds the
 * date reader, the capsule parser and the round calculation against them.
 */
#include "lateryn/capsule/document.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn::test {
namespace {

// A valid document with every optional block present; each case below
// changes one thing about it.
JsonValue valid_document() {
  // Many fields are one repeated digit, because parsing looks at length and alphabet: 64 digits
  // for the hash and the key, 128 for the signature, 34 for the metadata text. The signature is
  // not verified by parsing. The \r\n in tl are JSON escapes inside a raw string, so the parsed
  // value holds real line ends.
  const std::string text = R"({
    "v": 2,
    "kind": "lateryn.capsule",
    "alg": {"sym": "AES-256-GCM", "kdf": "argon2id",
            "kdfParams": {"m": 65536, "t": 3, "p": 1, "dkLen": 32}, "combine": "HKDF-SHA256"},
    "salt": "00112233445566778899aabbccddeeff",
    "payload": {"iv": "000102030405060708090a0b",
                "ciphertext": "5d1c0e8f3a9b7c6d5e4f30211203f4e5d6c7b8a9",
                "hash": "sha256:)" + std::string(64, 'c') + R"("},
    "unlock": {"at": "2036-01-01T00:00:00Z", "policy": "anyOf",
               "beacons": [{"id": "drand-quicknet", "type": "drand",
                            "chainHash": ")" + std::string(kQuicknetChainHash) + R"(",
                            "round": 130000000,
                            "tl": "-----BEGIN AGE ENCRYPTED FILE-----\r\nYWdl\r\n-----END AGE ENCRYPTED FILE-----\r\n"}]},
    "metaEnc": {"iv": "0c0b0a090807060504030201", "ct": ")" + std::string(34, 'e') + R"("},
    "creator": {"type": "ed25519", "publicKey": ")" + std::string(64, 'a') + R"(",
                "signature": ")" + std::string(128, 'b') + R"(",
                "signedFields": ["v", "kind", "alg", "salt", "payload", "unlock", "metaEnc"]},
    "storage": [],
    "proofs": []
  })";
  auto parsed = parse_json(text);
  EXPECT_TRUE(parsed.ok());
  return parsed.ok() ? std::move(parsed).value() : JsonValue{};
}

// The value at a slash-separated path of member names and array indices;
// missing object members are created.
JsonValue& at(JsonValue& root, std::string_view path) {
  JsonValue* current = &root;
  // The rest of the path is either empty or starts with a slash, which is removed first. For
  // "/unlock/beacons/0/id" the steps are unlock, beacons, 0 and id; an empty path gives the root
  // itself.
  while (!path.empty()) {
    path.remove_prefix(1);
    const std::size_t end = path.find('/');
    const std::string token(path.substr(0, end));
    path = end == std::string_view::npos ? std::string_view{} : path.substr(end);
    if (auto* array = current->as_array()) {
      // Arrays are not extended: the index has to exist already, and a token that does not start
      // with a number makes std::stoul throw.
      current = &(*array)[std::stoul(token)];
    } else {
      current = &(*current)[token];
    }
  }
  return *current;
}

using Mutation = std::function<void(JsonValue&)>;

Mutation set(std::string path, JsonValue value) {
  // Path and value are copied into the closure, which runs after the arguments are gone. at()
  // creates the member if it is absent, so this both adds and replaces.
  return [path, value](JsonValue& document) { at(document, path) = value; };
}
Mutation drop(std::string path) {
  return [path](JsonValue& document) {
    // Splits at the last slash: "/alg/kdf" becomes the parent "/alg" and the name "kdf", and "/v"
    // leaves an empty parent, which is the root. The parent must be an object; array entries
    // cannot be dropped this way.
    const std::size_t slash = path.rfind('/');
    at(document, path.substr(0, slash)).as_object()->erase(path.substr(slash + 1));
  };
}
// The second change runs on the result of the first, so it may use what the first has added, such
// as another beacon, or overwrite it. Nested calls give three or more steps.
Mutation both(Mutation first, Mutation second) {
  return [first, second](JsonValue& document) {
    first(document);
    second(document);
  };
}
JsonValue num(std::uint64_t value) { return JsonValue::from_unsigned(value); }
// An empty list gives an empty array, which the tables also use as a value that is not an object.
JsonValue strings(std::initializer_list<const char*> items) {
  JsonValue::Array array;
  for (const char* item : items) array.emplace_back(item);
  return JsonValue{std::move(array)};
}

// One row of a table: a change to the valid document and the message it must lead to, written
// without the "capsule: " that run_cases puts in front.
struct Case {
  const char* name;
  Mutation mutate;
  const char* message;  // nullptr: the document stays valid
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Each row starts from a new document, so the changes of one row do not reach the next.
    JsonValue document = valid_document();
    c.mutate(document);
    const auto result = parse_capsule(document);
    // Three outcomes are told apart: expected to be valid, accepted although a refusal was
    // expected, and refused. The middle one is reported separately because an accepted result has
    // no error to read.
    if (c.message == nullptr) {
      EXPECT_TRUE(result.ok()) << c.name << ": " << (result.ok() ? "" : result.error().message);
    } else if (result.ok()) {
      ADD_FAILURE() << c.name << ": accepted, expected " << c.message;
    } else {
      EXPECT_EQ(result.error().display(), std::string("capsule: ") + c.message) << c.name;
    }
  }
}

const std::string kLongHex(70, 'a');

TEST(Capsule, ValidDocumentBecomesItsRecord) {
  const JsonValue document = valid_document();
  const auto capsule = parse_capsule(document);
  ASSERT_TRUE(capsule.ok()) << capsule.error().message;
  EXPECT_EQ(capsule->salt, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(capsule->payload_iv, "000102030405060708090a0b");
  EXPECT_EQ(capsule->payload_ciphertext(), "5d1c0e8f3a9b7c6d5e4f30211203f4e5d6c7b8a9");
  EXPECT_EQ(capsule->payload_hash, "sha256:" + std::string(64, 'c'));
  EXPECT_EQ(capsule->unlock_at, "2036-01-01T00:00:00Z");
  EXPECT_EQ(capsule->policy, UnlockPolicy::AnyOf);
  ASSERT_EQ(capsule->beacons.size(), 1u);
  EXPECT_EQ(capsule->beacons[0].id, "drand-quicknet");
  EXPECT_EQ(capsule->beacons[0].type, "drand");
  EXPECT_EQ(capsule->beacons[0].chain_hash, kQuicknetChainHash);
  EXPECT_EQ(capsule->beacons[0].round, 130000000u);
  // 34 characters of header line and two for the line end, which is now a real CR and LF.
  EXPECT_EQ(capsule->beacons[0].tl.substr(0, 36), "-----BEGIN AGE ENCRYPTED FILE-----\r\n");
  EXPECT_EQ(capsule->kdf, (KdfParams{KdfKind::Argon2id, 65536, 3, 1}));
  ASSERT_TRUE(capsule->meta_enc.has_value());
  EXPECT_EQ(capsule->meta_enc->iv, "0c0b0a090807060504030201");
  EXPECT_EQ(capsule->meta_enc->ct, std::string(34, 'e'));
  ASSERT_TRUE(capsule->creator.has_value());
  EXPECT_EQ(capsule->creator->public_key, std::string(64, 'a'));
  EXPECT_EQ(capsule->creator->signature, std::string(128, 'b'));
  EXPECT_EQ(capsule->creator->signed_fields,
            (std::vector<std::string>{"v", "kind", "alg", "salt", "payload", "unlock", "metaEnc"}));
  EXPECT_EQ(capsule->storage_count, 0u);
  // The record keeps the whole document next to the extracted fields, so a creator message can be
  // rebuilt from it later.
  EXPECT_EQ(capsule->document, document);

  // The document passed here is given up to the record, so the comparison below uses the untouched
  // one from above.
  JsonValue moved = valid_document();
  const auto from_moved = parse_capsule(std::move(moved));
  ASSERT_TRUE(from_moved.ok());
  EXPECT_EQ(from_moved->document, document);
}

TEST(Capsule, RecordKeepsBeaconOrderPolicyAndKdf) {
  JsonValue document = valid_document();
  JsonValue second = at(document, "/unlock/beacons/0");
  at(second, "/id") = "backup";
  at(second, "/round") = num(7);
  // The inserted beacon is a separate copy, so the insert does not read from the array whose
  // elements it moves.
  at(document, "/unlock/beacons").as_array()->insert(at(document, "/unlock/beacons").as_array()->begin(), second);
  at(document, "/unlock/policy") = "allOf";
  at(document, "/alg/kdf") = "pbkdf2";
  // Only c is added. The m, t and p of the argon2id setup stay in the document, and the record
  // must show c and not the old m of 65536.
  at(document, "/alg/kdfParams/c") = num(600000);
  // The array gets its two slots first, because at() does not extend arrays. Each empty value
  // becomes an object when its first member is set.
  at(document, "/storage") = JsonValue::Array{JsonValue{}, JsonValue{}};
  at(document, "/storage/0/type") = "arweave";
  at(document, "/storage/0/ref") = "ar://x";
  at(document, "/storage/1/type") = "s3";
  at(document, "/storage/1/ref") = "s3://bucket/key";
  const auto capsule = parse_capsule(document);
  ASSERT_TRUE(capsule.ok()) << capsule.error().message;
  EXPECT_EQ(capsule->policy, UnlockPolicy::AllOf);
  ASSERT_EQ(capsule->beacons.size(), 2u);
  EXPECT_EQ(capsule->beacons[0].id, "backup");
  EXPECT_EQ(capsule->beacons[0].round, 7u);
  EXPECT_EQ(capsule->beacons[1].id, "drand-quicknet");
  EXPECT_EQ(capsule->kdf.kind, KdfKind::Pbkdf2);
  EXPECT_EQ(capsule->kdf.m, 600000u);  // the iteration count rides in the m slot
  EXPECT_EQ(capsule->storage_count, 2u);
}

TEST(Capsule, OptionalBlocksMayBeAbsent) {
  JsonValue document = valid_document();
  document.as_object()->erase("metaEnc");
  document.as_object()->erase("creator");
  const auto capsule = parse_capsule(document);
  ASSERT_TRUE(capsule.ok()) << capsule.error().message;
  EXPECT_FALSE(capsule->meta_enc.has_value());
  EXPECT_FALSE(capsule->creator.has_value());
}

TEST(Capsule, FileFormReadsBack) {
  const JsonValue document = valid_document();
  const std::string file = write_pretty_json(document);
  // The file form sorts the members and indents by two spaces, so alg comes first although the
  // source text began with v.
  EXPECT_TRUE(file.starts_with("{\n  \"alg\": {\n    \"combine\": \"HKDF-SHA256\","));
  // The line ends in tl have to be written as escapes, since JSON allows no raw control characters
  // inside a string.
  EXPECT_NE(file.find("\\r\\n"), std::string::npos);
  auto reread = parse_json(file);
  ASSERT_TRUE(reread.ok());
  EXPECT_TRUE(parse_capsule(*reread).ok());
}

TEST(Capsule, NonObjectsAreRefused) {
  for (const JsonValue& value : {JsonValue{}, JsonValue{"capsule"}, JsonValue{JsonValue::Array{}}, num(2)}) {
    const auto result = parse_capsule(value);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), "capsule: must be a JSON object");
  }
}

// Where two faults meet, the table fixes the order of the checks: unknown top-level names come
// before the version, and dkLen before the KDF name. Of several unknown names the lowest in byte
// order is reported: Alpha (A is 0x41) before zeta (z is 0x7A), though zeta is set first. alg and
// beacon entries accept further members. The version must be the integer 2, so 2.0 and "2" fail. A
// KDF name that is absent or not a string is shown as empty text.
TEST(Capsule, HeaderAndAlgorithms) {
  run_cases({
      {"unknown members, first in byte order", both(set("/zeta", num(1)), set("/Alpha", num(1))),
       "unknown top-level field \"Alpha\""},
      {"unknown member wins over a bad version", both(set("/x", num(1)), set("/v", num(3))),
       "unknown top-level field \"x\""},
      {"nested objects are open", both(set("/alg/note", "x"), set("/unlock/beacons/0/extra", num(1))), nullptr},
      {"v 2.0", set("/v", JsonValue::from_float(2.0)), "unsupported version (expected 2)"},
      {"v \"2\"", set("/v", "2"), "unsupported version (expected 2)"},
      {"v 3", set("/v", num(3)), "unsupported version (expected 2)"},
      {"v absent", drop("/v"), "unsupported version (expected 2)"},
      {"kind", set("/kind", "lateryn.Capsule"), "kind must be \"lateryn.capsule\""},
      {"kind absent", drop("/kind"), "kind must be \"lateryn.capsule\""},
      {"alg", set("/alg", strings({})), "alg must be an object"},
      {"alg.sym", set("/alg/sym", "AES-128-GCM"), "alg.sym must be AES-256-GCM"},
      {"alg.combine", drop("/alg/combine"), "alg.combine must be HKDF-SHA256"},
      {"kdfParams", set("/alg/kdfParams", "m=65536"), "alg.kdfParams must be an object"},
      {"dkLen before the KDF name", both(set("/alg/kdfParams/dkLen", num(64)), set("/alg/kdf", "scrypt")),
       "kdfParams.dkLen must be 32"},
      {"dkLen absent", drop("/alg/kdfParams/dkLen"), "kdfParams.dkLen must be 32"},
      {"kdf scrypt", set("/alg/kdf", "scrypt"), "unsupported alg.kdf \"scrypt\""},
      {"kdf in upper case", set("/alg/kdf", "Argon2id"), "unsupported alg.kdf \"Argon2id\""},
      {"kdf absent", drop("/alg/kdf"), "unsupported alg.kdf \"\""},
      {"kdf not a string", set("/alg/kdf", num(1)), "unsupported alg.kdf \"\""},
  });
}

TEST(Capsule, KdfFloors) {
  const char* argon = "argon2id kdfParams below minimum work factor — refusing";
  const char* pbkdf = "pbkdf2 kdfParams below minimum work factor — refusing";
  const char* argon_ceiling = "argon2id kdfParams above maximum work factor — refusing";
  const char* pbkdf_ceiling = "pbkdf2 kdfParams above maximum work factor — refusing";
  // 300000 is the lowest accepted count. Rows that need another count set c again afterwards, and
  // the later change wins.
  const Mutation to_pbkdf2 = both(set("/alg/kdf", "pbkdf2"), set("/alg/kdfParams/c", num(300000)));
  // argon2id accepts m from 65536 to 2 << 20 = 2097152 KiB, t from 3 to 64 and p from 1 to 4;
  // pbkdf2 accepts c from 300000 to 10000000, both ends included. A value that is absent, text,
  // negative, floating or wider than 32 bits gets the floor message, and so does p = 5. The t of
  // 2^32 + 3 would become 3 if cut to 32 bits, which is an allowed value, so the width has to be
  // checked before the value is narrowed.
  run_cases({
      {"argon2id at the floors, four lanes", set("/alg/kdfParams/p", num(4)), nullptr},
      {"argon2id above the floors", both(set("/alg/kdfParams/m", num(1 << 20)), set("/alg/kdfParams/t", num(10))),
       nullptr},
      {"p 0", set("/alg/kdfParams/p", num(0)), argon},
      {"p 5", set("/alg/kdfParams/p", num(5)), argon},
      {"m 65535", set("/alg/kdfParams/m", num(65535)), argon},
      {"t 2", set("/alg/kdfParams/t", num(2)), argon},
      {"m absent", drop("/alg/kdfParams/m"), argon},
      {"m as text", set("/alg/kdfParams/m", "65536"), argon},
      {"m as 65536.0", set("/alg/kdfParams/m", JsonValue::from_float(65536.0)), argon},
      {"t negative", set("/alg/kdfParams/t", JsonValue::from_signed(-3)), argon},
      // Beyond 32 bits the value cannot be held; refused rather than truncated.
      {"m beyond 32 bits", set("/alg/kdfParams/m", num(std::uint64_t{1} << 32)), argon},
      {"t beyond 32 bits", set("/alg/kdfParams/t", num((std::uint64_t{1} << 32) + 3)), argon},
      // Within 32 bits but beyond the ceilings: refused before any memory is taken.
      {"m at the 32-bit limit", set("/alg/kdfParams/m", num(4294967295u)), argon_ceiling},
      {"m 8 GiB", set("/alg/kdfParams/m", num(8u << 20)), argon_ceiling},
      {"m 2 GiB", set("/alg/kdfParams/m", num(2u << 20)), nullptr},
      {"m 2 GiB and one KiB", set("/alg/kdfParams/m", num((2u << 20) + 1)), argon_ceiling},
      {"t 64", set("/alg/kdfParams/t", num(64)), nullptr},
      {"t 65", set("/alg/kdfParams/t", num(65)), argon_ceiling},
      {"t at the 32-bit limit", set("/alg/kdfParams/t", num(4294967295u)), argon_ceiling},
      {"a floor fault is named before a ceiling fault",
       both(set("/alg/kdfParams/m", num(8u << 20)), set("/alg/kdfParams/t", num(2))), argon},
      {"pbkdf2 c 10,000,000", both(to_pbkdf2, set("/alg/kdfParams/c", num(10'000'000))), nullptr},
      {"pbkdf2 c 10,000,001", both(to_pbkdf2, set("/alg/kdfParams/c", num(10'000'001))), pbkdf_ceiling},
      {"pbkdf2 c at the 32-bit limit", both(to_pbkdf2, set("/alg/kdfParams/c", num(4294967295u))), pbkdf_ceiling},
      {"pbkdf2 at the floor", to_pbkdf2, nullptr},
      {"pbkdf2 c 299999", both(to_pbkdf2, set("/alg/kdfParams/c", num(299999))), pbkdf},
      {"pbkdf2 without c", both(to_pbkdf2, drop("/alg/kdfParams/c")), pbkdf},
      {"pbkdf2 c beyond 32 bits", both(to_pbkdf2, set("/alg/kdfParams/c", num(std::uint64_t{1} << 32))), pbkdf},
  });
}

TEST(Capsule, SaltAndPayload) {
  // Used when the ciphertext is empty or not a string. A text that is neither hex nor a reference
  // has its own message, which quotes the text.
  const char* reference = "payload.ciphertext must be a non-empty string";
  run_cases({
      {"salt upper case", set("/salt", "00112233445566778899AABBCCDDEEFF"), nullptr},
      {"salt 30 chars", set("/salt", std::string(30, 'a')), "salt must be 32 hex chars (16 bytes)"},
      {"salt non-hex", set("/salt", std::string(31, 'a') + "g"), "salt must be 32 hex chars (16 bytes)"},
      {"salt absent", drop("/salt"), "salt must be 32 hex chars (16 bytes)"},
      {"payload", set("/payload", "x"), "payload must be an object"},
      {"payload.iv upper case", set("/payload/iv", "000102030405060708090A0B"), nullptr},
      {"payload.iv 26 chars", set("/payload/iv", std::string(26, '0')), "payload.iv must be 24 hex chars (12 bytes)"},
      {"ciphertext empty", set("/payload/ciphertext", ""), reference},
      {"ciphertext number", set("/payload/ciphertext", num(1)), reference},
      {"ciphertext upper-case hex", set("/payload/ciphertext", "ABCDEF0123"), nullptr},
      {"ciphertext odd-length hex", set("/payload/ciphertext", "abc"), nullptr},
      {"reference ar://abc", set("/payload/ciphertext", "ar://abc"), nullptr},
      {"reference s3+x.y-z://k", set("/payload/ciphertext", "s3+x.y-z://k"), nullptr},
      {"reference with a second separator", set("/payload/ciphertext", "ipfs://a://b"), nullptr},
      {"scheme in upper case", set("/payload/ciphertext", "AR://abc"), "not a storage reference: \"AR://abc\""},
      {"no scheme", set("/payload/ciphertext", "://abc"), "not a storage reference: \"://abc\""},
      {"nothing after the separator", set("/payload/ciphertext", "ar://"), "not a storage reference: \"ar://\""},
      {"scheme starting with a digit", set("/payload/ciphertext", "3s://k"), "not a storage reference: \"3s://k\""},
      {"scheme with a bad character", set("/payload/ciphertext", "a_b://k"), "not a storage reference: \"a_b://k\""},
      {"plain text", set("/payload/ciphertext", "hello"), "not a storage reference: \"hello\""},
      {"40 characters cut to 32", set("/payload/ciphertext", "ghijklmnopqrstuvwxyzghijklmnopqrstuvwxyz"),
       "not a storage reference: \"ghijklmnopqrstuvwxyzghijklmnopqr\""},
      {"two-byte character across the cut", set("/payload/ciphertext", std::string(31, 'x') + "é and more"),
       "not a storage reference: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
      {"three-byte character across the cut", set("/payload/ciphertext", std::string(30, 'x') + "€ and more"),
       "not a storage reference: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\""},
      {"two-byte character ending at the cut", set("/payload/ciphertext", std::string(30, 'x') + "é and more"),
       "not a storage reference: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxé\""},
      {"hash upper case", set("/payload/hash", "sha256:" + std::string(64, 'C')),
       "payload.hash must be \"sha256:<64 hex>\""},
      {"hash tag upper case", set("/payload/hash", "SHA256:" + std::string(64, 'c')),
       "payload.hash must be \"sha256:<64 hex>\""},
      {"hash 63 digits", set("/payload/hash", "sha256:" + std::string(63, 'c')),
       "payload.hash must be \"sha256:<64 hex>\""},
      {"hash without tag", set("/payload/hash", std::string(71, 'c')), "payload.hash must be \"sha256:<64 hex>\""},
      {"hash absent", drop("/payload/hash"), "payload.hash must be \"sha256:<64 hex>\""},
  });
}

TEST(Capsule, UnlockAndBeacons) {
  const char* at_message = "unlock.at must be an ISO-8601 date string";
  const char* quicknet = "drand beacon chainHash is not quicknet — refusing";
  std::string upper_chain(kQuicknetChainHash);
  for (char& c : upper_chain) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Appends a renamed copy of the first beacon, so the two entries differ only in id. The copy is
  // a value of its own, because push_back may move the elements of the array.
  const Mutation second_beacon = [](JsonValue& document) {
    JsonValue copy = at(document, "/unlock/beacons/0");
    at(copy, "/id") = "second";
    at(document, "/unlock/beacons").as_array()->push_back(copy);
  };
  // Beacons are checked one after the other, each completely: with round 0 in the first and a
  // repeated id in the second, the round is reported. Ids are compared exactly, so another letter
  // case is another id, and the chain hash must match in lower case. The round has to be an
  // integer of at least 1; 1.0 and "1" are refused. Round 1 passes with an unlock date in 2036, so
  // the parser does not compare the round with unlock.at.
  run_cases({
      {"unlock", set("/unlock", strings({})), "unlock must be an object"},
      {"at with offset and fraction", set("/unlock/at", "2036-01-01T03:00:00.125+03:00"), nullptr},
      {"at not a date", set("/unlock/at", "2036-13-01T00:00:00Z"), at_message},
      {"at with a space", set("/unlock/at", "2036-01-01 00:00:00Z"), at_message},
      {"at absent", drop("/unlock/at"), at_message},
      {"at a number", set("/unlock/at", num(2082758400)), at_message},
      {"policy allOf", set("/unlock/policy", "allOf"), nullptr},
      {"policy oneOf", set("/unlock/policy", "oneOf"), "unlock.policy must be \"anyOf\" or \"allOf\""},
      {"policy anyof", set("/unlock/policy", "anyof"), "unlock.policy must be \"anyOf\" or \"allOf\""},
      {"beacons empty", set("/unlock/beacons", strings({})), "unlock.beacons must be a non-empty array"},
      {"beacons an object", set("/unlock/beacons", JsonValue::Object{}), "unlock.beacons must be a non-empty array"},
      {"beacon a text", set("/unlock/beacons/0", "drand"), "beacon entry must be an object"},
      {"beacon without id", drop("/unlock/beacons/0/id"), "beacon.id required"},
      {"beacon with empty id", set("/unlock/beacons/0/id", ""), "beacon.id required"},
      {"two beacons", second_beacon, nullptr},
      {"ids differing in case", both(second_beacon, set("/unlock/beacons/1/id", "Drand-quicknet")), nullptr},
      {"duplicate id", both(second_beacon, set("/unlock/beacons/1/id", "drand-quicknet")),
       "duplicate beacon id \"drand-quicknet\""},
      {"first beacon checked completely before the second",
       both(both(second_beacon, set("/unlock/beacons/1/id", "drand-quicknet")), set("/unlock/beacons/0/round", num(0))),
       "beacon.round must be a positive integer"},
      {"type ethereum", set("/unlock/beacons/0/type", "ethereum"), "unknown beacon type \"ethereum\""},
      {"type absent", drop("/unlock/beacons/0/type"), "unknown beacon type \"\""},
      {"chainHash upper case", set("/unlock/beacons/0/chainHash", upper_chain), quicknet},
      {"chainHash of another chain", set("/unlock/beacons/0/chainHash", std::string(64, '0')), quicknet},
      {"chainHash absent", drop("/unlock/beacons/0/chainHash"), quicknet},
      {"round 0", set("/unlock/beacons/0/round", num(0)), "beacon.round must be a positive integer"},
      {"round negative", set("/unlock/beacons/0/round", JsonValue::from_signed(-1)),
       "beacon.round must be a positive integer"},
      {"round 1.0", set("/unlock/beacons/0/round", JsonValue::from_float(1.0)), "beacon.round must be a positive integer"},
      {"round as text", set("/unlock/beacons/0/round", "1"), "beacon.round must be a positive integer"},
      {"round 1", set("/unlock/beacons/0/round", num(1)), nullptr},
      {"tl empty", set("/unlock/beacons/0/tl", ""), "beacon.tl must be a non-empty string"},
      {"tl absent", drop("/unlock/beacons/0/tl"), "beacon.tl must be a non-empty string"},
  });
}

// unlock.at as this library and the opener page both read it: the same
// table runs through the page's reader (tests/browser), so a capsule
// that one of them opens the other does not refuse, and both find the same
// instant and round.
TEST(Capsule, UnlockDatesFollowTheSharedTable) {
  // Binary mode keeps the bytes as they are on each platform. If the file cannot be opened, the
  // text is empty and the parse check below ends the test.
  std::ifstream file(std::string(LATERYN_TEST_DATA) + "/rfc3339-cases.json", std::ios::binary);
  auto table = parse_json(std::string(std::istreambuf_iterator<char>(file), {}));
  ASSERT_TRUE(table.ok());
  const JsonValue::Array* cases = table->find("cases") ? table->find("cases")->as_array() : nullptr;
  // An empty table would let the loop pass without checking anything, so it counts as a failure.
  ASSERT_TRUE(cases && !cases->empty());
  for (const JsonValue& c : *cases) {
    // text and unix are needed in every row. round is needed only in rows with an instant, as it
    // is read after the null case has gone on to the next row.
    const std::string& text = *c.find("text")->as_string();
    SCOPED_TRACE(text);
    const JsonValue& unix_seconds = *c.find("unix");
    const auto parsed = parse_rfc3339(text);
    JsonValue document = valid_document();
    document["unlock"]["at"] = text;
    const auto capsule = parse_capsule(document);
    // A null instant marks a text that must be refused, by the date reader and by the capsule
    // parser alike.
    if (unix_seconds.is_null()) {
      EXPECT_FALSE(parsed.has_value());
      ASSERT_FALSE(capsule.ok());
      EXPECT_EQ(capsule.error().message, "unlock.at must be an ISO-8601 date string");
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(capsule.ok()) << capsule.error().display();
    // Non-negative integers come from as_unsigned and instants before 1970 from as_negative, so
    // both are tried.
    const std::int64_t expected = unix_seconds.as_unsigned() ? static_cast<std::int64_t>(*unix_seconds.as_unsigned())
                                                             : unix_seconds.as_negative().value_or(0);
    EXPECT_EQ(parsed->unix_seconds, expected);
    // round_at gives 1 for dates before genesis, so such rows carry round 1 and not zero or a
    // negative number.
    EXPECT_EQ(round_at(quicknet_chain(), parsed->unix_seconds), *c.find("round")->as_unsigned());
  }
}

TEST(Capsule, MetadataCreatorAndAdvisoryZone) {
  // The shortest accepted text has 34 digits: 32 for the 16-byte GCM tag and 2 for one byte of
  // ciphertext. 33 is refused for its length, while 35 passes, so an even count is not required.
  const char* ct_message = "metaEnc.ct must be hex (ciphertext + GCM tag)";
  const JsonValue core_fields = strings({"v", "kind", "alg", "salt", "payload", "unlock"});
  // Dropping metaEnc also lifts the demand that the signature covers it, so the core names alone
  // are enough with this change and too few without it.
  const Mutation no_meta = drop("/metaEnc");
  // txId is an extra member: storage entries need type and ref as strings and may hold more.
  JsonValue storage_entry;
  storage_entry["type"] = "arweave";
  storage_entry["ref"] = "ar://x";
  storage_entry["txId"] = "abc";
  // signedFields must hold the six core names, plus metaEnc when that block is present, and none
  // of creator, storage and proofs. Of several missing names the first in core order is reported:
  // with kind, alg and salt missing it is kind. Repeated names and names the document lacks are
  // accepted. Index 6 is the metaEnc entry, replaced by a number so that a single item has the
  // wrong type. proofs may hold any values, floating numbers included, because only the array
  // itself is asked for.
  run_cases({
      {"metaEnc a text", set("/metaEnc", "x"), "metaEnc must be an object"},
      {"metaEnc upper-case hex", both(set("/metaEnc/iv", "0C0B0A090807060504030201"),
                                      set("/metaEnc/ct", std::string(34, 'E'))), nullptr},
      {"metaEnc.iv 23 chars", set("/metaEnc/iv", std::string(23, '0')), "metaEnc.iv must be 24 hex chars"},
      {"metaEnc.iv absent", drop("/metaEnc/iv"), "metaEnc.iv must be 24 hex chars"},
      {"metaEnc.ct 33 chars", set("/metaEnc/ct", std::string(33, 'e')), ct_message},
      {"metaEnc.ct odd length", set("/metaEnc/ct", std::string(35, 'e')), nullptr},
      {"metaEnc.ct non-hex", set("/metaEnc/ct", std::string(40, 'e') + "z"), ct_message},
      {"creator a list", set("/creator", strings({})), "creator must be an object"},
      {"creator.type", set("/creator/type", "Ed25519"), "unsupported creator.type"},
      {"creator upper-case hex", both(set("/creator/publicKey", std::string(64, 'A')),
                                      set("/creator/signature", std::string(128, 'B'))), nullptr},
      {"publicKey 62 chars", set("/creator/publicKey", std::string(62, 'a')),
       "creator.publicKey must be 64 hex chars (Ed25519)"},
      {"signature non-hex", set("/creator/signature", std::string(127, 'b') + "x"),
       "creator.signature must be 128 hex chars (Ed25519)"},
      {"signedFields a text", set("/creator/signedFields", "v"), "creator.signedFields must be a string array"},
      {"signedFields with a number", set("/creator/signedFields/6", num(1)), "creator.signedFields must be a string array"},
      {"core only, no metadata", both(no_meta, set("/creator/signedFields", core_fields)), nullptr},
      {"core only, with metadata", set("/creator/signedFields", core_fields),
       "creator signature must cover \"metaEnc\" when metadata is present"},
      {"without unlock", set("/creator/signedFields", strings({"v", "kind", "alg", "salt", "payload", "metaEnc"})),
       "creator signature must cover field \"unlock\""},
      {"first missing core member is named",
       set("/creator/signedFields", strings({"v", "payload", "unlock", "metaEnc"})),
       "creator signature must cover field \"kind\""},
      {"covering storage",
       set("/creator/signedFields",
           strings({"v", "kind", "alg", "salt", "payload", "unlock", "metaEnc", "storage", "proofs"})),
       "creator signature must not cover mutable field \"storage\""},
      {"covering creator itself",
       set("/creator/signedFields", strings({"creator", "v", "kind", "alg", "salt", "payload", "unlock", "metaEnc"})),
       "creator signature must not cover mutable field \"creator\""},
      {"absent names and repeats are fine",
       set("/creator/signedFields",
           strings({"v", "v", "kind", "alg", "salt", "payload", "unlock", "metaEnc", "title"})), nullptr},
      {"storage absent", drop("/storage"), "storage must be an array"},
      {"storage an object", set("/storage", JsonValue::Object{}), "storage must be an array"},
      {"storage entry with further members", set("/storage", JsonValue::Array{storage_entry}), nullptr},
      {"storage entry without ref", set("/storage", JsonValue::Array{JsonValue::Object{{"type", "arweave"}}}),
       "storage entries must have string type and ref"},
      {"storage entry a text", set("/storage", strings({"ar://x"})), "storage entries must have string type and ref"},
      {"proofs absent", drop("/proofs"), "proofs must be an array"},
      {"proofs an object", set("/proofs", JsonValue::Object{}), "proofs must be an array"},
      {"proofs hold anything", set("/proofs", JsonValue::Array{num(1), JsonValue::from_float(0.5)}), nullptr},
  });
}

TEST(Capsule, SignedFieldRulesStandAlone) {
  const std::vector<std::string> core = {"v", "kind", "alg", "salt", "payload", "unlock"};
  // These rules work on the list alone, so the core names pass without metaEnc. Whether metaEnc is
  // required depends on the document, which this function does not get.
  EXPECT_TRUE(check_signed_fields(core).ok());
  std::vector<std::string> with_proofs = core;
  with_proofs.insert(with_proofs.begin(), "proofs");
  const auto refused = check_signed_fields(with_proofs);
  ASSERT_FALSE(refused.ok());
  // message is the bare text; display() puts the kind, "capsule: ", in front of it.
  EXPECT_EQ(refused.error().message, "creator signature must not cover mutable field \"proofs\"");
}

}  // namespace
}  // namespace lateryn::test
