#include <string_view>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/capsule/open.hpp"
#include "tests/support/quicknet.hpp"
#include "fuzz/checks.hpp"

namespace lateryn::fuzz {

// Opens capsule documents with a genuine round-1000 signature for every lock
// and the password the seeds were sealed with, so that mutations reach every
// step of the procedure. Seeds that open cost one Argon2id derivation each.
Finding check_open(Input input) {
  auto document = parse_json(as_text(input));
  if (!document) return {};
  const auto capsule = parse_capsule(std::move(document).value());
  if (!capsule) return {};

  std::vector<BeaconSource> sources;
  for (const BeaconEntry& lock : capsule->beacons) {
    sources.push_back({lock.id, quicknet_chain(),
                       RoundSignature{1000, std::string(test::quicknet::kRound1000.signature)}});
  }
  constexpr std::string_view kPassword = "fuzzing password";
  const auto opened = lateryn::open(*capsule, sources, as_bytes(kPassword));
  if (opened && opened->metadata.has_value() != capsule->meta_enc.has_value())
    return "metadata presence differs from metaEnc";
  return {};
}

}  // namespace lateryn::fuzz
