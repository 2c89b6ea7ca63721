#pragma once
// The main job slot: the receiving end of the one seal or open job that may
// run at a time. The frame loop polls it without blocking.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "jobs/progress.hpp"
#include "jobs/verification_worker.hpp"
#include "jobs/worker.hpp"
#include "lateryn/base/cancel.hpp"

namespace lateryn {

enum class JobKind : std::uint8_t { Seal = 0, Open = 2 };

using jobs::JobResult;

// The status line under a form that starts jobs.
struct JobStatus {
  enum class State : std::uint8_t { Idle, Running, Succeeded, Failed };
  State state = State::Idle;
  std::string text;  // the job's answer once it has one
};

// The form's texts that a job's completion uses, as they stood when the job
// started: edits made while it runs change neither the recent entry nor the
// hand-off.
struct JobOrigin {
  // Seal: the output path, title, unlock text and owner, as typed.
  std::string output_path, title, unlock_text, owner;
  // Open: the capsule path as typed and the first lock's publication text.
  std::string capsule_path;
  std::optional<std::string> first_lock_unlock;
};

struct MainJobSlot {
  jobs::Worker worker;
  JobKind kind = JobKind::Seal;
  JobOrigin origin;
  // Shared with the running job: set, it makes the job stop early and answer
  // that it was cancelled. Dropped with the receiver.
  std::shared_ptr<CancelFlag> cancel;
  // Counted by the running job, read by its progress bar. Dropped with the receiver.
  jobs::ProgressToken progress;

  bool empty() const { return !worker.running(); }
};

// The verify screen's renewal of an older container, and where it writes.
struct RenewSlot {
  jobs::Worker worker;
  std::shared_ptr<CancelFlag> cancel;
  jobs::ProgressToken progress;
  std::string output_path;

  bool running() const { return worker.running(); }
};

// The verify screen's run in the background, held by the verify form.
struct VerificationSlot {
  jobs::VerificationWorker worker;
  std::shared_ptr<CancelFlag> cancel;
  jobs::ProgressToken progress;

  bool running() const { return worker.running(); }
};

// The answer if it has arrived (a vanished worker counts as a failure), and
// then the slot is emptied; nothing while the job still runs or the slot is empty.
std::optional<JobResult> take_job_result(MainJobSlot& slot);

// The percent a running job's progress bar shows, or nothing while its work
// is unknown or too small for a bar to be worth showing (kProgressWorthShowing).
std::optional<int> progress_bar_percent(const jobs::JobProgress* progress);

}  // namespace lateryn
