// The delivery round end to end against the real lateryn-demo-service
// program, plus wire details against a scripted service on loopback.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "jobs/file_io.hpp"
#include "net/delivery_demo.hpp"
#include "net/delivery_form.hpp"
#include "net/http_client.hpp"
#include "net/owner_key.hpp"
#include "net/ownership.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "tests/net/loopback_peers.hpp"
#include "tests/support/files.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::net;
using namespace std::chrono_literals;

const std::string kHash = "sha256:" + std::string(64, 'e');

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

JsonValue read_journal(const std::filesystem::path& path) {
  auto text = jobs::read_whole_file(path);
  if (!text) return JsonValue();
  auto parsed = parse_json(*text);
  return parsed ? std::move(*parsed) : JsonValue();
}

std::vector<std::string> journal_targets(const JsonValue& journal) {
  std::vector<std::string> targets;
  if (const auto* entries = journal.as_array()) {
    for (const JsonValue& entry : *entries) {
      targets.push_back(*entry.find("method")->as_string() + " " + *entry.find("target")->as_string());
    }
  }
  return targets;
}

class DeliveryRound : public ::testing::Test {
 protected:
  DeliveryRound() : service_({"--log", (temp_.path() / "journal.json").string(), "--operator", "Курьер Демо"}) {}

  DeliveryRequest request() const {
    DeliveryRequest request;
    request.service_address = service_.origin();
    request.capsule_hash = kHash;
    request.open_date = "2036-01-01T00:00:00Z";
    request.recipient_email = "to@example.org";
    request.message = "Ваша капсула Lateryn открылась.";
    request.fee = 5;
    request.config_folder = temp_.path() / "config";
    return request;
  }
  JsonValue journal() const { return read_journal(temp_.path() / "journal.json"); }
  // The body the service recorded for the n-th request.
  JsonValue body_of(std::size_t index) const { return *journal().as_array()->at(index).find("body"); }

  TempFolder temp_;
  DemoServiceProcess service_;
};

TEST_F(DeliveryRound, FullRoundWithClaimOwnershipAndFile) {
  const std::filesystem::path capsule = temp_.path() / "letter.zorb";
  const std::string container = std::string("PK\x03\x04", 4) + std::string(1000, '\xAB');
  std::ofstream(capsule, std::ios::binary) << container;

  DeliveryRequest round = request();
  round.accelerate = true;
  round.open_date.clear();
  round.sender_email = "me@example.org";
  round.capsule_file = capsule.string();
  round.simulate_claim = true;
  const jobs::JobResult result = run_delivery_round(round);
  ASSERT_TRUE(result.ok) << result.text;

  auto key = load_or_create_owner_key(round.config_folder);
  ASSERT_TRUE(key);
  const std::vector<std::string> lines = lines_of(result.text);
  ASSERT_EQ(lines.size(), 10u) << result.text;
  EXPECT_EQ(lines[0], "Полный круг доставки пройден (путь «claim»).");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "• сервис на связи, оператор Курьер Д…");  // 16 bytes of the operator name
  EXPECT_EQ(lines[3], "• подписано доказательство владения (ключ " + to_hex(key->public_key).substr(0, 16) + "…)");
  EXPECT_EQ(lines[4], "• файл капсулы загружен (1004 байт)");
  EXPECT_TRUE(lines[5].starts_with("• капсула зарегистрирована в сети, round ")) << lines[5];
  EXPECT_TRUE(lines[5].ends_with(", escrow 5 €")) << lines[5];
  EXPECT_EQ(lines[6], "• реестр: готово к доставке 1");
  EXPECT_EQ(lines[7], "• получатель подтвердил доставку (claim)");
  EXPECT_EQ(lines[8], "• доставка через «claim», выплата проведена");
  EXPECT_EQ(lines[9], "• фонд: баланс escrow 0 €, выплат 1");

  EXPECT_EQ(journal_targets(journal()),
            (std::vector<std::string>{"GET /health", "POST /capsules", "GET /registry?ready=1", "POST /claim",
                                      "POST /deliver", "GET /fund"}));
  const JsonValue registration = body_of(1);
  EXPECT_EQ(*registration.find("capsuleId")->as_string(), kHash);
  EXPECT_EQ(registration.find("fee")->as_unsigned(), 5u);
  EXPECT_EQ(*registration.find("capsuleFileName")->as_string(), "letter.zorb");
  EXPECT_EQ(registration.at_pointer("/capsuleFile/bytes")->as_unsigned(), 1004u);
  EXPECT_EQ(*registration.at_pointer("/capsuleFile/sha256")->as_string(), sha256_tagged(as_bytes(container)));
  EXPECT_EQ(*registration.at_pointer("/ownership/publicKey")->as_string(), to_hex(key->public_key));
  EXPECT_EQ(*registration.find("senderEmail")->as_string(), "me@example.org");
  // Accelerated: the open date is the moment of sending.
  EXPECT_TRUE(registration.find("unlockAt")->as_string()->ends_with("Z"));
  EXPECT_EQ(*body_of(3).find("capsuleId")->as_string(), kHash);
  EXPECT_EQ(body_of(4), JsonValue(JsonValue::Object{}));
}

