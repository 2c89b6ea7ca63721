#include <string_view>
#include <vector>

#include "lateryn/timelock/beacon.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/capsule/open.hpp"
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
                       RoundSignature{1000, "b44679b9a59af2ec876b1a6b1ad52ea9b1615fc3982b19576350f93447cb1125e342b73a"
                                            "8dd2bacbe47e4b6b63ed5e39"}});
  }
  constexpr std::string_view kPassword = "fuzzing password";
  const auto opened = lateryn::open(*capsule, sources, as_bytes(kPassword));
  if (opened && opened->metadata.has_value() != capsule->meta_enc.has_value())
    return "metadata presence differs from metaEnc";
  return {};
}

}  // namespace lateryn::fuzz
