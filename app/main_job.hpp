#pragma once
// Starting a seal or open job on a worker thread into the main job slot.
// The shell polls the slot each frame (poll_main_job).

#include <variant>

#include "app/app_state.hpp"
#include "app/jobs/jobs.hpp"

namespace lateryn {

using JobRequest = std::variant<jobs::SealJobRequest, jobs::OpenJobRequest>;

// Sets the status of the request's form to Running and starts a worker whose
// one answer arrives through the main job slot; a receiver already in the
// slot is dropped. Returns at once. The job wipes its password copy.
void start_job(AppState& state, JobRequest request);

}  // namespace lateryn
