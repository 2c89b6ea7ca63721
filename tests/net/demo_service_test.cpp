// The demo delivery service program as a web page, a careless client or a
// slow one would meet it: requests written byte by byte on a loopback
// socket, so that their Host, Origin, Content-Type and pace are exactly what
// the test says.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "jobs/file_io.hpp"
#include "net/http_client.hpp"
#include "net/owner_key.hpp"
#include "net/ownership.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "tests/net/loopback_peers.hpp"
#include "tests/support/files.hpp"
#include "tools/demo-service/delivery_service.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::net;
using namespace std::chrono_literals;

// Returns a connected blocking socket that the caller must close, or -1 when the connection is
// refused, in which case the descriptor is already closed here. It reaches services on this
// machine only.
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
  // Limits each receive to five seconds of silence, so a service that neither answers nor closes
  // ends the read loops below instead of hanging the test run.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// Status stays 0 when connecting failed, nothing came back or the reply did not start as HTTP/1.1.
// The body stays empty until a complete head has been seen.
struct RawAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

// Sends `request` as it stands and reads the answer until the server closes.
RawAnswer exchange(std::uint16_t port, const std::string& request) {
  const int fd = connect_to(port);
  if (fd < 0) return {};
  std::string_view rest = request;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    // A failed send ends the loop but not the function: the service may answer and close before it
    // has taken the whole request, and that answer is still read below. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE that would kill the test program.
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  char chunk[4096];
  // Ends on 0, when the service closes, or on -1, after an error or the five-second silence. A
  // request that lets the connection stay open would therefore cost the full time-out, which is
  // why request_text asks for a close.
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  RawAnswer raw;
  // The prefix "HTTP/1.1 " is nine characters long, so for "HTTP/1.1 403 Forbidden" the conversion
  // starts at "403" and stops at the space.
  if (answer.rfind("HTTP/1.1 ", 0) == 0) raw.status = std::atoi(answer.c_str() + 9);
  if (const std::size_t end = answer.find("\r\n\r\n"); end != std::string::npos) raw.body = answer.substr(end + 4);
  return raw;
}