TEST_F(DeliveryRound, WithoutClaimTheServiceDeliversByReceipt) {
  DeliveryRequest round = request();
  round.accelerate = true;
  const jobs::JobResult result = run_delivery_round(round);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_TRUE(result.text.starts_with("Полный круг доставки пройден (путь «receipt»).\n\n")) << result.text;
  // No sender: no proof, no e-mail, and no owner key made.
  const JsonValue registration = body_of(1);
  EXPECT_EQ(registration.find("senderEmail"), nullptr);
  EXPECT_EQ(registration.find("ownership"), nullptr);
  EXPECT_EQ(registration.find("capsuleFile"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(round.config_folder / "owner-key.json"));
}

TEST_F(DeliveryRound, AFutureDateEndsAfterTheRegistryCheck) {
  DeliveryRequest round = request();
  round.simulate_claim = true;
  const jobs::JobResult result = run_delivery_round(round);
  ASSERT_TRUE(result.ok) << result.text;
  const std::vector<std::string> lines = lines_of(result.text);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Капсула зарегистрирована в сети (escrow 5 €).");
  // 2036-01-01T00:00:00Z lies in quicknet round 129 985 012.
  EXPECT_EQ(lines[1],
            "Дата открытия ещё не наступила — demo-service сам доставит капсулу по наступлении round 129985012, "
            "если будет запущен в это время; о доставке он напишет в своём выводе и журнале.");
  EXPECT_EQ(lines.back(), "• реестр: готово к доставке 0");
  EXPECT_EQ(journal_targets(journal()),
            (std::vector<std::string>{"GET /health", "POST /capsules", "GET /registry?ready=1"}));
}

TEST_F(DeliveryRound, NoFeeMeansNoPayout) {
  DeliveryRequest round = request();
  round.accelerate = true;
  round.fee = 0;
  const jobs::JobResult result = run_delivery_round(round);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.text.starts_with("Круг завершился без выплаты (путь «receipt»).\n\n")) << result.text;
  EXPECT_NE(result.text.find("• доставка через «receipt», выплата отклонена\n"), std::string::npos);
  EXPECT_NE(result.text.find("• фонд: баланс escrow 0 €, выплат 0\n"), std::string::npos);
}

TEST_F(DeliveryRound, AnUnreadableCapsuleFileStillRegisters) {
  DeliveryRequest round = request();
  round.capsule_file = (temp_.path() / "missing.zorb").string();
  const jobs::JobResult result = run_delivery_round(round);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_NE(result.text.find("• файл капсулы не загружен (No such file or directory (os error 2)) — получатель "
                             "получит только уведомление\n"),
            std::string::npos)
      << result.text;
  EXPECT_EQ(body_of(1).find("capsuleFile"), nullptr);
}

