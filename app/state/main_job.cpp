/*
 * Carries a seal or open request from its form to a worker thread and the answer back to that
 * form. start_job marks the form Running, copies the texts that completion needs into the slot and
 * ties the request to the slot's cancel flag and progress counter before the worker takes it over.
 * finish_main_job later stores the answer and, on success alone, hands those texts to the
 * completion step of the same kind.
 */
#include "app/state/main_job.hpp"

#include <utility>

#include "app/state/history.hpp"
#include "jobs/texts.hpp"
#include "jobs/unlock_text.hpp"
#include "app/state/open_form.hpp"
#include "lateryn/base/secret.hpp"

namespace lateryn {

JobKind job_kind(const JobRequest& request) {
  return std::holds_alternative<jobs::SealJobRequest>(request) ? JobKind::Seal : JobKind::Open;
}

JobResult run_job(JobRequest request) {
  return std::visit(
      [](auto& r) {
        using R = std::decay_t<decltype(r)>;
        // Both branches must return the same type, as std::visit demands. A further request type
        // would need its own branch here and in job_kind, or both would treat it as an open job.
        if constexpr (std::is_same_v<R, jobs::SealJobRequest>) return jobs::run_seal_job(std::move(r));
        else return jobs::run_open_job(std::move(r));
      },
      request);
}

JobOrigin job_origin(const AppState& state, JobKind kind) {
  JobOrigin origin;
  if (kind == JobKind::Seal) {
    origin.output_path = state.seal.output_path;
    origin.title = state.seal.title;
    origin.unlock_text = state.seal.unlock_text;
    origin.owner = state.seal.owner;
  } else {
    origin.capsule_path = state.open.capsule_path;
    origin.first_lock_unlock = first_lock_unlock_text(state.open);
  }
  return origin;
}

bool seal_job_running(const AppState& state) {
  // The slot keeps its kind after a job has ended, so the kind says something about a running job
  // only together with the check that the slot is not empty.
  return !state.main_job.empty() && state.main_job.kind == JobKind::Seal;
}

bool open_job_running(const AppState& state) {
  return !state.main_job.empty() && state.main_job.kind == JobKind::Open;
}

void start_job(AppState& state, JobRequest request) {
  const JobKind kind = job_kind(request);
  JobStatus& status = kind == JobKind::Seal ? state.seal.status : state.open.status;
  status = {JobStatus::State::Running, {}};

  state.main_job.kind = kind;
  state.main_job.origin = job_origin(state, kind);
  state.main_job.cancel = std::make_shared<CancelFlag>(false);
  state.main_job.progress = std::make_shared<jobs::JobProgress>();
  std::visit(
      [&](auto& r) {
        // Request and slot share the same two objects, so a cancel set through the slot reaches
        // the job and the job's counts reach the progress bar. This has to come before the request
        // is moved into the worker.
        r.cancel = state.main_job.cancel;
        r.progress = state.main_job.progress;
      },
      request);
  state.main_job.worker.receiver.reset();  // a job still in the slot is dropped with its answer
  // The password's buffer goes along with the request, to the thread or,
  // when none starts, to its end with the attempt; its owner wipes it.
  state.main_job.worker.start([request = std::move(request)]() mutable { return run_job(std::move(request)); });
}

void complete_seal_job(AppState& state, const JobOrigin& origin, std::chrono::system_clock::time_point now) {
  SealForm& form = state.seal;
  if (state.settings.remember_recent) {
    // A title of blanks alone trims to nothing and is recorded as no title, not as an empty one.
    const std::string title = jobs::trim(origin.title);
    add_recent(state.recent, RecentEntry{origin.output_path,
                                         title.empty() ? std::nullopt : std::optional<std::string>(title),
                                         origin.unlock_text, std::string(kActionSealed), format_rfc3339_utc(now)});
  }
  // seal_handoff reads these three later, when the matching form fields have already been emptied
  // below.
  form.last_unlock_iso = jobs::unlock_iso_text(origin.unlock_text);
  form.last_owner = origin.owner;
  form.last_output_path = origin.output_path;
  form.password.clear();
  form.password_confirmation.clear();
  form.input_path.clear();
  form.output_path.clear();
  form.unlock_text.clear();
  form.title.clear();
  form.location.clear();
  form.allow_past = false;
}

void complete_open_job(AppState& state, const JobOrigin& origin, std::chrono::system_clock::time_point now) {
  if (state.settings.remember_recent)
    add_recent(state.recent, RecentEntry{origin.capsule_path, std::nullopt, origin.first_lock_unlock,
                                         std::string(kActionOpened), format_rfc3339_utc(now)});
  state.open.password.clear();
}

void finish_main_job(AppState& state, JobKind kind, JobResult result, const JobOrigin& origin,
                     std::chrono::system_clock::time_point now) {
  JobStatus& status = kind == JobKind::Seal ? state.seal.status : state.open.status;
  status.state = result.ok ? JobStatus::State::Succeeded : JobStatus::State::Failed;
  // The text is moved out here, so only result.ok may still be read afterwards.
  status.text = std::move(result.text);
  if (!result.ok) return;  // the form keeps every field, so the user can correct it
  if (kind == JobKind::Seal) complete_seal_job(state, origin, now);
  else complete_open_job(state, origin, now);
}

}  // namespace lateryn
