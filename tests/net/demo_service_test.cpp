// The demo delivery service program as a web page or a careless client would
// meet it: requests written byte by byte on a loopback socket, so that their
// Host, Origin and Content-Type are exactly what the test says.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "jobs/file_io.hpp"
#include "net/http_client.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "tests/net/loopback_peers.hpp"
#include "tests/support/files.hpp"
#include "tools/demo-service/delivery_service.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::net;
using namespace std::chrono_literals;

// Hands back a connected descriptor that the caller must close, or -1, in which case the socket
// has already been closed here.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // Caps each receive at five seconds of silence. Without it, a server that neither answers nor
  // closes would hang the test instead of failing it.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// The body is whatever follows the blank line, with no transfer decoding.
struct RawAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

// Sends `request` as it stands and reads the answer until the server closes.
RawAnswer exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  // A failed connection gives status 0, which matches no expected status, so it shows up as a
  // mismatch in the calling test.
  if (fd < 0) return {};
  std::string_view rest = request;
  // One send may take only part of the text, hence the loop. A send error just ends it and reading
  // goes on, because a server may answer and close before it has taken everything. MSG_NOSIGNAL
  // keeps a closed peer from killing the test program with SIGPIPE.
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  char chunk[4096];
  // Ends on 0 when the server closes and on -1 after an error or the time-out; what has arrived by
  // then is kept.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  RawAnswer raw;
  // The prefix is nine characters long, so "HTTP/1.1 403 Forbidden" is read from "403" and atoi
  // stops at the space. With any other start the status stays 0.
  if (answer.rfind("HTTP/1.1 ", 0) == 0) raw.status = std::atoi(answer.c_str() + 9);
  if (const std::size_t end = answer.find("\r\n\r\n"); end != std::string::npos) raw.body = answer.substr(end + 4);
  return raw;
}

// Each header in `headers` must bring its own CRLF, since the next one is appended directly.
// "Connection: close" lets exchange finish on the server's close rather than on its time-out.
std::string request_text(const std::string& method, const std::string& target, const std::string& headers,
                         const std::string& body = {}) {
  std::string text = method + " " + target + " HTTP/1.1\r\n" + headers;
  // An empty POST body still states a length of 0.
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "Connection: close\r\n\r\n" + body;
}

// The default date lies far ahead, so these capsules just wait; the courier test passes a near
// one.
std::string registration(const std::string& capsule_id, const std::string& unlock_at = "2036-01-01T00:00:00Z") {
  JsonValue body;
  body["capsuleId"] = capsule_id;
  body["fee"] = JsonValue::from_unsigned(5);
  body["message"] = "";
  body["recipientEmail"] = "to@example.org";
  body["unlockAt"] = unlock_at;
  return write_compact_json(body);
}

// Pads the decimal number to 64 digits, which are also valid hex: 42 becomes "sha256:", 62 zeros
// and "42". Different numbers therefore give different capsule ids.
std::string hash_number(std::size_t n) {
  std::string digits = std::to_string(n);
  return "sha256:" + std::string(64 - digits.size(), '0') + digits;
}

TEST(DemoServiceGuards, AnswersOnlyItsOwnHostAndOrigin) {
  DemoServiceProcess service;
  const std::string port = std::to_string(service.port());
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  // The port is chosen at run time, so the headers are built from it. In "another port" a 1 is put
  // in front: 40000 becomes 140000, which can't be the service's own port.
  const Case cases[] = {
      {"127.0.0.1", "Host: 127.0.0.1:" + port + "\r\n", 200},
      {"localhost in capitals", "Host: LocalHost:" + port + "\r\n", 200},
      {"[::1]", "Host: [::1]:" + port + "\r\n", 200},
      {"own origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: http://localhost:" + port + "\r\n", 200},
      {"rebound name", "Host: attacker.example:" + port + "\r\n", 403},
      {"name ending in localhost", "Host: evil-localhost:" + port + "\r\n", 403},
      {"another port", "Host: 127.0.0.1:1" + port + "\r\n", 403},
      {"no port", "Host: 127.0.0.1\r\n", 403},
      {"no Host", "", 403},
      {"foreign origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://attacker.example\r\n", 403},
      {"opaque origin", "Host: 127.0.0.1:" + port + "\r\nOrigin: null\r\n", 403},
      {"own host over https", "Host: 127.0.0.1:" + port + "\r\nOrigin: https://127.0.0.1:" + port + "\r\n", 403},
  };
  // Each case uses a fresh connection, and EXPECT rather than ASSERT lets the remaining cases run
  // after a mismatch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RawAnswer answer = exchange(service.port(), request_text("GET", "/registry", c.headers));
    EXPECT_EQ(answer.status, c.status) << answer.body;
  }
  // A page's form post: text/plain, no preflight, from another origin.
  const RawAnswer form_post =
      exchange(service.port(), request_text("POST", "/capsules",
                                            "Host: 127.0.0.1:" + port + "\r\nOrigin: http://attacker.example\r\n"
                                            "Content-Type: text/plain\r\n",
                                            registration(hash_number(1))));
  // The content type alone would earn a 415, so 403 also shows that the origin is judged before
  // the type.
  EXPECT_EQ(form_post.status, 403) << form_post.body;
}

