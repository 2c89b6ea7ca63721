#pragma once
// Genuine containers for the reader's tests, as the writer makes them: one
// with the ciphertext inline and one whose ciphertext is payload.bin, both
// around a real sealed capsule of the known-answer vectors, so that they
// check clean and every refusal comes from what a test changed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/assets.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/support/zip_writer.hpp"
#include "zorb/parts.hpp"

namespace lateryn::test::zorb_containers {

using Bytes = std::vector<std::uint8_t>;

// The first capsule of the version 2 known-answer vectors, with a note that
// `note` changes: two different capsules of one shape.
inline std::string vector_capsule(std::string_view note = "") {
  for (const BuiltinDocument& document : builtin_spec_documents()) {
    if (document.name != "vectors/hxp-v2.json") continue;
    auto vectors = parse_json(as_text(document.content));
    JsonValue capsule = *(*vectors->find("vectors")->as_array())[0].find("capsule");
    if (!note.empty()) {
      JsonValue entry;
      entry["type"] = "arweave";
      entry["ref"] = "ar://note";
      entry["note"] = std::string(note);
      capsule["storage"] = JsonValue::Array{entry};
    }
    return write_pretty_json(capsule);
  }
  return {};
}

inline Bytes inline_container(const std::string& capsule) {
  ContainerOptions options;
  options.capsule_json = capsule;
  auto bytes = build_container(options);
  EXPECT_TRUE(bytes.ok()) << bytes.error().display();
  return bytes.ok() ? std::move(bytes).value() : Bytes{};
}

// The vector capsule turned into one whose ciphertext is payload.bin with
// `payload`'s digest.
inline std::string member_capsule(const Bytes& payload, std::string_view reference = kPayloadReference) {
  auto document = parse_json(vector_capsule());
  (*document)["payload"]["ciphertext"] = std::string(reference);
  (*document)["payload"]["hash"] = sha256_tagged(payload);
  return write_pretty_json(*document);
}

inline Bytes member_container(const Bytes& payload, std::uint64_t zip64_from = 0xFFFFFFFF) {
  zorb_parts::VectorSink sink;
  StreamedContainer container(sink, payload.size(), zip64_from);
  container.append_payload(payload);
  const std::string capsule = member_capsule(payload);
  ContainerOptions options;
  options.capsule_json = capsule;
  const Status done = container.finish(options);
  EXPECT_TRUE(done.ok()) << done.error().display();
  return std::move(sink.bytes);
}

// A payload of `size` bytes that is not all one value.
inline Bytes sample_payload(std::size_t size) {
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  return payload;
}

// ---- The same, as entries to change and write again with the test writer.

using Entries = std::vector<TestZipEntry>;

// One genuine container of each form, made once.
inline const Bytes& inline_bytes() {
  static const Bytes bytes = inline_container(vector_capsule());
  return bytes;
}
inline const Bytes& member_bytes() {
  static const Bytes bytes = member_container(sample_payload(1000));
  return bytes;
}
inline Entries inline_entries() { return entries_of(inline_bytes()); }
inline Entries member_entries() { return entries_of(member_bytes()); }

inline std::size_t index_of(const Entries& entries, std::string_view name) {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].name == name) return i;
  ADD_FAILURE() << "no entry " << name;
  return 0;
}

// The entries with one more, placed right after the entry `after`.
inline Entries with(Entries entries, std::string_view after, TestZipEntry extra) {
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(index_of(entries, after) + 1), std::move(extra));
  return entries;
}

inline Entries without(Entries entries, std::string_view name) {
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index_of(entries, name)));
  return entries;
}

// A second capsule of the same shape: what a hostile member would carry.
inline const std::string& other_capsule() {
  static const std::string capsule = vector_capsule("the other capsule");
  return capsule;
}

// The inline container with one more member after capsule.json, which ZIP
// tools unpack as capsule.json or near it.
inline TestZip second_capsule(std::string name) {
  return write_test_zip(with(inline_entries(), "capsule.json", zip_entry(std::move(name), other_capsule())));
}

}  // namespace lateryn::test::zorb_containers
