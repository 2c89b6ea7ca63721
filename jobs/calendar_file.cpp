/*
 * Turns a capsule reminder into an iCalendar file with a single event. The reminder first becomes
 * a CalendarEvent, calendar_text renders that as content lines, and the last function puts the
 * finished text on disk; they share no state. Values are escaped before lines are folded, so the
 * folding counts the octets that are really written.
 */
#include "jobs/calendar_file.hpp"

#include <cstdio>
#include <span>

#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/rfc3339.hpp"
#include "lateryn/timelock/beacon.hpp"

namespace lateryn::jobs {
namespace {

// "20360101T000000Z".
std::string utc_stamp(std::int64_t unix_seconds) {
  const CivilDateTime c = civil_from_unix(unix_seconds);
  char text[40];
  std::snprintf(text, sizeof text, "%04lld%02u%02uT%02u%02u%02uZ", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  return text;
}

// A TEXT value: backslash, semicolon, comma and line feed escaped; carriage
// returns and the other control characters but tab, which TEXT may not hold, dropped.
std::string escaped_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      default:
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // would be dropped as control characters.
        if (c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)) out += c;
    }
  }
  return out;
}

// The content line with its CRLF, folded so that no line passes 75 octets:
// a continuation begins with one space, and a fold never falls inside a
// UTF-8 character.
void append_line(std::string& out, std::string_view line) {
  constexpr std::size_t kLimit = 75;
  std::size_t room = kLimit;
  while (line.size() > room) {
    // The loop condition keeps line[cut] in range: it is the octet that would open the next piece.
    // If a two-byte character sits at indexes 74 and 75, cut steps back from 75 to 74 and the
    // character moves over whole.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    // The leading space counts towards the limit, so 200 ASCII octets are split into 75, 74 and
    // 51.
    room = kLimit - 1;
  }
  out.append(line);
  out += "\r\n";
}

}  // namespace

std::string calendar_text(const CalendarEvent& event) {
  std::string summary = event.summary;
  // Done before escaping, which would otherwise keep a line feed as a visible \n escape; a CRLF
  // becomes two spaces.
  for (char& c : summary)
    if (c == '\n' || c == '\r') c = ' ';
  std::string out;
  for (const std::string& line : {
           std::string("BEGIN:VCALENDAR"),
           std::string("VERSION:2.0"),
           std::string("PRODID:-//Lateryn//Lateryn Desktop//RU"),
           std::string("CALSCALE:GREGORIAN"),
           std::string("BEGIN:VEVENT"),
           "UID:" + event.uid,
           "DTSTAMP:" + utc_stamp(event.stamp),
           "DTSTART:" + utc_stamp(event.start),
           "SUMMARY:" + escaped_text(summary),
           "DESCRIPTION:" + escaped_text(event.description),
           std::string("END:VEVENT"),
           std::string("END:VCALENDAR"),
       })
    append_line(out, line);
  return out;
}

CalendarEvent capsule_reminder_event(const CapsuleReminder& reminder) {
  const ChainInfo chain = quicknet_chain();
  CalendarEvent event;
  std::string hash = reminder.capsule_hash;
  // A hash without the prefix is used as it is. The UID depends on the hash alone, so a later
  // reminder of the same capsule carries the same UID with a new stamp.
  if (hash.rfind("sha256:", 0) == 0) hash.erase(0, 7);
  event.uid = "capsule-" + hash + "@lateryn";
  event.stamp = reminder.now;
  // Must be set before the description, which quotes this moment.
  event.start = round_instant(chain, reminder.round);
  event.summary = texts::reminder_summary(reminder.title);
  event.description = texts::reminder_description(reminder.capsule_path, reminder.round, publication_text(event.start),
                                                  chain.chain_hash);
  return event;
}

Expected<void, int> write_calendar_file(const std::filesystem::path& path, std::string_view text, bool replace) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  return replace ? write_file_replacing(path, bytes) : write_new_file(path, bytes);
}

}  // namespace lateryn::jobs
