/*
 * Carries one capsule through a local HTTP service: health check, registration, registry lookup,
 * optional claim, delivery and fund ledger, strictly in that order because later answers depend on
 * earlier posts. start_delivery copies the form into a request and hands it to a worker;
 * run_delivery_round does the blocking work there and never touches the form. poll_delivery, on
 * the caller's side, moves the answer back into the form. The round itself shares no state beyond
 * its own client and log, and ends at the first request that fails.
 */
#include "net/delivery_demo.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>

#include "jobs/app_error.hpp"
#include "jobs/file_io.hpp"
#include "jobs/texts.hpp"
#include "net/delivery_form.hpp"
#include "net/http_client.hpp"
#include "net/owner_key.hpp"
#include "net/ownership.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn::net {
namespace {

// The service may send back what it holds; a capsule file is the largest thing.
constexpr std::size_t kMaxServiceBody = 64 * 1024 * 1024;

// Standard Base64 with "=" padding, fed to OpenSSL in whole 3-byte groups so
// that inputs of any size encode in one pass.
std::string encode_base64(std::string_view bytes) {
  // A multiple of 3 keeps "=" padding out of the middle: only the last chunk can be uneven. For
  // 50000 bytes the first chunk gives 49152 / 3 * 4 = 65536 characters and the remaining 848 bytes
  // give 1132, together the 66668 reserved below.
  constexpr std::size_t kChunk = 3 * 16 * 1024;
  std::string out;
  out.resize((bytes.size() + 2) / 3 * 4);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    const std::size_t take = std::min(kChunk, bytes.size() - at);
    // EVP_EncodeBlock also writes a NUL after its output and leaves it out of the count. The next
    // chunk overwrites that NUL, and the last one lands on the string's own terminator.
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                        reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                        static_cast<int>(take)));
  }
  out.resize(written);
  return out;
}

// At most `limit` bytes of valid UTF-8 text, never cutting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[cut] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut would
  // split a character, so it moves back to the lead byte: with limit 16 and a three-byte character
  // at 15 to 17, the result is 15 bytes.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string now_rfc3339() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds towards the past, so the remainder is never negative and fits the unsigned
  // nanosecond field even for a clock set before 1970.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  auto text = format_rfc3339(OffsetDateTime{seconds.count(), static_cast<std::uint32_t>(nanoseconds.count()), 0});
  return text ? std::move(*text) : std::string("1970-01-01T00:00:00Z");
}

// The file's name for the service: its last path component when that is
// valid UTF-8, "capsule.zorb" otherwise.
std::string capsule_file_name(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !is_valid_utf8(name)) return "capsule.zorb";
  return name;
}

// Renders a ledger number for the log; a missing or non-numeric member reads as "0", so a sparse
// answer does not end the round.
std::string number_text(const JsonValue* value) {
  if (value == nullptr || !value->is_number()) return "0";
  return write_compact_json(*value);
}

// A missing member and one that is no unsigned number both give 0, so callers cannot tell them
// from a real 0; the results here go only into log and result texts.
std::uint64_t unsigned_member(const JsonValue& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  return member != nullptr ? member->as_unsigned().value_or(0) : 0;
}

// The element of an array member whose capsuleId is exactly `capsule_id`.
const JsonValue* find_by_capsule(const JsonValue& object, std::string_view key, std::string_view capsule_id) {
  // The pointer returned points into `object`, so the parsed answer must outlive it. Null covers a
  // missing list, a member that is no array, and no match.
  const JsonValue* list = object.find(key);
  const JsonValue::Array* elements = list != nullptr ? list->as_array() : nullptr;
  if (elements == nullptr) return nullptr;
  for (const JsonValue& element : *elements) {
    const JsonValue* id = element.find("capsuleId");
    if (id != nullptr && id->is_string() && *id->as_string() == capsule_id) return &element;
  }
  return nullptr;
}

// One round's conversation with the service: every answer must be JSON.
class ServiceClient {
 public:
  ServiceClient(std::string service, const DeliverySettings& settings)
      : service_(std::move(service)),
        client_(HttpSettings{
            .connect_timeout = settings.connect_timeout,
            .request_limit = settings.request_limit,
            .protocols = "http,https",
            .bypass_proxy = true,
            .max_body_bytes = kMaxServiceBody,
        }) {}

  Expected<JsonValue, std::string> get(std::string_view path) { return answer(path, nullptr); }
  Expected<JsonValue, std::string> post(std::string_view path, const JsonValue& body) {
    const std::string text = write_compact_json(body);
    return answer(path, &text);
  }