// `headers` must be whole lines, each ending in CRLF, because the next header follows directly. No
// Host line is added, so a test can send a wrong one or none. Only a POST gets a Content-Length,
// so a body passed with another method would go unannounced.
std::string request_text(const std::string& method, const std::string& target, const std::string& headers,
                         const std::string& body = {}) {
  std::string text = method + " " + target + " HTTP/1.1\r\n" + headers;
  if (method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "Connection: close\r\n\r\n" + body;
}

// Gives back the object rather than its text so that tests can replace or add members before
// writing it out; registration() is the shortcut for those that need no change.
JsonValue registration_object(const std::string& capsule_id, const std::string& unlock_at = "2036-01-01T00:00:00Z") {
  JsonValue body;
  body["capsuleId"] = capsule_id;
  body["fee"] = JsonValue::from_unsigned(5);
  body["message"] = "";
  body["recipientEmail"] = "to@example.org";
  body["unlockAt"] = unlock_at;
  return body;
}

std::string registration(const std::string& capsule_id, const std::string& unlock_at = "2036-01-01T00:00:00Z") {
  return write_compact_json(registration_object(capsule_id, unlock_at));
}

// False once the peer has gone.
bool send_bytes(int fd, std::string_view bytes) {
  // An empty input succeeds at once. Success means that the kernel took the bytes, not that the
  // peer read them: the first send after a peer closes can still succeed, and only a later one
  // fails.
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A program's resident memory in KiB, as /proc tells it; 0 if it cannot.
std::uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // Skips the six characters of "VmRSS:"; strtoull then passes over the blanks and stops at the
    // unit, so "VmRSS:   5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// The sanitizers' allocators hold freed blocks back on purpose.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kFreedMemoryLeaves = false;
#else
// Switches only the resident memory comparison in the journal test; its other checks run in each
// build.
constexpr bool kFreedMemoryLeaves = true;
#endif

// Makes a distinct, well-formed capsule hash for each number by padding its decimal digits to 64
// places: 42 becomes "sha256:", 62 zeros and "42". Decimal digits are also hex digits, and a
// size_t has at most 20 of them, so the padding length cannot go below zero.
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
  // Each row changes only the headers of the same GET, so a different status can come only from
  // them. The row for another port puts a 1 before the real one, 40000 becoming 140000, which can
  // never equal the service's own port.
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
  // The Host is right here, while both the origin and the content type are unacceptable. Expecting
  // 403 rather than 415 fixes the order: the origin is judged before the type of the body.
  EXPECT_EQ(form_post.status, 403) << form_post.body;
}

TEST(DemoServiceGuards, TakesPostBodiesAsJsonOnly) {
  DemoServiceProcess service;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  // The empty type stands for a request without any Content-Type line. The last row requires that
  // letter case and parameters make no difference.
  const std::pair<const char*, int> cases[] = {
      {"text/plain", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=x", 415},
      {"", 415},
      {"application/json", 201},
      {"Application/JSON; charset=utf-8", 201},
  };
  // Numbers the capsules so that each row registers a different one; with a shared hash the count
  // below could not tell two accepted registrations from one.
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
  // Two rows are accepted, so a count of 2 also shows that the four refused bodies left nothing in
  // the registry.
  EXPECT_NE(registry->body.find("\"count\":2"), std::string::npos) << registry->body;
}

TEST(DemoServiceGuards, ATricklingClientDoesNotHoldUpOthers) {
  DemoServiceProcess service;
  const int slow = connect_to(service.port());
  ASSERT_GE(slow, 0);
  // A request head sent a byte every 300 ms: each read is short of the
  // time-out, so only the connection's own limit would end it.
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    // The blank line that would end the head is left out, so the request stays incomplete even if
    // all of it is sent. With a five-digit port it has 45 bytes, about 13 seconds at this pace,
    // which outlasts the health request's limit of 3 seconds.
    const std::string head = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
    for (std::size_t i = 0; i < head.size() && !done; ++i) {
      ::send(slow, head.data() + i, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(300ms);
    }
  });
  // Lets the first byte arrive, so that the service is already busy with the slow connection when
  // the health request comes.
  std::this_thread::sleep_for(200ms);
  HttpClient client(HttpSettings{.request_limit = 3s, .protocols = "http", .bypass_proxy = true});
  const auto started = std::chrono::steady_clock::now();
  auto health = client.get(service.origin() + "/health");
  const auto took = std::chrono::steady_clock::now() - started;
  // The thread must be stopped and joined before the first ASSERT, since that may return from the
  // test, and destroying a joinable std::thread ends the program. The socket is closed only after
  // the join because the thread still sends on it.
  done = true;
  trickle.join();
  ::close(slow);
  ASSERT_TRUE(health) << health.error().description;
  EXPECT_EQ(health->status, 200);
  // Stricter than the client's own limit of 3 seconds, so an answer that arrives but was held up
  // also fails.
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
  // Fills the registry to its last place with the numbers 0 to kMaxCapsules - 1. ASSERT stops at
  // the first failure, because all later checks depend on a full registry.
  for (std::size_t i = 0; i < demo::kMaxCapsules; ++i) {
    auto answer = client.post_json(service.origin() + "/capsules", registration(hash_number(i)));
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->status, 201) << i << " " << answer->body;
  }
  // kMaxCapsules is the first number not yet used, so this is a new capsule; number 7 below is one
  // already held. The expected text spells out 1000, so it has to change together with the
  // constant.
  auto full = client.post_json(service.origin() + "/capsules", registration(hash_number(demo::kMaxCapsules)));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status, 507);
  EXPECT_EQ(full->body, "{\"error\":\"the registry is full (1000 capsules)\"}");
  // A capsule already held may still be registered again.
  auto again = client.post_json(service.origin() + "/capsules", registration(hash_number(7)));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201) << again->body;
}

