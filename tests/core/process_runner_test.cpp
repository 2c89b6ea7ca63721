// The tests' process runner (tests/support/process.hpp), against the
// system's own small programs.
#include "tests/support/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace lateryn::test {
namespace {

using namespace std::chrono_literals;

TEST(ProcessRunner, RunsAProgramAsAShellWould) {
  // Exit codes follow the shell: 128 plus the signal number for a program ended by a signal, and
  // 127 for one that is not found, with nothing on either stream. The input with a zero byte is
  // built with an explicit length, as the string would otherwise end after "a".
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    RunOptions options;
    RunResult expected;
  } cases[] = {
      {"input reaches the program, output comes back", "cat", {}, {.input = std::string("a\0b\n", 4)}, {0, std::string("a\0b\n", 4), ""}},
      {"both streams, apart", "sh", {"-c", "echo out; echo err >&2; exit 3"}, {}, {3, "out\n", "err\n"}},
      {"arguments stay whole", "printf", {"[%s]", "two words", "'quoted'"}, {}, {0, "[two words]['quoted']", ""}},
      {"added to the environment", "sh", {"-c", "echo \"$LATERYN_RUNNER_A\""}, {.env = {"LATERYN_RUNNER_A=set"}},
       {0, "set\n", ""}},
      {"an inherited variable replaced, not doubled", "sh", {"-c", "env | grep -c '^PATH='; echo \"$PATH\""},
       {.env = {"PATH=/usr/bin:/bin"}}, {0, "1\n/usr/bin:/bin\n", ""}},
      {"ended by a signal", "sh", {"-c", "kill -TERM $$"}, {}, {128 + SIGTERM, "", ""}},
      {"no such program", "lateryn-no-such-program", {}, {}, {127, "", ""}},
  };
  for (const auto& c : cases) {
    const RunResult got = run_program(c.program, c.args, c.options);
    EXPECT_EQ(got.exit_code, c.expected.exit_code) << c.what;
    EXPECT_EQ(got.out, c.expected.out) << c.what;
    EXPECT_EQ(got.err, c.expected.err) << c.what;
  }
}

TEST(ProcessRunner, AProgramPastItsTimeIsKilledAndTheRunFails) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_program("sleep", {"30"}, {.timeout = 1s}), std::runtime_error);
  // The program would sleep for 30 seconds, so returning within 10 shows that it was killed and
  // not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessRunner, ARunningProgramIsReadLineByLineAndStopped) {
  Process cat("cat", {});
  EXPECT_GT(cat.pid(), 0);
  // exec puts sleep in the shell's place, so the signal from stop() reaches the process that is
  // still running. The line sent to the error stream must not turn up among those read below.
  Process lines("sh", {"-c", "echo first; echo last >&2; echo second; exec sleep 30"});
  EXPECT_EQ(lines.read_line(), "first");
  EXPECT_EQ(lines.read_line(), "second");
  const RunResult stopped = lines.stop();
  EXPECT_EQ(stopped.exit_code, 128 + SIGTERM);
  EXPECT_EQ(stopped.err, "last\n");
  EXPECT_EQ(cat.wait().exit_code, 0) << "closing its input ends cat";
}

}  // namespace
}  // namespace lateryn::test
