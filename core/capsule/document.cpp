/*
 * Checks a parsed JSON document against the rules for a version 2 capsule and gathers the checked
 * values into a CapsuleRecord. parse_capsule calls validate_capsule, which runs one check per
 * section in a fixed order and returns the first refusal, so a caller gets a complete record or
 * none. The checks share the record they fill, and the creator check reads what the metadata check
 * stored there. The ciphertext stays out of the record and is read from the document through
 * payload_ciphertext. check_signed_fields is also open to callers that have only a list of field
 * names.
 */
#include "lateryn/capsule/document.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn {

namespace {

using namespace std::string_view_literals;

// A closed list: check_header refuses a document with a member of another name, so a new top-level
// field must be added here first.
constexpr std::array<std::string_view, 10> kTopLevelMembers = {
    "v", "kind", "alg", "salt", "payload", "unlock", "metaEnc", "creator", "storage", "proofs"};
// A creator signature must name these six. `metaEnc` is in neither this list nor the next, because
// it is optional; check_creator demands it when it is present.
constexpr std::array<std::string_view, 6> kImmutableCore = {"v", "kind", "alg", "salt", "payload", "unlock"};
// A creator signature must not name these. The signature itself sits inside `creator`, so it could
// not cover that member.
constexpr std::array<std::string_view, 3> kMutableMembers = {"proofs", "creator", "storage"};

// Anti-downgrade floors for the password KDF.
constexpr std::uint64_t kArgon2MinMemoryKib = 65536;
constexpr std::uint64_t kArgon2MinPasses = 3;
// Exceeding this limit is reported with the "below minimum" message, as check_algorithms tests it
// together with the floors.
constexpr std::uint64_t kArgon2MaxLanes = 4;
constexpr std::uint64_t kPbkdf2MinIterations = 300000;

// Ceilings: the document chooses the work an opener must do before the
// password can even be checked, so a capsule must not be able to ask for
// more than a recipient's machine can give or a person would wait for.
// 2 GiB is the largest memory RFC 9106 recommends and what an ordinary
// computer can still lend; 64 passes over it are minutes on a desktop
// processor, and the opener can stop them. (The seal path writes m 64 MiB,
// t 3, p 1.) PBKDF2 at 10,000,000 iterations, 33 times the floor, takes
// seconds.
constexpr std::uint64_t kArgon2MaxMemoryKib = std::uint64_t{2} << 20;
constexpr std::uint64_t kArgon2MaxPasses = 64;
constexpr std::uint64_t kPbkdf2MaxIterations = 10'000'000;

// The longest quote of an offending value that a message carries.
constexpr std::size_t kQuoteLimit = 32;

// Gives the refusals here one error kind, so that callers can tell them from failures elsewhere by
// kind and not by text.
CoreError refusal(std::string message) { return CoreError{ErrorKind::Capsule, std::move(message)}; }

// The default `after` closes the quotation mark opened here. A caller that passes its own must
// include the closing mark.
std::string quoted(std::string_view before, std::string_view value, std::string_view after = "\"") {
  std::string message(before);
  message += '"';
  message += value;
  message += after;
  return message;
}

// Null stands for both a missing member and one that is not a string, so callers need one test and
// give one message. The pointer leads into the document and must not outlive it.
const std::string* string_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value ? value->as_string() : nullptr;
}

// An empty result compares unequal to any number, so a test such as unsigned_member(document, "v")
// != 2u refuses a missing member as well as a wrong value.
std::optional<std::uint64_t> unsigned_member(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  return value ? value->as_unsigned() : std::nullopt;
}

bool is_string_equal(const JsonValue& object, std::string_view key, std::string_view expected) {
  const std::string* text = string_member(object, key);
  return text && *text == expected;
}

// A string member of exactly `length` hex characters of either case.
const std::string* hex_member(const JsonValue& object, std::string_view key, std::size_t length) {
  const std::string* text = string_member(object, key);
  return text && text->size() == length && is_hex(*text) ? text : nullptr;
}

