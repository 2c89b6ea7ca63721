#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/hex.hpp"
#include "timelock/timelock.hpp"
#include "tests/support/quicknet.hpp"
#include "fuzz/checks.hpp"

namespace lateryn::fuzz {

// The whole unlock with a genuine round signature, so every input reaches the
// armor and age header readers (each run pays for one BLS verification).
Finding check_timelock(Input input) {
  const RoundSignature proof{1000, std::string(test::quicknet::kRound1000.signature)};
  const auto secret = unlock_secret(quicknet_chain(), 1000, as_text(input), proof);
  if (!secret && secret.error().kind != ErrorKind::Timelock) {
    return "refusal of the wrong kind: " + secret.error().display();
  }
  return {};
}

}  // namespace lateryn::fuzz
