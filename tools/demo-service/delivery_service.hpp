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
// hash and that e-mail; the first owner of a capsule hash keeps it.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/ed25519.hpp"
#include "core/json.hpp"
#include "tools/demo-service/http_server.hpp"

namespace lateryn::demo {

struct ServiceOptions {
  std::string operator_name = "Lateryn demo courier";
  // Unix seconds now; the registry's "ready" and the journal's times use it.
  std::function<std::int64_t()> clock;
};

class DeliveryService {
 public:
  explicit DeliveryService(ServiceOptions options);

  HttpReply handle(const HttpRequest& request);

  // Every request received, oldest first: {at, method, target, status, body},
  // where a capsule file is recorded by its size and SHA-256 only.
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
    std::uint64_t round = 0;
    std::uint64_t fee = 0;
    std::string file_name;
    std::string file;  // the container bytes, for the recipient to collect
    bool claimed = false;
    bool delivered = false;
  };

  HttpReply health();
  HttpReply register_capsule(const JsonValue& body);
  HttpReply registry(bool ready_only);
  HttpReply claim(const JsonValue& body);
  HttpReply deliver();
  HttpReply fund();
  JsonValue entry(const Capsule& capsule) const;
  bool is_due(const Capsule& capsule) const;
  void record(const HttpRequest& request, const HttpReply& reply);

  ServiceOptions options_;
  Ed25519Seed receipt_key_;
  Ed25519PublicKey receipt_public_key_{};
  std::map<std::string, Capsule, std::less<>> capsules_;
  std::uint64_t balance_ = 0;   // fees held in escrow
  std::uint64_t received_ = 0;  // fees ever received
  JsonValue::Array payouts_;
  JsonValue journal_ = JsonValue(JsonValue::Array{});
};

// The quicknet round whose 3-second window holds the instant; instants before
// the chain's genesis belong to round 1.
std::uint64_t quicknet_round_at(std::int64_t unix_seconds);

}  // namespace lateryn::demo
