// Writes the known-answer vector file spec/vectors/hxp-v2.json: capsules
// sealed by this library to drand quicknet round 1000, each with the proofs
// and password to offer and the outcome that open() and verify() must give.
//
// Sealing draws fresh salts, IVs and tlock randomness, so every run writes a
// different (equally valid) file; the committed file is the normative one and
// this program exists to regenerate it deliberately. Before writing, it opens
// every vector and refuses to write a file whose outcomes differ from the
// outcomes stated here.
//
// With --payload-bin it writes spec/vectors/payload-bin.json instead: the
// same kind of vectors for a capsule whose ciphertext is the container member
// payload.bin, whose bytes each vector carries as payloadBinHex.
//
// usage: vector_gen [--payload-bin] OUTPUT.json

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/canonical.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/crypto/ed25519.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/capsule/open.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/capsule/seal.hpp"
#include "lateryn/capsule/verify.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/support/memory_streams.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

// Round, signature and randomness all come from the same fixture entry. Capsules are sealed to
// kRound and every proof claims it, so the three have to change together.
constexpr std::uint64_t kRound = quicknet::kRound1000.round;
constexpr std::string_view kSignature = quicknet::kRound1000.signature;
constexpr std::string_view kRandomness = quicknet::kRound1000.randomness;
// A genuine quicknet signature, but of round 12040883: offered as round 1000's
// it must fail the BLS check.
constexpr std::string_view kOtherRoundSignature = quicknet::kRound12040883.signature;
// Used both as the beacon's id when sealing and as the key under which its proof is stored;
// open_vector() finds a proof by matching the two. The expected messages in make_vectors() also
// spell this id out, so a new value has to be carried over there.
constexpr std::string_view kLockId = "drand-quicknet";
constexpr std::string_view kPassword = "HXP v2 vector ✓ пароль";

// One test case, filled by position in the brace lists below, so reordering the fields changes
// what those lists mean. Either error is set, or plaintext is: check() and expectation()
// dereference plaintext without a test whenever error is empty.
struct Vector {
  std::string name;
  std::string description;
  JsonValue capsule;
  std::string password;
  JsonValue proofs;  // lock id -> Beacon Proof
  // Success: the payload and the metadata; failure: the error's display text.
  std::optional<std::string> plaintext;
  // Compared as an optional, so a capsule that opens with no metadata matches only an empty value
  // here, not an empty JSON object.
  std::optional<JsonValue> metadata;
  std::optional<std::string> error;
  // The bytes of payload.bin, for a capsule whose ciphertext names it.
  std::optional<std::vector<std::uint8_t>> payload_bin = std::nullopt;
};

// Because this never returns, callers can use a result right after testing it. std::exit does not
// unwind the stack, so destructors of the callers' locals do not run.
[[noreturn]] void fail(const std::string& why) {
  std::cerr << "vector_gen: " << why << "\n";
  std::exit(1);
}

// The round is kRound whatever signature is passed in, which is how the forged-round proof gets
// its false claim. Without randomness the member is left out altogether rather than written as
// null.
JsonValue beacon_proof(std::string_view signature, std::optional<std::string_view> randomness) {
  JsonValue proof;
  proof["round"] = JsonValue::from_unsigned(kRound);
  proof["signature"] = signature;
  if (randomness) proof["randomness"] = *randomness;
  return proof;
}

JsonValue genuine_proofs() {
  JsonValue proofs;
  proofs[kLockId] = beacon_proof(kSignature, kRandomness);
  return proofs;
}

JsonValue metadata(std::string_view name) {
  JsonValue meta;
  meta["name"] = name;
  meta["mime"] = "text/plain";
  meta["createdAt"] = "2023-08-23T15:59:24Z";
  return meta;
}

