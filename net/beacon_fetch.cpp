/*
 * Fetches a beacon round from a primary relay, then a secondary one, and accepts the first body
 * that names the expected round. start_fetch puts this blocking work on the row's worker, and
 * poll_fetch later collects the answer into the proof text or the row's error.
 */
#include "net/beacon_fetch.hpp"

#include "net/http_client.hpp"
#include "net/relays.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/json.hpp"

namespace lateryn::net {
namespace {

// Relay answers are a few hundred bytes; anything near this is not a round.
constexpr std::size_t kMaxRelayBody = 64 * 1024;

std::string status_description(long status) {
  return "The requested URL returned error: " + std::to_string(status);
}

// The body when it is this round's answer; otherwise the source's error.
jobs::JobResult fetch_from(HttpClient& client, const std::string& url, std::uint64_t expected_round) {
  auto response = client.get(url);
  if (!response) {
    const HttpFailure& failure = response.error();
    // A failure with a status below 400 is told as an unreadable body, one from 400 up by its
    // status, and one without a status by its description.
    if (failure.status > 0 && failure.status < 400) {
      return {false, texts::relay_body_unreadable(url, failure.description)};
    }
    if (failure.status >= 400) return {false, url + ": " + status_description(failure.status)};
    return {false, url + ": " + failure.description};
  }
  if (response->status >= 400) return {false, url + ": " + status_description(response->status)};

  // Only an unsigned integer counts: 6.0 or "6" is not round 6.
  const auto parsed = parse_json(response->body);
  // An unparsable body, a missing "round" and a different number all end in the same message
  // below.
  const JsonValue* round = parsed ? parsed->find("round") : nullptr;
  if (round != nullptr && round->as_unsigned() == expected_round) {
    return {true, std::move(response->body)};
  }
  return {false, texts::relay_round_missing(url, expected_round)};
}

}  // namespace

FetchRequest relay_fetch_request(std::string_view chain_hash, std::uint64_t round) {
  return {relay_url(kPrimaryRelay, chain_hash, round), relay_url(kSecondaryRelay, chain_hash, round), round};
}

jobs::JobResult fetch_beacon(const FetchRequest& request, const FetchSettings& settings) {
  HttpClient client(HttpSettings{
      .connect_timeout = std::chrono::milliseconds(0),
      .request_limit = settings.request_limit,
      .protocols = settings.protocols,
      .bypass_proxy = false,
      .max_body_bytes = kMaxRelayBody,
  });
  // Each attempt overwrites this, so when both relays fail the final text carries the secondary's
  // error.
  jobs::JobResult last;
  for (const std::string* url : {&request.primary_url, &request.secondary_url}) {
    last = fetch_from(client, *url, request.expected_round);
    if (last.ok) return last;
  }
  return {false, texts::relays_failed(last.text)};
}

bool start_fetch(LockFetch& row, FetchRequest request, FetchSettings settings) {
  if (row.running()) return false;
  row.error.reset();
  // The closure owns request and settings, since the thread may outlive the caller's frame.
  return row.worker.start([request = std::move(request), settings = std::move(settings)] {
    return fetch_beacon(request, settings);
  });
}

// True means the fetch is still running; false means idle or finished in this call. The proof text
// changes on success alone, so a failed fetch leaves earlier content in place.
bool poll_fetch(LockFetch& row, std::string& proof_text) {
  if (!row.running()) return false;
  std::optional<jobs::JobResult> answer = row.worker.take();
  if (!answer) return true;
  if (answer->ok) {
    proof_text = std::move(answer->text);
  } else {
    row.error = std::move(answer->text);
  }
  return false;
}

}  // namespace lateryn::net
