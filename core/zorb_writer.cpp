// build_container: capsule text in, .zorb bytes out.
#include <algorithm>
#include <charconv>

#include "core/assets.hpp"
#include "core/digest.hpp"
#include "core/hex.hpp"
#include "core/json.hpp"
#include "core/zorb.hpp"

namespace lateryn {
namespace {

// Turns capsule JSON and its options into the bytes of a stored zip archive. The capsule is parsed
// and checked first, and the few facts taken from it feed the opener page and the README, both
// filled from templates. build_container then gathers the entries in archive order, derives the
// manifest from their contents and hands the list to the zip writer. Each failing step returns its
// error at once, before any archive is written.
constexpr std::string_view kMimetype = "application/x-zorb";
constexpr std::string_view kDefaultTitle = "Time Capsule";

// The README's built-in DOCUMENTS lines; extra pointer lines follow them.
constexpr std::string_view kBuiltinPointers =
    "  - spec/  (inside this file) — the full normative specifications and a\n"
    "    known-answer test vector to validate any re-implementation.\n"
    "  - drand project:  https://drand.love   (beacon documentation and mirrors)";

CoreError fail(std::string message) { return CoreError{ErrorKind::Capsule, std::move(message)}; }

std::string decimal(std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so 24 characters suffice and the conversion result
  // needs no error check.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Copies nothing: the text behind the view must outlive every use of the returned span.
std::span<const std::uint8_t> bytes_of(std::string_view text) { return as_bytes(text); }

// What the writer needs from the capsule document, read and checked in order.
struct CapsuleFacts {
  std::string unlock_at;
  std::uint64_t round = 0;
  std::string beacon_id;
  // Decimal text for the README, or "?" where the capsule gives no unsigned number.
  std::string kdf_m, kdf_t, kdf_p, kdf_dklen;
};

// A missing or unusable parameter never refuses the capsule, because these values are only shown
// in the README.
std::string kdf_param(const JsonValue& document, std::string_view name) {
  const JsonValue* value = document.at_pointer("/alg/kdfParams/" + std::string(name));
  const auto number = value ? value->as_unsigned() : std::nullopt;
  return number ? decimal(*number) : "?";
}

// The checks run in a fixed order and the first failure decides the message. The pointers used
// here lead into the parsed document, which ends with this function, so the facts are copied out
// as strings and numbers.
Result<CapsuleFacts> read_capsule_facts(std::string_view capsule_json) {
  auto parsed = parse_json(capsule_json);
  if (!parsed) return fail("zorb: capsule_json is not valid JSON: " + parsed.error().display());
  const JsonValue& document = *parsed;

  const JsonValue* version = document.find("v");
  const JsonValue* kind = document.find("kind");
  // An absent or non-integer version yields an empty optional, which compares unequal to 2 and is
  // refused like a wrong number.
  if (!document.is_object() || !version || version->as_unsigned() != 2u || !kind || !kind->as_string() ||
      *kind->as_string() != "lateryn.capsule") {
    return fail("zorb: expected a HXP v2 capsule (\"v\":2,\"kind\":\"lateryn.capsule\")");
  }
  const JsonValue* unlock = document.find("unlock");
  if (!unlock) return fail("zorb: capsule has no unlock");
  const JsonValue* beacons = unlock->find("beacons");
  if (!beacons || !beacons->is_array()) return fail("zorb: unlock.beacons missing");
  const JsonValue::Array& locks = *beacons->as_array();
  // This must come before front() below, which is undefined on an empty array.
  if (locks.size() != 1) {
    return fail("zorb: exactly one beacon lock supported (got " + decimal(locks.size()) + ")");
  }
  const JsonValue& lock = locks.front();
  const JsonValue* type = lock.find("type");
  if (!type || !type->as_string() || *type->as_string() != "drand") {
    return fail("zorb: only the drand beacon type is supported");
  }
  const JsonValue* policy = unlock->find("policy");
  if (!policy || !policy->as_string() || *policy->as_string() != "anyOf") {
    return fail("zorb: only the anyOf policy is supported");
  }
  const JsonValue* ciphertext = document.at_pointer("/payload/ciphertext");
  if (!ciphertext || !ciphertext->as_string()) return fail("zorb: payload.ciphertext missing");
  const std::string& hex = *ciphertext->as_string();
  // An empty string or any text that is not hex is refused, since this container carries the
  // ciphertext only inside capsule.json.
  if (hex.empty() || !is_hex(hex)) {
    return fail("zorb: ciphertext is stored by reference — the container needs inline bytes");
  }
  // Two hex digits make one byte, so 10 digits count as 5 bytes against the ceiling.
  if (hex.size() / 2 > kInlineCiphertextCeiling) {
    return fail("zorb: ciphertext exceeds the 25 MB inline ceiling (payload.bin flow not implemented)");
  }
  const JsonValue* at = unlock->find("at");
  if (!at || !at->as_string()) return fail("zorb: unlock.at missing");
  const JsonValue* round = lock.find("round");
  if (!round || !round->as_unsigned()) return fail("zorb: beacon round missing");
  const JsonValue* id = lock.find("id");
  if (!id || !id->as_string()) return fail("zorb: beacon id missing");

  CapsuleFacts facts;
  facts.unlock_at = *at->as_string();
  facts.round = *round->as_unsigned();
  facts.beacon_id = *id->as_string();
  facts.kdf_m = kdf_param(document, "m");
  facts.kdf_t = kdf_param(document, "t");
  facts.kdf_p = kdf_param(document, "p");
  facts.kdf_dklen = kdf_param(document, "dkLen");
  return facts;
}

// {"round":N,"signature":"…","randomness":"…"}, members in this order.
std::string beacon_json(const EmbeddedBeacon& beacon) {
  std::string out = "{\"round\":";
  out += decimal(beacon.round);
  out += ",\"signature\":";
  append_json_string(out, beacon.signature);
  out += ",\"randomness\":";
  append_json_string(out, beacon.randomness);
  out += '}';
  return out;
}

// The page's CAPSULE_CONFIG. Members in the order the page documents them,
// which is not byte order, so it is written by hand.
std::string opener_config(const ContainerOptions& options, const CapsuleFacts& facts) {
  std::string out;
  // The capsule grows when it is quoted as a JSON string, since its own quotes need backslashes.
  // An eighth extra plus 512 bytes is only an estimate: 8000 bytes of capsule reserve 9512, and
  // the string can still grow beyond that.
  out.reserve(options.capsule_json.size() + options.capsule_json.size() / 8 + 512);
  out += "{\"capsuleJson\":";
  // The capsule goes in as one JSON string, not as a nested object, so whoever parses the
  // configuration gets back its exact text.
  append_json_string(out, options.capsule_json);
  out += ",\"openDateIso\":";
  append_json_string(out, facts.unlock_at);
  out += ",\"round\":";
  out += decimal(facts.round);
  out += ",\"beaconId\":";
  append_json_string(out, facts.beacon_id);
  out += ",\"embeddedBeacon\":";
  out += options.embedded_beacon ? beacon_json(*options.embedded_beacon) : "null";
  out += '}';
  return out;
}

Result<std::string> opener_page(const ContainerOptions& options, const CapsuleFacts& facts) {
  const std::string title = options.title ? html_escape(*options.title) : std::string(kDefaultTitle);
  const std::string open_date = html_escape(facts.unlock_at);
  const std::string round = decimal(facts.round);
  const std::string capsule = script_escape(options.capsule_json);
  // Script escaping has to follow JSON quoting. It turns a closing script tag into one with "\/",
  // which JSON reads as a plain slash, so the parsed value is unchanged. In the reverse order the
  // quoting would double that backslash and alter the capsule text.
  const std::string config = script_escape(opener_config(options, facts));
  const Placeholder table[] = {
      {"{{LATERYN_TITLE}}", title},
      {"{{LATERYN_OPEN_DATE}}", open_date},
      {"{{LATERYN_ROUND}}", round},
      {"{{LATERYN_CAPSULE_JSON}}", capsule},
      {"{{LATERYN_CONFIG_JSON}}", config},
  };
  return fill_template(opener_template(), table);
}

Result<std::string> readme(const ContainerOptions& options, const CapsuleFacts& facts) {
  std::string title_line;
  // The README is plain text, so the title goes in without HTML escaping. The line brings its own
  // line break, and without a title the placeholder is replaced by nothing.
  if (options.title) title_line = "Capsule:      " + *options.title + "\n";
  std::string pointers(kBuiltinPointers);
  for (const std::string& line : options.extra_pointers) {
    pointers += '\n';
    pointers += line;
  }
  const std::string round = decimal(facts.round);
  const Placeholder table[] = {
      {"{{LATERYN_TITLE_LINE}}", title_line},
      {"{{LATERYN_OPEN_DATE}}", facts.unlock_at},
      {"{{LATERYN_ROUND}}", round},
      {"{{LATERYN_KDF_M}}", facts.kdf_m},
      {"{{LATERYN_KDF_T}}", facts.kdf_t},
      {"{{LATERYN_KDF_P}}", facts.kdf_p},
      {"{{LATERYN_KDF_DKLEN}}", facts.kdf_dklen},
      {"{{LATERYN_POINTERS}}", pointers},
  };
  return fill_template(readme_template(), table);
}

// Two-space indented, "zorb" before "entries", one final newline. There is
// always at least the mimetype entry, so "entries" is never empty.
std::string manifest(std::span<const ZipEntry> entries) {
  // Sorts pointers, so the manifest is in name order while the caller's entries keep their archive
  // order.
  std::vector<const ZipEntry*> sorted;
  sorted.reserve(entries.size());
  for (const ZipEntry& entry : entries) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ZipEntry* a, const ZipEntry* b) { return a->name < b->name; });
  std::string out = "{\n  \"zorb\": 1,\n  \"entries\": {";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // The separator goes before each entry, so no comma follows the last one.
    out += i == 0 ? "\n    " : ",\n    ";
    append_json_string(out, sorted[i]->name);
    out += ": ";
    append_json_string(out, sha256_tagged(sorted[i]->content));
  }
  out += "\n  }\n}\n";
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> build_container(const ContainerOptions& options) {
  auto facts = read_capsule_facts(options.capsule_json);
  if (!facts) return std::move(facts).error();

  // The page, README, beacon and manifest texts stay in local variables because the entries are
  // built from views of them, which must hold until the zip is written.
  auto page = opener_page(options, *facts);
  if (!page) return std::move(page).error();
  auto readme_text = readme(options, *facts);
  if (!readme_text) return std::move(readme_text).error();

  // spec/ documents as views, sorted by name; the sort is stable.
  struct Document {
    std::string name;
    std::span<const std::uint8_t> content;
  };
  std::vector<Document> documents;
  // A supplied list replaces the built-in documents entirely; an empty one therefore reaches the
  // refusal below.
  if (options.spec_documents) {
    for (const SpecDocument& d : *options.spec_documents) documents.push_back({"spec/" + d.name, d.content});
  } else {
    for (const BuiltinDocument& d : builtin_spec_documents()) {
      documents.push_back({"spec/" + std::string(d.name), d.content});
    }
  }
  if (documents.empty()) return fail("zorb: no spec files (zorb-v1.md §6 requires the governing spec in spec/)");
  // Names compare byte by byte, so "spec/B" comes before "spec/a", and documents with equal names
  // keep their given order.
  std::stable_sort(documents.begin(), documents.end(),
                   [](const Document& a, const Document& b) { return a.name < b.name; });

  std::vector<ZipEntry> entries;
  // Six entries can join the documents: mimetype, capsule, page, README, beacon and manifest.
  entries.reserve(documents.size() + 6);
  entries.push_back({"mimetype", bytes_of(kMimetype)});
  entries.push_back({"capsule.json", bytes_of(options.capsule_json)});
  entries.push_back({"OPEN-ME.html", bytes_of(*page)});
  entries.push_back({"README.txt", bytes_of(*readme_text)});
  for (const Document& d : documents) entries.push_back({d.name, d.content});
  // Declared outside the condition so that its bytes outlive the block that adds the entry.
  std::string beacon;
  if (options.embedded_beacon) {
    beacon = beacon_json(*options.embedded_beacon);
    entries.push_back({"beacon.json", bytes_of(beacon)});
  }
  // Built once all other entries are in place, so each of them gets a digest. The manifest is
  // added afterwards and does not list itself, as it cannot contain its own digest.
  const std::string manifest_text = manifest(entries);
  entries.push_back({"manifest.json", bytes_of(manifest_text)});

  return write_stored_zip(entries);
}

}  // namespace lateryn
