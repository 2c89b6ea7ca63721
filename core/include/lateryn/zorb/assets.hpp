#pragma once
// Fixed texts compiled into the library (see cmake/EmbedAssets.cmake): the
// opener page template, the README template and the protocol documents that
// every container carries in its spec/ folder.

#include <cstdint>
#include <span>
#include <string_view>

namespace lateryn {

// A document of the built-in spec/ set: its path below spec/ and its bytes.
struct BuiltinDocument {
  std::string_view name;
  std::span<const std::uint8_t> content;
};

// The offline opener page with its {{LATERYN_...}} placeholders.
std::string_view opener_template();
// README.txt with its {{LATERYN_...}} placeholders.
std::string_view readme_template();
// The five built-in documents, in ascending byte order of their names.
std::span<const BuiltinDocument> builtin_spec_documents();
// Those of a container whose ciphertext is payload.bin, in the same order:
// the five, the by-reference vectors vectors/payload-bin.json, and
// zorb-v2.md, which describes that form and refers to zorb-v1.md.
std::span<const BuiltinDocument> builtin_spec_documents_v2();

}  // namespace lateryn
