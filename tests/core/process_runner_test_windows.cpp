// The tests' process runner (tests/support/process.hpp) on Windows, against
// the system's own programs. Their output lines end in "\r\n".
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace lateryn::test {
namespace {

using namespace std::chrono_literals;

std::string without_returns(std::string text) {
  std::erase(text, '\r');
  return text;
}

TEST(ProcessRunner, RunsAProgramAsAShellWould) {
  // Windows compares variable names without case: a set name replaces the
  // inherited one however it is spelt.
  ::SetEnvironmentVariableW(L"LATERYN_RUNNER_B", L"inherited");
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    RunOptions options;
    RunResult expected;
  } cases[] = {
      {"both streams, apart, and the exit code", "cmd", {"/c", "echo out& echo err>&2& exit 3"}, {}, {3, "out\n", "err\n"}},
      {"added to the environment", "cmd", {"/c", "echo %LATERYN_RUNNER_A%"}, {.env = {"LATERYN_RUNNER_A=set"}},
       {0, "set\n", ""}},
      {"an inherited variable replaced, not doubled", "cmd", {"/c", "set LATERYN_RUNNER_B"},
       {.env = {"lateryn_runner_b=replaced"}}, {0, "lateryn_runner_b=replaced\n", ""}},
      {"no such program", "lateryn-no-such-program", {}, {}, {127, "", ""}},
  };
  for (const auto& c : cases) {
    const RunResult got = run_program(c.program, c.args, c.options);
    EXPECT_EQ(got.exit_code, c.expected.exit_code) << c.what;
    EXPECT_EQ(without_returns(got.out), c.expected.out) << c.what;
    EXPECT_EQ(without_returns(got.err), c.expected.err) << c.what;
  }
  ::SetEnvironmentVariableW(L"LATERYN_RUNNER_B", nullptr);
}

TEST(ProcessRunner, AProgramPastItsTimeIsKilledAndTheRunFails) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(run_program("ping", {"-n", "30", "127.0.0.1"}, {.timeout = 1s}), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessRunner, ARunningProgramIsReadLineByLineAndStopped) {
  Process exiting("cmd", {"/c", "exit 5"});
  EXPECT_GT(exiting.pid(), 0);
  // cmd writes each line as it goes (a C program's output in a pipe would
  // wait in its buffer); ping only keeps it waiting.
  Process lines("cmd", {"/c", "echo first& echo last>&2& echo second& ping -n 10 127.0.0.1 >nul 2>nul"});
  EXPECT_EQ(without_returns(lines.read_line()), "first");
  EXPECT_EQ(without_returns(lines.read_line()), "second");
  const RunResult stopped = lines.stop();
  EXPECT_EQ(stopped.exit_code, 128 + SIGTERM);
  EXPECT_EQ(without_returns(stopped.err), "last\n");
  EXPECT_EQ(exiting.wait().exit_code, 5);
}

}  // namespace
}  // namespace lateryn::test
