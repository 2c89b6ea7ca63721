// Checking a .zorb container as a whole: what its manifest says against what
// it holds, and its opener page against the page the writer makes for its
// capsule.json. Containers are deterministic, so the page has one right form.
#include <algorithm>
#include <set>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"
#include "zorb/parts.hpp"

namespace lateryn {
namespace {

constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kPageName = "OPEN-ME.html";
constexpr std::string_view kBeaconName = "beacon.json";
// The page's title element: the writer puts the HTML-escaped title (or its
// default, "Time Capsule") before this text, and no escaped title holds a "<".
constexpr std::string_view kTitleOpen = "<title>";
constexpr std::string_view kTitleClose = " — Lateryn Decryptor</title>";

// An entry name as a JSON string: quoted, control characters escaped.
std::string quoted(std::string_view name) {
  std::string out;
  append_json_string(out, name);
  return out;
}

// The inverse of html_escape on what html_escape writes.
std::string html_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [reference, character] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'},
                                               std::pair{"&gt;", '>'}, std::pair{"&quot;", '"'}}) {
      const std::string_view ref(reference);
      if (text.substr(i, ref.size()) == ref) {
        out += character;
        i += ref.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// A stored entry's JSON; nothing for a compressed entry or text that is not JSON.
std::optional<JsonValue> stored_json(const zorb_parts::ArchiveEntry& entry) {
  if (entry.method != 0) return std::nullopt;
  auto parsed = parse_json(as_text(entry.content));
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

const zorb_parts::ArchiveEntry* find(const std::vector<zorb_parts::ArchiveEntry>& entries, std::string_view name) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

void check_manifest(const std::vector<zorb_parts::ArchiveEntry>& entries, std::vector<std::string>& problems) {
  const zorb_parts::ArchiveEntry* manifest_entry = find(entries, kManifestName);
  if (!manifest_entry) {
    problems.push_back("manifest.json is missing");
    return;
  }
  const std::optional<JsonValue> manifest = stored_json(*manifest_entry);
  const JsonValue* version = manifest ? manifest->find("zorb") : nullptr;
  const JsonValue* listed = manifest ? manifest->find("entries") : nullptr;
  // A container whose ciphertext is payload.bin is of version 2, every other one of version 1.
  const unsigned expected = find(entries, kPayloadMember) ? 2u : 1u;
  if (!version || version->as_unsigned() != expected || !listed || !listed->as_object()) {
    problems.push_back("manifest.json is not a version " + std::to_string(expected) + " manifest");
    return;
  }
  std::set<std::string_view> held;
  for (const auto& entry : entries) {
    if (entry.name == kManifestName) continue;
    held.insert(entry.name);
    const JsonValue* digest = listed->find(entry.name);
    if (!digest) {
      problems.push_back("manifest.json does not list " + quoted(entry.name));
    } else if (entry.method != 0) {
      problems.push_back(quoted(entry.name) + " is compressed and cannot be checked against manifest.json");
    } else if (!digest->as_string() || *digest->as_string() != sha256_tagged(entry.content)) {
      problems.push_back(quoted(entry.name) + " does not match its digest in manifest.json");
    }
  }
  for (const auto& [name, digest] : *listed->as_object()) {
    if (!held.contains(name)) problems.push_back("manifest.json lists " + quoted(name) + ", which is not in the container");
  }
}

// beacon.json as the writer writes it, or nothing when it is absent; a
// beacon.json of another shape is a problem.
std::optional<EmbeddedBeacon> embedded_beacon(const std::vector<zorb_parts::ArchiveEntry>& entries, bool& broken) {
  const zorb_parts::ArchiveEntry* entry = find(entries, kBeaconName);
  if (!entry) return std::nullopt;
  const std::optional<JsonValue> beacon = stored_json(*entry);
  const JsonValue* round = beacon ? beacon->find("round") : nullptr;
  const JsonValue* signature = beacon ? beacon->find("signature") : nullptr;
  const JsonValue* randomness = beacon ? beacon->find("randomness") : nullptr;
  if (!round || !round->as_unsigned() || !signature || !signature->as_string() || !randomness ||
      !randomness->as_string()) {
    broken = true;
    return std::nullopt;
  }
  return EmbeddedBeacon{*round->as_unsigned(), *signature->as_string(), *randomness->as_string()};
}

void check_page(const std::vector<zorb_parts::ArchiveEntry>& entries, std::string_view capsule,
                std::vector<std::string>& problems) {
  const zorb_parts::ArchiveEntry* page_entry = find(entries, kPageName);
  if (!page_entry) {
    problems.push_back("OPEN-ME.html is missing");
    return;
  }
  bool broken_beacon = false;
  ContainerOptions options;
  options.capsule_json = capsule;
  options.embedded_beacon = embedded_beacon(entries, broken_beacon);
  if (broken_beacon) problems.push_back("beacon.json is not a drand beacon {\"round\", \"signature\", \"randomness\"}");
  const std::string_view page = as_text(page_entry->content);
  const std::size_t open = page.find(kTitleOpen);
  const std::size_t close = open == std::string_view::npos ? open : page.find(kTitleClose, open);
  if (close != std::string_view::npos) {
    const std::size_t start = open + kTitleOpen.size();
    options.title = html_unescape(page.substr(start, close - start));
  }
  if (page_entry->method != 0) {
    problems.push_back("OPEN-ME.html is compressed and cannot be checked");
    return;
  }
  auto same = zorb_parts::page_matches(options, page);
  if (!same) {
    problems.push_back("OPEN-ME.html cannot be checked: " + same.error().display());
  } else if (!*same) {
    problems.push_back("OPEN-ME.html is not the opener page for this capsule.json");
  }
}

}  // namespace

std::vector<std::string> check_container(std::span<const std::uint8_t> data) {
  auto entries = zorb_parts::read_directory(data);
  if (!entries) return {entries.error().display()};
  auto capsule = extract_capsule_json(data);
  if (!capsule) return {capsule.error().display()};
  std::vector<std::string> problems;
  check_manifest(*entries, problems);
  check_page(*entries, *capsule, problems);
  return problems;
}

}  // namespace lateryn
