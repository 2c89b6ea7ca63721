#include "lateryn/capsule/canonical.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "lateryn/capsule/document.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"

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
    case JsonValue::Kind::Negative: size += 20; return true;
    case JsonValue::Kind::Float: return false;
    case JsonValue::Kind::String: size += value.as_string()->size() + 2; return true;
    case JsonValue::Kind::Array: {
      const auto& items = *value.as_array();
      size += 2 + items.size();
      for (const auto& item : items)
        if (!measure(item, size)) return false;
      return true;
    }
    case JsonValue::Kind::Object: {
      const auto& members = *value.as_object();
      size += 2;
      for (const auto& [key, item] : members) {
        size += key.size() + 4;
        if (!measure(item, size)) return false;
      }
      return true;
    }
  }
  return false;
}

// Canonical bytes kept in a string.
class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void put(char c) { out_ += c; }
  void put(std::string_view text) { out_.append(text); }
  void put_string(std::string_view text) { append_json_string(out_, text); }

 private:
  std::string& out_;
};

// Canonical bytes fed to SHA-256 a chunk at a time, so that a digest never
// needs the whole text (twice the ciphertext, for inline payloads) in memory.
class DigestSink {
 public:
  explicit DigestSink(Sha256Hasher& hasher) : hasher_(hasher) { buffer_.reserve(2 * kChunk); }

  void put(char c) {
    buffer_ += c;
    flush_if_full();
  }
  void put(std::string_view text) {
    buffer_.append(text);
    flush_if_full();
  }
  void put_string(std::string_view text) {
    if (text.size() <= kChunk) {
      append_json_string(buffer_, text);
      flush_if_full();
      return;
    }
    // A long string is escaped a piece at a time. Escaping treats every byte
    // on its own, so the pieces give exactly the bytes the whole would; only
    // the quotation marks that each piece gets are left out.
    buffer_ += '"';
    for (std::size_t offset = 0; offset < text.size(); offset += kChunk) {
      flush();
      append_json_string(buffer_, text.substr(offset, kChunk));
      hasher_.update(as_bytes(std::string_view(buffer_).substr(1, buffer_.size() - 2)));
      buffer_.clear();
    }
    buffer_ += '"';
  }

  Sha256Digest finish() {
    flush();
    return hasher_.finish();
  }

 private:
  static constexpr std::size_t kChunk = 256 * 1024;

  void flush_if_full() {
    if (buffer_.size() >= kChunk) flush();
  }
  void flush() {
    hasher_.update(as_bytes(buffer_));
    buffer_.clear();
  }

  Sha256Hasher& hasher_;
  std::string buffer_;
};

template <class Sink, class Integer>
void put_integer(Sink& sink, Integer number) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  sink.put(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

template <class Sink, class Include>
bool write_members(Sink& sink, const JsonValue::Object& members, Include include);

// Writes the canonical form; false at the first floating number, after which
// the sink holds an incomplete text.
template <class Sink>
bool write(Sink& sink, const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: sink.put(std::string_view("null")); return true;
    case JsonValue::Kind::Bool: sink.put(std::string_view(*value.as_bool() ? "true" : "false")); return true;
    case JsonValue::Kind::Unsigned: put_integer(sink, *value.as_unsigned()); return true;
    case JsonValue::Kind::Negative: put_integer(sink, *value.as_negative()); return true;
    case JsonValue::Kind::Float: return false;
    case JsonValue::Kind::String: sink.put_string(*value.as_string()); return true;
    case JsonValue::Kind::Array: {
      sink.put('[');
      bool first = true;
      for (const auto& item : *value.as_array()) {
        if (!first) sink.put(',');
        first = false;
        if (!write(sink, item)) return false;
      }
      sink.put(']');
      return true;
    }
    case JsonValue::Kind::Object:
      return write_members(sink, *value.as_object(), [](std::string_view) { return true; });
  }
  return false;
}

// The object made of the members that `include` selects, in the map's order,
// which is already ascending byte order. Selecting in place gives the same
// bytes as writing pick_fields(...) without copying the members.
template <class Sink, class Include>
bool write_members(Sink& sink, const JsonValue::Object& members, Include include) {
  sink.put('{');
  bool first = true;
  for (const auto& [key, item] : members) {
    if (!include(key)) continue;
    if (!first) sink.put(',');
    first = false;
    sink.put_string(key);
    sink.put(':');
    if (!write(sink, item)) return false;
  }
  sink.put('}');
  return true;
}

// SHA-256 of the canonical form of the selected members.
template <class Include>
Result<Sha256Digest> digest_of_members(const JsonValue::Object& members, Include include) {
  Sha256Hasher hasher;
  DigestSink sink(hasher);
  if (!write_members(sink, members, include)) return float_refusal();
  return sink.finish();
}

}  // namespace

Status append_canonical_json(std::string& out, const JsonValue& value) {
  std::size_t size = 0;
  if (!measure(value, size)) return float_refusal();
  out.reserve(out.size() + size);
  StringSink sink(out);
  write(sink, value);
  return {};
}

Result<std::string> canonical_json(const JsonValue& value) {
  std::string out;
  if (Status status = append_canonical_json(out, value); !status) return std::move(status).error();
  return out;
}

JsonValue pick_fields(const JsonValue& document, std::span<const std::string> names) {
  JsonValue::Object picked;
  for (const std::string& name : names) {
    if (picked.contains(name)) continue;
    if (const JsonValue* member = document.find(name)) picked.emplace(name, *member);
  }
  return JsonValue{std::move(picked)};
}

Result<std::string> capsule_hash(const JsonValue& document) {
  const JsonValue::Object* members = document.as_object();
  if (!members) return CoreError{ErrorKind::Capsule, "must be a JSON object"};
  // The advisory zone may grow after sealing; the digest must not move with it.
  const auto digest =
      digest_of_members(*members, [](std::string_view key) { return key != "storage" && key != "proofs"; });
  if (!digest) return digest.error();
  return tagged_digest(*digest);
}

Result<CreatorSigMessage> creator_sig_message(const JsonValue& document, std::span<const std::string> signed_fields) {
  if (Status status = check_signed_fields(signed_fields); !status) return std::move(status).error();

  std::vector<std::string_view> names(signed_fields.begin(), signed_fields.end());
  std::sort(names.begin(), names.end());
  const JsonValue::Object no_members;
  const JsonValue::Object* members = document.as_object();
  const auto digest = digest_of_members(members ? *members : no_members, [&](std::string_view key) {
    return std::binary_search(names.begin(), names.end(), key);
  });
  if (!digest) return digest.error();

  static_assert(kCreatorSigDomain.size() + sizeof(Sha256Digest) == kCreatorSigMessageSize);
  CreatorSigMessage message;
  std::memcpy(message.data(), kCreatorSigDomain.data(), kCreatorSigDomain.size());
  std::memcpy(message.data() + kCreatorSigDomain.size(), digest->data(), digest->size());
  return message;
}

}  // namespace lateryn