// A container past what the service takes is registered without its file,
// and the form says so before anything is sent. Sparse: it takes no disk.
TEST_F(DeliveryRound, ALargeCapsuleFileIsRegisteredWithoutIt) {
  const std::filesystem::path large = temp_.path() / "large.zorb";
  std::ofstream(large).put('x');
  DeliveryForm form;
  form.capsule_file = large.string();
  for (const std::uint64_t size : {kMaxUploadedCapsule, kMaxUploadedCapsule + 1}) {
    std::filesystem::resize_file(large, size);
    EXPECT_EQ(capsule_file_notice(form).has_value(), size > kMaxUploadedCapsule) << size;
  }
  EXPECT_EQ(*capsule_file_notice(form), texts::capsule_file_too_large(160));

  DeliveryRequest round = request();
  round.capsule_file = large.string();
  const jobs::JobResult result = run_delivery_round(round);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_NE(result.text.find("• " + texts::log_capsule_file_too_large(160) + "\n"), std::string::npos) << result.text;
  EXPECT_EQ(body_of(1).find("capsuleFile"), nullptr);
}

TEST_F(DeliveryRound, AnotherOwnersCapsuleIsRefusedWithTheServiceAnswer) {
  DeliveryRequest first = request();
  first.sender_email = "me@example.org";
  ASSERT_TRUE(run_delivery_round(first).ok);
  DeliveryRequest second = first;
  second.config_folder = temp_.path() / "another-config";  // another owner key
  const jobs::JobResult result = run_delivery_round(second);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, service_.origin() +
                             "/capsules: HTTP 409 — {\"error\":\"capsule is registered to another owner\"}");
}

TEST_F(DeliveryRound, ProblemsFoundBeforeAnyRequest) {
  struct Case {
    const char* name;
    void (*change)(DeliveryRequest&);
    std::string text;
  };
  const Case cases[] = {
      {"no capsule hash", [](DeliveryRequest& r) { r.capsule_hash.clear(); },
       "не задан capsuleHash — сначала запечатайте капсулу"},
      {"no open date", [](DeliveryRequest& r) { r.open_date.clear(); },
       "не задана дата открытия (или включите ускорение демо)"},
      {"remote service", [](DeliveryRequest& r) { r.service_address = "http://192.0.2.10:8787"; },
       "адрес demo-service должен быть локальным (localhost, 127.0.0.1 или [::1]): http://192.0.2.10:8787"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliveryRequest round = request();
    c.change(round);
    const jobs::JobResult result = run_delivery_round(round);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.text, c.text);
  }
  // The open date is checked after the health check, before registering.
  EXPECT_EQ(journal_targets(journal()), (std::vector<std::string>{"GET /health"}));
}

TEST_F(DeliveryRound, AnUnusableOwnerKeyEndsTheRound) {
  DeliveryRequest round = request();
  round.sender_email = "me@example.org";
  std::filesystem::create_directories(round.config_folder);
  std::ofstream(round.config_folder / "owner-key.json")
      << "{\"v\":1,\"type\":\"ed25519\",\"privateKey\":\"" << std::string(62, 'a') << "\"}";
  const jobs::JobResult result = run_delivery_round(round);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "не удалось загрузить ключ владельца: owner key must be 32 bytes");
}

TEST(DeliveryRoundUnreachable, NamesTheAddressAndTheConnectionFailure) {
  TempFolder temp;
  const std::string origin = "http://127.0.0.1:" + std::to_string(closed_port());
  DeliveryRequest round;
  round.service_address = origin;
  round.capsule_hash = kHash;
  round.open_date = "2036-01-01T00:00:00Z";
  round.config_folder = temp.path();
  const jobs::JobResult result = run_delivery_round(round);
  EXPECT_FALSE(result.ok);
  const std::string head = "demo-service недоступен на " + origin + " — запустите его.\n" + origin + "/health: ";
  EXPECT_EQ(result.text.rfind(head, 0), 0u) << result.text;
  EXPECT_GT(result.text.size(), head.size());
}

