#pragma once
// The tool's WHEN: what the window takes, and a date alone as its midnight UTC.

#include <string>
#include <string_view>

namespace lateryn::cli {

// "2036-01-01" becomes "2036-01-01 00:00:00" when that is a valid moment;
// any other text comes back trimmed and unchanged, for the jobs to read or refuse.
std::string unlock_argument(std::string_view text);

}  // namespace lateryn::cli
