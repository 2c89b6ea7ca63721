// The calendar reminder's file: RFC 5545 lines as a calendar program reads
// them (the whole file through a real parser is tests/cli/calendar_test.py).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/calendar_file.hpp"
#include "jobs/texts.hpp"

namespace lateryn::test {
namespace {

std::vector<std::string> physical_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2)
    lines.push_back(text.substr(from, end - from));
  EXPECT_EQ(from, text.size()) << "the file ends in CRLF";
  return lines;
}

// Whether `text` is whole UTF-8 characters.
bool whole_characters(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

// The content line that starts with `name`, unfolded.
std::string unfolded(const std::vector<std::string>& lines, const std::string& name) {
  std::string line;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(name, 0) != 0) continue;
    line = lines[i];
    while (i + 1 < lines.size() && lines[i + 1].rfind(' ', 0) == 0) line += lines[++i].substr(1);
  }
  return line;
}

TEST(CalendarFile, FoldsBetweenWholeCharactersAtEveryOffset) {
  // One-, two-, three- and four-byte characters, cut at every length, so that a fold meets each of their bytes.
  const std::string mixed = "aж€😀";
  std::string summary;
  for (int i = 0; i < 40; ++i) summary += mixed;
  for (std::size_t length = 0; length <= summary.size(); ++length) {
    std::string part = summary.substr(0, length);
    while (!whole_characters(part)) part.pop_back();
    const std::string text = jobs::calendar_text({"uid@lateryn", 0, 0, part, "d"});
    const auto lines = physical_lines(text);
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 75u) << length;
      EXPECT_TRUE(whole_characters(line)) << length << ": " << line;
    }
    EXPECT_EQ(unfolded(lines, "SUMMARY:"), "SUMMARY:" + part) << length;
  }
}

TEST(CalendarFile, EscapesTextValues) {
  struct Case {
    std::string summary, description, summary_line, description_line;
  };
  const Case cases[] = {
      {"a,b;c\\d", "a,b;c\\d", "SUMMARY:a\\,b\\;c\\\\d", "DESCRIPTION:a\\,b\\;c\\\\d"},
      // A summary is one line; a description keeps its lines as \n, and a carriage return is dropped.
      {"one\ntwo\r\nthree", "one\ntwo\r\nthree\n", "SUMMARY:one two  three", "DESCRIPTION:one\\ntwo\\nthree\\n"},
      // Control characters TEXT may not hold go; a tab stays.
      {std::string("a\x01\x1b[31mb\x7f\tc"), "\x07", "SUMMARY:a[31mb\tc", "DESCRIPTION:"},
  };
  for (const Case& c : cases) {
    const auto lines = physical_lines(jobs::calendar_text({"uid@lateryn", 0, 0, c.summary, c.description}));
    EXPECT_EQ(unfolded(lines, "SUMMARY:"), c.summary_line);
    EXPECT_EQ(unfolded(lines, "DESCRIPTION:"), c.description_line);
  }
}

TEST(CalendarFile, CapsuleReminderFallsOnTheRoundsPublication) {
  jobs::CapsuleReminder reminder;
  reminder.capsule_path = "/home/anna/it's mine.zorb";
  reminder.capsule_hash = "sha256:00ff";
  reminder.title = "Письмо";
  reminder.round = 129985012;  // published 2036-01-01 00:00:00 UTC
  reminder.now = 1767225600;   // 2026-01-01 00:00:00 UTC
  const auto lines = physical_lines(jobs::calendar_text(jobs::capsule_reminder_event(reminder)));
  const std::vector<std::string> head = {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Lateryn//Lateryn Desktop//RU",
                                         "CALSCALE:GREGORIAN", "BEGIN:VEVENT", "UID:capsule-00ff@lateryn",
                                         "DTSTAMP:20260101T000000Z", "DTSTART:20360101T000000Z",
                                         "SUMMARY:Открывается капсула «Письмо»"};
  ASSERT_GE(lines.size(), head.size() + 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()), (std::vector<std::string>{"END:VEVENT", "END:VCALENDAR"}));
  const std::string description = unfolded(lines, "DESCRIPTION:");
  for (const std::string& part : {
           std::string("Капсула: /home/anna/it's mine.zorb\\n"),
           std::string("Раунд drand quicknet: 129985012\\, его подпись публикуется в 2036-01-01 00:00:00 UTC."),
           std::string("curl -s https://api.drand.sh/52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c84e971"
                       "/public/129985012 > proof.json\\n"),
           std::string("curl -s https://drand.cloudflare.com/52db9ba70e0cc0f6eaf7803dd07447a1f5477735fd3f661792ba94600c"
                       "84e971/public/129985012 > proof.json\\n"),
           // A shell reads the path as one word, its quote included.
           std::string("lateryn open '/home/anna/it'\\\\''s mine.zorb' --proof proof.json"),
       })
    EXPECT_NE(description.find(part), std::string::npos) << part << "\n" << description;
  EXPECT_EQ(jobs::capsule_reminder_event({"p", "sha256:ab", "", 1, 0}).summary, "Открывается капсула Lateryn");
}

}  // namespace
}  // namespace lateryn::test
