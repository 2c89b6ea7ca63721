// The test fetch of round signatures, against stand-in drand relays on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/beacon_fetch.hpp"
#include "net/relays.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "tests/net/loopback_peers.hpp"
#include "tests/support/quicknet.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::net;
using namespace std::chrono_literals;

// The genuine quicknet answer for round 1000, spaced as a relay might space it.
const std::string kRound1000Body = "{\"round\": 1000, \"randomness\": \"" +
                                  std::string(quicknet::kRound1000.randomness) + "\", \"signature\": \"" +
                                  std::string(quicknet::kRound1000.signature) + "\"}\n";
const std::string kChainHash(quicknet::kChainHash);

const FetchSettings kQuickSettings{.request_limit = 400ms, .protocols = "http"};

// A relay that answers every request with one fixed status and body.
demo::HttpHandler answering(int status, std::string body) {
  return [status, body = std::move(body)](const demo::HttpRequest&) { return demo::HttpReply{status, body}; };
}

FetchRequest request_for(const ServerThread& primary, const ServerThread& secondary, std::uint64_t round) {
  return {relay_url(primary.origin(), kQuicknetChainHash, round), relay_url(secondary.origin(), kQuicknetChainHash, round),
          round};
}

TEST(RelayUrl, NamesChainAndRoundUnderTheRelay) {
  EXPECT_EQ(relay_url(kPrimaryRelay, kQuicknetChainHash, 1000),
            "https://api.drand.sh/" + kChainHash + "/public/1000");
  const FetchRequest request = relay_fetch_request(kQuicknetChainHash, 12040883);
  EXPECT_EQ(request.secondary_url,
            "https://drand.cloudflare.com/" + kChainHash + "/public/12040883");
  EXPECT_EQ(request.expected_round, 12040883u);
}

TEST(FetchBeacon, PrimaryAnswerIsTakenUnchangedAndSecondaryNotAsked) {
  ServerThread primary(answering(200, std::string(kRound1000Body)));
  ServerThread secondary(answering(200, std::string(kRound1000Body)));
  const jobs::JobResult result = fetch_beacon(request_for(primary, secondary, 1000), kQuickSettings);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, kRound1000Body);
  ASSERT_EQ(primary.requests().size(), 1u);
  EXPECT_EQ(primary.requests()[0].method, "GET");
  EXPECT_EQ(primary.requests()[0].target, "/" + std::string(kQuicknetChainHash) + "/public/1000");
  EXPECT_TRUE(secondary.requests().empty());
}

TEST(FetchBeacon, FailingPrimaryFallsBackToSecondary) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"not found", 404, "{\"error\":\"not found\"}"},
      {"server error", 500, ""},
      {"wrong round", 200, "{\"round\":999,\"signature\":\"00\"}"},
      {"not JSON", 200, "<html>busy</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerThread primary(answering(c.status, c.body));
    ServerThread secondary(answering(200, std::string(kRound1000Body)));
    const jobs::JobResult result = fetch_beacon(request_for(primary, secondary, 1000), kQuickSettings);
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(result.text, kRound1000Body);
    EXPECT_EQ(secondary.requests().size(), 1u);
  }
}

TEST(FetchBeacon, SilentPrimaryTimesOutAndSecondaryAnswers) {
  ServerThread* primary_ptr = nullptr;
  ServerThread primary([&primary_ptr](const demo::HttpRequest&) {
    primary_ptr->hold_until_teardown();
    return demo::HttpReply{};
  });
  primary_ptr = &primary;
  ServerThread secondary(answering(200, std::string(kRound1000Body)));
  const jobs::JobResult result = fetch_beacon(request_for(primary, secondary, 1000), kQuickSettings);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, kRound1000Body);
}

// Answers that are not this round's signature fail the source; when both fail
// the message quotes the secondary's failure.
TEST(FetchBeacon, BothSourcesFailingQuotesTheSecondary) {
  const std::string wrong_round = ": ответ не содержит ожидаемый round 6";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected_tail;  // after the secondary's URL
  };
  const Case cases[] = {
      {"round 5 for 6", 200, "{\"round\":5,\"signature\":\"ab\"}", wrong_round},
      {"round written 6.0", 200, "{\"round\":6.0,\"signature\":\"ab\"}", wrong_round},
      {"round as text", 200, "{\"round\":\"6\",\"signature\":\"ab\"}", wrong_round},
      {"negative round", 200, "{\"round\":-6}", wrong_round},
      {"no round", 200, "{\"signature\":\"ab\"}", wrong_round},
      {"array form", 200, "[6,\"ab\"]", wrong_round},
      {"not JSON", 200, "round 6", wrong_round},
      {"empty body", 200, "", wrong_round},
      {"not found", 404, "", ": The requested URL returned error: 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerThread primary(answering(c.status, c.body));
    ServerThread secondary(answering(c.status, c.body));
    const FetchRequest request = request_for(primary, secondary, 6);
    const jobs::JobResult result = fetch_beacon(request, kQuickSettings);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text,
              "не удалось загрузить подпись ни с одного источника — " + request.secondary_url + c.expected_tail);
    EXPECT_EQ(primary.requests().size(), 1u);
  }
}