TEST(DemoServiceGuards, RegistrationTextsHaveLimits) {
  TempFolder temp;
  DemoServiceProcess service;
  // Needed for the senderEmail row, whose registration carries a proof made with this key.
  auto key = load_or_create_owner_key(temp.path());
  ASSERT_TRUE(key);
  // Characters, not bytes: each of these letters takes two.
  const auto letters = [](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += "ж";
    return text;
  };
  struct Case {
    const char* field;
    std::size_t limit;
    std::function<std::string(std::size_t)> text;  // a valid value of that many characters
  };
  // Each generator subtracts the length of its fixed part so that the whole value has n
  // characters: 7 for "sha256:", 12 for "@example.org", 21 for the date up to its point plus "Z",
  // 5 for ".zorb". For n = 100 an address is 88 letters and those 12. A limit smaller than the
  // fixed part would wrap the unsigned subtraction.
  const Case cases[] = {
      {"message", demo::kMaxMessageChars, letters},
      {"capsuleId", demo::kMaxCapsuleIdChars, [](std::size_t n) { return "sha256:" + std::string(n - 7, 'c'); }},
      {"recipientEmail", demo::kMaxEmailChars, [](std::size_t n) { return std::string(n - 12, 'r') + "@example.org"; }},
      {"senderEmail", demo::kMaxEmailChars, [](std::size_t n) { return std::string(n - 12, 's') + "@example.org"; }},
      {"unlockAt", demo::kMaxDateTimeChars,
       [](std::size_t n) { return "2036-01-01T00:00:00." + std::string(n - 21, '0') + "Z"; }},
      {"capsuleFileName", demo::kMaxFileNameChars, [&](std::size_t n) { return letters(n - 5) + ".zorb"; }},
  };
  HttpClient client(HttpSettings{.request_limit = 5s, .protocols = "http", .bypass_proxy = true});
  std::size_t id = 0;
  for (const Case& c : cases) {
    // Both sides of the limit are tried, so a comparison that is off by one fails in one of the
    // two runs.
    for (const bool too_long : {false, true}) {
      SCOPED_TRACE(std::string(c.field) + (too_long ? " past its limit" : " at its limit"));
      const std::string text = c.text(c.limit + (too_long ? 1 : 0));
      JsonValue body = registration_object(hash_number(++id));
      body[c.field] = text;
      // Read back from the body, not reused from hash_number, because the capsuleId row has just
      // replaced it.
      const std::string capsule_id = *body.find("capsuleId")->as_string();
      if (std::string_view(c.field) == "senderEmail") {
        // The proof is made for exactly this capsule and address, even when the address is too
        // long, so that length stays the only reason for refusal.
        auto proof = build_ownership_proof(key->seed, key->public_key, capsule_id, text);
        ASSERT_TRUE(proof);
        body["ownership"] = std::move(*proof);
      }
      if (std::string_view(c.field) == "capsuleFileName") body["capsuleFile"] = "";
      auto answer = client.post_json(service.origin() + "/capsules", write_compact_json(body));
      ASSERT_TRUE(answer) << answer.error().description;
      if (too_long) {
        EXPECT_EQ(answer->status, 400);
        EXPECT_EQ(answer->body, "{\"error\":\"" + std::string(c.field) + " must be at most " + std::to_string(c.limit) +
                                    " characters\"}");
      } else {
        EXPECT_EQ(answer->status, 201) << answer->body;
      }
    }
  }
}

