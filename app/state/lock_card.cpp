/*
 * Turns the beacon entries of a parsed capsule into the open form's lock cards and words its
 * unlock policy. Each round number gives a publication instant, which supplies both the shown text
 * and the availability flag.
 */
#include "app/state/lock_card.hpp"

#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"
#include "net/relays.hpp"
#include "lateryn/timelock/beacon.hpp"

namespace lateryn {

std::vector<LockCard> build_lock_cards(const CapsuleV2& capsule, std::int64_t now_unix_seconds) {
  const ChainInfo chain = quicknet_chain();
  std::vector<LockCard> cards;
  cards.reserve(capsule.beacons.size());
  for (const BeaconEntry& lock : capsule.beacons) {
    LockCard& card = cards.emplace_back();
    card.id = lock.id;
    card.round = lock.round;
    const std::int64_t instant = round_instant(chain, lock.round);
    card.publication = jobs::publication_text(instant);
    // The instant itself counts as published: with an instant of 1000, a now of 999 gives false
    // and 1000 gives true.
    card.available = now_unix_seconds >= instant;
    card.primary_url = net::relay_url(net::kPrimaryRelay, lock.chain_hash, lock.round);
    card.secondary_url = net::relay_url(net::kSecondaryRelay, lock.chain_hash, lock.round);
    card.primary_command = "curl -s " + card.primary_url;
    card.secondary_command = "curl -s " + card.secondary_url;
  }
  return cards;
}

std::string policy_line(UnlockPolicy policy) {
  return std::string(policy == UnlockPolicy::AllOf ? texts::kPolicyAllOf : texts::kPolicyAnyOf);
}

}  // namespace lateryn