bool is_lower_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_scheme_char(char c) { return is_lower_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// "scheme://rest" with a lower-case scheme and a non-empty rest.
bool is_storage_reference(std::string_view text) {
  // The first "://" ends the scheme, so a later one belongs to the rest. Position 0 would mean an
  // empty scheme, on which front() below would be undefined.
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos || separator == 0) return false;
  if (separator + 3 >= text.size()) return false;
  const std::string_view scheme = text.substr(0, separator);
  return is_lower_alpha(scheme.front()) && std::all_of(scheme.begin() + 1, scheme.end(), is_scheme_char);
}

// The longest prefix of at most `limit` bytes that does not split a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  // Past this line the text is longer than `limit`, which keeps text[cut] in range at the first
  // step.
  if (text.size() <= limit) return text;
  // A UTF-8 character has at most three continuation bytes, hence three steps back at most. With a
  // limit of 32 and a three-byte character starting at offset 31, text[32] is a continuation byte,
  // the cut moves to 31 and the whole character is dropped.
  std::size_t cut = limit;
  // A continuation byte right after the cut means its character straddles it.
  for (int step = 0; step < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++step) --cut;
  return text.substr(0, cut);
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// ---------------------------------------------------------------- the checks, in document order

Status check_header(const JsonValue& document) {
  // The dereference relies on validate_capsule having refused anything but an object. Only unknown
  // names are caught in this loop; missing members are left to the check of their own section.
  for (const auto& [key, value] : *document.as_object()) {
    if (!contains(kTopLevelMembers, key)) return refusal(quoted("unknown top-level field ", key));
  }
  if (unsigned_member(document, "v") != 2u) return refusal("unsupported version (expected 2)");
  if (!is_string_equal(document, "kind", "lateryn.capsule")) return refusal("kind must be \"lateryn.capsule\"");
  return {};
}

// Accepts one cipher, one combiner and two password KDFs, and returns the work factors narrowed to
// 32 bits. The range tests must come before the casts, which would otherwise drop high bits.
Result<KdfParams> check_algorithms(const JsonValue& document) {
  const JsonValue* alg = document.find("alg");
  if (!alg || !alg->is_object()) return refusal("alg must be an object");
  if (!is_string_equal(*alg, "sym", "AES-256-GCM")) return refusal("alg.sym must be AES-256-GCM");
  if (!is_string_equal(*alg, "combine", "HKDF-SHA256")) return refusal("alg.combine must be HKDF-SHA256");
  const JsonValue* params = alg->find("kdfParams");
  if (!params || !params->is_object()) return refusal("alg.kdfParams must be an object");
  if (unsigned_member(*params, "dkLen") != 32u) return refusal("kdfParams.dkLen must be 32");

  // Work factors are held in 32 bits. A value beyond that cannot be carried
  // into the derivation faithfully, so it is refused with the floor message
  // rather than silently truncated into a weaker setting.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // A missing or non-string name becomes an empty view, matches neither branch and ends in the
  // "unsupported" refusal.
  const std::string* kdf_name = string_member(*alg, "kdf");
  const std::string_view kdf = kdf_name ? std::string_view(*kdf_name) : std::string_view{};
  KdfParams kdf_params;
  if (kdf == "pbkdf2") {
    const auto c = unsigned_member(*params, "c");
    if (!c || *c < kPbkdf2MinIterations || *c > kMax)
      return refusal("pbkdf2 kdfParams below minimum work factor — refusing");
    // Both bounds are inclusive: 300000 and 10000000 pass, 299999 and 10000001 do not.
    if (*c > kPbkdf2MaxIterations) return refusal("pbkdf2 kdfParams above maximum work factor — refusing");
    kdf_params.kind = KdfKind::Pbkdf2;
    // The PBKDF2 iteration count travels in `m`, the field that holds the memory size for
    // Argon2id, so readers must look at `kind` first.
    kdf_params.m = static_cast<std::uint32_t>(*c);
  } else if (kdf == "argon2id") {
    const auto m = unsigned_member(*params, "m");
    const auto t = unsigned_member(*params, "t");
    const auto p = unsigned_member(*params, "p");
    // The null tests stand first because the comparisons after them dereference the values.
    if (!m || !t || !p || *m < kArgon2MinMemoryKib || *m > kMax || *t < kArgon2MinPasses || *t > kMax ||
        *p < 1 || *p > kArgon2MaxLanes)
      return refusal("argon2id kdfParams below minimum work factor — refusing");
    // `p` needs no test here, since the condition above already holds it between 1 and 4.
    if (*m > kArgon2MaxMemoryKib || *t > kArgon2MaxPasses)
      return refusal("argon2id kdfParams above maximum work factor — refusing");
    kdf_params.kind = KdfKind::Argon2id;
    kdf_params.m = static_cast<std::uint32_t>(*m);
    kdf_params.t = static_cast<std::uint32_t>(*t);
    kdf_params.p = static_cast<std::uint32_t>(*p);
  } else {
    return refusal(quoted("unsupported alg.kdf ", kdf));
  }
  return kdf_params;
}

