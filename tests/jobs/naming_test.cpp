/*
 * Checks the small text helpers around the seal and open jobs: choosing file names, parsing unlock
 * times, trimming, wording errors and describing the machine. Nearly all the expectations are
 * exact strings, so changing one character of a helper's output fails here. No capsule is sealed
 * or opened. The machine tests change the environment of the whole process through ScopedEnv,
 * whose destructors put the old values back at the end of each block.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "jobs/app_error.hpp"
#include "jobs/output_naming.hpp"
#include "jobs/system_info.hpp"
#include "jobs/unlock_text.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

// The metadata name is tried first, then the capsule's own name without its suffix, then
// opened.bin. Only the part after the last slash or backslash counts: "a\b\c<d>|e*.txt. . "
// becomes "c<d>|e*.txt. . ", each forbidden character turns into "_", and the trailing dots and
// spaces go, leaving "c_d__e_.txt". A capsule stem with no extension of its own, such as "notes",
// also ends as opened.bin.
TEST(OutputNaming, OpenedFileNames) {
  struct Case {
    const char* capsule;
    const char* metadata_name;  // nullptr: no metadata
    const char* expected;
  };
  const Case cases[] = {
      {"/d/photo.jpg.capsule.json", nullptr, "photo.jpg"},
      {"/d/notes.capsule.json", nullptr, "opened.bin"},
      {"/d/capsule.json", nullptr, "opened.bin"},
      {"/d/report.pdf.zorb", nullptr, "report.pdf"},
      {"/d/archive.tar.capsule", nullptr, "archive.tar"},
      {"/d/x.zorb", "../../evil:name?.txt", "evil_name_.txt"},
      {"/d/x.zorb", "a\\b\\c<d>|e*.txt. . ", "c_d__e_.txt"},
      {"/d/photo.jpg.zorb", "..", "photo.jpg"},
      {"/d/x.zorb", "   ", "opened.bin"},
      {"/d/x.zorb", "tab\there.txt", "tab_here.txt"},
      {"/d/x.zorb", "C:\\Users\\a\\report.pdf", "report.pdf"},
      {"/d/x.zorb", "dir/", "opened.bin"},
      {"/d/x.zorb", "name...", "name"},
      {"/d/x.zorb", " . . ", "opened.bin"},
      // DEL, C1 controls and bidirectional marks go like the controls below
      // U+0020: "\u202egpj.exe" would read as "exe.jpg".
      {"/d/x.zorb", "\x7f.txt", "_.txt"},
      {"/d/x.zorb", "\u202egpj.exe", "_gpj.exe"},
      {"/d/x.zorb", "a\u200fb\u0085c\u061cd\u2066e\u2069.txt", "a_b_c_d_e_.txt"},
      // Nothing hidden: a capsule cannot plant ".bash_profile" in a home folder.
      {"/d/x.zorb", ".bash_profile", "_bash_profile"},
      {"/d/x.zorb", "dir/..hidden", "_.hidden"},
      {"/d/.profile.sh.zorb", nullptr, "_profile.sh"},
      {"/d/notes.zorb", "...", "opened.bin"},
      {"/d/a:b.txt.capsule", nullptr, "a_b.txt"},
  };
  for (const auto& c : cases) {
    JsonValue metadata;
    if (c.metadata_name) metadata["name"] = JsonValue{c.metadata_name};
    EXPECT_EQ(opened_file_name(c.capsule, c.metadata_name ? &metadata : nullptr), c.expected) << c.capsule;
  }
}

TEST(OutputNaming, RestoredCandidatesKeepTheExtension) {
  const auto photo = restored_name_candidates("photo.jpg");
  // The plain name, "(restored)", and the numbers 1 to 999 make 1 + 1 + 999 = 1001 candidates, so
  // index n holds number n - 1 from index 2 on.
  ASSERT_EQ(photo.size(), 1001u);
  EXPECT_EQ(photo[0], "photo.jpg");
  EXPECT_EQ(photo[1], "photo (restored).jpg");
  EXPECT_EQ(photo[2], "photo (restored 1).jpg");
  EXPECT_EQ(photo[1000], "photo (restored 999).jpg");
  // A leading dot starts a hidden name, not an extension, so the suffix goes at the end.
  EXPECT_EQ(restored_name_candidates(".bashrc")[1], ".bashrc (restored)");
  EXPECT_EQ(restored_name_candidates("README")[2], "README (restored 1)");
}

TEST(OutputNaming, DefaultSealOutputAndContainerExtension) {
  // 2031-05-06 07:08:09 UTC
  EXPECT_EQ(default_seal_output("/docs/report.pdf", 1935817689), "/docs/lateryn-20310506-070809.zorb");
  // The input path is trimmed, and with no folder in it the result is placed in "./".
  EXPECT_EQ(default_seal_output("  report.pdf ", 1935817689), "./lateryn-20310506-070809.zorb");
  EXPECT_EQ(default_seal_output("   ", 1935817689), "");
  EXPECT_TRUE(has_zorb_extension("a/b.ZORB"));
  EXPECT_TRUE(has_zorb_extension("b.zorb"));
  EXPECT_FALSE(has_zorb_extension("b.json"));
  EXPECT_FALSE(has_zorb_extension("zorb"));
  // The extension needs a stem before it in the last path component; letter case does not matter.
  EXPECT_FALSE(has_zorb_extension(".zorb"));
  EXPECT_FALSE(has_zorb_extension("dir.zorb/file"));
}

TEST(UnlockText, AcceptsBothFormsAndQuotesTheRest) {
  EXPECT_EQ(parse_unlock_text("2036-01-01 00:00:00")->unix_seconds, 2082758400);
  const auto offset = parse_unlock_text("2036-01-01T00:00:00+03:00");
  ASSERT_TRUE(offset);
  // A clock at +03:00 runs ahead of UTC, so the same reading is an earlier instant: 2082758400 -
  // 10800 = 2082747600.
  EXPECT_EQ(offset->unix_seconds, 2082758400 - 3 * 3600);
  EXPECT_EQ(offset->offset_seconds, 3 * 3600);
  // Refused in turn: missing zero padding, no time of day, a day that does not exist, two spaces
  // as separator.
  for (const char* refused : {"2036-1-1 0:0:0", "2036-01-01", "2036-02-30 00:00:00", "2036-01-01  00:00:00"})
    EXPECT_FALSE(parse_unlock_text(refused)) << refused;
  EXPECT_EQ(quoted_for_message("2036-1-1 0:0:0"), "\"2036-1-1 0:0:0\"");
  // The bytes E2 80 8B are one character, U+200B, and are escaped as one code point. Printable
  // text beyond ASCII stays as it is, as the next case shows.
  EXPECT_EQ(quoted_for_message("a\"b\\c\td\re\nf\x01g\xE2\x80\x8Bh"), "\"a\\\"b\\\\c\\td\\re\\nf\\u{1}g\\u{200b}h\"");
  EXPECT_EQ(quoted_for_message("дата 😀"), "\"дата 😀\"");
  EXPECT_EQ(quoted_for_message("2036\xff"), "\"2036\uFFFD\"");  // bytes that are no text
}

// Surrounding spaces are accepted here, and text that does not parse gives an empty string.
TEST(UnlockText, HandOffIsoText) {
  EXPECT_EQ(unlock_iso_text("2036-01-01 00:00:00"), "2036-01-01T00:00:00Z");
  EXPECT_EQ(unlock_iso_text("  2036-01-01T00:00:00Z "), "2036-01-01T00:00:00Z");
  EXPECT_EQ(unlock_iso_text("2036-01-01"), "");
  EXPECT_EQ(unlock_iso_text(""), "");
}

TEST(Trim, RemovesWhiteSpaceAsWholeCharactersOnly) {
  const struct {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"  a b \t\n", "a b"},
      {"\u00a0 x y\u3000\n", "x y"},
      {"\u00A0путь\u3000", "путь"},
      {"\u2007\u205f\u0085\u1680z\u2028\u2029\u202f", "z"},
      {"   ", ""},
      // Bytes of a file name that is not UTF-8: no spaces, whatever they would be in Latin-1.
      {"\xa0name", "\xa0name"},
      {"\x85name\xa0", "\x85name\xa0"},
      {"name\xc2\xa0\xa0", "name\xc2\xa0\xa0"},
  };
  // Quoting the input makes blanks and stray bytes visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.trimmed) << quoted_for_message(c.text);
}

TEST(AppError, FailureTextsAndJoinedChains) {
  // A single cause is printed bare; numbering from 0 starts with two.
  EXPECT_EQ((AppError{"m", {}}).failure_text(), "m");
  EXPECT_EQ((AppError{"m", {"c"}}).failure_text(), "m\n\nCaused by:\n    c");
  EXPECT_EQ((AppError{"m", {"a", "b"}}).failure_text(), "m\n\nCaused by:\n    0: a\n    1: b");
  EXPECT_EQ((AppError{"m", {"a", "b"}}).joined(), "m: a: b");
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  // Empty means the variable was not set, which differs from set to "": the destructor then unsets
  // it.
  std::optional<std::string> old_;
};

TEST(SystemInfo, HostNameSources) {
  {
    ScopedEnv computer("COMPUTERNAME", " box-1 ");
    ScopedEnv host("HOSTNAME", "other");
    EXPECT_EQ(host_name(), " box-1 ");  // returned untrimmed
  }
  {
    // A blank COMPUTERNAME falls through to the `hostname` command, not to HOSTNAME.
    ScopedEnv computer("COMPUTERNAME", " \t ");
    ScopedEnv host("HOSTNAME", "other");
    char kernel_name[256] = {};
    // One byte is held back so the zeroed buffer stays terminated even if the name is cut.
    ASSERT_EQ(::gethostname(kernel_name, sizeof kernel_name - 1), 0);
    EXPECT_EQ(host_name(), trim(kernel_name));
  }
  {
    // A COMPUTERNAME that is not text counts as missing.
    ScopedEnv computer("COMPUTERNAME", "\xff\xfe");
    ScopedEnv host("HOSTNAME", "from-env");
    EXPECT_EQ(host_name(), "from-env");
  }
  {
    ScopedEnv computer("COMPUTERNAME", nullptr);
    ScopedEnv host("HOSTNAME", "from-env");
    EXPECT_EQ(host_name(), "from-env");
  }
}

TEST(SystemInfo, DeviceTexts) {
  ScopedEnv computer("COMPUTERNAME", "pc");
  // USERNAME is removed because it is read before USER and would hide "anna".
  ScopedEnv username("USERNAME", nullptr);
  ScopedEnv user("USER", "anna");
  EXPECT_EQ(user_name(), "anna");
  {
    ScopedEnv latin1("USERNAME", "J\xf6rg");
    EXPECT_EQ(user_name(), "anna");  // not text: the next source
  }
  EXPECT_EQ(device_text(), "Lateryn Desktop " LATERYN_PROJECT_VERSION " — linux/x86_64 (pc)");
  // sha256("pc|anna|linux|x86_64"), first 16 hex digits
  EXPECT_EQ(device_fingerprint(), "6d2777a7b42aa039");
  const std::string offset = utc_offset_text();
  EXPECT_EQ(offset.rfind("UTC", 0), 0u);
  // The offset depends on the machine's time zone, so only the prefix and the sign are checked.
  EXPECT_TRUE(offset[3] == '+' || offset[3] == '-');
}

}  // namespace
}  // namespace lateryn::test
