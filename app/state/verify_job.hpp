#pragma once
// The verify screen's run on a worker thread: started from the form's path,
// polled by the frame loop, stopped by the cancel button or by a new path.
// No widgets here.

#include <cstdint>

#include "app/state/app_state.hpp"

namespace lateryn {

// Whether the form's verify button may start a run: a path is named and no run is under way.
bool verify_button_enabled(const VerifyForm& form);

// Starts verifying the form's trimmed path as of `now_unix_seconds` on a
// worker, counting into a fresh progress record; false (and nothing started)
// when the button would be disabled.
bool start_verification(VerifyForm& form, std::int64_t now_unix_seconds);

// Without blocking: once the run has answered, its answer replaces the form's
// result and the slot is free again; true then.
bool poll_verification(VerifyForm& form);

// Tells a running verification to stop and forgets it: its answer, whenever
// it comes, is not shown. For a path that replaces the one being verified.
void abandon_verification(VerifyForm& form);

// Starts renewing the verified container into a copy beside it; false when
// nothing was verified, a run or renewal is under way, or the page is today's.
bool start_renewal(VerifyForm& form);

// Without blocking: once the renewal has answered, its answer is kept and,
// when it succeeded, the copy is verified in its turn; true then.
bool poll_renewal(VerifyForm& form, std::int64_t now_unix_seconds);

}  // namespace lateryn