// Sealed to the first second of round 1000, 2023-08-23T15:59:24Z.
JsonValue seal(std::string_view plaintext, const JsonValue& meta, std::optional<Ed25519Seed> creator_key) {
  // The text behind plaintext stays with the caller and has to live until seal_capsule() returns.
  // The creator key is taken by value and moved into the request; an empty optional seals without
  // a creator.
  SealRequest request;
  request.beacons.push_back({std::string(kLockId), quicknet_chain()});
  request.unlock_at = OffsetDateTime{round_instant(quicknet_chain(), kRound), 0, 0};
  request.metadata = meta;
  request.plaintext = as_bytes(plaintext);
  request.password = as_bytes(kPassword);
  request.creator_key = std::move(creator_key);
  auto capsule = seal_capsule(request);
  if (!capsule) fail("sealing failed: " + capsule.error().display());
  return capsule->document;
}

// Sealed like seal(), the ciphertext going to payload.bin: the document and
// the member's bytes.
std::pair<JsonValue, std::vector<std::uint8_t>> seal_by_reference(std::string_view plaintext, const JsonValue& meta) {
  // Filled by the stream while seal_capsule() runs, so it must outlive that call and holds the
  // complete ciphertext only afterwards.
  std::vector<std::uint8_t> member;
  PayloadStream stream = memory_payload(as_bytes(plaintext), member, std::string(kPayloadReference));
  SealRequest request;
  request.beacons.push_back({std::string(kLockId), quicknet_chain()});
  request.unlock_at = OffsetDateTime{round_instant(quicknet_chain(), kRound), 0, 0};
  request.metadata = meta;
  // The request keeps a pointer to the local stream and sets no plaintext of its own, the text
  // having gone into the stream above.
  request.stream = &stream;
  request.password = as_bytes(kPassword);
  auto capsule = seal_capsule(request);
  if (!capsule) fail("sealing failed: " + capsule.error().display());
  return {capsule->document, std::move(member)};
}

// The vector's outcome as this library produces it.
Result<OpenedCapsule> open_vector(const Vector& v) {
  // Parsing starts again from the stored JSON document, so a vector exercises the same form that
  // is written to the file. A capsule that does not parse is returned as an ordinary refusal for
  // check() to compare, whereas a proof that does not parse ends the program.
  auto capsule = parse_capsule(v.capsule);
  if (!capsule) return capsule.error();
  std::vector<BeaconSource> sources;
  for (const BeaconEntry& lock : capsule->beacons) {
    // Every lock gets a source, even when the vector has no proof for it. The empty proof is what
    // leads to the "beacon source unavailable" outcome of missing-beacon.
    BeaconSource source{lock.id, quicknet_chain(), std::nullopt};
    if (const JsonValue* proof = v.proofs.find(lock.id)) {
      // The proof is turned back into text so that it passes through the library's own parser, as
      // a proof received from outside would.
      auto parsed = parse_round_signature(write_compact_json(*proof));
      if (!parsed) fail(v.name + ": proof does not parse: " + parsed.error().display());
      source.proof = std::move(parsed).value();
    }
    sources.push_back(std::move(source));
  }
  // Without a separate member the ciphertext is inside the document, and open() returns the
  // plaintext itself.
  if (!v.payload_bin) return open(*capsule, sources, as_bytes(v.password));
  const std::vector<std::uint8_t>& member = *v.payload_bin;
  std::vector<std::uint8_t> plaintext;
  CiphertextStream stream = memory_ciphertext(member, plaintext);
  auto opened = open(*capsule, sources, as_bytes(v.password), stream);
  // Here the plaintext arrives through the stream, so it is moved into the result, letting check()
  // compare one field for both kinds of capsule. On failure, whatever reached the local buffer is
  // dropped.
  if (opened) opened->plaintext = std::move(plaintext);
  return opened;
}

// The outcomes stated above must be the ones the library gives.
void check(const Vector& v) {
  auto opened = open_vector(v);
  // A stated error has to match to the last character, so rewording a message in the library makes
  // this program stop until the expected text follows. The first mismatch ends the run, before the
  // output file is opened.
  if (v.error) {
    if (opened) fail(v.name + ": opened, expected " + *v.error);
    if (opened.error().display() != *v.error)
      fail(v.name + ": refused with \"" + opened.error().display() + "\", expected \"" + *v.error + "\"");
    return;
  }
  if (!opened) fail(v.name + ": refused with " + opened.error().display());
  if (as_text(opened->plaintext) != *v.plaintext) fail(v.name + ": wrong plaintext");
  if (opened->metadata != v.metadata) fail(v.name + ": wrong metadata");
}