 private:
  // Sends a GET when `body` is null and a POST otherwise, then reduces every way of going wrong to
  // one text that starts from the full URL. The service address has no trailing slash and each
  // path begins with one, so plain joining gives a proper URL.
  Expected<JsonValue, std::string> answer(std::string_view path, const std::string* body) {
    const std::string url = service_ + std::string(path);
    auto response = body != nullptr ? client_.post_json(url, *body) : client_.get(url);
    if (!response) {
      const HttpFailure& failure = response.error();
      if (failure.status >= 400) return url + ": HTTP " + std::to_string(failure.status) + " — ";
      // A status below 400 together with a failure means the service did answer but the transfer
      // broke off, for example at the body limit; status 0 means that no HTTP answer came at all.
      if (failure.status > 0) return texts::service_answer_unreadable(url, failure.description);
      return url + ": " + failure.description;
    }
    // The HTTP client reports any completed exchange as a success, whatever its status, so error
    // statuses are turned into failures here. The body may hold any bytes and is made valid UTF-8
    // before it joins a displayed text.
    if (response->status >= 400) {
      return url + ": HTTP " + std::to_string(response->status) + " — " + lossy_utf8(response->body);
    }
    auto parsed = parse_json(response->body);
    if (!parsed) return texts::service_answer_not_json(url, parsed.error().display());
    return std::move(*parsed);
  }

  std::string service_;
  HttpClient client_;
};

