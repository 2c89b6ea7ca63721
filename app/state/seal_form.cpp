#include "app/state/seal_form.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "jobs/output_naming.hpp"
#include "app/state/main_job.hpp"
#include "jobs/texts.hpp"
#include "jobs/unlock_text.hpp"

namespace lateryn {

bool seal_button_enabled(const SealForm& form, bool main_slot_empty) {
  return !jobs::trim(form.input_path).empty() && !jobs::trim(form.output_path).empty() &&
         !jobs::trim(form.unlock_text).empty() &&
         main_slot_empty && !form.password.empty();
}

jobs::SealJobRequest seal_job_request(const SealForm& form) {
  jobs::SealJobRequest request;
  request.input_path = jobs::trim(form.input_path);
  request.output_path = jobs::trim(form.output_path);
  request.unlock_text = form.unlock_text;
  request.password = form.password.view();
  request.title = form.title;
  request.owner = form.owner;
  request.location = form.location;
  request.allow_past = form.allow_past;
  return request;
}

void press_seal_button(AppState& state) {
  SealForm& form = state.seal;
  jobs::SealJobRequest request = seal_job_request(form);
  // What the password cannot mend (an unreadable input, a payload too large
  // for one capsule or for a bare .json, a bad unlock moment) is told at once,
  // ahead of the passwords and of a worker that would spend seconds on them.
  if (auto checked = jobs::seal_precheck(request, std::chrono::system_clock::now()); !checked) {
    form.status = {JobStatus::State::Failed, checked.error().failure_text()};
    return;
  }
  if (form.password.view() != form.password_confirmation.view()) {
    form.status = {JobStatus::State::Failed, std::string(texts::kPasswordMismatch)};
    return;
  }
  start_job(state, std::move(request));
}

void derive_default_output(SealForm& form, std::int64_t now_unix_seconds) {
  form.output_path = jobs::default_seal_output(form.input_path, now_unix_seconds);
}

void derive_default_output(SealForm& form) { derive_default_output(form, jobs::current_unix_seconds()); }

std::optional<net::SealHandoff> seal_handoff(const SealForm& form) {
  if (form.status.state != JobStatus::State::Succeeded) return std::nullopt;
  std::optional<std::string> hash = net::handoff_capsule_hash(form.status.text);
  if (!hash) return std::nullopt;
  return net::SealHandoff{std::move(*hash), form.last_unlock_iso, form.last_output_path, form.last_owner};
}

}  // namespace lateryn