TEST(DemoServiceGuards, TakesPostBodiesAsJsonOnly) {
  DemoServiceProcess service;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  // An empty type means that no Content-Type header is sent at all. The last case mixes capitals
  // and adds a charset parameter, and must still count as JSON.
  const std::pair<const char*, int> cases[] = {
      {"text/plain", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=x", 415},
      {"", 415},
      {"application/json", 201},
      {"Application/JSON; charset=utf-8", 201},
  };
  // Gives each case an id of its own, so that the count read at the end equals the number of
  // bodies accepted.
  std::size_t n = 0;
  for (const auto& [type, status] : cases) {
    SCOPED_TRACE(type);
    const std::string headers = host + (*type ? "Content-Type: " + std::string(type) + "\r\n" : "");
    const RawAnswer answer =
        exchange(service.port(), request_text("POST", "/capsules", headers, registration(hash_number(++n))));
    EXPECT_EQ(answer.status, status) << answer.body;
  }
  HttpClient client(HttpSettings{.request_limit = 5s, .protocols = "http", .bypass_proxy = true});
  auto registry = client.get(service.origin() + "/registry");
  ASSERT_TRUE(registry);
  // The two JSON cases were stored and the four refused ones left nothing behind. With six posts
  // in total, the text can't match a longer number such as 20.
  EXPECT_NE(registry->body.find("\"count\":2"), std::string::npos) << registry->body;
}

TEST(DemoServiceGuards, ATricklingClientDoesNotHoldUpOthers) {
  DemoServiceProcess service;
  const int slow = connect_to(service.port());
  ASSERT_GE(slow, 0);
  // A request head sent a byte every 300 ms: each read is short of the
  // time-out, so only the connection's own limit would end it.
  std::atomic<bool> done = false;
  // With a five-digit port the head is 45 bytes, about 13.5 seconds of trickling, and it lacks the
  // closing blank line, so the request stays incomplete throughout. That far outlasts the 3 s
  // limit of the client below.
  std::thread trickle([&] {
    const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
    for (std::size_t i = 0; i < head.size() && !done; ++i) {
      ::send(slow, head.data() + i, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(300ms);
    }
  });
  // Gives the first byte time to reach the service, so the slow connection is already open when
  // the second client calls.
  std::this_thread::sleep_for(200ms);
  HttpClient client(HttpSettings{.request_limit = 3s, .protocols = "http", .bypass_proxy = true});
  const auto started = std::chrono::steady_clock::now();
  auto health = client.get(service.origin() + "/health");
  const auto took = std::chrono::steady_clock::now() - started;
  // Stop, join and close come before the first ASSERT, which returns from the test on failure:
  // destroying a thread that is still joinable would end the whole program. The descriptor is
  // closed only after the join, as the thread writes to it.
  done = true;
  trickle.join();
  ::close(slow);
  ASSERT_TRUE(health) << health.error().description;
  EXPECT_EQ(health->status, 200);
  // Stricter than the request limit, so an answer that arrives only after a long wait fails too.
  EXPECT_LT(took, 2s);
}

TEST(DemoServiceGuards, BodiesAndRegistryAreBounded) {
  DemoServiceProcess service;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  // Refused from its head alone: the body is never read.
  const RawAnswer huge = exchange(service.port(), "POST /capsules HTTP/1.1\r\n" + host +
                                                      "Content-Type: application/json\r\nContent-Length: " +
                                                      std::to_string(demo::kMaxRegistrationBody + 1) + "\r\n\r\n");
  EXPECT_EQ(huge.status, 413) << huge.body;

  HttpClient client(HttpSettings{.request_limit = 5s, .protocols = "http", .bypass_proxy = true});
  // Fills the registry exactly, with ids 0 to kMaxCapsules - 1. ASSERT stops at the first refusal,
  // which would otherwise be repeated for the rest.
  for (std::size_t i = 0; i < demo::kMaxCapsules; ++i) {
    auto answer = client.post_json(service.origin() + "/capsules", registration(hash_number(i)));
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->status, 201) << i << " " << answer->body;
  }
  // The first number the loop has not used, hence a new capsule.
  auto full = client.post_json(service.origin() + "/capsules", registration(hash_number(demo::kMaxCapsules)));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 507);
  // The limit is spelled out in this text while the loop follows kMaxCapsules, so the two must be
  // changed together.
  EXPECT_EQ(full->body, "{\"error\":\"the registry is full (1000 capsules)\"}");
  // A capsule already held may still be registered again.
  auto again = client.post_json(service.origin() + "/capsules", registration(hash_number(7)));
  // Number 7 was registered in the loop, so this adds no entry and the full registry must accept
  // it.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201) << again->body;
}

