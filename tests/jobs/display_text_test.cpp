#include <gtest/gtest.h>

#include "jobs/display_text.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

// What reaches a terminal or the window: controls and bidirectional marks as
// visible escapes, line feeds and every ordinary character (Russian, emoji,
// symbols) as they are.
TEST(DisplayText, HiddenControlsAreShownEscaped) {
  const struct {
    const char* text;
    const char* as_text;
    const char* in_json;
  } cases[] = {
      {"Замок «a» ✓ 🕰\nline two", "Замок «a» ✓ 🕰\nline two", "Замок «a» ✓ 🕰\nline two"},
      {"\x1b[2K\r\t\x7f", "\\x1b[2K\\x0d\\x09\\x7f", "\\u001b[2K\\u000d\\u0009\\u007f"},
      {"\u0085\u009b2J", "\\u0085\\u009b2J", "\\u0085\\u009b2J"},
      {"a\u202egpj.exe\u202c \u2066\u2069\u200e\u200f\u061c", "a\\u202egpj.exe\\u202c \\u2066\\u2069\\u200e\\u200f\\u061c",
       "a\\u202egpj.exe\\u202c \\u2066\\u2069\\u200e\\u200f\\u061c"},
      // Bytes that are not UTF-8: a lone 0x9b is a control sequence to some terminals.
      {"x\x9b" "1A\xc3", "x\\x9b1A\\xc3", "x\\ufffd1A\\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_to_show(c.text), c.as_text) << c.text;
    EXPECT_EQ(safe_to_show(c.text, EscapeStyle::Json), c.in_json) << c.text;
  }
  // A value meant for one line keeps to it.
  EXPECT_EQ(safe_to_show("id\nVALID\x1b", EscapeStyle::Line), "id\\x0aVALID\\x1b");
}

}  // namespace
}  // namespace lateryn::test
