#pragma once
// The delivery demonstration's form: its fields with their labels, hints and
// starting values, the rules the screen applies to it, the snapshot a round
// is started with, and the hand-off from the seal screen. No widgets here;
// the screen draws these values and calls these functions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "jobs/texts.hpp"
#include "jobs/worker.hpp"

namespace lateryn::net {

// --- Fields ----------------------------------------------------------------
// The screen's own texts are in the catalogue (jobs/texts.hpp).

struct FieldText {
  std::string_view label;
  std::string_view hint;  // empty: the field has no placeholder
};

inline constexpr std::string_view kDefaultServiceAddress = "http://127.0.0.1:8787";
// A reserved example domain: nothing is ever mailed there.
inline constexpr std::string_view kExampleRecipient = "recipient@example.com";
inline constexpr std::string_view kDefaultFee = "5";
inline constexpr std::uint32_t kFallbackFee = 5;
inline constexpr std::string_view kDefaultMessage = texts::kDefaultDeliveryMessage;
inline constexpr int kFeeFieldWidth = 60;  // points

inline constexpr FieldText kServiceAddressField{texts::kServiceAddressLabel, kDefaultServiceAddress};
inline constexpr FieldText kCapsuleHashField{texts::kCapsuleHashLabel, texts::kCapsuleHashHint};
inline constexpr FieldText kOpenDateField{texts::kOpenDateLabel, "2036-01-01T00:00:00Z"};
inline constexpr FieldText kCapsuleFileField{texts::kCapsuleFileLabel, texts::kCapsuleFileHint};
inline constexpr FieldText kRecipientEmailField{texts::kRecipientEmailLabel, kExampleRecipient};
inline constexpr FieldText kSenderEmailField{texts::kSenderEmailLabel, texts::kSenderEmailHint};
inline constexpr FieldText kFeeField{texts::kFeeLabel, ""};
inline constexpr FieldText kMessageField{texts::kMessageLabel, texts::kMessageHint};

struct DeliveryForm {
  std::string service_address{kDefaultServiceAddress};
  std::string capsule_hash;
  std::string open_date;
  std::string capsule_file;
  std::string recipient_email{kExampleRecipient};
  std::string sender_email;
  std::string fee{kDefaultFee};
  std::string message{kDefaultMessage};
  bool paid = false;
  bool simulate_claim = false;
  bool accelerate = false;
  bool running = false;
  // The last round's outcome: one text, shown green on success and red on failure.
  std::optional<jobs::JobResult> result;
  // The delivery job slot: the running round's answer, independent of the main job slot.
  jobs::Worker slot;
  // What the last hand-off from the seal screen put into the per-capsule
  // fields, so that the next hand-off can tell its values from typed ones.
  struct Handed {
    std::string capsule_hash, open_date, capsule_file, sender_email;
  } handed;
};

// "Оплатить доставку — 5 € (имитация, без реального платежа)", with the fee text as typed (trimmed).
std::string paid_label(const DeliveryForm& form);

// The send button: no round running, paid ticked, capsule hash and recipient given.
bool can_send(const DeliveryForm& form);

// The demo service takes a capsule file of at most this size along with its
// registration (Base64 in a request it caps at 224 MiB); a larger one is
// registered without its file, and the form says so before anything is sent.
inline constexpr std::uint64_t kMaxUploadedCapsule = std::uint64_t{160} << 20;
// Whether the file at `path` goes along: no path, or one that is no regular
// file, is left to the delivery round to report.
bool uploads_capsule_file(const std::string& path);
// The form's notice for a capsule file too large to go along; nothing otherwise.
std::optional<std::string> capsule_file_notice(const DeliveryForm& form);
// The "отметьте оплату" hint beside the button.
bool shows_paid_hint(const DeliveryForm& form);

// After a successful round the form is ready for the next capsule: the
// per-capsule fields empty, the recipient and message back at their starting
// values, paid and claim cleared; address, fee and acceleration stay.
void reset_for_next_capsule(DeliveryForm& form);

// --- The round's snapshot ----------------------------------------------------

struct DeliveryRequest {
  std::string service_address;  // trimmed, without trailing "/"
  std::string capsule_hash;
  std::string open_date;
  std::string capsule_file;
  std::string recipient_email;
  std::string sender_email;
  std::string message;
  std::uint32_t fee = kFallbackFee;
  bool simulate_claim = false;
  bool accelerate = false;
  // Where owner-key.json lives.
  std::filesystem::path config_folder;
};

// The trimmed fee text as a decimal integer; kFallbackFee when it does not parse.
std::uint32_t parse_fee(std::string_view text);

DeliveryRequest delivery_request(const DeliveryForm& form, const std::filesystem::path& config_folder);

// --- Hand-off from the seal screen -------------------------------------------

// The capsule hash named by a seal success text: the rest of its first
// "capsuleHash:" line, with "sha256:" added when missing; nothing when there
// is no such line or the line names nothing.
std::optional<std::string> handoff_capsule_hash(std::string_view seal_success_text);

// What the seal screen kept of its last successful seal.
struct SealHandoff {
  std::string capsule_hash;  // as handoff_capsule_hash gives it
  std::string unlock_text;   // the unlock text the capsule was sealed with
  std::string output_path;
  std::string owner;
};

// Fills the form fields that are empty (after trimming) or still hold what
// the previous hand-off put there, so that handing off another capsule after
// a failed send leaves nothing of the first one behind; what the user typed
// stays. Switching to the delivery section is the caller's part.
void prefill_delivery_form(DeliveryForm& form, const SealHandoff& handoff);

}  // namespace lateryn::net