TEST(DemoServiceGuards, HealthIsAnsweredWhileSlowClientsHoldEverySlot) {
  DemoServiceProcess service;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  // Sixteen bodies sent a byte at a time take every request slot; sixteen
  // heads sent so wait to be admitted.
  std::vector<int> slow;
  for (int i = 0; i < 32; ++i) {
    const int fd = connect_to(service.port());
    ASSERT_GE(fd, 0);
    slow.push_back(fd);
    // The first sixteen announce a million bytes and send one, so their requests stay open. The
    // others stop before the blank line that ends a head.
    const std::string start = i < 16 ? "POST /capsules HTTP/1.1\r\n" + host +
                                           "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{"
                                     : "GET /health HTTP/1.1\r\n" + host;
    ASSERT_TRUE(send_bytes(fd, start));
  }
  HttpClient client(HttpSettings{.request_limit = 3s, .protocols = "http", .bypass_proxy = true});
  // Any other request is told to come back...
  auto claim = client.post_json(service.origin() + "/claim", "{\"capsuleId\":\"" + hash_number(1) + "\"}");
  // Being turned away must still be a proper HTTP answer: a dropped connection or a time-out fails
  // here, before the status is looked at.
  ASSERT_TRUE(claim) << claim.error().description;
  EXPECT_EQ(claim->status, 503) << claim->body;
  // ...the health check is answered.
  for (int round = 0; round < 3; ++round) {
    // Keeps the connections active between health checks. The result is ignored, since the service
    // may close any of them meanwhile.
    for (const int fd : slow) send_bytes(fd, "a");
    auto health = client.get(service.origin() + "/health");
    ASSERT_TRUE(health) << health.error().description;
    EXPECT_EQ(health->status, 200) << health->body;
    std::this_thread::sleep_for(300ms);
  }
  for (const int fd : slow) ::close(fd);
}

TEST(DemoServiceGuards, TricklingClientsAreDroppedAfterTheirDeadline) {
  DemoServiceProcess service;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  struct Slow {
    const char* name;
    std::string start;  // then a byte at a time
    int fd = -1;
    std::string answer;
    bool dropped = false;
  };
  // The first client stops inside a header value, so each further "a" only lengthens it. The
  // second announces 1000 bytes but sends at most 121, the brace and one per step, so neither
  // request can complete by itself.
  Slow clients[] = {
      {"head", "GET /health HTTP/1.1\r\n" + host + "X-Slow: ", -1, {}, false},
      {"body", "POST /capsules HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{",
       -1, {}, false},
  };
  for (Slow& client : clients) {
    client.fd = connect_to(service.port());
    ASSERT_GE(client.fd, 0);
    ASSERT_TRUE(send_bytes(client.fd, client.start));
  }
  // A byte every quarter of a second for at most 30 s, far past deadlines of
  // a few seconds; each read would come well within the silence limit.
  const auto all_dropped = [&] {
    return std::all_of(std::begin(clients), std::end(clients), [](const Slow& c) { return c.dropped; });
  };
  // With both clients open, a step takes two waits of 125 ms, so each sends a byte every 250 ms
  // and 120 steps last 30 seconds. Once one is dropped, the other is served twice as fast.
  for (int step = 0; step < 120 && !all_dropped(); ++step) {
    for (Slow& client : clients) {
      if (client.dropped) continue;
      pollfd watched{client.fd, POLLIN, 0};
      // The wait sets the pace and watches for the end at once: running out means the service is
      // still silent and the next byte is due, while a ready socket means an answer or a close.
      if (::poll(&watched, 1, 125) > 0) {
        char chunk[512];
        for (ssize_t n; (n = ::recv(client.fd, chunk, sizeof chunk, 0)) > 0;) {
          client.answer.append(chunk, static_cast<std::size_t>(n));
        }
        client.dropped = true;
      } else if (!send_bytes(client.fd, "a")) {
        client.dropped = true;
      }
    }
  }
  for (Slow& client : clients) {
    SCOPED_TRACE(client.name);
    EXPECT_TRUE(client.dropped);
    // Told why, unless the answer was lost to the bytes still on their way.
    if (!client.answer.empty()) {
      EXPECT_EQ(client.answer.rfind("HTTP/1.1 408 ", 0), 0u) << client.answer;
    }
    ::close(client.fd);
  }
}

