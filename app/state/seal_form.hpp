#pragma once
// The seal form's rules, apart from its widgets: when the seal button is
// enabled, what pressing it does, the proposed output path, and what the
// hand-off to the delivery demonstration takes from the last seal.

#include <cstdint>
#include <optional>

#include "app/state/app_state.hpp"
#include "jobs/jobs.hpp"
#include "net/delivery_form.hpp"

namespace lateryn {

// Input, output and unlock texts not blank, no seal or open job running, a
// password typed. The confirmation is checked on the press, not here.
bool seal_button_enabled(const SealForm& form, bool main_slot_empty);

// The request the form describes: paths trimmed, everything else as typed,
// the device left to the job.
jobs::SealJobRequest seal_job_request(const SealForm& form);

// The seal button: first the refusals that the password cannot mend
// (jobs::seal_precheck: the input, its size against the output's kind, the
// unlock moment), then "пароли не совпадают" when the two passwords differ
// byte for byte; else the seal job starts.
void press_seal_button(AppState& state);

// The output path proposed for the form's input at the given instant: the
// input's folder (or ".") joined with "lateryn-YYYYMMDD-HHMMSS.zorb"; a
// blank input clears it.
void derive_default_output(SealForm& form, std::int64_t now_unix_seconds);
// The same at the current time (after a file is chosen or dropped).
void derive_default_output(SealForm& form);

// What the delivery demonstration is prefilled with after a successful seal;
// nothing while the status is not a success naming a capsuleHash.
std::optional<net::SealHandoff> seal_handoff(const SealForm& form);

}  // namespace lateryn
