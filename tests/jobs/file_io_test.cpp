#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>

#include "jobs/file_io.hpp"
#include "jobs/pending_files.hpp"
#include "lateryn/base/hex.hpp"
#include "tests/jobs/job_fixtures.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

// Restores the process's file-creation mask when the test ends.
struct ScopedUmask {
  mode_t saved;
  explicit ScopedUmask(mode_t mask) : saved(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved); }
};

TEST(FileIo, NewFilesNeverReplaceAnything) {
  TempFolder folder;
  write_text(folder / "taken", "old");
  ASSERT_EQ(::symlink("nowhere", (folder / "dangling").c_str()), 0);
  for (const char* name : {"taken", "dangling"}) {
    const auto written = write_new_file(folder / name, as_bytes("new"));
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), EEXIST) << name;
  }
  EXPECT_EQ(read_text(folder / "taken"), "old");
  EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
  EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{"dangling", "taken"}));

  ASSERT_TRUE(write_file_replacing(folder / "taken", as_bytes("new")));
  EXPECT_EQ(read_text(folder / "taken"), "new");
}

// The temporary file must not need more room in the name than the target:
// a name at the system's limit (255 bytes) is still written.
TEST(FileIo, NamesAtTheLengthLimit) {
  TempFolder folder;
  std::string name;
  while (name.size() < 254) name += "ф";  // two bytes each
  name += "x";
  ASSERT_EQ(name.size(), 255u);
  ASSERT_TRUE(write_new_file(folder / name, as_bytes("a")));
  ASSERT_TRUE(write_file_replacing(folder / name, as_bytes("b")));
  EXPECT_EQ(read_text(folder / name), "b");
  EXPECT_EQ(folder_names(folder.path()), std::vector<std::string>{name});
}

// Written files get the permissions any newly created file gets.
TEST(FileIo, PermissionsFollowTheUmask) {
  TempFolder folder;
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    ScopedUmask scoped(mask);
    const std::string fresh = folder / ("new-" + std::to_string(mask));
    const std::string replaced = folder / ("replaced-" + std::to_string(mask));
    ASSERT_TRUE(write_new_file(fresh, as_bytes("a")));
    ASSERT_TRUE(write_file_replacing(replaced, as_bytes("b")));
    for (const std::string& path : {fresh, replaced}) {
      struct stat info {};
      ASSERT_EQ(::stat(path.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << path;
    }
  }
}

int refuse_with(int error) {
  errno = error;
  return -1;
}

// A new file goes into place on every kind of file system: where renameat2
// cannot refuse to replace (old kernels: EINVAL), through link(); where
// there are no hard links either (FAT and exFAT answer EPERM), by a copy
// into a file made with O_EXCL. Each way keeps an existing file.
TEST(FileIo, NewFilesArePublishedWithoutHardLinks) {
  const struct {
    const char* file_system;
    NoReplaceCalls calls;
  } cases[] = {
      {"this one", system_no_replace_calls()},
      {"without RENAME_NOREPLACE",
       {[](const char*, const char*) { return refuse_with(EINVAL); }, system_no_replace_calls().link}},
      {"without hard links",
       {[](const char*, const char*) { return refuse_with(EPERM); },
        [](const char*, const char*) { return refuse_with(EPERM); }}},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    const auto make_temp = [&](const std::string& name, const std::string& text) {
      const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(fd);
    };
    make_temp(".temp-1", std::string(200'000, 'p'));
    ASSERT_TRUE(publish_new_file(folder / ".temp-1", folder / "opened.bin", 0600, c.calls)) << c.file_system;
    EXPECT_EQ(read_text(folder / "opened.bin"), std::string(200'000, 'p')) << c.file_system;
    struct stat info {};
    ASSERT_EQ(::stat((folder / "opened.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << c.file_system;
    EXPECT_EQ(info.st_nlink, 1u) << c.file_system;

    make_temp(".temp-2", "new");
    const auto refused = publish_new_file(folder / ".temp-2", folder / "opened.bin", 0600, c.calls);
    ASSERT_FALSE(refused) << c.file_system;
    EXPECT_EQ(refused.error(), EEXIST) << c.file_system;
    EXPECT_EQ(read_text(folder / "opened.bin"), std::string(200'000, 'p')) << c.file_system;
    EXPECT_EQ(folder_names(folder.path()), (std::vector<std::string>{".temp-2", "opened.bin"})) << c.file_system;
  }
}

// What the window's closing does, and an interrupt before it ends the
// process: every pending file goes, a file already committed stays, and no
// new one is made. It closes the registry for good, so it runs in a child
// process of its own.
TEST(PendingFiles, RemovingThemLeavesOnlyFinishedFiles) {
  TempFolder folder;
  const auto check = [&folder] {
    PendingFile finished(folder.path() / "finished.txt");
    PendingFile open_one(folder.path() / "open.txt");
    PendingFile unwritten(folder.path() / "unwritten.txt");
    if (!finished.write(as_bytes("done")) || !finished.commit(true) || !open_one.write(as_bytes("partial"))) std::exit(2);
    if (folder_names(folder.path()).size() != 2) std::exit(3);  // finished.txt and open.txt's temporary file
    remove_pending_files();
    if (folder_names(folder.path()) != std::vector<std::string>{"finished.txt"}) std::exit(4);
    // The open one writes on into nothing and cannot be committed; a new one is refused.
    if (open_one.commit(true) || unwritten.write(as_bytes("late")) || unwritten.error() != ECANCELED) std::exit(5);
    if (folder_names(folder.path()) != std::vector<std::string>{"finished.txt"}) std::exit(6);
    std::exit(0);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lateryn::test
