#pragma once
// The demo delivery service: an in-memory registry of capsules handed over
// for delivery, a simulated escrow fund, and a journal of every request it
// received. It answers the desktop program's delivery round:
//
//   GET  /health             {ok, service, operator, capsules}
//   POST /capsules           register {capsuleId, recipientEmail, unlockAt, fee, message,
//                            [senderEmail, ownership], [capsuleFile, capsuleFileName]}
//                            -> {ok, capsuleId, round, escrow, unlockAt}
//   GET  /registry[?ready=1] {count, entries: [{capsuleId, ...}]}; ready: due and not delivered
//   POST /claim              {capsuleId}: the recipient confirms; -> {ok, capsuleId}
//   POST /deliver            {}: delivers every due capsule -> {delivered, outcomes: [{capsuleId,
//                            path ("claim" or "receipt"), payout: {ok, amount | reason}, receipt?}]}
//   GET  /fund               {ledger: {balance, received, payouts: [...]}}
//
// A sender e-mail must come with an ownership proof signed over the capsule
// hash and that e-mail; the first owner of a capsule hash keeps it. POST
// bodies must be sent as "application/json".
//
// A capsule whose date comes while it waits in the registry is delivered by
// the service itself (deliver_overdue, called by the program once a second),
// recorded in the journal as "AUTO /deliver". A capsule that is due already
// when it is registered is left to the registering round for a grace period
// first, so that the round's own /deliver finds it.
//
// Everything is held in memory, within bounds: at most kMaxCapsules capsules
// and kMaxStoredFileBytes of capsule files (more is refused with 507 until
// capsules are delivered), each text of a registration within its limit
// below, and the journal keeps the last kMaxJournalEntries requests, each
// without its body (see journal()). The service is not thread-safe: its
// caller serialises calls.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lateryn/crypto/ed25519.hpp"
#include "lateryn/base/json.hpp"
#include "tools/demo-service/http_server.hpp"

namespace lateryn::demo {

inline constexpr std::size_t kMaxCapsules = 1000;
inline constexpr std::size_t kMaxStoredFileBytes = 2048ull * 1024 * 1024;
inline constexpr std::size_t kMaxJournalEntries = 1000;
// The largest registration body a real container gives. A capsule at the
// inline ceiling (25 MiB of ciphertext) makes a container of 157.6 MB
// (capsule.json 52.4 MB, the opener page that embeds it 105.1 MB), which is
// 210.2 MB in Base64; the other members of the registration are small.
// 224 MiB admits it with room to spare and refuses anything far beyond.
inline constexpr std::size_t kMaxRegistrationBody = 224ull * 1024 * 1024;

// The longest texts a registration may carry, in characters. A capsule hash
// is 71; an e-mail address has at most 254 (the limit of an SMTP path); a file
// name at most 255, as on the common file systems; an RFC 3339 date-time with
// nanoseconds and an offset 35. A longer text is refused with 400.
inline constexpr std::size_t kMaxCapsuleIdChars = 256;
inline constexpr std::size_t kMaxEmailChars = 254;
inline constexpr std::size_t kMaxMessageChars = 4096;
inline constexpr std::size_t kMaxFileNameChars = 255;
inline constexpr std::size_t kMaxDateTimeChars = 64;

struct ServiceOptions {
  std::string operator_name = "Lateryn demo courier";
  // Unix seconds now; the registry's "ready" and the journal's times use it.
  std::function<std::int64_t()> clock;
  // How long a capsule due at its registration is left to the registering
  // round before the service delivers it itself.
  std::int64_t auto_delivery_grace_seconds = 30;
};

// One capsule the service delivered by itself.
struct AutoDelivery {
  std::string capsule_id;
  std::string recipient_email;
  std::string path;
  bool paid = false;
};

class DeliveryService {
 public:
  explicit DeliveryService(ServiceOptions options);

  HttpReply handle(const HttpRequest& request);

  // Delivers every capsule that no round delivered and whose date has come,
  // once the grace period after its registration has passed too; the
  // journal records it.
  std::vector<AutoDelivery> deliver_overdue();

  // Every request received, oldest first: {at, method, target, status,
  // bodyBytes, bodySha256 (when there is a body), body}. The body itself is
  // never kept: `body` holds only the registration's, claim's and proof's
  // own fields of a JSON object body, each text within its limit above (a
  // longer one, or any other value too large, by its size and SHA-256), the
  // capsule file by its decoded size and SHA-256; null for any other body.
  const JsonValue& journal() const { return journal_; }

 private:
  struct Capsule {
    std::string capsule_id;
    std::string recipient_email;
    std::string sender_email;
    std::string owner_key;  // hex; empty when registered without a sender
    std::string message;
    std::string unlock_at;
    std::int64_t unlock_unix = 0;
    std::int64_t registered_unix = 0;
    std::uint64_t round = 0;
    std::uint64_t fee = 0;
    std::string file_name;
    std::string file;  // the container bytes, for the recipient to collect; dropped once delivered
    std::size_t file_bytes = 0;
    bool claimed = false;
    bool delivered = false;
  };

  HttpReply health();
  HttpReply register_capsule(const JsonValue& body);
  HttpReply registry(bool ready_only);
  HttpReply claim(const JsonValue& body);
  HttpReply deliver();
  // Delivers the capsule; its outcome as /deliver reports it.
  JsonValue deliver_one(Capsule& capsule, std::int64_t now);
  HttpReply fund();
  JsonValue entry(const Capsule& capsule) const;
  bool is_due(const Capsule& capsule) const;
  // `object` is the body parsed as a JSON object, when it is one.
  void record(const HttpRequest& request, const JsonValue* object, const HttpReply& reply);
  void append_to_journal(JsonValue item);

  ServiceOptions options_;
  Ed25519Seed receipt_key_;
  Ed25519PublicKey receipt_public_key_{};
  std::map<std::string, Capsule, std::less<>> capsules_;
  std::uint64_t balance_ = 0;   // fees held in escrow
  std::uint64_t received_ = 0;  // fees ever received
  JsonValue::Array payouts_;
  std::size_t stored_file_bytes_ = 0;
  JsonValue journal_ = JsonValue(JsonValue::Array{});
};

// The quicknet round whose 3-second window holds the instant; instants before
// the chain's genesis belong to round 1.
std::uint64_t quicknet_round_at(std::int64_t unix_seconds);

}  // namespace lateryn::demo
