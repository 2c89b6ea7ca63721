/*
 * Ties a verification run to the form's slot: starting fills it with a fresh cancel flag and
 * progress record shared with the worker, polling moves the answer into the form, and abandoning
 * raises the flag and replaces the slot.
 */
#include "app/state/verify_job.hpp"

#include <memory>
#include <string>
#include <utility>

#include "jobs/unlock_text.hpp"

namespace lateryn {

bool verify_button_enabled(const VerifyForm& form) {
  return !form.job.running() && !jobs::trim(form.capsule_path).empty();
}

bool start_verification(VerifyForm& form, std::int64_t now_unix_seconds) {
  if (!verify_button_enabled(form)) return false;
  VerificationSlot& job = form.job;
  job.cancel = std::make_shared<CancelFlag>(false);
  job.progress = std::make_shared<jobs::JobProgress>();
  // The lambda owns copies of the path and the shared pointers, so the form may change during the
  // run.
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

void abandon_verification(VerifyForm& form) {
  if (form.job.cancel) form.job.cancel->store(true);
  // The thread keeps its own references and ends at its next look at the flag.
  form.job = VerificationSlot{};
}

}  // namespace lateryn