// Collects one bullet line per step. The text reaches the user only with the round's closing
// results; a round that stops early returns just its error.
class RoundLog {
 public:
  void add(std::string_view line) { text_.append("• ").append(line).append("\n"); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

jobs::JobResult failed(std::string text) { return {false, std::move(text)}; }

}  // namespace

// Decides from the written host alone, without a name lookup: "localhost" in any letter case, an
// IPv4 literal, or a bracketed IPv6 literal. Any other name is refused, even one that would
// resolve to this machine.
bool is_loopback_service(std::string_view service_address) {
  const auto host = url_host(std::string(service_address));
  if (!host) return false;
  std::string name = *host;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  if (name == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    in6_addr v6{};
    const std::string inner = name.substr(1, name.size() - 2);
    if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// Blocks for several requests in a row, each with its own time limit, so it belongs on a worker
// thread. The cheap checks on hash and address come first, before a client exists. A true result
// means either a paid delivery or a registered capsule that is not yet ready.
jobs::JobResult run_delivery_round(const DeliveryRequest& request, const DeliverySettings& settings) {
  const std::string& service = request.service_address;
  const std::string& capsule_id = request.capsule_hash;
  const std::string fee = std::to_string(request.fee);
  RoundLog log;

  if (capsule_id.empty()) return failed(std::string(texts::kNoCapsuleHash));
  // The capsule, the addresses and the message travel in plain HTTP: only to this machine.
  if (!is_loopback_service(service)) {
    return failed(texts::service_not_local(service));
  }
  ServiceClient client(service, settings);

  auto health = client.get("/health");
  if (!health) return failed(texts::service_unreachable(service, health.error()));
  const JsonValue* operator_name = health->find("operator");
  std::string_view operator_text = "?";
  if (operator_name != nullptr && operator_name->is_string()) operator_text = *operator_name->as_string();
  log.add(texts::log_service_up(utf8_prefix(operator_text, 16)));

  // Acceleration replaces the form's date with the present moment, so the capsule is registered as
  // already due, and an empty date field is then no obstacle.
  const std::string open_date = request.accelerate ? now_rfc3339() : request.open_date;
  if (open_date.empty()) return failed(std::string(texts::kNoOpenDate));

  JsonValue registration;
  // Without a sender address the owner key is neither loaded nor created, and the registration
  // carries no ownership proof.
  if (!request.sender_email.empty()) {
    auto key = load_or_create_owner_key(request.config_folder);
    if (!key) return failed(texts::owner_key_failed(key.error()));
    auto proof = build_ownership_proof(key->seed, key->public_key, capsule_id, request.sender_email);
    if (!proof) return failed(texts::owner_key_failed(proof.error().display()));
    log.add(texts::log_ownership_signed(to_hex(key->public_key).substr(0, 16)));
    registration["ownership"] = std::move(*proof);
    registration["senderEmail"] = request.sender_email;
  }

  // The size is tested before reading, so an oversized file never enters memory. Neither that nor
  // a failed read stops the round: the log notes it and the capsule is registered without its
  // file.
  if (!request.capsule_file.empty() && !uploads_capsule_file(request.capsule_file)) {
    log.add(texts::log_capsule_file_too_large(kMaxUploadedCapsule >> 20));
  } else if (!request.capsule_file.empty()) {
    auto file = jobs::read_whole_file(request.capsule_file);
    if (!file) {
      log.add(texts::log_capsule_file_not_sent(jobs::os_error_text(file.error())));
    } else {
      registration["capsuleFile"] = encode_base64(*file);
      registration["capsuleFileName"] = capsule_file_name(request.capsule_file);
      log.add(texts::log_capsule_file_sent(file->size()));
    }
  }

  registration["capsuleId"] = capsule_id;
  registration["fee"] = JsonValue::from_unsigned(request.fee);
  registration["message"] = request.message;
  registration["recipientEmail"] = request.recipient_email;
  registration["unlockAt"] = open_date;
  auto registered = client.post("/capsules", registration);
  registration = JsonValue();  // the encoded file can be large
  if (!registered) return failed(std::move(registered).error());
  // Used only as text in the log and the waiting result; an answer without a round shows as 0.
  const std::string round = std::to_string(unsigned_member(*registered, "round"));
  log.add(texts::log_registered(round, fee));

  auto registry = client.get("/registry?ready=1");
  if (!registry) return failed(std::move(registry).error());
  log.add(texts::log_registry_ready(unsigned_member(*registry, "count")));
  // Absence from the ready list is a normal end, reported as success, so poll_delivery then resets
  // the form just as after a paid delivery.
  if (find_by_capsule(*registry, "entries", capsule_id) == nullptr) {
    // The demo service delivers a capsule by itself once its date has come
    // (while it keeps running), and says so in its output and journal.
    return {true, texts::delivery_waits(fee, round, log.text())};
  }

  // The claim has to be posted before the delivery request, whose outcome decides the result.
  if (request.simulate_claim) {
    JsonValue claim;
    claim["capsuleId"] = capsule_id;
    auto claimed = client.post("/claim", claim);
    if (!claimed) return failed(std::move(claimed).error());
    log.add(texts::kLogClaimed);
  }

  auto delivered = client.post("/deliver", JsonValue(JsonValue::Object{}));
  if (!delivered) return failed(std::move(delivered).error());
  // The answer may list outcomes for several capsules; only this one counts. With no entry for it,
  // the path stays a dash and the round ends as unpaid.
  const JsonValue* outcome = find_by_capsule(*delivered, "outcomes", capsule_id);
  std::string path = "—";
  bool paid = false;
  if (outcome != nullptr) {
    const JsonValue* path_value = outcome->find("path");
    if (path_value != nullptr && path_value->is_string()) path = *path_value->as_string();
    const JsonValue* payout = outcome->find("payout");
    const JsonValue* payout_ok = payout != nullptr ? payout->find("ok") : nullptr;
    // Only a JSON true counts as paid; a missing payout, a missing "ok" or a value of another type
    // leaves it false.
    paid = payout_ok != nullptr && payout_ok->as_bool() == true;
  }
  log.add(texts::log_delivered(path, paid));

  // The ledger is read before the verdict, so the paid and the unpaid text both include the fund
  // line.
  auto fund = client.get("/fund");
  if (!fund) return failed(std::move(fund).error());
  const JsonValue* ledger = fund->find("ledger");
  const JsonValue* balance = ledger != nullptr ? ledger->find("balance") : nullptr;
  const JsonValue* payouts = ledger != nullptr ? ledger->find("payouts") : nullptr;
  const std::size_t payout_count = payouts != nullptr && payouts->is_array() ? payouts->as_array()->size() : 0;
  log.add(texts::log_fund(number_text(balance), payout_count));

  if (paid) return {true, texts::delivery_paid(path, log.text())};
  return failed(texts::delivery_unpaid(path, log.text()));
}

bool start_delivery(DeliveryForm& form, const std::filesystem::path& config_folder, DeliverySettings settings) {
  if (form.running || form.slot.running()) return false;
  // The snapshot is taken on the calling thread and moved into the job, so edits made to the form
  // during the round cannot reach the worker.
  DeliveryRequest request = delivery_request(form, config_folder);
  form.result.reset();
  form.running = true;
  form.slot.start([request = std::move(request), settings] { return run_delivery_round(request, settings); });
  return true;
}

// The form's running flag is cleared only here, once take() yields an answer. The caller must
// therefore keep polling, or the form stays locked against another send.
bool poll_delivery(DeliveryForm& form) {
  if (!form.slot.running()) return false;
  std::optional<jobs::JobResult> answer = form.slot.take();
  if (!answer) return true;
  form.running = false;
  // The reset leaves `result` alone, so the outcome stays visible beside the emptied fields. After
  // a failure the fields are kept for another try.
  if (answer->ok) reset_for_next_capsule(form);
  form.result = std::move(answer);
  return false;
}

}  // namespace lateryn::net
