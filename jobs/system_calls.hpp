#pragma once
// What system_info asks of the operating system; system_calls.cpp answers on
// POSIX systems and system_calls_windows.cpp on Windows.

#include <optional>
#include <string>

namespace lateryn::jobs::system_calls {

// An environment variable (`name` in ASCII) whose value is valid text; nothing
// when it is unset or not text.
std::optional<std::string> environment_text(const char* name);

// What `hostname` prints: on POSIX systems the kernel's node name, asked
// for directly; on Windows the command's output (found on PATH, no shell).
// Nothing when it cannot be had.
std::optional<std::string> hostname_command_output();

// Local time less UTC at this instant, in seconds.
long utc_offset_seconds();

}  // namespace lateryn::jobs::system_calls
