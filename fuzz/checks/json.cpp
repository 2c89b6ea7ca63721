#include "lateryn/capsule/canonical.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "fuzz/checks.hpp"

namespace lateryn::fuzz {
namespace {

bool has_float(const JsonValue& value) {
  if (value.kind() == JsonValue::Kind::Float) return true;
  if (const auto* items = value.as_array()) {
    for (const auto& item : *items)
      if (has_float(item)) return true;
  }
  if (const auto* members = value.as_object()) {
    for (const auto& [key, item] : *members)
      if (has_float(item)) return true;
  }
  return false;
}

// A writer's text must read back as the same value and write again to the
// same bytes.
Finding check_writer(const JsonValue& value, std::string (*write)(const JsonValue&), const char* name) {
  const std::string text = write(value);
  const auto reread = parse_json(text);
  if (!reread) return std::string(name) + " output does not parse: " + reread.error().display();
  if (*reread != value) return std::string(name) + " output reads back as another value";
  if (write(*reread) != text) return std::string(name) + " output is not stable";
  return {};
}

}  // namespace

Finding check_json(Input input) {
  const std::string_view text = as_text(input);
  const auto parsed = parse_json(text);
  if (!parsed) {
    const JsonError& error = parsed.error();
    if (error.message.empty() || error.line == 0 || error.column == 0) return "a fault without message or position";
    return {};
  }
  const JsonValue& value = *parsed;
  // Outside strings only ASCII is valid JSON, and strings refuse bad UTF-8.
  if (!is_valid_utf8(text)) return "text that is not UTF-8 was accepted";

  if (Finding finding = check_writer(value, write_compact_json, "compact")) return finding;
  if (Finding finding = check_writer(value, write_pretty_json, "pretty")) return finding;

  const auto canonical = canonical_json(value);
  if (canonical.ok() == has_float(value)) return "canonical_json refused the wrong values";
  if (!canonical) {
    if (canonical.error().kind != ErrorKind::Canonical) return "canonical refusal of the wrong kind";
    return {};
  }
  // Without floating numbers the compact form is already canonical.
  if (*canonical != write_compact_json(value)) return "canonical form differs from the compact form";

  if (const auto* members = value.as_object()) {
    // The streamed digest must equal the digest of the canonical text.
    JsonValue covered{*members};
    covered.as_object()->erase("storage");
    covered.as_object()->erase("proofs");
    const auto hash = capsule_hash(value);
    if (!hash) return "capsule_hash refused an object without floating numbers";
    if (*hash != sha256_tagged(as_bytes(*canonical_json(covered)))) return "capsule_hash differs from its definition";
  } else if (capsule_hash(value).ok()) {
    return "capsule_hash accepted a non-object";
  }
  return {};
}

}  // namespace lateryn::fuzz