TEST(FetchBeacon, BothSourcesSilentGivesTheTimeOutDescription) {
  ServerThread* servers[2] = {nullptr, nullptr};
  auto silent = [&servers](int index) {
    return [&servers, index](const demo::HttpRequest&) {
      servers[index]->hold_until_teardown();
      return demo::HttpReply{};
    };
  };
  ServerThread primary(silent(0));
  ServerThread secondary(silent(1));
  servers[0] = &primary;
  servers[1] = &secondary;
  const FetchRequest request = request_for(primary, secondary, 1000);
  const auto started = std::chrono::steady_clock::now();
  const jobs::JobResult result = fetch_beacon(request, kQuickSettings);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(result.ok);
  const std::string prefix = "не удалось загрузить подпись ни с одного источника — " + request.secondary_url + ": ";
  ASSERT_EQ(result.text.rfind(prefix, 0), 0u) << result.text;
  EXPECT_NE(result.text.find("timed out"), std::string::npos) << result.text;
  // One limit per source, no more.
  EXPECT_GE(elapsed, 800ms);
  EXPECT_LT(elapsed, 5s);
}

TEST(FetchBeacon, UnreachableRelaysAreTransportFailures) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(closed_port());
  const FetchRequest request{relay_url(origin, kQuicknetChainHash, 7), relay_url(origin, kQuicknetChainHash, 7), 7};
  const jobs::JobResult result = fetch_beacon(request, kQuickSettings);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text.rfind("не удалось загрузить подпись ни с одного источника — " + request.secondary_url + ": ", 0),
            0u)
      << result.text;
}

TEST(FetchBeacon, RelaysAreReachedOnlyOverHttps) {
  // The production settings refuse a plain-HTTP relay instead of fetching from it.
  ServerThread relay(answering(200, std::string(kRound1000Body)));
  const jobs::JobResult result = fetch_beacon(request_for(relay, relay, 1000));
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(relay.requests().empty());
}

// --- The lock row's slot ------------------------------------------------------

std::string wait_for_answer(LockFetch& row, std::string& proof_text) {
  for (int i = 0; i < 500 && poll_fetch(row, proof_text); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(row.running());
  return proof_text;
}

TEST(LockFetch, SuccessReplacesTheProofTextAndASecondClickStartsNothing) {
  ServerThread primary(answering(404, ""));
  ServerThread secondary(answering(200, std::string(kRound1000Body)));
  LockFetch row;
  row.error = "old failure";
  std::string proof_text = "typed by hand";
  ASSERT_TRUE(start_fetch(row, request_for(primary, secondary, 1000), kQuickSettings));
  EXPECT_FALSE(row.error.has_value());
  EXPECT_FALSE(start_fetch(row, request_for(primary, secondary, 1000), kQuickSettings));
  EXPECT_EQ(wait_for_answer(row, proof_text), kRound1000Body);
  EXPECT_FALSE(row.error.has_value());
  EXPECT_EQ(primary.requests().size(), 1u);
  EXPECT_EQ(secondary.requests().size(), 1u);
}

TEST(LockFetch, FailureKeepsTheProofTextAndSetsTheError) {
  ServerThread primary(answering(404, ""));
  ServerThread secondary(answering(404, ""));
  LockFetch row;
  std::string proof_text = "typed by hand";
  ASSERT_TRUE(start_fetch(row, request_for(primary, secondary, 1000), kQuickSettings));
  EXPECT_EQ(wait_for_answer(row, proof_text), "typed by hand");
  ASSERT_TRUE(row.error.has_value());
  EXPECT_EQ(row.error->rfind("не удалось загрузить подпись ни с одного источника — ", 0), 0u);
  // The row is idle again and can fetch anew.
  EXPECT_TRUE(start_fetch(row, request_for(primary, secondary, 1000), kQuickSettings));
  wait_for_answer(row, proof_text);
}

TEST(Worker, AWorkerThatEndsWithoutAnsweringIsReportedAsVanished) {
  jobs::Worker worker;
  ASSERT_TRUE(worker.start([]() -> jobs::JobResult { throw std::runtime_error("worker died"); }));
  worker.receiver->wait();
  const std::optional<jobs::JobResult> vanished = worker.take();
  ASSERT_TRUE(vanished.has_value());
  EXPECT_FALSE(vanished->ok);
  EXPECT_EQ(vanished->text, texts::kWorkerVanished);
  EXPECT_FALSE(worker.running());

  ASSERT_TRUE(worker.start([] { return jobs::JobResult{true, "42"}; }));
  EXPECT_FALSE(worker.start([] { return jobs::JobResult{true, "a second job"}; }));  // one at a time
  worker.receiver->wait();
  const std::optional<jobs::JobResult> answer = worker.take();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->text, "42");
  EXPECT_FALSE(worker.take().has_value());  // spent
}

}  // namespace
}  // namespace lateryn::test