TEST(DemoServiceJournal, LargeBodiesLeaveOnlyTheirSizeAndDigest) {
  TempFolder temp;
  const auto journal_path = temp.path() / "journal.json";
  DemoServiceProcess service({"--log", journal_path.string()});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(service.port()) + "\r\n";
  const std::string json = host + "Content-Type: application/json\r\n";
  // Besides showing that the service is up, this request lets it settle before its memory is
  // measured, and it becomes the journal's first entry, which shifts the later ones by one.
  ASSERT_EQ(exchange(service.port(), request_text("GET", "/health", host)).status, 200);
  const std::uint64_t before = resident_kib(service.pid());
  ASSERT_GT(before, 0u);

  // Bodies of 24 MiB. The capsule file's bytes 00 10 83 are "ABCD" in Base64.
  constexpr std::size_t kLarge = std::size_t{24} << 20;
  // The loop runs 6291456 times, adding 3 raw bytes and 4 Base64 characters each time: 18 MiB of
  // file and exactly 24 MiB of text.
  std::string file;
  std::string file_base64;
  for (std::size_t i = 0; i < kLarge / 4; ++i) {
    // The length is given because the literal begins with a zero byte; without it append would see
    // an empty string.
    file.append("\x00\x10\x83", 3);
    file_base64 += "ABCD";
  }
  // Taken over the decoded bytes, not the Base64 text, and the first case expects this value in
  // the journal.
  const std::string file_digest = sha256_tagged(as_bytes(file));
  // Due at once: the service may deliver them, and drop their files.
  const auto with = [](std::size_t n, const char* key, const std::string& value) {
    JsonValue body = registration_object(hash_number(n), "2020-01-01T00:00:00Z");
    body[key] = value;
    return body;
  };
  struct Case {
    const char* name;
    std::string type;
    std::function<std::string(std::size_t)> body;
    int status;
    const char* pointer;                // into the journal entry
    // An empty optional requires that the pointer finds nothing, while a default JsonValue
    // requires an entry that is present and equal to it.
    std::optional<JsonValue> recorded;  // what it holds; nothing: absent
  };
  const Case cases[] = {
      {"registered with its capsule file", json,
       [&](std::size_t n) { return write_compact_json(with(n, "capsuleFile", file_base64)); }, 201,
       "/body/capsuleFile/sha256", JsonValue(file_digest)},
      {"registered with a member the service does not know", json,
       [&](std::size_t n) { return write_compact_json(with(n, "padding", std::string(kLarge, 'p'))); }, 201,
       "/body/padding", std::nullopt},
      {"a message too long", json,
       [&](std::size_t n) { return write_compact_json(with(n, "message", std::string(kLarge, 'm'))); }, 400,
       "/body/message/bytes", JsonValue::from_unsigned(kLarge)},
      {"a capsule file that is not Base64", json,
       [&](std::size_t n) { return write_compact_json(with(n, "capsuleFile", std::string(kLarge, '!'))); }, 400,
       "/body/capsuleFile/invalidBase64Chars", JsonValue::from_unsigned(kLarge)},
      {"a capsule file without a capsule hash", json,
       [&](std::size_t n) {
         // The size expected for this case is that of the decoded file, 18874368, not the 25165824
         // characters sent.
         JsonValue body = with(n, "capsuleFile", file_base64);
         body["capsuleId"] = "";
         return write_compact_json(body);
       },
       400, "/body/capsuleFile/bytes", JsonValue::from_unsigned(file.size())},
      {"not JSON", host + "Content-Type: text/plain\r\n", [&](std::size_t) { return std::string(kLarge, 'x'); }, 415,
       "/body", JsonValue()},
  };
  struct Sent {
    // Points into `cases`, which therefore has to outlive `sent`.
    const Case* c;
    std::size_t bytes;
    std::string digest;
  };
  std::vector<Sent> sent;
  for (std::size_t round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The number sent so far serves as the capsule's number, 0 to 11, so no two bodies share
      // one. Each body is built just before its use, and only its size and digest are kept.
      const std::string body = c.body(sent.size());
      EXPECT_EQ(exchange(service.port(), request_text("POST", "/capsules", c.type, body)).status, c.status);
      sent.push_back({&c, body.size(), sha256_tagged(as_bytes(body))});
    }
  }
  const RawAnswer delivered = exchange(service.port(), request_text("POST", "/deliver", json, "{}"));
  // Two of the six cases are accepted, in each of two rounds, which makes four capsules due. The
  // comma in the searched text keeps 4 from matching 40.
  EXPECT_NE(delivered.body.find("\"delivered\":4,"), std::string::npos) << delivered.body;

  if (kFreedMemoryLeaves) {
    // Twelve bodies of 24 MiB went through; not even one of them stays.
    const std::uint64_t after = resident_kib(service.pid());
    // The shift turns 24 MiB into 24576 KiB, the unit in which resident_kib counts.
    EXPECT_LT(after, before + (kLarge >> 10)) << before << " KiB before, " << after << " KiB after";
  }

  auto text = jobs::read_whole_file(journal_path);
  ASSERT_TRUE(text);
  auto journal = parse_json(*text);
  ASSERT_TRUE(journal);
  const JsonValue::Array& entries = *journal->as_array();
  // The exact count must hold before indexing: entry 0 is the health check, entry i + 1 belongs to
  // sent[i], and the delivery comes last.
  ASSERT_EQ(entries.size(), sent.size() + 2);  // and the health check and the delivery
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(sent[i].c->name);
    const JsonValue& entry = entries[i + 1];
    EXPECT_LT(write_compact_json(entry).size(), 2048u);
    EXPECT_EQ(entry.find("bodyBytes")->as_unsigned(), sent[i].bytes);
    EXPECT_EQ(*entry.find("bodySha256")->as_string(), sent[i].digest);
    const JsonValue* recorded = entry.at_pointer(sent[i].c->pointer);
    if (sent[i].c->recorded) {
      ASSERT_NE(recorded, nullptr) << write_compact_json(entry);
      EXPECT_EQ(*recorded, *sent[i].c->recorded);
    } else {
      EXPECT_EQ(recorded, nullptr) << write_compact_json(entry);
    }
  }
}