// --- The service's own checks, spoken to directly -----------------------------

TEST(DemoService, RefusesARegistrationWhoseOwnershipProofDoesNotHold) {
  TempFolder temp;
  DemoServiceProcess service;
  auto key = load_or_create_owner_key(temp.path());
  ASSERT_TRUE(key);
  auto proof = build_ownership_proof(key->seed, key->public_key, kHash, "me@example.org");
  ASSERT_TRUE(proof);

  auto registration = [&](JsonValue ownership, std::string sender) {
    JsonValue body;
    body["capsuleId"] = kHash;
    body["fee"] = JsonValue::from_unsigned(5);
    body["message"] = "";
    body["recipientEmail"] = "to@example.org";
    body["unlockAt"] = "2036-01-01T00:00:00Z";
    body["senderEmail"] = std::move(sender);
    body["ownership"] = std::move(ownership);
    return write_compact_json(body);
  };
  auto tampered = [&](const char* member, JsonValue value) {
    JsonValue changed = *proof;
    changed[member] = std::move(value);
    return changed;
  };
  std::string flipped = *proof->find("signature")->as_string();
  flipped[0] = flipped[0] == '0' ? '1' : '0';

  struct Case {
    const char* name;
    std::string body;
    long status;
  };
  const Case cases[] = {
      {"signature of other bytes", registration(tampered("signature", flipped), "me@example.org"), 403},
      {"proof for another sender", registration(*proof, "you@example.org"), 403},
      {"proof for another capsule", registration(tampered("capsuleId", "sha256:00"), "me@example.org"), 403},
      {"another key", registration(tampered("publicKey", std::string(64, '1')), "me@example.org"), 403},
      {"sender without proof", registration(JsonValue(), "me@example.org"), 403},
      {"genuine proof", registration(*proof, "me@example.org"), 201},
  };
  HttpClient client(HttpSettings{.request_limit = 5s, .protocols = "http", .bypass_proxy = true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = client.post_json(service.origin() + "/capsules", c.body);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->status, c.status) << response->body;
  }
}

// --- Wire details, against a scripted service ----------------------------------

struct ScriptedService {
  std::map<std::string, demo::HttpReply> replies;  // by target
  demo::HttpReply operator()(const demo::HttpRequest& request) const {
    const auto found = replies.find(request.target);
    return found != replies.end() ? found->second : demo::HttpReply{404, "{}"};
  }
};

ScriptedService ready_service() {
  ScriptedService script;
  script.replies["/health"] = {200, "{\"operator\":\"" + std::string(40, 'o') + "\"}"};
  script.replies["/capsules"] = {200, "{\"round\":77}"};
  script.replies["/registry?ready=1"] = {200, "{\"count\":1,\"entries\":[{\"capsuleId\":\"" + kHash + "\"}]}"};
  script.replies["/claim"] = {200, "{}"};
  script.replies["/deliver"] = {200, "{\"outcomes\":[{\"capsuleId\":\"" + kHash +
                                         "\",\"path\":\"courier\",\"payout\":{\"ok\":true}}]}"};
  script.replies["/fund"] = {200, "{\"ledger\":{\"balance\":2.5,\"payouts\":[1,2,3]}}"};
  return script;
}

