// Where an open takes payload.bin from: the one file opened when the capsule
// was read, whatever the path names afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "jobs/capsule_file.hpp"
#include "jobs/jobs.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/zorb/container.hpp"
#include "tests/jobs/job_fixtures.hpp"
#include "tests/jobs/payload_fixtures.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

// A payload.bin capsule sealed once for the process, and what it holds.
struct PayloadCapsule {
  TempFolder folder;
  std::string container;
  std::string payload = pattern(300 * 1024);

  PayloadCapsule() {
    write_text(folder / "film.mkv", payload);
    SealJobRequest seal = seal_request(folder, "film.mkv", "film.zorb");
    seal.payload_bin = true;
    const JobResult sealed = run_seal_job(std::move(seal));
    EXPECT_TRUE(sealed.ok) << sealed.text;
    container = folder / "film.zorb";
  }
};

const PayloadCapsule& payload_capsule() {
  static const PayloadCapsule capsule;
  return capsule;
}

// The open job's answer, with a guard against a job that waits for ever on a
// FIFO: a writer that comes and goes lets the read end, and the test fails.
JobResult open_without_hanging(OpenJobRequest request, const std::vector<std::string>& fifos) {
  auto answer = std::async(std::launch::async, [&request] { return run_open_job(std::move(request)); });
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the open waits on a FIFO";
    for (const std::string& fifo : fifos) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  return answer.get();
}

// The capsule is read, and then what its path (or its payload.bin's) names
// changes: a FIFO in its place, or another file. The open still reads the
// file it was loaded from, and gives the sealed bytes.
TEST(PayloadSource, PayloadBinComesFromTheFileOpenedWithTheCapsule) {
  const PayloadCapsule& sealed = payload_capsule();
  struct Case {
    const char* what;
    bool extracted;  // capsule.json with payload.bin beside it, else the container
    bool fifo;       // a FIFO takes the file's place, else other bytes
  };
  const Case cases[] = {
      {"container replaced by a FIFO", false, true},
      {"container replaced by other bytes", false, false},
      {"payload.bin replaced by a FIFO", true, true},
      {"payload.bin replaced by other bytes", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder place;
    std::string capsule = place / "film.zorb";
    std::filesystem::copy_file(sealed.container, capsule);
    if (c.extracted) {
      extract(capsule, place.path());
      std::filesystem::remove(capsule);
      capsule = place / "capsule.json";
    }
    auto loaded = load_capsule(capsule);
    ASSERT_TRUE(loaded) << loaded.error().joined();

    const std::string replaced = c.extracted ? place / "payload.bin" : capsule;
    const auto size = static_cast<std::size_t>(std::filesystem::file_size(replaced));
    std::filesystem::remove(replaced);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(replaced.c_str(), 0600), 0);
    } else {
      write_text(replaced, std::string(size, 'x'));
    }
    OpenJobRequest request = open_request(capsule);
    request.capsule = std::move(loaded).value();
    const JobResult opened = open_without_hanging(std::move(request), {replaced});
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(read_text(place / "film.mkv"), sealed.payload);
  }
}

}  // namespace
}  // namespace lateryn::test
