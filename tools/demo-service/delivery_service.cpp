/*
 * Runs a capsule delivery service in memory behind one entry point, handle, which routes a request
 * by path, lets one method build the reply and journals the exchange, refusals included.
 * Registration checks a body, holds its fee in the balance and stores the capsule; a claim only
 * marks it. Delivery, by request or through deliver_overdue, ends in deliver_one, which frees the
 * file, issues a receipt if nobody claimed, and pays the fee out of the balance. The capsule map,
 * the money totals and the count of stored file bytes must change together. No lock is taken here,
 * so callers sharing an instance have to take turns.
 */
#include "tools/demo-service/delivery_service.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "net/ownership.hpp"
#include "lateryn/timelock/beacon.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/rfc3339.hpp"

namespace lateryn::demo {
namespace {

// The first bytes of the message a receipt signs. A verifier has to start from the same bytes, so
// changing them makes earlier receipts fail its check.
constexpr std::string_view kReceiptPrefix = "lateryn-delivery-receipt-v1";

HttpReply json_reply(int status, const JsonValue& body) { return {status, write_compact_json(body)}; }

HttpReply error_reply(int status, std::string_view message) {
  JsonValue body;
  body["error"] = message;
  return json_reply(status, body);
}

// "application/json", in any letter case, with or without parameters.
bool is_json_media_type(const HttpRequest& request) {
  const auto found = request.headers.find("content-type");
  if (found == request.headers.end()) return false;
  // Without a semicolon find gives npos and the whole value is kept. "Application/JSON ;
  // charset=utf-8" is cut to "Application/JSON ", loses its trailing space and is then lowered.
  std::string type = found->second.substr(0, found->second.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "application/json";
}

// Strict standard Base64 with padding, decoded a piece at a time: `take`
// gets each piece in order. False on any fault (pieces before it were taken).
template <typename Take>
bool decode_base64_pieces(std::string_view text, Take&& take) {
  // Empty text passes: the loop does not run, take is never called and the result is true.
  if (text.size() % 4 != 0) return false;
  // A multiple of 4, so no group of four characters is split between pieces: 65536 characters
  // decode to at most 49152 bytes.
  constexpr std::size_t kChunk = 4 * 16 * 1024;
  std::vector<unsigned char> piece(kChunk / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    const std::size_t size = std::min(kChunk, text.size() - at);
    const std::string_view chunk = text.substr(at, size);
    // Padding may only close the whole text.
    const std::size_t pad = chunk.ends_with("==") ? 2 : chunk.ends_with("=") ? 1 : 0;
    if (pad > 0 && at + size != text.size()) return false;
    // EVP_DecodeBlock skips white space at the ends by itself, so it has to be refused before the
    // call.
    if (chunk.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    const int n = EVP_DecodeBlock(piece.data(), reinterpret_cast<const unsigned char*>(chunk.data()),
                                  static_cast<int>(size));
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives 3, and taking off the 2 for
    // padding leaves the one real byte, "A".
    take(std::span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(n) - pad));
  }
  return true;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const bool decoded = decode_base64_pieces(text, [&out](std::span<const std::uint8_t> piece) {
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  // Pieces decoded before a fault are dropped with out, so a caller gets the whole value or
  // nothing.
  if (!decoded) return std::nullopt;
  return out;
}

// Unicode characters in UTF-8 text: the bytes that begin one.
std::size_t characters(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx. For C3 A9, one accented letter, C3 & C0 is C0 and
  // counts, while A9 & C0 is 80 and does not, so the length is 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The refusal of a text longer than its limit, if it is.
std::optional<HttpReply> refuse_long(std::string_view key, std::string_view text, std::size_t max_chars) {
  // The limit itself is still allowed.
  if (characters(text) <= max_chars) return std::nullopt;
  return error_reply(400, std::string(key) + " must be at most " + std::to_string(max_chars) + " characters");
}

// Null both for a missing member and for one that is not text; callers that must tell the two
// apart look the member up themselves.
const std::string* text_member(const JsonValue& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

std::string time_text(std::int64_t unix_seconds) {
  auto text = format_rfc3339(OffsetDateTime{unix_seconds, 0, 0});
  // A time that cannot be written as RFC 3339 falls back to its plain number of seconds, so there
  // is always some text to show or sign.
  return text ? std::move(*text) : std::to_string(unix_seconds);
}

JsonValue size_and_digest(std::span<const std::uint8_t> bytes) {
  JsonValue summary;
  summary["bytes"] = JsonValue::from_unsigned(bytes.size());
  summary["sha256"] = sha256_tagged(bytes);
  return summary;
}

// A value as the journal keeps it: a number, truth value or null as it is, a
// text of at most `max_chars` characters too; anything longer by its size and
// SHA-256 (of the text, or of the compact JSON of an array or object).
JsonValue small_value(const JsonValue& value, std::size_t max_chars) {
  if (const std::string* text = value.as_string()) {
    // Text is measured in characters, but the compact JSON below in bytes.
    return characters(*text) <= max_chars ? value : size_and_digest(as_bytes(*text));
  }
  if (value.is_array() || value.is_object()) {
    const std::string json = write_compact_json(value);
    return json.size() <= max_chars ? value : size_and_digest(as_bytes(json));
  }
  return value;
}

// A body member to copy into the journal, and the longest value that is copied as it is.
struct KeptField {
  std::string_view key;
  std::size_t max_chars;
};

// The fields of registration, claim and delivery bodies the journal shows.
constexpr KeptField kKeptFields[] = {
    {"capsuleFileName", kMaxFileNameChars}, {"capsuleId", kMaxCapsuleIdChars}, {"fee", 32},
    {"message", kMaxMessageChars},          {"recipientEmail", kMaxEmailChars}, {"senderEmail", kMaxEmailChars},
    {"unlockAt", kMaxDateTimeChars},
};
// And those of an ownership proof: hex key and signature, short texts.
constexpr std::string_view kKeptProofFields[] = {"capsuleId", "kind", "publicKey", "senderEmail",
                                                 "signature", "type", "v"};
// One limit for each field of a proof, and also for a proof that is not an object at all.
constexpr std::size_t kMaxProofFieldChars = 256;

// The journal's record of a JSON object body: its own short fields, never
// the body; the capsule file by the size and SHA-256 of its decoded bytes.
JsonValue journal_fields(const JsonValue& body) {
  // Starts as an explicit empty object, so a body with none of the known keys is still journalled
  // as an object.
  JsonValue kept = JsonValue(JsonValue::Object{});
  for (const KeptField& field : kKeptFields) {
    if (const JsonValue* value = body.find(field.key)) kept[field.key] = small_value(*value, field.max_chars);
  }
  if (const JsonValue* proof = body.find("ownership")) {
    if (proof->is_object()) {
      JsonValue fields = JsonValue(JsonValue::Object{});
      for (const std::string_view key : kKeptProofFields) {
        if (const JsonValue* value = proof->find(key)) fields[key] = small_value(*value, kMaxProofFieldChars);
      }
      kept["ownership"] = std::move(fields);
    } else {
      kept["ownership"] = small_value(*proof, kMaxProofFieldChars);
    }
  }
  if (const JsonValue* file = body.find("capsuleFile")) {
    if (const std::string* text = file->as_string()) {
      // Hashed as it is decoded: the file is not held a second time.
      Sha256Hasher hasher;
      // Counted alongside the hash, since the decoded pieces are gone once the callback returns.
      std::uint64_t bytes = 0;
      const bool decoded = decode_base64_pieces(*text, [&](std::span<const std::uint8_t> piece) {
        hasher.update(piece);
        bytes += piece.size();
      });
      JsonValue summary;
      if (decoded) {
        summary["bytes"] = JsonValue::from_unsigned(bytes);
        summary["sha256"] = tagged_digest(hasher.finish());
      } else {
        // The hash may already cover pieces from before the fault, so it is left out and only the
        // length of the text is kept.
        summary["invalidBase64Chars"] = JsonValue::from_unsigned(text->size());
      }
      kept["capsuleFile"] = std::move(summary);
    } else {
      // With a limit of 0 an array or object is reduced to its size and digest, as even "[]" is
      // longer; a number, truth value or null stays as it is.
      kept["capsuleFile"] = small_value(*file, 0);
    }
  }
  return kept;
}

}  // namespace

std::uint64_t quicknet_round_at(std::int64_t unix_seconds) {
  // Times before the first round map to round 1; a negative quotient would otherwise turn into a
  // huge unsigned number.
  if (unix_seconds < kQuicknetGenesis) return 1;
  // Whole periods since genesis, counted from 1: genesis itself and the last second before one
  // period has passed give 1, genesis plus one period gives 2.
  return static_cast<std::uint64_t>((unix_seconds - kQuicknetGenesis) / kQuicknetPeriod) + 1;
}

DeliveryService::DeliveryService(ServiceOptions options) : options_(std::move(options)) {
  // Time is read through this function everywhere in the service, so a caller can set its own
  // clock; the system clock is only the default.
  if (!options_.clock) {
    options_.clock = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  // Receipts are signed with a key that lives as long as the process.
  if (os_random()(receipt_key_.span())) {
    // Derived once here, because a receipt carries the public key along with its signature.
    if (auto key = ed25519_public_key(receipt_key_)) receipt_public_key_ = *key;
  }
}

// The branches set reply instead of returning, so that every request reaches record at the end.
HttpReply DeliveryService::handle(const HttpRequest& request) {
  HttpReply reply;
  const bool get = request.method == "GET";
  const bool post = request.method == "POST";
  const std::string& path = request.path;
  // Declared out here because record needs the parsed body after the handler is done. It stays
  // empty for GET paths, other media types and JSON that is not an object.
  std::optional<JsonValue> object;  // the body, when it is taken as JSON and is an object

  if (path == "/health" || path == "/registry" || path == "/fund") {
    if (!get) {
      reply = error_reply(405, "use GET");
    } else if (path == "/health") {
      reply = health();
    } else if (path == "/registry") {
      // "ready=1" among the query's parameters.
      const std::string query = "&" + request.query + "&";
      // The added ampersands let one search match at the start, middle or end: "x=1&ready=1"
      // becomes "&x=1&ready=1&" and matches, while "already=1" does not.
      reply = registry(query.find("&ready=1&") != std::string::npos);
    } else {
      reply = fund();
    }
  } else if (path == "/capsules" || path == "/claim" || path == "/deliver") {
    // A browser sends text/plain across origins without asking first; JSON it does not.
    const bool json = is_json_media_type(request);
    if (post && json) {
      if (auto parsed = parse_json(request.body); parsed && parsed->is_object()) object = std::move(*parsed);
    }
    // The first failing check decides the status: 405 for the method, then 415 for the media type,
    // then 400 for the body.
    if (!post) {
      reply = error_reply(405, "use POST");
    } else if (!json) {
      reply = error_reply(415, "send the body as Content-Type: application/json");
    } else if (!object) {
      reply = error_reply(400, "the body must be a JSON object");
    } else if (path == "/capsules") {
      reply = register_capsule(*object);
    } else if (path == "/claim") {
      reply = claim(*object);
    } else {
      // Takes nothing from the body, yet the checks above still ask for a JSON object, so an empty
      // one has to be sent.
      reply = deliver();
    }
  } else {
    reply = error_reply(404, "no such endpoint");
  }
  // Runs after the handler because the journal entry includes the reply's status.
  record(request, object ? &*object : nullptr, reply);
  return reply;
}

HttpReply DeliveryService::health() {
  JsonValue answer;
  answer["ok"] = true;
  answer["service"] = "lateryn-demo-service";
  answer["operator"] = options_.operator_name;
  // Delivered capsules count too, since delivery leaves them in the map.
  answer["capsules"] = JsonValue::from_unsigned(capsules_.size());
  return json_reply(200, answer);
}

// Fills a local Capsule and runs all the checks before it touches a member, so a refused request
// leaves the registry and the money as they were. New checks belong before the first change to
// stored_file_bytes_.
HttpReply DeliveryService::register_capsule(const JsonValue& body) {
  Capsule capsule;
  const std::string* capsule_id = text_member(body, "capsuleId");
  if (capsule_id == nullptr || capsule_id->empty()) return error_reply(400, "capsuleId is required");
  if (auto refusal = refuse_long("capsuleId", *capsule_id, kMaxCapsuleIdChars)) return *refusal;
  capsule.capsule_id = *capsule_id;
  const std::string* recipient = text_member(body, "recipientEmail");
  if (recipient == nullptr || recipient->find('@') == std::string::npos) {
    return error_reply(400, "recipientEmail must be an e-mail address");
  }
  if (auto refusal = refuse_long("recipientEmail", *recipient, kMaxEmailChars)) return *refusal;
  capsule.recipient_email = *recipient;
  const JsonValue* fee = body.find("fee");
  // The fee has to be present, but 0 is accepted; delivery then reports that there was nothing to
  // pay.
  if (fee == nullptr || !fee->as_unsigned()) return error_reply(400, "fee must be a non-negative integer");
  capsule.fee = *fee->as_unsigned();
  if (const JsonValue* message = body.find("message")) {
    if (!message->is_string()) return error_reply(400, "message must be text");
    if (auto refusal = refuse_long("message", *message->as_string(), kMaxMessageChars)) return *refusal;
    capsule.message = *message->as_string();
  }
  const std::string* unlock_at = text_member(body, "unlockAt");
  if (unlock_at != nullptr) {
    if (auto refusal = refuse_long("unlockAt", *unlock_at, kMaxDateTimeChars)) return *refusal;
  }
  // Missing, non-text and malformed values all end up empty here and share one refusal. The length
  // was checked first, so the parser sees only short text.
  const auto unlock = unlock_at != nullptr ? parse_rfc3339(*unlock_at) : std::nullopt;
  if (!unlock) return error_reply(400, "unlockAt must be an RFC 3339 date-time");
  // The sender's own text is kept for replies, with its offset; comparisons use the seconds in
  // unlock_unix.
  capsule.unlock_at = *unlock_at;
  capsule.unlock_unix = unlock->unix_seconds;
  // The grace period in deliver_overdue counts from this moment, so registering again starts it
  // anew.
  capsule.registered_unix = options_.clock();
  capsule.round = quicknet_round_at(unlock->unix_seconds);

  const JsonValue* sender = body.find("senderEmail");
  const JsonValue* ownership = body.find("ownership");
  // Both members or neither. With neither, owner_key stays empty, which the rest of the class
  // reads as having no owner.
  if (sender != nullptr || ownership != nullptr) {
    if (sender == nullptr || !sender->is_string() || ownership == nullptr) {
      return error_reply(400, "senderEmail and ownership come together");
    }
    if (auto refusal = refuse_long("senderEmail", *sender->as_string(), kMaxEmailChars)) return *refusal;
    // A value returned here is the reason for refusal; an empty optional means the proof was
    // accepted.
    if (auto refusal = net::check_ownership_proof(*ownership, capsule.capsule_id, *sender->as_string())) {
      return error_reply(403, *refusal);
    }
    capsule.sender_email = *sender->as_string();
    // Dereferenced directly, so this has to come after the proof was accepted.
    capsule.owner_key = *text_member(*ownership, "publicKey");
  }

  const std::string* file_name = text_member(body, "capsuleFileName");
  if (file_name != nullptr) {
    if (auto refusal = refuse_long("capsuleFileName", *file_name, kMaxFileNameChars)) return *refusal;
  }
  const JsonValue* file = body.find("capsuleFile");
  if (file != nullptr) {
    // The file is optional, but if given it must be text that decodes; anything else leaves bytes
    // empty and is refused.
    auto bytes = file->is_string() ? decode_base64(*file->as_string()) : std::nullopt;
    if (!bytes) return error_reply(400, "capsuleFile must be standard Base64");
    capsule.file = std::move(*bytes);
    // Kept apart from the file because delivery empties the file while listings still show its
    // size.
    capsule.file_bytes = capsule.file.size();
    capsule.file_name = file_name != nullptr ? *file_name : "capsule.zorb";
  }

  // An id that is already known is replaced, unless it was delivered or has an owner key that
  // differs from the new one. A new registration without a proof has an empty key and so cannot
  // replace an owned one.
  const auto existing = capsules_.find(capsule.capsule_id);
  std::size_t replaced_file_bytes = 0;
  if (existing != capsules_.end()) {
    const Capsule& old = existing->second;
    if (old.delivered) return error_reply(409, "capsule already delivered");
    if (!old.owner_key.empty() && old.owner_key != capsule.owner_key) {
      return error_reply(409, "capsule is registered to another owner");
    }
    // The old file's bytes will be freed, so they are taken off before the space check.
    replaced_file_bytes = old.file.size();
  } else if (capsules_.size() >= kMaxCapsules) {
    return error_reply(507, "the registry is full (" + std::to_string(kMaxCapsules) + " capsules)");
  }
  // With a limit of 100, 90 held and an old file of 40, a new file of 45 fits: 90 - 40 + 45 = 95.
  // Subtracting first cannot go below zero, as the old file is part of the total.
  if (stored_file_bytes_ - replaced_file_bytes + capsule.file.size() > kMaxStoredFileBytes) {
    return error_reply(507, "no room for more capsule files (" + std::to_string(kMaxStoredFileBytes >> 20) +
                                " MiB held)");
  }
  // Nothing is refused from here on. The old entry's fee must be read before insert_or_assign
  // overwrites it.
  stored_file_bytes_ = stored_file_bytes_ - replaced_file_bytes + capsule.file.size();
  if (existing != capsules_.end()) balance_ -= existing->second.fee;  // the earlier escrow is replaced by the new one
  balance_ += capsule.fee;
  // Not lowered by a replacement: a fee of 5 replaced by one of 7 leaves a balance of 7 but 12
  // received.
  received_ += capsule.fee;

  // Built before the capsule is moved into the map, while its fields can still be read.
  JsonValue answer;
  answer["ok"] = true;
  answer["capsuleId"] = capsule.capsule_id;
  answer["round"] = JsonValue::from_unsigned(capsule.round);
  answer["escrow"] = JsonValue::from_unsigned(capsule.fee);
  answer["unlockAt"] = capsule.unlock_at;
  // A copy, so that the map key does not depend on a capsule that is being moved from.
  const std::string id = capsule.capsule_id;
  // Replaces the old capsule whole, so an earlier claim mark does not carry over.
  capsules_.insert_or_assign(id, std::move(capsule));
  return json_reply(201, answer);
}

bool DeliveryService::is_due(const Capsule& capsule) const {
  // The unlock second itself counts as due.
  return !capsule.delivered && capsule.unlock_unix <= options_.clock();
}

// The public view of a capsule. The message, the sender's address, the owner key and the file's
// content stay out; of the ownership only a yes or no is shown.
JsonValue DeliveryService::entry(const Capsule& capsule) const {
  JsonValue item;
  item["capsuleId"] = capsule.capsule_id;
  item["recipientEmail"] = capsule.recipient_email;
  item["unlockAt"] = capsule.unlock_at;
  item["round"] = JsonValue::from_unsigned(capsule.round);
  item["fee"] = JsonValue::from_unsigned(capsule.fee);
  item["claimed"] = capsule.claimed;
  item["delivered"] = capsule.delivered;
  item["owned"] = !capsule.owner_key.empty();
  // A name is stored only together with a file, so it shows that there was one even after delivery
  // has emptied it.
  if (!capsule.file_name.empty()) {
    item["fileName"] = capsule.file_name;
    item["fileBytes"] = JsonValue::from_unsigned(capsule.file_bytes);
  }
  return item;
}

HttpReply DeliveryService::registry(bool ready_only) {
  JsonValue::Array entries;
  for (const auto& [id, capsule] : capsules_) {
    if (!ready_only || is_due(capsule)) entries.push_back(entry(capsule));
  }
  JsonValue answer;
  // The number of entries listed, not of all capsules, and read before the array is moved away.
  answer["count"] = JsonValue::from_unsigned(entries.size());
  answer["entries"] = std::move(entries);
  return json_reply(200, answer);
}

HttpReply DeliveryService::claim(const JsonValue& body) {
  const std::string* capsule_id = text_member(body, "capsuleId");
  if (capsule_id == nullptr) return error_reply(400, "capsuleId is required");
  const auto found = capsules_.find(*capsule_id);
  if (found == capsules_.end()) return error_reply(404, "unknown capsule");
  // Once delivered, the choice between claim and receipt has been made and a claim could no longer
  // change it.
  if (found->second.delivered) return error_reply(409, "capsule already delivered");
  // Sets a mark and pays nothing; deliver_one reads it later. Claiming twice or before the unlock
  // time succeeds as well.
  found->second.claimed = true;
  JsonValue answer;
  answer["ok"] = true;
  answer["capsuleId"] = *capsule_id;
  return json_reply(200, answer);
}

// Delivers without checking anything: callers must pass a capsule that is due and not yet
// delivered, or its fee would be paid a second time.
JsonValue DeliveryService::deliver_one(Capsule& capsule, std::int64_t now) {
  capsule.delivered = true;
  // The recipient has collected the file (or never will): it need not be held any more.
  stored_file_bytes_ -= capsule.file.size();
  // Swapping with an empty temporary releases the memory, which clear need not do. The size had to
  // be subtracted first, as it is 0 afterwards.
  std::string().swap(capsule.file);
  JsonValue outcome;
  outcome["capsuleId"] = capsule.capsule_id;
  outcome["recipientEmail"] = capsule.recipient_email;
  outcome["deliveredAt"] = time_text(now);
  // A recipient who claimed confirmed delivery; otherwise the service vouches for it.
  outcome["path"] = capsule.claimed ? "claim" : "receipt";
  if (!capsule.claimed) {
    // The signed bytes are the prefix, the id, a zero byte, the recipient, a zero byte and the
    // time. The time is the same text as deliveredAt, so a verifier can rebuild the message from
    // the outcome.
    std::string message(kReceiptPrefix);
    message += capsule.capsule_id;
    // Added as a character, because appending the literal "\0" as a C string would add nothing.
    message.push_back('\0');
    message += capsule.recipient_email;
    message.push_back('\0');
    message += time_text(now);
    JsonValue receipt;
    receipt["publicKey"] = to_hex(receipt_public_key_);
    // If signing fails, the receipt goes out with the public key but no signature, and delivery
    // continues.
    if (auto signature = ed25519_sign(receipt_key_, as_bytes(message))) receipt["signature"] = to_hex(*signature);
    outcome["receipt"] = std::move(receipt);
  }
  JsonValue payout;
  // A fee of 0 or a balance too small gives a payout that is not ok, but the capsule remains
  // delivered.
  if (capsule.fee > 0 && balance_ >= capsule.fee) {
    balance_ -= capsule.fee;
    payout["ok"] = true;
    payout["amount"] = JsonValue::from_unsigned(capsule.fee);
    JsonValue record;
    record["capsuleId"] = capsule.capsule_id;
    record["amount"] = JsonValue::from_unsigned(capsule.fee);
    // Copied from the outcome, so the ledger and the reply name the same path.
    record["path"] = *outcome.find("path");
    record["at"] = time_text(now);
    payouts_.push_back(std::move(record));
  } else {
    payout["ok"] = false;
    payout["reason"] = "no fee held in escrow";
  }
  outcome["payout"] = std::move(payout);
  return outcome;
}

HttpReply DeliveryService::deliver() {
  // Read once, so all capsules of this call carry the same delivery time.
  const std::int64_t now = options_.clock();
  JsonValue::Array outcomes;
  // deliver_one changes capsules but neither adds nor removes any, so the loop over the map stays
  // valid.
  for (auto& [id, capsule] : capsules_) {
    if (is_due(capsule)) outcomes.push_back(deliver_one(capsule, now));
  }
  JsonValue answer;
  answer["delivered"] = JsonValue::from_unsigned(outcomes.size());
  answer["outcomes"] = std::move(outcomes);
  return json_reply(200, answer);
}

// Delivers what nobody has asked for in time. It returns a short summary of each delivery to the
// caller and journals the full outcomes itself, because this path does not go through handle.
std::vector<AutoDelivery> DeliveryService::deliver_overdue() {
  const std::int64_t now = options_.clock();
  std::vector<AutoDelivery> delivered;
  JsonValue::Array outcomes;
  for (auto& [id, capsule] : capsules_) {
    const std::int64_t left_to_round_until = capsule.registered_unix + options_.auto_delivery_grace_seconds;
    // Both the unlock time and the grace after registration must have passed. Registered at 1000
    // with a grace of 60 and unlocking at 1010, a capsule is passed over at 1030 and delivered at
    // 1060.
    if (capsule.delivered || capsule.unlock_unix > now || left_to_round_until > now) continue;
    JsonValue outcome = deliver_one(capsule, now);
    const JsonValue* paid = outcome.at_pointer("/payout/ok");
    // These values are copied out before the outcome is moved into the journal's list.
    delivered.push_back({capsule.capsule_id, capsule.recipient_email, *outcome.find("path")->as_string(),
                         paid != nullptr && paid->as_bool() == true});
    outcomes.push_back(std::move(outcome));
  }
  // A call that delivers nothing leaves no entry, so idle calls do not push real ones out of the
  // limited journal.
  if (!outcomes.empty()) {
    JsonValue item;
    item["at"] = time_text(now);
    item["method"] = "AUTO";
    item["target"] = "/deliver";
    item["status"] = JsonValue::from_unsigned(200);
    item["body"] = JsonValue();
    item["outcomes"] = std::move(outcomes);
    append_to_journal(std::move(item));
  }
  return delivered;
}

HttpReply DeliveryService::fund() {
  JsonValue ledger;
  ledger["balance"] = JsonValue::from_unsigned(balance_);
  // The sum of all fees ever registered; it exceeds the balance by what was paid out and what
  // replacements took back.
  ledger["received"] = JsonValue::from_unsigned(received_);
  ledger["payouts"] = payouts_;
  JsonValue answer;
  answer["ledger"] = std::move(ledger);
  return json_reply(200, answer);
}

void DeliveryService::record(const HttpRequest& request, const JsonValue* object, const HttpReply& reply) {
  JsonValue item;
  item["at"] = time_text(options_.clock());
  item["method"] = request.method;
  item["target"] = request.target;
  item["status"] = JsonValue::from_unsigned(static_cast<std::uint64_t>(reply.status));
  item["bodyBytes"] = JsonValue::from_unsigned(request.body.size());
  // Size and hash come from the raw bytes, so a body that was not valid JSON can still be
  // recognised later. An empty body gets no hash.
  if (!request.body.empty()) item["bodySha256"] = sha256_tagged(as_bytes(request.body));
  // Without a parsed object the entry holds an empty value, which differs from the empty object of
  // a body with no known fields.
  item["body"] = object != nullptr ? journal_fields(*object) : JsonValue();
  append_to_journal(std::move(item));
}

void DeliveryService::append_to_journal(JsonValue item) {
  // Relies on journal_ being an array from the start, since the pointer is not tested.
  JsonValue::Array& entries = *journal_.as_array();
  // At the limit the oldest entry goes first, so the journal keeps the latest kMaxJournalEntries
  // in order.
  if (entries.size() >= kMaxJournalEntries) entries.erase(entries.begin());
  entries.push_back(std::move(item));
}

}  // namespace lateryn::demo
