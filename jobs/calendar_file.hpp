#pragma once
// A calendar reminder of a capsule's unlock moment: an iCalendar file
// (RFC 5545) with one event that any calendar program imports.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lateryn/base/result.hpp"

namespace lateryn::jobs {

struct CalendarEvent {
  std::string uid;           // the same for every file about the same thing
  std::int64_t stamp = 0;    // when the file was made (Unix seconds)
  std::int64_t start = 0;    // when the event is (Unix seconds, written in UTC)
  std::string summary;       // one line; other text is made one
  std::string description;   // lines end in "\n"
};

// The whole file: CRLF line ends, text values escaped (\\ \; \, \n; other
// control characters dropped), lines longer than 75 octets folded between
// whole UTF-8 characters.
std::string calendar_text(const CalendarEvent& event);

// What a sealed capsule's reminder says.
struct CapsuleReminder {
  std::string capsule_path;  // display form
  std::string capsule_hash;  // "sha256:…"
  std::string title;         // may be empty
  std::uint64_t round = 0;   // the drand quicknet round of the unlock moment
  std::int64_t now = 0;      // when the reminder is made (Unix seconds)
};

// The event of that reminder: at the moment the round's signature is
// published, named by the capsule's title, saying where the capsule is and
// how to fetch the signature and open it.
CalendarEvent capsule_reminder_event(const CapsuleReminder& reminder);

// Writes `text` to `path` as a new file, or in place of an existing one
// when `replace`; the errno of the failing call otherwise.
Expected<void, int> write_calendar_file(const std::filesystem::path& path, std::string_view text, bool replace);

}  // namespace lateryn::jobs
