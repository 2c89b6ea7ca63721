#pragma once
// The seal and open jobs on worker threads: starting one into the main job
// slot, the worker body, and what the frame does with a successful answer.
// No widgets here; the screens call start_job and the shell polls the slot.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "app/state/app_state.hpp"
#include "jobs/jobs.hpp"

namespace lateryn {

using JobRequest = std::variant<jobs::SealJobRequest, jobs::OpenJobRequest>;

// The kind a request runs as: seal for a SealJobRequest, open for an OpenJobRequest.
JobKind job_kind(const JobRequest& request);

// Sets the status of the form that the request belongs to (seal or open) to
// Running and starts a worker that answers through the main job slot, which
// also keeps the form's texts that the completion needs (job_origin). A
// receiver already in the slot is dropped with its job's answer. Returns at
// once. When no worker thread can be started the poll reports a vanished
// job; the request's password is wiped by its owner either way.
void start_job(AppState& state, JobRequest request);

// What the completion of a job of this kind takes from the forms as they are now.
JobOrigin job_origin(const AppState& state, JobKind kind);

// Whether a job started from the seal (or the open) form is running: the
// fields it was started from are then read-only.
bool seal_job_running(const AppState& state);
bool open_job_running(const AppState& state);

// The worker body: runs the seal or open job.
JobResult run_job(JobRequest request);

// After a successful seal: a recent entry (when remembered) and the three
// hand-off texts, both from the texts the seal started with; the passwords
// wiped; every field but the owner emptied; the allow-past switch off again,
// so that a later mistyped year is refused rather than sealed to the past.
void complete_seal_job(AppState& state, const JobOrigin& origin, std::chrono::system_clock::time_point now);

// After a successful open: a recent entry (when remembered) with the path and
// first lock the open started with, and the password wiped.
void complete_open_job(AppState& state, const JobOrigin& origin, std::chrono::system_clock::time_point now);

// Stores the main job's answer in the status of the form that started it and,
// on success, runs that kind's completion step with the job's origin.
void finish_main_job(AppState& state, JobKind kind, JobResult result, const JobOrigin& origin,
                     std::chrono::system_clock::time_point now);

}  // namespace lateryn
