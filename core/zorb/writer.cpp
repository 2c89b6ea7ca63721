// build_container: capsule text in, .zorb bytes out.
#include <algorithm>
#include <array>
#include <charconv>

#include "lateryn/zorb/assets.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"
#include "zorb/parts.hpp"

namespace lateryn {
namespace {

constexpr std::string_view kMimetype = "application/x-zorb";
constexpr std::string_view kDefaultTitle = "Time Capsule";

// The README's built-in DOCUMENTS lines; extra pointer lines follow them.
constexpr std::string_view kBuiltinPointers =
    "  - spec/  (inside this file) — the full normative specifications and a\n"
    "    known-answer test vector to validate any re-implementation.\n"
    "  - drand project:  https://drand.love   (beacon documentation and mirrors)";

CoreError fail(std::string message) { return CoreError{ErrorKind::Capsule, std::move(message)}; }

std::string decimal(std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) { return as_bytes(text); }

// What the writer needs from the capsule document, read and checked in order.
struct CapsuleFacts {
  std::string payload_hash;  // "sha256:" and 64 lower-case hex digits
  std::string unlock_at;
  std::uint64_t round = 0;
  std::string beacon_id;
  std::string kdf_m, kdf_t, kdf_p, kdf_dklen;
};

std::string kdf_param(const JsonValue& document, std::string_view name) {
  const JsonValue* value = document.at_pointer("/alg/kdfParams/" + std::string(name));
  const auto number = value ? value->as_unsigned() : std::nullopt;
  return number ? decimal(*number) : "?";
}

// Where the ciphertext travels: inline in capsule.json, or as payload.bin.
enum class PayloadForm { Inline, Member, Either };

Result<CapsuleFacts> read_capsule_facts(const ContainerOptions& options, PayloadForm form) {
  std::optional<JsonValue> parsed;
  if (!options.capsule_document) {
    auto text = parse_json(options.capsule_json);
    if (!text) return fail("zorb: capsule_json is not valid JSON: " + text.error().display());
    parsed = std::move(text).value();
  }
  const JsonValue& document = options.capsule_document ? *options.capsule_document : *parsed;

  const JsonValue* version = document.find("v");
  const JsonValue* kind = document.find("kind");
  if (!document.is_object() || !version || version->as_unsigned() != 2u || !kind || !kind->as_string() ||
      *kind->as_string() != "lateryn.capsule") {
    return fail("zorb: expected a HXP v2 capsule (\"v\":2,\"kind\":\"lateryn.capsule\")");
  }
  const JsonValue* unlock = document.find("unlock");
  if (!unlock) return fail("zorb: capsule has no unlock");
  const JsonValue* beacons = unlock->find("beacons");
  if (!beacons || !beacons->is_array()) return fail("zorb: unlock.beacons missing");
  const JsonValue::Array& locks = *beacons->as_array();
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
  const bool names_member = hex == kPayloadReference;
  if (form == PayloadForm::Member || (form == PayloadForm::Either && names_member)) {
    if (!names_member) {
      return fail("zorb: payload.ciphertext must be \"" + std::string(kPayloadReference) +
                  "\" when the ciphertext travels as payload.bin");
    }
  } else {
    if (hex.empty() || !is_hex(hex)) {
      return fail("zorb: ciphertext is stored by reference — the container needs inline bytes");
    }
    if (hex.size() / 2 > kInlineCiphertextCeiling) {
      return fail("zorb: ciphertext exceeds the 25 MB inline ceiling — it travels as payload.bin");
    }
  }
  const JsonValue* at = unlock->find("at");
  if (!at || !at->as_string()) return fail("zorb: unlock.at missing");
  const JsonValue* round = lock.find("round");
  if (!round || !round->as_unsigned()) return fail("zorb: beacon round missing");
  const JsonValue* id = lock.find("id");
  if (!id || !id->as_string()) return fail("zorb: beacon id missing");
  // The manifest lists payload.bin with payload.hash; an inline capsule
  // needs no more of it than before.
  const JsonValue* hash = document.at_pointer("/payload/hash");
  const std::string* hash_text = hash ? hash->as_string() : nullptr;
  if (names_member && (!hash_text || hash_text->size() != 71 || !hash_text->starts_with("sha256:") ||
      !is_lower_hex(std::string_view(*hash_text).substr(7)))) {
    return fail("zorb: payload.hash missing or not \"sha256:<64 hex>\"");
  }

  CapsuleFacts facts;
  if (names_member) facts.payload_hash = *hash_text;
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

// ---------------------------------------------------------------- the page
//
// The page carries the capsule text once, script-escaped as it is, in its
// capsule block; the page's script reads the capsule from there. The
// configuration holds only what the page needs besides the capsule. The
// capsule is written straight into the archive; only its escaped size is
// worked out beforehand, from a counting scan of the capsule text.

// The page's CAPSULE_CONFIG: the members in the order the page documents
// them, which is not byte order, so it is written by hand.
std::string config_json(const ContainerOptions& options, const CapsuleFacts& facts) {
  std::string out = "{\"openDateIso\":";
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

// What the page's placeholders stand for, and how large each one is.
struct PageValues {
  std::string title;
  std::string open_date;
  std::string round;
  std::string config;             // script-escaped
  std::size_t capsule_size = 0;  // script_escape(capsule_json)
};

enum PagePlaceholder : std::size_t { kTitle, kOpenDate, kRound, kCapsule, kConfig };

PageValues page_values(const ContainerOptions& options, const CapsuleFacts& facts) {
  PageValues values;
  values.title = options.title ? html_escape(*options.title) : std::string(kDefaultTitle);
  values.open_date = html_escape(facts.unlock_at);
  values.round = decimal(facts.round);
  values.config = script_escape(config_json(options, facts));
  values.capsule_size = options.capsule_json.size() + zorb_parts::script_escape_growth(options.capsule_json);
  return values;
}

// The placeholder table; the capsule is written by write_page, so its table
// entry only carries the name.
std::array<Placeholder, 5> page_table(const PageValues& values) {
  return {{
      {"{{LATERYN_TITLE}}", values.title},
      {"{{LATERYN_OPEN_DATE}}", values.open_date},
      {"{{LATERYN_ROUND}}", values.round},
      {"{{LATERYN_CAPSULE_JSON}}", {}},
      {"{{LATERYN_CONFIG_JSON}}", values.config},
  }};
}

std::size_t page_size(std::span<const zorb_parts::TemplatePiece> pieces, const PageValues& values) {
  const auto table = page_table(values);
  std::size_t size = 0;
  for (const auto& piece : pieces) {
    switch (piece.placeholder) {
      case zorb_parts::kNoPlaceholder: size += piece.literal.size(); break;
      case kCapsule: size += values.capsule_size; break;
      default: size += table[piece.placeholder].value.size();
    }
  }
  return size;
}

template <class Out>
void write_page(std::span<const zorb_parts::TemplatePiece> pieces, const PageValues& values, std::string_view capsule,
                Out&& out) {
  const auto table = page_table(values);
  for (const auto& piece : pieces) {
    switch (piece.placeholder) {
      case zorb_parts::kNoPlaceholder: out(piece.literal); break;
      case kCapsule: zorb_parts::script_escape_to(capsule, out); break;
      default: out(table[piece.placeholder].value);
    }
  }
}

Result<std::string> readme(const ContainerOptions& options, const CapsuleFacts& facts) {
  std::string title_line;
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

// Which opener template the page was filled from: its number, from the
// template's own marker meta, and the SHA-256 of its unfilled bytes.
struct PageTemplate {
  std::uint64_t number = 0;
  std::string digest;  // "sha256:" and 64 lower-case hex digits
};

Result<PageTemplate> page_template() {
  const std::string_view text = opener_template();
  const auto number = page_template_number(text);
  if (!number) return fail("zorb: the opener template carries no page-template number");
  return PageTemplate{*number, sha256_tagged(bytes_of(text))};
}

// Two-space indented, "zorb", "page", then "entries", one final newline.
// There is always at least the mimetype entry, so "entries" is never empty.
// Every digest has the same length, so the size is known before the digests
// are.
std::string manifest(std::span<const std::pair<std::string_view, std::string>> digests, int version,
                     const PageTemplate& page) {
  std::vector<const std::pair<std::string_view, std::string>*> sorted;
  sorted.reserve(digests.size());
  for (const auto& entry : digests) sorted.push_back(&entry);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string out = version == 2 ? "{\n  \"zorb\": 2,\n" : "{\n  \"zorb\": 1,\n";
  out += "  \"page\": {\n    \"template\": ";
  out += decimal(page.number);
  out += ",\n    \"sha256\": ";
  append_json_string(out, page.digest);
  out += "\n  },\n  \"entries\": {";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    append_json_string(out, sorted[i]->first);
    out += ": ";
    append_json_string(out, sorted[i]->second);
  }
  out += "\n  }\n}\n";
  return out;
}

}  // namespace

namespace zorb_parts {

Result<bool> page_matches(const ContainerOptions& options, std::string_view page) {
  auto facts = read_capsule_facts(options, PayloadForm::Either);
  if (!facts) return std::move(facts).error();
  const PageValues values = page_values(options, *facts);
  auto pieces = split_template(opener_template(), page_table(values));
  if (!pieces) return std::move(pieces).error();
  if (page_size(*pieces, values) != page.size()) return false;
  // Compared piece by piece as the writer would write them: no copy of a page
  // of up to 100 MB is made.
  std::size_t at = 0;
  bool same = true;
  write_page(*pieces, values, options.capsule_json, [&](std::string_view piece) {
    same = same && piece.size() <= page.size() - at && page.substr(at, piece.size()) == piece;
    at += piece.size();
  });
  return same;
}

}  // namespace zorb_parts

namespace {

// The spec/ documents as views, sorted by name; the sort is stable.
struct Document {
  std::string name;
  std::span<const std::uint8_t> content;
};

// Everything the container holds besides mimetype and the ciphertext member,
// worked out before the first byte is written, so that every refusal of the
// options comes before the sink sees anything.
struct ContainerPlan {
  int version = 1;  // 2 when the ciphertext is payload.bin
  std::string payload_hash;
  PageTemplate page_template;
  PageValues page;
  std::vector<zorb_parts::TemplatePiece> page_pieces;
  std::string readme;
  std::vector<Document> documents;
  std::optional<std::string> beacon;
};

constexpr std::string_view kPageName = "OPEN-ME.html";
constexpr std::string_view kManifestName = "manifest.json";

Result<ContainerPlan> plan_container(const ContainerOptions& options, PayloadForm form) {
  auto facts = read_capsule_facts(options, form);
  if (!facts) return std::move(facts).error();

  ContainerPlan plan;
  plan.version = form == PayloadForm::Member ? 2 : 1;
  plan.payload_hash = facts->payload_hash;
  auto page = page_template();
  if (!page) return std::move(page).error();
  plan.page_template = std::move(*page);
  plan.page = page_values(options, *facts);
  auto page_pieces = zorb_parts::split_template(opener_template(), page_table(plan.page));
  if (!page_pieces) return std::move(page_pieces).error();
  plan.page_pieces = std::move(*page_pieces);
  auto readme_text = readme(options, *facts);
  if (!readme_text) return std::move(readme_text).error();
  plan.readme = std::move(*readme_text);

  if (options.spec_documents) {
    for (const SpecDocument& d : *options.spec_documents) plan.documents.push_back({"spec/" + d.name, d.content});
  } else {
    for (const BuiltinDocument& d : plan.version == 2 ? builtin_spec_documents_v2() : builtin_spec_documents()) {
      plan.documents.push_back({"spec/" + std::string(d.name), d.content});
    }
  }
  if (plan.documents.empty()) return fail("zorb: no spec files (zorb-v1.md §6 requires the governing spec in spec/)");
  std::stable_sort(plan.documents.begin(), plan.documents.end(),
                   [](const Document& a, const Document& b) { return a.name < b.name; });
  if (options.embedded_beacon) plan.beacon = beacon_json(*options.embedded_beacon);

  // Nothing is written that the reader would refuse as larger than its member can be.
  std::vector<std::pair<std::string_view, std::uint64_t>> sizes = {
      {"capsule.json", options.capsule_json.size()},
      {kPageName, page_size(plan.page_pieces, plan.page)},
      {"README.txt", plan.readme.size()},
      {"beacon.json", plan.beacon ? plan.beacon->size() : 0}};
  for (const Document& d : plan.documents) sizes.emplace_back(d.name, d.content.size());
  for (const auto& [name, size] : sizes) {
    if (const auto limit = member_size_limit(name); limit && size > *limit) {
      return fail("zorb: entry " + zorb_parts::quoted_name(name) + " would be larger than its limit of " +
                  zorb_parts::size_text(*limit));
    }
  }
  return plan;
}

// The entries from capsule.json on, in archive order: capsule.json, the page,
// README.txt, spec/, beacon.json; the manifest is not among them.
std::vector<ZipEntry> document_entries(const ContainerOptions& options, const ContainerPlan& plan) {
  std::vector<ZipEntry> entries;
  entries.reserve(plan.documents.size() + 4);
  entries.push_back({"capsule.json", bytes_of(options.capsule_json)});
  entries.push_back({kPageName, {}});  // written piece by piece from the plan
  entries.push_back({"README.txt", bytes_of(plan.readme)});
  for (const Document& d : plan.documents) entries.push_back({d.name, d.content});
  if (plan.beacon) entries.push_back({"beacon.json", bytes_of(*plan.beacon)});
  return entries;
}

using Digests = std::vector<std::pair<std::string_view, std::string>>;

// The manifest's size once the entries before it are known: every digest has
// the same length, so placeholders give it before any digest exists.
std::size_t manifest_size(std::span<const std::string_view> names, const ContainerPlan& plan) {
  Digests digests;
  const std::string placeholder = sha256_tagged({});
  for (std::string_view name : names) digests.emplace_back(name, placeholder);
  return manifest(digests, plan.version, plan.page_template).size();
}

std::uint64_t entry_size(const ZipEntry& entry, const ContainerPlan& plan) {
  return entry.name == kPageName ? page_size(plan.page_pieces, plan.page) : entry.content.size();
}

// Writes the document entries and the manifest after those already written,
// whose digests `digests` holds.
Status write_document_entries(const ContainerOptions& options, const ContainerPlan& plan,
                              std::span<const ZipEntry> entries, zorb_parts::ArchiveWriter& archive,
                              Digests& digests) {
  for (const ZipEntry& entry : entries) {
    archive.begin_entry(entry.name, entry_size(entry, plan), true);
    if (entry.name == kPageName) {
      write_page(plan.page_pieces, plan.page, options.capsule_json,
                 [&archive](std::string_view piece) { archive.append(piece); });
    } else {
      archive.append(entry.content);
    }
    digests.emplace_back(entry.name, tagged_digest(archive.end_entry()));
  }
  const std::string manifest_text = manifest(digests, plan.version, plan.page_template);
  archive.begin_entry(kManifestName, manifest_text.size(), false);
  archive.append(manifest_text);
  archive.end_entry();
  return archive.finish();
}

void write_mimetype(zorb_parts::ArchiveWriter& archive, Digests& digests) {
  archive.begin_entry("mimetype", kMimetype.size(), true);
  archive.append(kMimetype);
  digests.emplace_back("mimetype", tagged_digest(archive.end_entry()));
}

}  // namespace

Result<std::vector<std::uint8_t>> build_container(const ContainerOptions& options) {
  zorb_parts::VectorSink sink;
  if (Status built = build_container(options, sink); !built) return std::move(built).error();
  return std::move(sink.bytes);
}

Status build_container(const ContainerOptions& options, ContainerSink& sink) {
  auto plan = plan_container(options, PayloadForm::Inline);
  if (!plan) return std::move(plan).error();
  const std::vector<ZipEntry> entries = document_entries(options, *plan);

  std::vector<zorb_parts::EntrySize> sizes{{std::string_view("mimetype").size(), kMimetype.size()}};
  std::vector<std::string_view> names{"mimetype"};
  for (const ZipEntry& entry : entries) {
    sizes.push_back({entry.name.size(), entry_size(entry, *plan)});
    names.push_back(entry.name);
  }
  sizes.push_back({kManifestName.size(), manifest_size(names, *plan)});
  auto archive_size = zorb_parts::archive_size(sizes);
  if (!archive_size) return std::move(archive_size).error();

  sink.expect(*archive_size);
  zorb_parts::ArchiveWriter archive(sink);
  Digests digests;
  digests.reserve(sizes.size());
  write_mimetype(archive, digests);
  if (Status done = write_document_entries(options, *plan, entries, archive, digests); !done) return done;
  // A mismatch would be a fault of the size computation, never of the input.
  if (archive.position() != *archive_size) return fail("zorb: archive size was planned wrongly");
  return {};
}

// ---------------------------------------------------------------- payload.bin

struct StreamedContainer::Writer {
  Writer(ContainerSink& sink, std::uint64_t zip64_from) : archive(sink, zip64_from) {}
  zorb_parts::ArchiveWriter archive;
  Digests digests;
};

StreamedContainer::StreamedContainer(ContainerSink& sink, std::uint64_t payload_size, std::uint64_t zip64_from)
    : writer_(std::make_unique<Writer>(sink, zip64_from)) {
  write_mimetype(writer_->archive, writer_->digests);
  // The sealer hashes the ciphertext for payload.hash already; the manifest
  // takes that digest instead of a second pass over the same bytes.
  writer_->archive.begin_entry(kPayloadMember, payload_size, false);
}

StreamedContainer::~StreamedContainer() = default;

void StreamedContainer::append_payload(std::span<const std::uint8_t> bytes) { writer_->archive.append(bytes); }

Status StreamedContainer::finish(const ContainerOptions& options) {
  auto plan = plan_container(options, PayloadForm::Member);
  if (!plan) return std::move(plan).error();
  writer_->archive.end_entry();
  writer_->digests.emplace_back(kPayloadMember, plan->payload_hash);
  const std::vector<ZipEntry> entries = document_entries(options, *plan);
  return write_document_entries(options, *plan, entries, writer_->archive, writer_->digests);
}

}  // namespace lateryn
