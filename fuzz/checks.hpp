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
// parse_round_signature, then the BLS check of what it accepts.
Finding check_beacon(Input input);
// The age layer under the timelock: armor, header reader, tlock decryption.
Finding check_age(Input input);
// unlock_secret as the open procedure calls it, with a genuine signature.
Finding check_timelock(Input input);
// verify on any JSON document.
Finding check_verify(Input input);
// open on capsule documents, with a genuine signature and the seeds' password.
Finding check_open(Input input);

struct Check {
  std::string_view name;
  Finding (*run)(Input input);
};

inline constexpr Check kChecks[] = {
    {"json", check_json},
    {"capsule", check_capsule},
    {"zorb", check_zorb},
    {"beacon", check_beacon},
    {"age", check_age},
    {"timelock", check_timelock},
    {"verify", check_verify},
    {"open", check_open},
};

}  // namespace lateryn::fuzz
