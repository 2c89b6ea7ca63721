#pragma once
// The unlock moment as the user types it: "2036-01-01 00:00:00" (taken as
// UTC) or an RFC 3339 date-time with its own offset.

#include <optional>
#include <string>
#include <string_view>

#include "lateryn/base/rfc3339.hpp"

namespace lateryn::jobs {

// Parses trimmed text in either accepted form.
std::optional<OffsetDateTime> parse_unlock_text(std::string_view text);

// The text in double quotes with \\ \" \t \r \n escaped and other
// non-printable characters as \u{hex}, as refusal messages quote user input.
std::string quoted_for_message(std::string_view text);

// The unlock text in ISO form for hand-off: trimmed, spaces turned into "T",
// "Z" appended unless present; empty unless the result is an RFC 3339 date-time.
std::string unlock_iso_text(std::string_view unlock_text);

// Trims white space at both ends: ASCII and Unicode's (no-break, ideographic
// and the other spaces that pasting brings along), as whole UTF-8 characters.
std::string trim(std::string_view text);

}  // namespace lateryn::jobs
