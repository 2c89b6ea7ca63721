// The plaintext that the seal job reads and the open job writes must not
// outlive the jobs: after both, no heap block (live or freed) and no other
// writable mapping may still hold it. The same for a secret read from a pipe,
// which a plain read passes through a large buffer on the reading thread's
// stack. See tests/support/heap_scan for how memory is searched.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "jobs/file_io.hpp"
#include "jobs/jobs.hpp"
#include "lateryn/base/random.hpp"
#include "lateryn/base/secret.hpp"
#include "tests/jobs/job_fixtures.hpp"
#include "tests/support/heap_scan.hpp"

namespace lateryn::test {
namespace {

using namespace lateryn::jobs;

void expect_gone(const SecretPattern& pattern) {
  const std::vector<SecretPattern> patterns{pattern};
  const auto off_stack = test::off_stack(scan_memory(patterns));
  EXPECT_TRUE(off_stack.empty()) << describe(off_stack);
}

// Random bytes, so that no copy exists in the program's image; written
// straight from a wiping buffer, so the test keeps none either.
SecretBytes random_secret(std::size_t size) {
  SecretBytes secret(size);
  EXPECT_TRUE(os_random()(secret.span()));
  return secret;
}

void write_secret(const std::string& path, const SecretBytes& secret) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, secret.data(), secret.size()), static_cast<ssize_t>(secret.size()));
  ::close(fd);
}

constexpr std::size_t kPayloadSize = 100'000;

TEST(PlaintextLifetime, SealAndOpenJobsLeaveNoPlaintextBehind) {
  TempFolder folder;
  std::optional<SecretPattern> pattern;
  {
    // Below the size the allocator maps on its own (a freed mapping is gone),
    // and looked for in the middle: a freed block's first bytes are reused.
    const SecretBytes payload = random_secret(kPayloadSize);
    pattern.emplace("plaintext", payload.span().subspan(kPayloadSize / 2, 64));
    write_secret(folder / "payload.bin", payload);
  }
  SealJobRequest seal;
  seal.input_path = folder / "payload.bin";
  seal.output_path = folder / "capsule.zorb";
  seal.unlock_text = std::string(kRound1000Moment);
  seal.password = std::string(kPassword);
  seal.allow_past = true;
  const JobResult sealed = run_seal_job(std::move(seal));
  ASSERT_TRUE(sealed.ok) << sealed.text;
  ASSERT_EQ(::unlink((folder / "payload.bin").c_str()), 0);

  OpenJobRequest open;
  open.capsule_path = folder / "capsule.zorb";
  open.password = std::string(kPassword);
  open.proofs.push_back({"drand-quicknet", round1000_proof_json()});
  const JobResult opened = run_open_job(std::move(open));
  ASSERT_TRUE(opened.ok) << opened.text;
  {
    auto written = read_secret_file(folder / "payload.bin");
    ASSERT_TRUE(written);
    ASSERT_EQ(written->size(), kPayloadSize);
    const std::uint8_t* middle = written->data() + kPayloadSize / 2;
    EXPECT_EQ(pattern->find(middle, middle + 1, middle + 64), middle) << "the opened file does not hold the payload";
  }
  expect_gone(*pattern);
}

// A password file may be a pipe (--password-file <(…), a FIFO). Read on a
// thread of its own, whose stack lives on in memory after it ends.
TEST(PlaintextLifetime, SecretsReadFromAPipeLeaveNoCopy) {
  std::optional<SecretPattern> pattern;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  {
    // Looked for past the first bytes, which a freed heap block reuses.
    const SecretBytes secret = random_secret(96);
    pattern.emplace("piped secret", secret.span().subspan(32));
    ASSERT_EQ(::write(ends[1], secret.data(), secret.size()), 96);
  }
  ::close(ends[1]);
  std::thread reader([&] {
    auto read = read_secret_file("/proc/self/fd/" + std::to_string(ends[0]));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 96u);
  });
  reader.join();
  ::close(ends[0]);
  expect_gone(*pattern);
}

}  // namespace
}  // namespace lateryn::test