// The record is written after the last test, so a refusal here leaves these fields untouched. The
// ciphertext is checked but not stored, which keeps a large inline payload out of the record.
Status check_payload(const JsonValue& document, CapsuleRecord& capsule) {
  const std::string* salt = hex_member(document, "salt", 32);
  if (!salt) return refusal("salt must be 32 hex chars (16 bytes)");
  const JsonValue* payload = document.find("payload");
  if (!payload || !payload->is_object()) return refusal("payload must be an object");
  const std::string* iv = hex_member(*payload, "iv", 24);
  if (!iv) return refusal("payload.iv must be 24 hex chars (12 bytes)");

  const std::string* ciphertext = string_member(*payload, "ciphertext");
  if (!ciphertext || ciphertext->empty()) return refusal("payload.ciphertext must be a non-empty string");
  // The ciphertext is either the hex bytes themselves or a reference to where they are stored. The
  // refusal quotes at most 32 bytes of it, as the text can be very long.
  if (!is_hex(*ciphertext) && !is_storage_reference(*ciphertext))
    return refusal(quoted("not a storage reference: ", utf8_prefix(*ciphertext, kQuoteLimit)));

  // The digits must be lower case, unlike those of `salt` and `iv`, which hex_member takes in
  // either case. The length and prefix tests run before substr cuts the tag off.
  const std::string* hash = string_member(*payload, "hash");
  if (!hash || hash->size() != kSha256Tag.size() + 64 || !hash->starts_with(kSha256Tag) ||
      !is_lower_hex(std::string_view(*hash).substr(kSha256Tag.size())))
    return refusal("payload.hash must be \"sha256:<64 hex>\"");

  capsule.salt = *salt;
  capsule.payload_iv = *iv;
  capsule.payload_hash = *hash;
  return {};
}

Status check_beacon(const JsonValue& entry, std::unordered_set<std::string_view>& seen_ids,
                    std::vector<BeaconEntry>& beacons) {
  if (!entry.is_object()) return refusal("beacon entry must be an object");
  const std::string* id = string_member(entry, "id");
  if (!id || id->empty()) return refusal("beacon.id required");
  // insert reports false in `second` when the id is already there. The set holds views of the
  // document's own strings, so the document must stay unchanged while the entries are checked.
  if (!seen_ids.insert(*id).second) return refusal(quoted("duplicate beacon id ", *id));

  const std::string* type_text = string_member(entry, "type");
  const std::string_view type = type_text ? std::string_view(*type_text) : std::string_view{};
  if (type != "drand") return refusal(quoted("unknown beacon type ", type));
  // The comparison is exact, so the same hash in upper-case hex is refused.
  if (!is_string_equal(entry, "chainHash", kQuicknetChainHash))
    return refusal("drand beacon chainHash is not quicknet — refusing");
  // Rounds count from 1, so zero is refused along with a missing or non-integer value.
  const auto round = unsigned_member(entry, "round");
  if (!round || *round == 0) return refusal("beacon.round must be a positive integer");
  const std::string* tl = string_member(entry, "tl");
  if (!tl || tl->empty()) return refusal("beacon.tl must be a non-empty string");

  beacons.push_back(BeaconEntry{*id, std::string(type), std::string(kQuicknetChainHash), *round, *tl});
  return {};
}

