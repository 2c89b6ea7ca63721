#pragma once
// The seal and open jobs on worker threads: starting one into the main job
// slot, the worker body, and what the frame does with a successful answer.
// No widgets here; the screens call start_job and the shell polls the slot.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "app/app_state.hpp"
#include "app/jobs/jobs.hpp"

namespace lateryn {

using JobRequest = std::variant<jobs::SealJobRequest, jobs::OpenJobRequest>;

// The kind a request runs as: seal for a SealJobRequest, open for an OpenJobRequest.
JobKind job_kind(const JobRequest& request);

// Sets the status of the form that the request belongs to (seal or open) to
// Running and starts a worker that answers through the main job slot. A
// receiver already in the slot is dropped with its job's answer. Returns at
// once. The request's password is wiped by the worker, or here when no
// worker thread can be started (the poll then reports a vanished job).
void start_job(AppState& state, JobRequest request);

// The worker body: runs the seal or open job and wipes the request's
// password over its whole capacity before returning.
JobResult run_job(JobRequest request);

// After a successful seal: a recent entry (when remembered), the three
// hand-off texts, the passwords wiped, every field but the owner emptied.
void complete_seal_job(AppState& state, std::chrono::system_clock::time_point now);

// After a successful open: a recent entry (when remembered) with the first
// lock's publication text, and the password wiped.
void complete_open_job(AppState& state, std::optional<std::string> first_lock_unlock,
                       std::chrono::system_clock::time_point now);

// Stores the main job's answer in the status of the form that started it and,
// on success, runs that kind's completion step (an open is remembered with
// first_lock_unlock).
void finish_main_job(AppState& state, JobKind kind, JobResult result, std::chrono::system_clock::time_point now,
                     std::optional<std::string> first_lock_unlock = std::nullopt);

}  // namespace lateryn
