/*
 * Turns a capsule file into lock cards, then the password and the proofs typed into those cards
 * into an open request. load_capsule has to succeed first: without cards can_open stays false and
 * a request would carry no proofs.
 */
#include "app/state/open_form.hpp"

#include <algorithm>

#include "jobs/texts.hpp"
#include "jobs/capsule_file.hpp"
#include "jobs/unlock_text.hpp"
#include "lateryn/capsule/document.hpp"
#include "lateryn/base/json.hpp"

namespace lateryn {

void load_capsule(OpenForm& form, std::int64_t now_unix_seconds) {
  form.locks.clear();
  form.policy.reset();
  form.load_error.reset();
  const std::string path = jobs::trim(form.capsule_path);
  auto text = jobs::read_capsule_file(path);
  if (!text) {
    form.load_error = text.error().joined();
    return;
  }
  auto document = parse_json(text.value());
  if (!document) {
    form.load_error = texts::not_valid_json(path) + ": " + document.error().display();
    return;
  }
  // Reading, JSON parsing and capsule parsing each end the load with their own error text. Cards
  // and policy are filled only after all three succeed, so they come from the same capsule.
  auto capsule = parse_capsule(std::move(document).value());
  if (!capsule) {
    form.load_error = texts::capsule_invalid(capsule.error().display());
    return;
  }
  form.locks = build_lock_cards(capsule.value(), now_unix_seconds);
  form.policy = capsule->policy;
  form.status = {};
}

bool can_open(const OpenForm& form, bool job_running) {
  if (job_running || form.password.empty()) return false;
  for (const LockCard& card : form.locks) {
    if (!jobs::trim(card.proof_text).empty()) return true;
  }
  return false;
}

jobs::OpenJobRequest open_job_request(const OpenForm& form) {
  jobs::OpenJobRequest request;
  request.capsule_path = jobs::trim(form.capsule_path);
  // The form keeps its own password here; complete_open_job clears it, and only after a success.
  request.password = form.password.view();
  request.proofs.reserve(form.locks.size());
  for (const LockCard& card : form.locks) request.proofs.push_back({card.id, card.proof_text});
  request.output_path = jobs::trim(form.output_path);
  return request;
}

std::optional<std::string> first_lock_unlock_text(const OpenForm& form) {
  if (form.locks.empty()) return std::nullopt;
  return form.locks.front().publication;
}

}  // namespace lateryn