// Requires a readable time, one of two policies and at least one beacon. The beacons go into the
// record one by one, so a refusal can leave some behind; validate_capsule then discards the whole
// record.
Status check_unlock(const JsonValue& document, CapsuleRecord& capsule) {
  const JsonValue* unlock = document.find("unlock");
  if (!unlock || !unlock->is_object()) return refusal("unlock must be an object");
  const std::string* at = string_member(*unlock, "at");
  // The parsed time serves only as a test of the form; the record keeps the text as written.
  if (!at || !parse_rfc3339(*at)) return refusal("unlock.at must be an ISO-8601 date string");

  const std::string* policy = string_member(*unlock, "policy");
  if (policy && *policy == "anyOf") {
    capsule.policy = UnlockPolicy::AnyOf;
  } else if (policy && *policy == "allOf") {
    capsule.policy = UnlockPolicy::AllOf;
  } else {
    return refusal("unlock.policy must be \"anyOf\" or \"allOf\"");
  }

  const JsonValue* beacons_value = unlock->find("beacons");
  const JsonValue::Array* beacons = beacons_value ? beacons_value->as_array() : nullptr;
  if (!beacons || beacons->empty()) return refusal("unlock.beacons must be a non-empty array");
  // One set serves the whole array, which is what lets check_beacon notice an id used by an
  // earlier entry.
  std::unordered_set<std::string_view> seen_ids;
  capsule.beacons.reserve(beacons->size());
  for (const JsonValue& entry : *beacons) {
    if (Status status = check_beacon(entry, seen_ids, capsule.beacons); !status) return status;
  }

  capsule.unlock_at = *at;
  return {};
}

Status check_meta_enc(const JsonValue& document, CapsuleRecord& capsule) {
  const JsonValue* meta = document.find("metaEnc");
  // Metadata is optional. Leaving `meta_enc` unset tells check_creator that the signature need not
  // cover it.
  if (!meta) return {};
  if (!meta->is_object()) return refusal("metaEnc must be an object");
  const std::string* iv = hex_member(*meta, "iv", 24);
  if (!iv) return refusal("metaEnc.iv must be 24 hex chars");
  // An odd length is left for the decoder to refuse.
  const std::string* ct = string_member(*meta, "ct");
  // The GCM tag takes 16 bytes, or 32 hex characters, so 34 is the tag plus at least one byte of
  // ciphertext.
  if (!ct || ct->size() < 34 || !is_hex(*ct)) return refusal("metaEnc.ct must be hex (ciphertext + GCM tag)");
  capsule.meta_enc = MetaEncBlock{*iv, *ct};
  return {};
}

// Tests the form of the creator block and which fields it claims to sign. The signature itself is
// not verified here, so a passing block does not yet prove who made the capsule.
Status check_creator(const JsonValue& document, CapsuleRecord& capsule) {
  const JsonValue* creator = document.find("creator");
  if (!creator) return {};
  if (!creator->is_object()) return refusal("creator must be an object");
  if (!is_string_equal(*creator, "type", "ed25519")) return refusal("unsupported creator.type");
  const std::string* public_key = hex_member(*creator, "publicKey", 64);
  if (!public_key) return refusal("creator.publicKey must be 64 hex chars (Ed25519)");
  const std::string* signature = hex_member(*creator, "signature", 128);
  if (!signature) return refusal("creator.signature must be 128 hex chars (Ed25519)");

  const JsonValue* fields_value = creator->find("signedFields");
  const JsonValue::Array* fields = fields_value ? fields_value->as_array() : nullptr;
  // This test makes the unconditional dereference in the copy loop below valid. An empty array
  // passes it and is refused by check_signed_fields, which misses "v" first.
  if (!fields || !std::all_of(fields->begin(), fields->end(), [](const JsonValue& v) { return v.is_string(); }))
    return refusal("creator.signedFields must be a string array");
  std::vector<std::string> signed_fields;
  signed_fields.reserve(fields->size());
  for (const JsonValue& field : *fields) signed_fields.push_back(*field.as_string());

  if (Status status = check_signed_fields(signed_fields); !status) return status;
  // Without this rule, metadata could be replaced under a signature that still verifies. It reads
  // the record, so check_meta_enc must have run before.
  if (capsule.meta_enc && std::find(signed_fields.begin(), signed_fields.end(), "metaEnc") == signed_fields.end())
    return refusal("creator signature must cover \"metaEnc\" when metadata is present");

  capsule.creator = CreatorBlock{*public_key, *signature, std::move(signed_fields)};
  return {};
}