TEST(DemoServiceCourier, DeliversACapsuleWhoseDateComesWhileItWaits) {
  TempFolder temp;
  const auto journal_path = temp.path() / "journal.json";
  DemoServiceProcess service({"--log", journal_path.string(), "--grace", "0"});
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // Two seconds ahead leaves time to register the capsule before it is due, yet keeps the wait
  // short.
  auto soon = format_rfc3339(OffsetDateTime{now + 2, 0, 0});
  ASSERT_TRUE(soon);
  const std::string id = hash_number(42);
  HttpClient client(HttpSettings{.request_limit = 5s, .protocols = "http", .bypass_proxy = true});
  auto registered = client.post_json(service.origin() + "/capsules", registration(id, *soon));
  ASSERT_TRUE(registered);
  ASSERT_EQ(registered->status, 201) << registered->body;

  // Nobody asks for /deliver: the service does it once the date has come.
  bool delivered = false;
  // Asks up to 80 times, 100 ms apart, so delivery has at least 8 seconds to happen. The service
  // holds only this capsule, so any "delivered":true is its own.
  for (int i = 0; i < 80 && !delivered; ++i) {
    std::this_thread::sleep_for(100ms);
    auto registry = client.get(service.origin() + "/registry");
    ASSERT_TRUE(registry);
    delivered = registry->body.find("\"delivered\":true") != std::string::npos;
  }
  ASSERT_TRUE(delivered);
  auto fund = client.get(service.origin() + "/fund");
  ASSERT_TRUE(fund);
  EXPECT_NE(fund->body.find("\"capsuleId\":\"" + id + "\""), std::string::npos) << fund->body;

  auto text = jobs::read_whole_file(journal_path);
  ASSERT_TRUE(text);
  auto journal = parse_json(*text);
  ASSERT_TRUE(journal);
  bool recorded = false;
  for (const JsonValue& entry : *journal->as_array()) {
    // Passes over the entries of ordinary requests, such as the registration; the service's own
    // delivery is told apart by this method name.
    if (*entry.find("method")->as_string() != "AUTO") continue;
    recorded = true;
    EXPECT_EQ(*entry.find("target")->as_string(), "/deliver");
    EXPECT_EQ(*entry.at_pointer("/outcomes/0/capsuleId")->as_string(), id);
    EXPECT_EQ(entry.at_pointer("/outcomes/0/payout/ok")->as_bool(), true);
  }
  // Without this check a journal lacking such an entry would pass, since the loop would have
  // compared nothing.
  EXPECT_TRUE(recorded) << *text;
}

}  // namespace
}  // namespace lateryn::test
