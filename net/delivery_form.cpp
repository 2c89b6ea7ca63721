/*
 * Holds the rules behind the delivery form, free of network calls and threads. Values handed over
 * from a sealed capsule enter through prefill_delivery_form, which remembers what it wrote in
 * `handed` so that typed text survives the next hand-off. delivery_request turns the form into a
 * trimmed, self-contained request, and reset_for_next_capsule clears both the fields and that
 * memory.
 */
#include "net/delivery_form.hpp"

#include <charconv>

#include "jobs/unlock_text.hpp"
#include "lateryn/base/digest.hpp"

namespace lateryn::net {
namespace {

bool is_blank(std::string_view text) { return jobs::trim(text).empty(); }

}  // namespace

std::string paid_label(const DeliveryForm& form) {
  return texts::paid_label(jobs::trim(form.fee));
}

// Checks presence only, not format. The open date is not required here; the round itself refuses
// an empty one unless acceleration is on.
bool can_send(const DeliveryForm& form) {
  return !form.running && form.paid && !is_blank(form.capsule_hash) && !is_blank(form.recipient_email);
}

bool uploads_capsule_file(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(jobs::trim(path), error);
  // A size that cannot be read counts as uploadable, which lets the later read report the real
  // error. The limit is inclusive: exactly 160 MiB still goes, and becomes about 213.3 MiB in
  // Base64.
  return error || size <= kMaxUploadedCapsule;
}

std::optional<std::string> capsule_file_notice(const DeliveryForm& form) {
  if (is_blank(form.capsule_file) || uploads_capsule_file(form.capsule_file)) return std::nullopt;
  return texts::capsule_file_too_large(kMaxUploadedCapsule >> 20);
}

bool shows_paid_hint(const DeliveryForm& form) { return !form.paid && !form.running; }

void reset_for_next_capsule(DeliveryForm& form) {
  // The memory is emptied together with the fields it describes, so no old value can later be
  // mistaken for an untouched hand-off.
  form.handed = {};
  form.capsule_hash.clear();
  form.open_date.clear();
  form.capsule_file.clear();
  form.sender_email.clear();
  form.recipient_email = kExampleRecipient;
  form.message = kDefaultMessage;
  form.paid = false;
  form.simulate_claim = false;
}

std::uint32_t parse_fee(std::string_view text) {
  const std::string trimmed = jobs::trim(text);
  std::uint32_t fee = 0;
  const char* end = trimmed.data() + trimmed.size();
  const auto [stop, error] = std::from_chars(trimmed.data(), end, fee);
  // The whole text must be digits that fit 32 bits. "12" gives 12, while "7.5" stops at the point,
  // "-1" is not accepted for an unsigned type and "4294967296" overflows, so each of these gives
  // 5.
  if (trimmed.empty() || error != std::errc() || stop != end) return kFallbackFee;
  return fee;
}

DeliveryRequest delivery_request(const DeliveryForm& form, const std::filesystem::path& config_folder) {
  DeliveryRequest request;
  request.service_address = jobs::trim(form.service_address);
  // Request paths begin with "/", so any slash left here would be doubled in the URL.
  while (!request.service_address.empty() && request.service_address.back() == '/') {
    request.service_address.pop_back();
  }
  request.capsule_hash = jobs::trim(form.capsule_hash);
  request.open_date = jobs::trim(form.open_date);
  request.capsule_file = jobs::trim(form.capsule_file);
  request.recipient_email = jobs::trim(form.recipient_email);
  request.sender_email = jobs::trim(form.sender_email);
  request.message = jobs::trim(form.message);
  request.fee = parse_fee(form.fee);
  request.simulate_claim = form.simulate_claim;
  request.accelerate = form.accelerate;
  request.config_folder = config_folder;
  return request;
}

std::optional<std::string> handoff_capsule_hash(std::string_view seal_success_text) {
  constexpr std::string_view kKey = "capsuleHash:";
  std::string_view rest = seal_success_text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string trimmed = jobs::trim(line);
    if (trimmed.size() < kKey.size() || !trimmed.starts_with(kKey)) continue;
    std::string digest = jobs::trim(std::string_view(trimmed).substr(kKey.size()));
    // The first matching line decides: if it names nothing, the search ends instead of trying
    // later lines.
    if (digest.empty()) return std::nullopt;
    return with_sha256_tag(digest);
  }
  return std::nullopt;
}

void prefill_delivery_form(DeliveryForm& form, const SealHandoff& handoff) {
  // A field is the hand-off's to fill when it is blank or still holds what the
  // previous hand-off put there; `value` empty means this seal gives none.
  const auto hand = [](std::string& field, std::string& handed, std::string value) {
    // If the last hand-off wrote A and the field still says A, a new value B replaces it. If the
    // user changed it to C, both the field and the remembered A stay as they are.
    const bool ours = is_blank(field) || (!handed.empty() && field == handed);
    if (!ours) return;
    if (!value.empty()) {
      field = value;
    } else if (!is_blank(field)) {
      field.clear();  // the previous capsule's value, which this one does not replace
    }
    // Recorded even when empty, so a cleared field has no earlier value attached to it.
    handed = std::move(value);
  };
  std::string hash;
  if (!handoff.capsule_hash.empty()) {
    hash = with_sha256_tag(handoff.capsule_hash);
  }
  std::string owner = jobs::trim(handoff.owner);
  // The owner is free text; only one containing "@" is taken as a sender address.
  if (owner.find('@') == std::string::npos) owner.clear();
  hand(form.capsule_hash, form.handed.capsule_hash, std::move(hash));
  hand(form.open_date, form.handed.open_date, jobs::unlock_iso_text(handoff.unlock_text));
  hand(form.capsule_file, form.handed.capsule_file, handoff.output_path);
  hand(form.sender_email, form.handed.sender_email, std::move(owner));
}

}  // namespace lateryn::net