// Both arrays must be present but may be empty. Storage entries need a type and a reference, while
// the contents of `proofs` are not examined, and the record keeps just the number of storage
// entries.
Status check_advisory_zone(const JsonValue& document, CapsuleRecord& capsule) {
  const JsonValue* storage_value = document.find("storage");
  const JsonValue::Array* storage = storage_value ? storage_value->as_array() : nullptr;
  if (!storage) return refusal("storage must be an array");
  for (const JsonValue& entry : *storage) {
    if (!string_member(entry, "type") || !string_member(entry, "ref"))
      return refusal("storage entries must have string type and ref");
  }
  const JsonValue* proofs = document.find("proofs");
  if (!proofs || !proofs->is_array()) return refusal("proofs must be an array");
  capsule.storage_count = storage->size();
  return {};
}

}  // namespace

// The object test comes first because check_header dereferences as_object() without a test of its
// own.
Result<CapsuleRecord> validate_capsule(const JsonValue& document) {
  if (!document.is_object()) return refusal("must be a JSON object");
  if (Status status = check_header(document); !status) return std::move(status).error();
  CapsuleRecord capsule;
  auto kdf = check_algorithms(document);
  if (!kdf) return std::move(kdf).error();
  capsule.kdf = *kdf;
  // The order matters twice: it decides which refusal a document with several faults gets, and
  // check_meta_enc must come before check_creator, which reads `meta_enc`. A new check with the
  // same signature can join the list.
  for (auto check : {check_payload, check_unlock, check_meta_enc, check_creator, check_advisory_zone}) {
    if (Status status = check(document, capsule); !status) return std::move(status).error();
  }
  return capsule;
}

// Demands the whole immutable core and refuses the mutable members; other names, repeats and any
// order are accepted. A list without "unlock" but with the other five is refused with that name.
// creator_sig_message applies the same rules before it builds a message.
Status check_signed_fields(std::span<const std::string> signed_fields) {
  for (std::string_view required : kImmutableCore) {
    if (std::find(signed_fields.begin(), signed_fields.end(), required) == signed_fields.end())
      return refusal(quoted("creator signature must cover field ", required));
  }
  for (const std::string& field : signed_fields) {
    if (contains(kMutableMembers, field)) return refusal(quoted("creator signature must not cover mutable field ", field));
  }
  return {};
}

// The view points into `document` and is valid only while that text is neither changed nor
// destroyed. A missing or mistyped member gives an empty view; after parse_capsule the text is
// non-empty and is either hex or a storage reference, which the caller must tell apart.
std::string_view CapsuleV2::payload_ciphertext() const {
  const JsonValue* payload = document.find("payload");
  const JsonValue* ciphertext = payload ? payload->find("ciphertext") : nullptr;
  const std::string* text = ciphertext ? ciphertext->as_string() : nullptr;
  return text ? std::string_view(*text) : std::string_view{};
}

// Validation comes first, so a CapsuleV2 made here pairs the document with a record drawn from
// that same document.
Result<CapsuleV2> parse_capsule(const JsonValue& document) {
  auto record = validate_capsule(document);
  if (!record) return std::move(record).error();
  return CapsuleV2{std::move(*record), document};
}

// The document is moved only after validation has succeeded, so on a refusal the caller's value is
// still intact.
Result<CapsuleV2> parse_capsule(JsonValue&& document) {
  auto record = validate_capsule(document);
  if (!record) return std::move(record).error();
  return CapsuleV2{std::move(*record), std::move(document)};
}

}  // namespace lateryn