TEST(DeliveryWire, BodiesAreCompactSortedJsonWithTheirContentType) {
  TempFolder temp;
  ServerThread service(ready_service());
  // A fixed key makes the signed body fully predictable (Ed25519 is deterministic).
  std::ofstream(temp.path() / "owner-key.json")
      << "{\"v\":1,\"type\":\"ed25519\",\"privateKey\":\""
      << "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60\"}";
  DeliveryRequest round;
  round.service_address = service.origin() + "//";  // slashes are dropped by the snapshot...
  DeliveryForm form;
  form.service_address = round.service_address;
  round = delivery_request(form, temp.path());
  round.capsule_hash = kHash;
  round.open_date = "2036-01-01T00:00:00Z";
  round.recipient_email = "to@example.org";
  round.sender_email = "me@example.org";
  round.message = "привет \"мир\"";
  round.fee = 7;
  round.simulate_claim = true;
  const jobs::JobResult result = run_delivery_round(round);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_TRUE(result.text.starts_with("Полный круг доставки пройден (путь «courier»).")) << result.text;
  EXPECT_NE(result.text.find("• сервис на связи, оператор oooooooooooooooo…\n"), std::string::npos);
  EXPECT_NE(result.text.find("• капсула зарегистрирована в сети, round 77, escrow 7 €\n"), std::string::npos);
  EXPECT_NE(result.text.find("• фонд: баланс escrow 2.5 €, выплат 3\n"), std::string::npos);

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 6u);
  // ...so every URL is the address followed by the path.
  EXPECT_EQ(requests[0].target, "/health");
  const demo::HttpRequest& registration = requests[1];
  EXPECT_EQ(registration.method, "POST");
  EXPECT_EQ(registration.headers.at("content-type"), "application/json");
  auto key = load_or_create_owner_key(temp.path());
  ASSERT_TRUE(key);
  auto signature = ed25519_sign(key->seed, ownership_message(kHash, "me@example.org"));
  ASSERT_TRUE(signature);
  EXPECT_EQ(registration.body,
            "{\"capsuleId\":\"" + kHash + "\",\"fee\":7,\"message\":\"привет \\\"мир\\\"\",\"ownership\":{"
            "\"capsuleId\":\"" + kHash + "\",\"kind\":\"lateryn.delivery.ownership\",\"publicKey\":"
            "\"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a\",\"senderEmail\":\"me@example.org\","
            "\"signature\":\"" + to_hex(*signature) + "\",\"type\":\"ed25519\",\"v\":1},\"recipientEmail\":"
            "\"to@example.org\",\"senderEmail\":\"me@example.org\",\"unlockAt\":\"2036-01-01T00:00:00Z\"}");
  EXPECT_EQ(requests[3].body, "{\"capsuleId\":\"" + kHash + "\"}");
  EXPECT_EQ(requests[4].body, "{}");
}

TEST(DeliveryWire, AnswersTheRoundCannotUse) {
  struct Case {
    const char* name;
    std::string target;
    demo::HttpReply reply;
    std::string expected;  // after the service origin
    bool ok = false;
  };
  const std::string operator_cut = std::string("x") + "ООООООООООООООООООООООО";
  const Case cases[] = {
      {"failing status keeps the body", "/registry?ready=1", {500, "registry offline"},
       "/registry?ready=1: HTTP 500 — registry offline"},
      {"not JSON", "/fund", {200, "fund: 5"}, "/fund: не JSON: "},
      {"no outcome for this capsule", "/deliver", {200, "{\"outcomes\":[{\"capsuleId\":\"other\",\"path\":\"x\"}]}"},
       "Круг завершился без выплаты (путь «—»)."},
      {"payout refused", "/deliver",
       {200, "{\"outcomes\":[{\"capsuleId\":\"" + kHash + "\",\"path\":\"p\",\"payout\":{\"ok\":\"yes\"}}]}"},
       "Круг завершился без выплаты (путь «p»)."},
      {"operator cut between characters", "/health", {200, "{\"operator\":\"" + operator_cut + "\"}"},
       "• сервис на связи, оператор xООООООО…", true},
      {"operator missing", "/health", {200, "{\"operator\":5}"}, "• сервис на связи, оператор ?…", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedService script = ready_service();
    script.replies[c.target] = c.reply;
    ServerThread service(script);
    TempFolder temp;
    DeliveryRequest round;
    round.service_address = service.origin();
    round.capsule_hash = kHash;
    round.accelerate = true;
    round.config_folder = temp.path();
    const jobs::JobResult result = run_delivery_round(round);
    EXPECT_EQ(result.ok, c.ok) << result.text;
    const bool names_url = c.expected.starts_with("/");
    const std::string expected = names_url ? service.origin() + c.expected : c.expected;
    if (names_url) {
      EXPECT_EQ(result.text.rfind(expected, 0), 0u) << result.text;
    } else {
      EXPECT_NE(result.text.find(expected), std::string::npos) << result.text;
    }
  }
}

TEST(DeliveryWire, ASilentServiceIsCutOffByTheRequestLimit) {
  ServerThread* self = nullptr;
  ServerThread service([&self](const demo::HttpRequest&) {
    self->hold_until_teardown();
    return demo::HttpReply{};
  });
  self = &service;
  DeliveryRequest round;
  round.service_address = service.origin();
  round.capsule_hash = kHash;
  round.open_date = "2036-01-01T00:00:00Z";
  const jobs::JobResult result =
      run_delivery_round(round, DeliverySettings{.connect_timeout = 300ms, .request_limit = 400ms});
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.text.find("/health: Operation timed out after"), std::string::npos) << result.text;
}

