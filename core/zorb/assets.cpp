/*
 * Gives the rest of the program its built-in templates and specification documents, whose bytes
 * are linked into the binary as arrays. Two small helpers pair each array with its size and return
 * views, so the template getters copy nothing. The document lists are function-local statics,
 * built once on first call, and the version 2 list is assembled from version 1's.
 */
#include "lateryn/zorb/assets.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace lateryn {
namespace embedded {
// Defined in the generated embedded_assets.cpp.
#define LATERYN_EMBEDDED(symbol)            \
  extern const unsigned char symbol[];      \
  extern const std::size_t symbol##_size;
// Each array is declared without a bound, so sizeof cannot be used on it here; the companion _size
// symbol carries its length.
LATERYN_EMBEDDED(opener_template)
LATERYN_EMBEDDED(readme_template)
LATERYN_EMBEDDED(spec_capsule_v1)
LATERYN_EMBEDDED(spec_hxp_v1)
LATERYN_EMBEDDED(spec_vectors_readme)
LATERYN_EMBEDDED(spec_vectors_hxp_v2)
LATERYN_EMBEDDED(spec_zorb_v1)
LATERYN_EMBEDDED(spec_vectors_payload_bin)
LATERYN_EMBEDDED(spec_zorb_v2)
#undef LATERYN_EMBEDDED
}  // namespace embedded

namespace {

// The length is passed explicitly, so the bytes need no terminating zero.
std::string_view text(const unsigned char* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

std::span<const std::uint8_t> bytes(const unsigned char* data, std::size_t size) { return {data, size}; }

}  // namespace

std::string_view opener_template() { return text(embedded::opener_template, embedded::opener_template_size); }

std::string_view readme_template() { return text(embedded::readme_template, embedded::readme_template_size); }

std::span<const BuiltinDocument> builtin_spec_documents() {
  // Names in ascending byte order, as the container lists them.
  static const std::array<BuiltinDocument, 5> documents = {{
      {"capsule-v1.md", bytes(embedded::spec_capsule_v1, embedded::spec_capsule_v1_size)},
      {"hxp-v1.md", bytes(embedded::spec_hxp_v1, embedded::spec_hxp_v1_size)},
      {"vectors/README.md", bytes(embedded::spec_vectors_readme, embedded::spec_vectors_readme_size)},
      {"vectors/hxp-v2.json", bytes(embedded::spec_vectors_hxp_v2, embedded::spec_vectors_hxp_v2_size)},
      {"zorb-v1.md", bytes(embedded::spec_zorb_v1, embedded::spec_zorb_v1_size)},
  }};
  // The span points into the static array, so it stays valid after the return.
  return documents;
}

std::span<const BuiltinDocument> builtin_spec_documents_v2() {
  // Version 1's documents with the by-reference vectors and zorb-v2.md, in
  // ascending byte order.
  static const std::array<BuiltinDocument, 7> documents = [] {
    std::array<BuiltinDocument, 7> all{};
    const auto v1 = builtin_spec_documents();
    all[6] = {"zorb-v2.md", bytes(embedded::spec_zorb_v2, embedded::spec_zorb_v2_size)};
    all[4] = {"vectors/payload-bin.json",
              bytes(embedded::spec_vectors_payload_bin, embedded::spec_vectors_payload_bin_size)};
    // These positions rely on version 1 having exactly five documents in this order: its 0 to 3
    // stay put, payload-bin.json takes 4, and its last moves from 4 to 5, before zorb-v2.md at 6.
    std::copy(v1.begin(), v1.begin() + 4, all.begin());  // up to vectors/hxp-v2.json
    all[5] = v1[4];                                       // zorb-v1.md
    return all;
  }();
  return documents;
}

}  // namespace lateryn