const char* status_text(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass: return "pass";
    case CheckStatus::Fail: return "fail";
    case CheckStatus::Skipped: return "skipped";
  }
  // Reached only by a value outside the listed enumerators. The switch has no default, so
  // compilers that warn about unhandled enumerators can point out a new one.
  return "?";
}

JsonValue verify_expectation(const JsonValue& capsule, const std::optional<std::vector<std::uint8_t>>& payload_bin) {
  // The digest is taken from the bytes this vector carries, so payload-bin-changed passes the
  // digest of the altered member, not of the one that was sealed.
  const VerifyReport report =
      verify(capsule, payload_bin ? std::optional<Sha256Digest>(sha256(*payload_bin)) : std::nullopt);
  JsonValue out;
  out["valid"] = report.valid;
  // This reference is last used before "errors" is added to the same object, so nothing here
  // depends on whether an insertion moves existing members.
  JsonValue& checks = out["checks"];
  // The index serves both as the enum value and as the position in report.checks, so VerifyCheck
  // has to count up from zero without gaps, in the order of that array.
  for (std::size_t i = 0; i < kVerifyCheckCount; ++i)
    checks[check_name(static_cast<VerifyCheck>(i))] = status_text(report.checks[i]);
  JsonValue::Array errors;
  for (const std::string& e : report.errors) errors.emplace_back(e);
  out["errors"] = std::move(errors);
  return out;
}

// Call this after check() has accepted the vector. The error, plaintext and metadata are the
// stated values, while capsuleHash and the verify block are recorded as the library computes them
// now. The verify block is written for refused vectors too, since verify() needs neither proof nor
// password.
JsonValue expectation(const Vector& v) {
  JsonValue expect;
  if (v.error) {
    expect["error"] = *v.error;
  } else {
    expect["plaintextHex"] = to_hex(as_bytes(*v.plaintext));
    if (v.metadata) expect["metadata"] = *v.metadata;
    auto hash = capsule_hash(v.capsule);
    if (!hash) fail(v.name + ": capsuleHash: " + hash.error().display());
    expect["capsuleHash"] = hash.value();
  }
  expect["verify"] = verify_expectation(v.capsule, v.payload_bin);
  return expect;
}

// Pretty JSON nested `depth` levels deep: every line after the first indented.
std::string nested(const JsonValue& value, int depth) {
  // JSON strings cannot contain a raw newline, so each one in the text is layout and can be padded
  // without altering a value. At depth 3, six spaces follow every newline; the first line gets
  // none because it continues after its key.
  const std::string text = write_pretty_json(value);
  const std::string pad(static_cast<std::size_t>(depth) * 2, ' ');
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// Members in reading order (the JSON writers sort keys by bytes).
std::string render(const std::vector<Vector>& vectors) {
  // The first vector decides for the whole list. The loop then dereferences payload_bin in each
  // vector, so a list must not mix capsules with and without a separate member.
  const bool by_reference = !vectors.empty() && vectors.front().payload_bin.has_value();
  JsonValue chain;
  chain["chainHash"] = kQuicknetChainHash;
  chain["publicKey"] = kQuicknetPublicKey;
  chain["period"] = JsonValue::from_signed(kQuicknetPeriod);
  chain["genesis"] = JsonValue::from_signed(kQuicknetGenesis);
  chain["scheme"] = "bls-unchained-g1-rfc9380";

  std::string out = "{\n";
  out += "  \"protocol\": \"HXP\",\n";
  out += "  \"version\": 2,\n";
  out += "  \"chain\": " + nested(chain, 1) + ",\n";
  out += "  \"beacon\": " + nested(beacon_proof(kSignature, kRandomness), 1) + ",\n";
  out += "  \"vectors\": [\n";
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const Vector& v = vectors[i];
    out += "    {\n";
    out += "      \"name\": " + quoted(v.name) + ",\n";
    out += "      \"description\": " + quoted(v.description) + ",\n";
    out += "      \"capsule\": " + nested(v.capsule, 3) + ",\n";
    if (by_reference) out += "      \"payloadBinHex\": " + quoted(to_hex(*v.payload_bin)) + ",\n";
    out += "      \"password\": " + quoted(v.password) + ",\n";
    out += "      \"proofs\": " + nested(v.proofs, 3) + ",\n";
    out += "      \"expect\": " + nested(expectation(v), 3) + "\n";
    // JSON allows no trailing comma: with six vectors, indexes 0 to 4 end in "}," and index 5 in
    // "}".
    out += i + 1 < vectors.size() ? "    },\n" : "    }\n";
  }
  out += "  ]\n}\n";
  return out;
}

