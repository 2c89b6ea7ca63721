#pragma once
// Fuzz checks: each runs one arbitrary input through a reader of outside data
// and tests what must hold for every input. A crash or sanitizer report is a
// finding by itself; a broken property comes back as a text.
//
// Every check here becomes a libFuzzer program <name>_fuzz (fuzz/main.cpp,
// clang with LATERYN_FUZZ=ON) and is replayed over its seed corpus
// fuzz/corpus/<name>/ and the regression inputs tests/data/fuzz/<name>/ by
// core_tests. To add one: write fuzz/checks/<name>.cpp defining
// check_<name>, declare it below, list it in kChecks, and commit a few seeds.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lateryn::fuzz {

// What went wrong with one input; nothing when it was handled soundly.
using Finding = std::optional<std::string>;
using Input = std::span<const std::uint8_t>;

// parse_json, both writers and canonical_json: whatever parses writes back
// to text that parses to the same value.
Finding check_json(Input input);
// parse_json, then parse_capsule, capsule_hash and the creator message.
Finding check_capsule(Input input);
// is_zorb_container and extract_capsule_json on arbitrary bytes.
Finding check_zorb(Input input);

struct Check {
  std::string_view name;
  Finding (*run)(Input input);
};

inline constexpr Check kChecks[] = {
    {"json", check_json},
    {"capsule", check_capsule},
    {"zorb", check_zorb},
};

}  // namespace lateryn::fuzz
