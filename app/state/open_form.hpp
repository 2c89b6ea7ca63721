#pragma once
// The open form's rules without widgets: loading a capsule into lock cards,
// when the open button is enabled, and the job request it hands over.

#include <cstdint>
#include <optional>
#include <string>

#include "app/state/app_state.hpp"
#include "jobs/jobs.hpp"

namespace lateryn {

// Reads the capsule named by the trimmed path and rebuilds the cards and the
// policy, or sets the load error (the previous cards are gone either way). A
// successful load returns the status to Idle; a failed one leaves it alone.
void load_capsule(OpenForm& form, std::int64_t now_unix_seconds);

// No seal or open job running, a password typed (any length, blanks count),
// and at least one card with a non-blank proof.
bool can_open(const OpenForm& form, bool job_running);

// The request the open button hands to the worker: trimmed paths, the
// password as typed, and every card's proof as typed, in card order.
jobs::OpenJobRequest open_job_request(const OpenForm& form);

// The first card's publication text, for the recent entry of an open.
std::optional<std::string> first_lock_unlock_text(const OpenForm& form);

}  // namespace lateryn