std::vector<Vector> make_vectors() {
  const std::string plaintext = "Sealed to quicknet round 1000 — открыто.\n";
  const JsonValue meta = metadata("round-trip.txt");
  // Sealed once and shared by every vector here except creator-signature and tampered-ciphertext,
  // so those differ only in the proofs and password offered.
  const JsonValue capsule = seal(plaintext, meta, std::nullopt);

  Ed25519Seed creator_key;
  // The seed is drawn afresh on each run and moved into seal() below, so it must not be used again
  // afterwards. Only the capsule reaches the file.
  if (!os_random()(creator_key.span())) fail("no random bytes for the creator key");
  const std::string signed_plaintext = "Signed by its creator.";
  const JsonValue signed_meta = metadata("signed.txt");
  const JsonValue signed_capsule = seal(signed_plaintext, signed_meta, std::move(creator_key));

  // An independent copy, since the untouched capsule is still needed for the other vectors.
  JsonValue tampered = capsule;
  JsonValue& tampered_ciphertext = tampered["payload"]["ciphertext"];
  std::string digits = *tampered_ciphertext.as_string();
  // The digit always changes and stays valid hex: '0' becomes '1', and anything else, such as 'a',
  // becomes '0'. The capsule therefore still parses and gets as far as the hash comparison.
  digits[0] = digits[0] == '0' ? '1' : '0';
  tampered_ciphertext = digits;

  JsonValue forged_proofs;
  // Randomness is omitted, so the proof offers nothing but the claimed round and the signature of
  // another one.
  forged_proofs[kLockId] = beacon_proof(kOtherRoundSignature, std::nullopt);

  const std::string password(kPassword);
  // Common start of the messages for failures at the beacon stage; the reason for the single lock
  // is appended in each vector.
  const std::string any_of = "open: no beacon could unlock the capsule (anyOf). drand-quicknet: ";
  std::vector<Vector> vectors = {
      {"round-trip",
       "The genuine round-1000 signature and the right password open the capsule: payload, metadata and "
       "capsuleHash as stated.",
       capsule, password, genuine_proofs(), plaintext, meta, std::nullopt},
      {"creator-signature",
       "A capsule with a creator block: its Ed25519 signature verifies over signedFields (metaEnc included), "
       "and it opens like any other.",
       signed_capsule, password, genuine_proofs(), signed_plaintext, signed_meta, std::nullopt},
      {"wrong-password",
       "The genuine signature and a different password: the time factor is satisfied, then the AES-GCM tag "
       "fails; never a beacon error.",
       capsule, password + "!", genuine_proofs(), std::nullopt, std::nullopt,
       "envelope: decryption failed (wrong password or corrupted data)"},
      {"forged-round",
       "A proof that claims round 1000 but carries the signature of round 12040883: the BLS check against the "
       "pinned group key refuses it before any decryption.",
       capsule, password, forged_proofs, std::nullopt, std::nullopt,
       any_of + "beacon: round 1000 signature failed BLS verification — refusing"},
      {"missing-beacon",
       "No proof for the capsule's only lock: refused without attempting decryption.",
       capsule, password, JsonValue(JsonValue::Object{}), std::nullopt, std::nullopt,
       any_of + "beacon: beacon source unavailable"},
      {"tampered-ciphertext",
       "The first hex digit of payload.ciphertext changed, payload.hash kept: refused by the integrity check "
       "before any proof or password is used.",
       tampered, password, genuine_proofs(), std::nullopt, std::nullopt,
       "open: ciphertext does not match payload.hash — corrupted or substituted data"},
  };
  // Runs before the list is handed to render(), whose expectation() relies on these outcomes being
  // true.
  for (const Vector& v : vectors) check(v);
  return vectors;
}

