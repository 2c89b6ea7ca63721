/*
 * Checks the generated protocol page, the file URL made from a path, and the place in the cache
 * folder where the page belongs. The page is searched as plain text, heading by heading, while the
 * path test changes the process environment and puts it back.
 */
#include "app/state/protocol_docs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "lateryn/zorb/assets.hpp"

namespace lateryn::test {
namespace {

TEST(ProtocolDocs, PageHoldsEveryDocumentEscaped) {
  const std::string page = protocol_docs_page();
  std::size_t at = 0;
  for (const BuiltinDocument& document : builtin_spec_documents()) {
    // The search resumes from the last heading found, so the documents must also appear in the
    // order of the built-in list.
    at = page.find(std::string(document.name) + "</h2>\n<pre>", at);
    ASSERT_NE(at, std::string::npos) << document.name;
    // Skips the five characters of the tag, so start is the first character of the document's
    // text.
    const std::size_t start = page.find("<pre>", at) + 5;
    const std::size_t end = page.find("</pre>", start);
    ASSERT_NE(end, std::string::npos);
    // The documents' own "<" and "&" arrive as text, never as markup.
    EXPECT_EQ(page.find('<', start), end) << document.name;
    // Escaping can only lengthen a text, so a shorter block would mean lost content.
    EXPECT_GE(end - start, document.content.size()) << document.name;
  }
}

TEST(ProtocolDocs, FileUrlEncodesEverythingButPlainPathBytes) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"/home/anna/.cache/Lateryn/protocol-docs.html", "file:///home/anna/.cache/Lateryn/protocol-docs.html"},
      {"/home/my docs/x#1?.html", "file:///home/my%20docs/x%231%3F.html"},
      {"/home/анна/a%b", "file:///home/%D0%B0%D0%BD%D0%BD%D0%B0/a%25b"},
      // A Windows path: the drive's colon stays, any other is encoded.
      {"C:/Users/анна/Lateryn/a:b.html", "file:///C:/Users/%D0%B0%D0%BD%D0%BD%D0%B0/Lateryn/a%3Ab.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
}

TEST(ProtocolDocs, PathFollowsTheCacheFolderRules) {
  const auto saved = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto restore = [](const char* name, const std::optional<std::string>& value) {
    // An unset variable is removed again, not set to an empty string, so later tests see the
    // environment as it was.
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  };
  const auto cache = saved("XDG_CACHE_HOME"), home = saved("HOME");
  setenv("XDG_CACHE_HOME", "/tmp/cache-here", 1);
  EXPECT_EQ(protocol_docs_path(), "/tmp/cache-here/Lateryn/protocol-docs.html");
  // An empty XDG_CACHE_HOME counts as unset, and the path falls back to .cache under HOME.
  setenv("XDG_CACHE_HOME", "", 1);
  setenv("HOME", "/home/anna", 1);
  EXPECT_EQ(protocol_docs_path(), "/home/anna/.cache/Lateryn/protocol-docs.html");
  restore("XDG_CACHE_HOME", cache);
  restore("HOME", home);
}

}  // namespace
}  // namespace lateryn::test
