/*
 * Runs verification and renewal on worker threads, each through its own slot in the form. A start
 * fills the slot with a fresh cancel flag and progress record shared with the thread; the matching
 * poll takes the answer and clears them. A successful renewal leads straight into a verification
 * of the new copy.
 */
#include "app/state/verify_job.hpp"

#include <memory>
#include <string>
#include <utility>

#include "jobs/renew_job.hpp"
#include "jobs/unlock_text.hpp"

namespace lateryn {

bool verify_button_enabled(const VerifyForm& form) {
  return !form.job.running() && !jobs::trim(form.capsule_path).empty();
}

bool start_verification(VerifyForm& form, std::int64_t now_unix_seconds) {
  if (!verify_button_enabled(form) || form.renew.running()) return false;
  form.renew_result.reset();
  VerificationSlot& job = form.job;
  job.cancel = std::make_shared<CancelFlag>(false);
  job.progress = std::make_shared<jobs::JobProgress>();
  // The lambda owns a copy of the path and its own shared pointers, so edits to the form or a
  // replaced slot do not reach the running thread.
  job.worker.start([path = form.capsule_path, now_unix_seconds, cancel = job.cancel, progress = job.progress] {
    return jobs::run_verification(path, now_unix_seconds, cancel, progress);
  });
  return true;
}

bool poll_verification(VerifyForm& form) {
  auto run = form.job.worker.take();
  if (!run) return false;
  form.job.cancel.reset();
  form.job.progress.reset();
  form.result = std::move(*run);
  return true;
}

bool start_renewal(VerifyForm& form) {
  const bool outdated = form.result && form.result->container && form.result->container->page_outdated;
  if (!outdated || form.job.running() || form.renew.running()) return false;
  RenewSlot& renew = form.renew;
  renew.cancel = std::make_shared<CancelFlag>(false);
  renew.progress = std::make_shared<jobs::JobProgress>();
  renew.output_path = jobs::renewed_copy_path(form.capsule_path);
  jobs::RenewJobRequest request;
  request.input_path = form.capsule_path;
  request.output_path = renew.output_path;
  request.cancel = renew.cancel;
  request.progress = renew.progress;
  form.renew_result.reset();
  renew.worker.start([request = std::move(request)] { return jobs::run_renew_job(request); });
  return true;
}

bool poll_renewal(VerifyForm& form, std::int64_t now_unix_seconds) {
  auto answer = form.renew.worker.take();
  if (!answer) return false;
  // Taken out first, because resetting the slot discards the path.
  const std::string output = std::move(form.renew.output_path);
  // Must come before the verification below, which refuses to start while the renewal slot is
  // running.
  form.renew = RenewSlot{};
  if (answer->ok) {
    form.capsule_path = output;
    start_verification(form, now_unix_seconds);
  }
  // Stored last: start_verification clears renew_result, so an answer stored earlier would be
  // lost.
  form.renew_result = std::move(*answer);
  return true;
}

void abandon_verification(VerifyForm& form) {
  // Set before the slot is replaced, since that drops the form's pointer to the flag; null when no
  // run was started.
  if (form.job.cancel) form.job.cancel->store(true);
  // The thread keeps its own references and ends at its next look at the flag.
  form.job = VerificationSlot{};
}

}  // namespace lateryn