// Small, so that the whole member fits in the file as hex: what matters is
// the reference and the order of checks, not the size.
std::vector<Vector> make_payload_bin_vectors() {
  const std::string plaintext = "Sealed into payload.bin — лежит рядом с документом.\n";
  const JsonValue meta = metadata("beside.txt");
  auto [capsule, member] = seal_by_reference(plaintext, meta);
  std::vector<std::uint8_t> changed = member;
  // Flipping the lowest bit always yields a different byte, for example 0x40 becomes 0x41, and
  // leaves the length as it was. The shorter copy below covers the change of length.
  changed[changed.size() / 2] ^= 0x01;
  std::vector<std::uint8_t> cut(member.begin(), member.end() - 1);

  const std::string password(kPassword);
  // Both damaged members must give this same message, whether the content or the length differs.
  const std::string integrity = "open: ciphertext does not match payload.hash — corrupted or substituted data";
  std::vector<Vector> vectors = {
      {"payload-bin-round-trip",
       "payload.ciphertext is the reference zorb://payload.bin and payloadBinHex holds that member's bytes: "
       "fetched and read in their place, they open the capsule like inline bytes.",
       capsule, password, genuine_proofs(), plaintext, meta, std::nullopt, member},
      {"payload-bin-changed",
       "One byte in the middle of payload.bin changed, payload.hash kept: refused by the integrity check "
       "before any proof or password is used.",
       capsule, password, genuine_proofs(), std::nullopt, std::nullopt, integrity, changed},
      {"payload-bin-cut",
       "payload.bin one byte short: refused by the integrity check like any other change.",
       capsule, password, genuine_proofs(), std::nullopt, std::nullopt, integrity, cut},
      {"payload-bin-wrong-password",
       "The member intact, the genuine signature and a different password: the AES-GCM tag fails.",
       capsule, password + "!", genuine_proofs(), std::nullopt, std::nullopt,
       "envelope: decryption failed (wrong password or corrupted data)", member},
  };
  for (const Vector& v : vectors) check(v);
  return vectors;
}

}  // namespace
}  // namespace lateryn::test

int main(int argc, char** argv) {
  const bool payload_bin = argc == 3 && std::string_view(argv[1]) == "--payload-bin";
  // Wrong usage returns 2, while failures during the run exit with 1 through fail().
  if (argc != 2 && !payload_bin) {
    std::cerr << "usage: vector_gen [--payload-bin] OUTPUT.json\n";
    return 2;
  }
  // The complete text is built and checked in memory first, so a failure while sealing, checking
  // or rendering leaves an existing output file untouched.
  const std::string text = lateryn::test::render(payload_bin ? lateryn::test::make_payload_bin_vectors()
                                                             : lateryn::test::make_vectors());
  // Makes argv[1] the output path in both forms: the shift is 0 with two arguments counted and 1
  // with three, which skips the flag.
  argv += argc - 2;
  // render() joins the outer structure by hand, so a missing comma or quote would show up here,
  // before the old file is truncated.
  if (!lateryn::parse_json(text)) lateryn::test::fail("rendered file is not JSON");
  // Binary mode keeps newlines from being translated on platforms that do so, and the size printed
  // at the end then equals the bytes written.
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << text;
  // Closing flushes the buffer, and a write error such as a full disk may surface only then, so
  // the stream is tested afterwards. The same test catches a file that could not be opened.
  file.close();
  if (!file) lateryn::test::fail(std::string("cannot write ") + argv[1]);
  std::cout << "wrote " << argv[1] << " (" << text.size() << " bytes)\n";
  return 0;
}
