// The Windows file layer: UTF-16 names at the system boundary, new files that
// never replace anything, and the same errno values as on Linux.
#include <gtest/gtest.h>

#include <cerrno>

#include "jobs/file_io.hpp"
#include "lateryn/base/hex.hpp"
#include "tests/support/files.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

// A path in the folder from a UTF-8 name. Here std::filesystem::path reads
// narrow text in the C library's code page (byte by byte), so UTF-8 names go
// through u8path.
std::filesystem::path at(const TempFolder& folder, const std::string& name) {
  return folder.path() / std::filesystem::u8path(name);
}
// The same as UTF-8 text, which is what path::string() gives here.
std::string text_at(const TempFolder& folder, const std::string& name) { return at(folder, name).string(); }

TEST(WindowsFileIo, CyrillicNamesAreWrittenReadAndNeverReplaced) {
  TempFolder folder;
  const std::string name = "капсула 2036.zorb";
  ASSERT_TRUE(write_new_file(at(folder, name), as_bytes("old")));
  const auto written = write_new_file(at(folder, name), as_bytes("new"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), EEXIST);
  auto read = read_whole_file(at(folder, name));
  ASSERT_TRUE(read);
  EXPECT_EQ(read.value(), "old");
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{name});

  ASSERT_TRUE(write_file_replacing(at(folder, name), as_bytes("new")));
  auto secret = read_secret_file(at(folder, name));
  ASSERT_TRUE(secret);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(secret.value().data()), secret.value().size()), "new");
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{name});
}

TEST(WindowsFileIo, ReadFailuresAreErrnoValues) {
  TempFolder folder;
  std::filesystem::create_directory(at(folder, "папка"));
  const struct {
    const char* name;
    int error;
  } cases[] = {{"папка", EISDIR}, {"нет такого", ENOENT}};
  for (const auto& c : cases) {
    const auto whole = read_whole_file(at(folder, c.name));
    ASSERT_FALSE(whole) << c.name;
    EXPECT_EQ(whole.error(), c.error) << c.name;
    const auto secret = read_secret_file(at(folder, c.name));
    ASSERT_FALSE(secret) << c.name;
    EXPECT_EQ(secret.error(), c.error) << c.name;
  }
}

int refuse_with(int error) {
  errno = error;
  return -1;
}

// Each way of putting a new file in place keeps an existing one: the move
// without replacing, a hard link, and the copy for file systems without links.
TEST(WindowsFileIo, NewFilesArePublishedEveryWay) {
  const struct {
    const char* way;
    NoReplaceCalls calls;
  } cases[] = {
      {"move", system_no_replace_calls()},
      {"hard link", {[](const char*, const char*) { return refuse_with(EINVAL); }, system_no_replace_calls().link}},
      {"copy",
       {[](const char*, const char*) { return refuse_with(EPERM); },
        [](const char*, const char*) { return refuse_with(EPERM); }}},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    write_text(at(folder, ".temp-1"), std::string(200'000, 'p'));
    ASSERT_TRUE(publish_new_file(text_at(folder, ".temp-1"), text_at(folder, "открыто.bin"), 0600, c.calls)) << c.way;
    EXPECT_EQ(read_text(at(folder, "открыто.bin")), std::string(200'000, 'p')) << c.way;

    write_text(at(folder, ".temp-2"), "new");
    const auto refused = publish_new_file(text_at(folder, ".temp-2"), text_at(folder, "открыто.bin"), 0600, c.calls);
    ASSERT_FALSE(refused) << c.way;
    EXPECT_EQ(refused.error(), EEXIST) << c.way;
    EXPECT_EQ(read_text(at(folder, "открыто.bin")), std::string(200'000, 'p')) << c.way;
    EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{".temp-2", "открыто.bin"})) << c.way;
  }
}

TEST(WindowsFileIo, PendingFilesRewriteAndLeaveNothingWhenDropped) {
  TempFolder folder;
  {
    PendingFile dropped(at(folder, "брошен.bin"));
    ASSERT_TRUE(dropped.write(as_bytes("half")));
  }
  EXPECT_TRUE(folder_names(folder.path()).empty());

  PendingFile file(at(folder, "файл.bin"));
  ASSERT_TRUE(file.write(as_bytes("0000tail")));
  ASSERT_TRUE(file.rewrite(1, as_bytes("12")));
  ASSERT_TRUE(file.write(as_bytes("+")));
  ASSERT_TRUE(file.commit(true));
  EXPECT_EQ(read_text(at(folder, "файл.bin")), "0120tail+");
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{"файл.bin"});
}

TEST(WindowsFileIo, SameFileSeesThroughSpellingsAndLinks) {
  TempFolder folder;
  write_text(at(folder, "входной.txt"), "x");
  write_text(at(folder, "другой.txt"), "x");
  std::filesystem::create_hard_link(at(folder, "входной.txt"), at(folder, "ссылка.txt"));
  const std::filesystem::path input = at(folder, "входной.txt");
  EXPECT_TRUE(same_file(input, folder.path() / "." / std::filesystem::u8path("входной.txt")));
  EXPECT_TRUE(same_file(input, at(folder, "ссылка.txt")));
  EXPECT_FALSE(same_file(input, at(folder, "другой.txt")));
  EXPECT_FALSE(same_file(input, at(folder, "нет.txt")));
}

}  // namespace
}  // namespace lateryn::test
