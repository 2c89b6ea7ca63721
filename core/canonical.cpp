/*
 * Turns JSON values into one fixed text, without spaces, with object keys in ascending byte order
 * and integers only, and derives from it the digests that identify a capsule and that its creator
 * signs. Work runs in two passes: measure() refuses floating numbers and adds up a size, then
 * write() fills a string reserved to that size. capsule_hash and creator_sig_message choose
 * top-level members with a predicate, send them through the same two passes and hash the result
 * with SHA-256.
 */
#include "core/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "core/capsule.hpp"
#include "core/digest.hpp"
#include "core/hex.hpp"

namespace lateryn {

namespace {

CoreError float_refusal() {
  return CoreError{ErrorKind::Canonical, "only finite integers are allowed — encode other numbers as strings"};
}

// A first pass over the value: refuses floating numbers before anything is
// written and sizes the output so that it is allocated once (strings that
// need escapes may still grow it a little).
bool measure(const JsonValue& value, std::size_t& size) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: size += 4; return true;
    case JsonValue::Kind::Bool: size += 5; return true;
    case JsonValue::Kind::Unsigned:
    // Twenty characters fit the longest 64-bit values, 18446744073709551615 and
    // -9223372036854775808.
    case JsonValue::Kind::Negative: size += 20; return true;
    case JsonValue::Kind::Float: return false;
    case JsonValue::Kind::String: size += value.as_string()->size() + 2; return true;
    case JsonValue::Kind::Array: {
      const auto& items = *value.as_array();
      // Two brackets and a comma per item, one comma more than is written: [1,2] counts 2 + 2 + 20
      // + 20 = 44 bytes for a text of 5.
      size += 2 + items.size();
      for (const auto& item : items)
        if (!measure(item, size)) return false;
      return true;
    }
    case JsonValue::Kind::Object: {
      const auto& members = *value.as_object();
      size += 2;
      for (const auto& [key, item] : members) {
        // Two quotation marks, a colon and a comma come on top of the key: {"a":1} counts 2 + 5 +
        // 20 = 27.
        size += key.size() + 4;
        if (!measure(item, size)) return false;
      }
      return true;
    }
  }
  return false;
}

template <class Integer>
void append_integer(std::string& out, Integer number) {
  // A 64-bit integer needs at most 20 characters, so to_chars cannot run out of room and its error
  // code needs no test.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

// Writes a value that measure() accepted.
void write(std::string& out, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: out += "null"; return;
    case JsonValue::Kind::Bool: out += *value.as_bool() ? "true" : "false"; return;
    case JsonValue::Kind::Unsigned: append_integer(out, *value.as_unsigned()); return;
    case JsonValue::Kind::Negative: append_integer(out, *value.as_negative()); return;
    case JsonValue::Kind::Float: return;  // refused by measure()
    case JsonValue::Kind::String: append_json_string(out, *value.as_string()); return;
    case JsonValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : *value.as_array()) {
        if (!first) out += ',';
        first = false;
        write(out, item);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::Object: {
      // std::map keeps the keys in byte order already.
      out += '{';
      bool first = true;
      for (const auto& [key, item] : *value.as_object()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
        write(out, item);
      }
      out += '}';
      return;
    }
  }
}

// The canonical form of the object made of the document's members that
// `include` selects; the same bytes as canonical_json(pick_fields(...))
// without copying the members (the ciphertext among them can be large).
template <class Include>
Result<std::string> canonical_members(const JsonValue::Object& members, Include include) {
  std::size_t size = 2;
  for (const auto& [key, item] : members) {
    // Members left out are not measured either, so a float inside `storage` does not make
    // capsule_hash fail.
    if (!include(key)) continue;
    size += key.size() + 4;
    if (!measure(item, size)) return float_refusal();
  }
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, item] : members) {
    // `include` must answer as it did in the first pass; a member let in only now could hold a
    // float that was not refused.
    if (!include(key)) continue;
    if (!first) out += ',';
    first = false;
    append_json_string(out, key);
    out += ':';
    write(out, item);
  }
  out += '}';
  return out;
}

}  // namespace

Result<std::string> canonical_json(const JsonValue& value) {
  std::size_t size = 0;
  if (!measure(value, size)) return float_refusal();
  std::string out;
  out.reserve(size);
  write(out, value);
  return out;
}

// Names absent from the document are skipped and a repeated name counts once. The order of the
// result comes from the map, not from `names`.
JsonValue pick_fields(const JsonValue& document, std::span<const std::string> names) {
  JsonValue::Object picked;
  for (const std::string& name : names) {
    if (picked.contains(name)) continue;
    if (const JsonValue* member = document.find(name)) picked.emplace(name, *member);
  }
  return JsonValue{std::move(picked)};
}

// Just the two advisory names are left out, so a change to `creator` or `metaEnc` changes the
// hash.
Result<std::string> capsule_hash(const JsonValue& document) {
  const JsonValue::Object* members = document.as_object();
  if (!members) return CoreError{ErrorKind::Capsule, "must be a JSON object"};
  // The advisory zone may grow after sealing; the digest must not move with it.
  auto canonical = canonical_members(*members, [](std::string_view key) { return key != "storage" && key != "proofs"; });
  if (!canonical) return std::move(canonical).error();
  return sha256_tagged(as_bytes(*canonical));
}

// The message is the domain bytes followed by the SHA-256 of the signed members' canonical form. A
// field that is named but missing from the document adds nothing and raises no error here.
Result<CreatorSigMessage> creator_sig_message(const JsonValue& document, std::span<const std::string> signed_fields) {
  if (Status status = check_signed_fields(signed_fields); !status) return std::move(status).error();

  std::vector<std::string_view> names(signed_fields.begin(), signed_fields.end());
  // binary_search below relies on this order. Sorting also makes the order and repetition of
  // `signed_fields` irrelevant to the message.
  std::sort(names.begin(), names.end());
  // A document that is not an object is treated as one without members, so the digest is that of
  // {}.
  const JsonValue::Object no_members;
  const JsonValue::Object* members = document.as_object();
  auto canonical = canonical_members(members ? *members : no_members, [&](std::string_view key) {
    return std::binary_search(names.begin(), names.end(), key);
  });
  if (!canonical) return std::move(canonical).error();

  const Sha256Digest digest = sha256(as_bytes(*canonical));
  // The two copies below fill the message exactly; a domain of another length would overrun it or
  // leave bytes unset, so the build stops instead.
  static_assert(kCreatorSigDomain.size() + sizeof(Sha256Digest) == kCreatorSigMessageSize);
  CreatorSigMessage message;
  std::memcpy(message.data(), kCreatorSigDomain.data(), kCreatorSigDomain.size());
  std::memcpy(message.data() + kCreatorSigDomain.size(), digest.data(), digest.size());
  return message;
}

}  // namespace lateryn
