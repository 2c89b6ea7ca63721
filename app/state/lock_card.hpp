#pragma once
// The open screen's card for one beacon lock of the loaded capsule: its
// round, when the round's signature is published, the two relay addresses
// with ready-made download commands, the proof the user supplies and the
// state of the test fetch. No widgets.

#include <cstdint>
#include <string>
#include <vector>

#include "net/beacon_fetch.hpp"
#include "lateryn/capsule/document.hpp"

namespace lateryn {

struct LockCard {
  std::string id;
  std::uint64_t round = 0;
  std::string publication;  // the round's emission instant, "YYYY-MM-DD HH:MM:SS" (UTC)
  bool available = false;   // published at load time
  std::string primary_url;
  std::string secondary_url;
  std::string primary_command;  // "curl -s " + URL
  std::string secondary_command;
  std::string proof_text;  // a Beacon Proof, or the path of a file holding one
  net::LockFetch fetch;

  // The test fetch of this card's round from the two relays.
  net::FetchRequest fetch_request() const { return {primary_url, secondary_url, round}; }
};

// One card per beacon lock, in document order; `now` decides availability.
std::vector<LockCard> build_lock_cards(const CapsuleV2& capsule, std::int64_t now_unix_seconds);

// "Политика открытия: anyOf — достаточно подписи любого одного замка." and its allOf twin.
std::string policy_line(UnlockPolicy policy);

}  // namespace lateryn
