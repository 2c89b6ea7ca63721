#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/hex.hpp"
#include "fuzz/checks.hpp"

namespace lateryn::fuzz {

Finding check_beacon(Input input) {
  const auto proof = parse_round_signature(as_text(input));
  if (!proof) {
    if (proof.error().message.empty()) return "a refusal without a message";
    return {};
  }
  // Whatever the reader passes on, the check that follows must refuse cleanly or accept.
  const auto verified = verify_round_signature(kQuicknetPublicKey, proof->round, proof->signature);
  if (!verified && verified.error().kind != ErrorKind::Beacon) return "signature refusal of the wrong kind";
  return {};
}

}  // namespace lateryn::fuzz
