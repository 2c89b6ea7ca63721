#pragma once
// The test fetch of a round signature (Beacon Proof) from the public drand
// relays: the blocking worker body, and the per-lock-row slot that starts a
// worker and collects its answer. The signature is not checked here; the open
// job verifies whatever ends up in the proof field.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/worker.hpp"

namespace lateryn::net {

struct FetchRequest {
  std::string primary_url;
  std::string secondary_url;
  std::uint64_t expected_round = 0;
};

struct FetchSettings {
  std::chrono::milliseconds request_limit{8000};
  // Relays are HTTPS origins; tests widen this to reach a plain loopback server.
  std::string protocols = "https";
};

// The request for the round from the two public relays.
FetchRequest relay_fetch_request(std::string_view chain_hash, std::uint64_t round);

// Tries the primary, then the secondary address; blocks up to two request
// limits. The answer's text is the relay's body, unchanged, or why neither
// relay gave it.
jobs::JobResult fetch_beacon(const FetchRequest& request, const FetchSettings& settings = {});

// The fetch state of one lock row of the open screen.
struct LockFetch {
  jobs::Worker worker;
  std::optional<std::string> error;

  bool running() const { return worker.running(); }
};

// Starts a worker running fetch_beacon unless the row is already fetching;
// true when a fetch was started.
bool start_fetch(LockFetch& row, FetchRequest request, FetchSettings settings = {});

// Called every frame while the row is drawn. A success replaces the proof
// text; a failure sets the row's error and leaves the text alone. True while
// the fetch is still under way (the window keeps redrawing).
bool poll_fetch(LockFetch& row, std::string& proof_text);

}  // namespace lateryn::net
