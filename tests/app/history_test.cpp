/*
 * Exercises the recent-files list, the settings and the choice of their folder against real files
 * in a temporary directory. The fixture steers the code through environment variables, since the
 * functions under test take no folder argument. Tests either call a saving function and read the
 * raw file, which pins the exact bytes, or write a file by hand and load it, which pins what is
 * tolerated. The environment belongs to the whole process, so these tests must not run in parallel
 * threads of one process. The time-format test at the end needs no fixture.
 */
#include "app/state/history.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lateryn::test {
namespace {

namespace fs = std::filesystem;

// Points the configuration folder at a fresh temporary folder for each test
// and restores the environment afterwards.
class ConfigFolder : public ::testing::Test {
 protected:
  // APPDATA has to be cleared, not just left alone: it takes precedence over the other two and
  // would send the tests to a real folder.
  void SetUp() override {
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "HOME"}) {
      // Only variables that were set are saved, so TearDown can tell an absent one from an empty
      // one.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
    // mkdtemp replaces the X characters in place, so the pattern must be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/lateryn-history-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("HOME", root_.c_str(), 1);
    // Set to a different place than HOME/.config, so a path shows which variable was used.
    setenv("XDG_CONFIG_HOME", (root_ / "xdg").c_str(), 1);
  }
  void TearDown() override {
    fs::remove_all(root_);
    // Everything is unset before the saved values return; a variable that was absent before the
    // test is then absent again.
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "HOME"}) unsetenv(name);
    for (auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The fixed default time keeps entries comparable; tests that look at the time pass their own.
  static RecentEntry entry(std::string path, std::string at = "2025-01-01T00:00:00Z") {
    return {std::move(path), std::nullopt, std::nullopt, std::string(kActionSealed), std::move(at)};
  }

  fs::path root_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Walks down the order of precedence by removing one source at a time: APPDATA, XDG_CONFIG_HOME,
// .config under HOME, then the system's temporary folder.
TEST_F(ConfigFolder, ChosenFromTheEnvironment) {
  EXPECT_EQ(config_folder(), root_ / "xdg" / "Lateryn");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(config_folder(), root_ / ".config" / "Lateryn");
  setenv("APPDATA", (root_ / "roaming").c_str(), 1);
  EXPECT_EQ(config_folder(), root_ / "roaming" / "Lateryn");
  setenv("APPDATA", "", 1);  // present though empty: still chosen
  EXPECT_EQ(config_folder(), fs::path("") / "Lateryn");
  unsetenv("APPDATA");
  unsetenv("HOME");
  EXPECT_EQ(config_folder(), fs::temp_directory_path() / "Lateryn");
}

// Each add_recent call also saves the list, so the file can be read without a separate save. The
// text is compared byte for byte: newest entry first, absent values as null, quotes and
// backslashes escaped, other characters left as UTF-8, no final newline.
TEST_F(ConfigFolder, RecentFileFormat) {
  std::vector<RecentEntry> list;
  add_recent(list, {"C:\\капсулы\\a.zorb", "Письмо \"2036\" 🔒", "2036-01-01 00:00:00", std::string(kActionSealed),
                    "2025-01-01T12:00:00Z"});
  add_recent(list, entry("/tmp/b.json", "2025-01-02T00:00:00.5Z"));
  EXPECT_EQ(read(root_ / "xdg" / "Lateryn" / "recent.json"),
            "[\n"
            "  {\n"
            "    \"path\": \"/tmp/b.json\",\n"
            "    \"title\": null,\n"
            "    \"unlock_at\": null,\n"
            "    \"action\": \"Запечатана\",\n"
            "    \"at\": \"2025-01-02T00:00:00.5Z\"\n"
            "  },\n"
            "  {\n"
            "    \"path\": \"C:\\\\капсулы\\\\a.zorb\",\n"
            "    \"title\": \"Письмо \\\"2036\\\" 🔒\",\n"
            "    \"unlock_at\": \"2036-01-01 00:00:00\",\n"
            "    \"action\": \"Запечатана\",\n"
            "    \"at\": \"2025-01-01T12:00:00Z\"\n"
            "  }\n"
            "]");
  // The reverse direction: the escapes and nulls just written load back as equal entries.
  EXPECT_EQ(load_recent(), list);
}

TEST_F(ConfigFolder, AddKeepsOneEntryPerPathNewestFirstAtMostTwenty) {
  std::vector<RecentEntry> list;
  add_recent(list, entry("/a.zorb", "2025-01-01T00:00:00Z"));
  add_recent(list, entry("/b.zorb"));
  // Adding a known path again moves it to the front with its new time, so the list stays at two.
  add_recent(list, entry("/a.zorb", "2025-01-03T00:00:00Z"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, "/a.zorb");
  EXPECT_EQ(list[0].at, "2025-01-03T00:00:00Z");

  // The additions run from 0 to 24 and the newest 20 stay, so the list ends at number 5; /a.zorb
  // and /b.zorb are pushed out as well.
  for (int i = 0; i < 25; ++i) add_recent(list, entry("/seal-" + std::to_string(i) + ".zorb"));
  ASSERT_EQ(list.size(), kMaxRecentEntries);
  EXPECT_EQ(list.front().path, "/seal-24.zorb");
  EXPECT_EQ(list.back().path, "/seal-5.zorb");
  EXPECT_EQ(load_recent(), list);
}

TEST_F(ConfigFolder, LoadingRefusesTheWholeFileOnAnyFault) {
  const fs::path file = root_ / "xdg" / "Lateryn" / "recent.json";
  // The closing brace is left off on purpose, so that each case can append further members before
  // closing the object.
  const std::string good = R"({"path": "/a", "action": "Открыта", "at": "2025-01-01T00:00:00Z")";
  struct Case {
    std::string text;
    std::size_t expected;
  };
  const Case cases[] = {
      {"[" + good + "}]", 1},
      {"[" + good + ", \"foo\": 1}]", 1},                       // unknown members are ignored
      {"[" + good + ", \"title\": null, \"unlock_at\": null}]", 1},
      {"[" + good + "}, {\"path\": \"/b\", \"at\": \"x\"}]", 0},  // one entry lacks "action"
      {"[" + good + ", \"title\": 5}]", 0},
      {"[" + good + ", \"path\": \"/b\"}]", 0},                   // a repeated key
      {"[" + good + ", \"p\\u0061th\": \"/b\"}]", 0},             // the same key, escaped
      {"[" + good + "}", 0},                                      // not JSON
      {"{}", 0},
      {"[]", 0},
      {"[1]", 0},
  };
  // A refused file shows up as an empty list, so a fault in one entry costs the good entries
  // beside it too.
  for (const Case& c : cases) {
    write(file, c.text);
    EXPECT_EQ(load_recent().size(), c.expected) << c.text;
  }
  // A longer list than the limit loads whole; the next addition trims it.
  std::string many = "[";
  // The same path 25 times: loading does not merge duplicates either.
  for (int i = 0; i < 25; ++i) many += (i ? ", " : "") + good + "}";
  write(file, many + "]");
  auto list = load_recent();
  EXPECT_EQ(list.size(), 25u);
  add_recent(list, entry("/new"));
  EXPECT_EQ(list.size(), kMaxRecentEntries);
}

TEST_F(ConfigFolder, RemoveAndClearSaveAtOnce) {
  // This list is put together by hand because add_recent would not keep /a twice; removal must
  // take out both.
  std::vector<RecentEntry> list = {entry("/a"), entry("/b"), entry("/a")};
  remove_recent(list, "/a");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(load_recent(), list);

  Settings settings;
  set_remember_recent(settings, false);
  clear_recent(list);  // whatever the switch says
  EXPECT_TRUE(list.empty());
  // Clearing leaves a file with an empty array and does not delete it.
  EXPECT_EQ(read(root_ / "xdg" / "Lateryn" / "recent.json"), "[]");
}

// Remembering is on by default, and an unusable file falls back to that default. Hence the useful
// cases are those that hold false: the repeated key gives true only because the whole file is
// refused.
TEST_F(ConfigFolder, Settings) {
  const fs::path file = root_ / "xdg" / "Lateryn" / "settings.json";
  EXPECT_TRUE(load_settings().remember_recent);  // no file
  Settings settings;
  set_remember_recent(settings, false);
  EXPECT_EQ(read(file), "{\n  \"remember_recent\": false\n}");
  EXPECT_FALSE(load_settings().remember_recent);
  for (const char* text : {"{}", "[]", "{\"remember_recent\": \"no\"}", "not json",
                           "{\"remember_recent\": false, \"remember_recent\": false}"}) {
    write(file, text);
    EXPECT_TRUE(load_settings().remember_recent) << text;
  }
  write(file, "{\"remember_recent\": false, \"other\": 1}");
  EXPECT_FALSE(load_settings().remember_recent);
}

// The scale chosen in Settings: written only when chosen, read back; a file
// of an older version (without it) or a newer one (with members this one does
// not know, or a value it cannot use) still gives every other setting.
TEST_F(ConfigFolder, InterfaceScaleSetting) {
  const fs::path file = root_ / "xdg" / "Lateryn" / "settings.json";
  Settings settings;
  set_ui_scale_percent(settings, 150);
  EXPECT_EQ(read(file), "{\n  \"remember_recent\": true,\n  \"ui_scale_percent\": 150\n}");
  EXPECT_EQ(load_settings().ui_scale_percent, 150);
  // Clearing the choice drops the member from the file instead of writing null.
  set_ui_scale_percent(settings, std::nullopt);
  EXPECT_EQ(read(file), "{\n  \"remember_recent\": true\n}");

  // Rows with a bad percentage mostly set remember_recent to false: reading false back proves that
  // only the scale was dropped, since refusing the whole file would give the default true. The
  // rows without that member expect true for the same reason.
  const struct {
    const char* text;
    bool remember;
    std::optional<int> percent;
  } cases[] = {
      {"{\"remember_recent\": false}", false, std::nullopt},
      {"{\"remember_recent\": false, \"ui_scale_percent\": 200, \"theme\": \"light\"}", false, 200},
      {"{\"ui_scale_percent\": \"200\"}", true, std::nullopt},
      {"{\"remember_recent\": false, \"ui_scale_percent\": 1.5}", false, std::nullopt},
      {"{\"remember_recent\": false, \"ui_scale_percent\": 5000}", false, std::nullopt},
      {"{\"ui_scale_percent\": null}", true, std::nullopt},
  };
  for (const auto& c : cases) {
    write(file, c.text);
    EXPECT_EQ(load_settings().remember_recent, c.remember) << c.text;
    EXPECT_EQ(load_settings().ui_scale_percent, c.percent) << c.text;
  }
}

// Three saves must leave recent.json alone in the folder; a leftover working file would raise the
// count above 1.
TEST_F(ConfigFolder, WritesLeaveNoTemporaryFiles) {
  std::vector<RecentEntry> list;
  for (int i = 0; i < 3; ++i) add_recent(list, entry("/x" + std::to_string(i)));
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(root_ / "xdg" / "Lateryn")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(ConfigFolder, UnwritableFolderIsIgnored) {
  // A file where the folder should be: saving fails quietly, memory stays.
  write(root_ / "xdg" / "Lateryn", "x");
  std::vector<RecentEntry> list;
  add_recent(list, entry("/a"));
  EXPECT_EQ(list.size(), 1u);
  // The list in memory holds the entry, but nothing reached the disk, and loading through the
  // blocked path gives an empty list without an error.
  EXPECT_TRUE(load_recent().empty());
}

// Trailing zeros of the fraction are dropped and leading ones kept: 500 ms becomes .5, and 120 µs,
// which is 0.000120 s, becomes .00012.
TEST(Rfc3339, FractionOnlyWhenNotZero) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2025y / January / 2} + hours{3} + minutes{4} + seconds{5};
  EXPECT_EQ(format_rfc3339_utc(base), "2025-01-02T03:04:05Z");
  EXPECT_EQ(format_rfc3339_utc(base + milliseconds{500}), "2025-01-02T03:04:05.5Z");
  EXPECT_EQ(format_rfc3339_utc(base + microseconds{120}), "2025-01-02T03:04:05.00012Z");
}

}  // namespace
}  // namespace lateryn::test