TEST(DemoServiceCourier, DeliversACapsuleWhoseDateComesWhileItWaits) {
  TempFolder temp;
  const auto journal_path = temp.path() / "journal.json";
  // Declared after the folder, so the service is stopped before the folder holding its journal
  // goes away.
  DemoServiceProcess service({"--log", journal_path.string(), "--grace", "0"});
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // The clock was cut to whole seconds, so the date is between one and two seconds off: at 10.9 it
  // is 12, leaving 1.1 seconds to register before it comes.
  auto soon = format_rfc3339(OffsetDateTime{now + 2, 0, 0});
  ASSERT_TRUE(soon);
  const std::string id = hash_number(42);
  HttpClient client(HttpSettings{.request_limit = 5s, .protocols = "http", .bypass_proxy = true});
  auto registered = client.post_json(service.origin() + "/capsules", registration(id, *soon));
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 201) << registered->body;

  // Nobody asks for /deliver: the service does it once the date has come.
  bool delivered = false;
  // Polls for at least eight seconds before giving up, and leaves as soon as the delivery shows.
  for (int i = 0; i < 80 && !delivered; ++i) {
    std::this_thread::sleep_for(100ms);
    auto registry = client.get(service.origin() + "/registry");
    ASSERT_TRUE(registry);
    // Only one capsule is registered, so a match anywhere in the text must be this one.
    delivered = registry->body.find("\"delivered\":true") != std::string::npos;
  }
  ASSERT_TRUE(delivered);
  auto fund = client.get(service.origin() + "/fund");
  ASSERT_TRUE(fund);
  EXPECT_NE(fund->body.find("\"capsuleId\":\"" + id + "\""), std::string::npos) << fund->body;

  // The service is still running, so its journal must be on disk by the time the delivery is
  // visible.
  auto text = jobs::read_whole_file(journal_path);
  ASSERT_TRUE(text);
  auto journal = parse_json(*text);
  ASSERT_TRUE(journal);
  bool recorded = false;
  for (const JsonValue& entry : *journal->as_array()) {
    // AUTO sets the service's own delivery apart from the requests this test made.
    if (*entry.find("method")->as_string() != "AUTO") continue;
    recorded = true;
    EXPECT_EQ(*entry.find("target")->as_string(), "/deliver");
    EXPECT_EQ(*entry.at_pointer("/outcomes/0/capsuleId")->as_string(), id);
    EXPECT_EQ(entry.at_pointer("/outcomes/0/payout/ok")->as_bool(), true);
  }
  // Without this, a journal with no AUTO entry would pass, as the checks in the loop would never
  // run.
  EXPECT_TRUE(recorded) << *text;
}

}  // namespace
}  // namespace lateryn::test