// --- The delivery job slot -----------------------------------------------------

TEST(DeliverySlot, SuccessClearsTheFormForTheNextCapsule) {
  TempFolder temp;
  ServerThread service(ready_service());
  DeliveryForm form;
  form.service_address = service.origin();
  form.capsule_hash = kHash;
  form.accelerate = true;
  form.paid = true;
  form.recipient_email = "to@example.org";
  form.message = "hi";
  form.result = jobs::JobResult{false, "previous"};
  ASSERT_TRUE(start_delivery(form, temp.path()));
  EXPECT_TRUE(form.running);
  EXPECT_FALSE(form.result.has_value());
  EXPECT_FALSE(start_delivery(form, temp.path()));
  for (int i = 0; i < 500 && poll_delivery(form); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(form.running);
  ASSERT_TRUE(form.result.has_value());
  EXPECT_TRUE(form.result->ok) << form.result->text;
  EXPECT_TRUE(form.capsule_hash.empty());
  EXPECT_EQ(form.recipient_email, kExampleRecipient);
  EXPECT_EQ(form.message, kDefaultMessage);
  EXPECT_FALSE(form.paid);
  EXPECT_TRUE(form.accelerate);
  EXPECT_EQ(form.service_address, service.origin());
}

TEST(DeliverySlot, FailureKeepsTheForm) {
  TempFolder temp;
  DeliveryForm form;
  form.service_address = "http://127.0.0.1:" + std::to_string(closed_port());
  form.capsule_hash = kHash;
  form.open_date = "2036-01-01T00:00:00Z";
  form.paid = true;
  ASSERT_TRUE(start_delivery(form, temp.path()));
  for (int i = 0; i < 500 && poll_delivery(form); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(form.result.has_value());
  EXPECT_FALSE(form.result->ok);
  EXPECT_EQ(form.capsule_hash, kHash);
  EXPECT_TRUE(form.paid);
}

TEST(LoopbackService, OnlyThisMachineCounts) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8787", true},    {"http://localhost:8787", true},  {"http://LOCALHOST", true},
      {"http://127.8.9.10:1", true},      {"http://[::1]:8787", true},      {"127.0.0.1:8787", true},
      {"http://192.0.2.1:8787", false},   {"http://example.org", false},    {"http://127.0.0.1.nip.io", false},
      {"http://localhost.example", false}, {"", false},                     {"http://[::2]:1", false},
      {"http://127.0.0.1:8787@example.org", false},
  };
  for (const auto& [address, loopback] : cases) EXPECT_EQ(is_loopback_service(address), loopback) << address;
}

}  // namespace
}  // namespace lateryn::test
