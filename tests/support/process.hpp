#pragma once
// Runs programs the way a user's shell would, for every test that starts
// one: arguments, environment, standard input, the two output streams
// through pipes, and the exit status. Optionally in a new session (no
// controlling terminal), on a pseudo-terminal of its own with a script of
// prompts to answer, or alongside the test (a server, or a program looked at
// while it waits).
//
// A program named without a slash is looked up on PATH. A program that runs
// past its time is killed and the run throws, so a hang fails one test
// instead of the whole suite's time.
//
// On Windows the program gets a UTF-16 command line quoted for the C
// runtime's parser, "a new session" means no console at all, and the
// address-space limit is a job's memory limit.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lateryn::test {

struct RunOptions {
  std::string input{};             // written to standard input, which is then closed
  std::vector<std::string> env{};  // "NAME=value": set for the program, over this process's environment
  bool new_session = false;        // setsid(): the program has no terminal to ask on
  // RLIMIT_AS for the program, in bytes (0: inherited): a machine short of memory.
  // On Windows: the memory a job lets each of its processes commit.
  std::uint64_t address_space_limit = 0;
  std::chrono::seconds timeout{60};
};

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// The path a program name stands for: itself when it has a slash, else the
// first executable of that name on PATH; empty when there is none.
std::string find_program(const std::string& program);

// A prompt to wait for on the terminal, and the line to type once it shows
// (a line end follows; "\x03" alone is Ctrl-C).
struct TerminalStep {
  std::string prompt;
  std::string line;
};

struct TerminalRun {
  RunResult result;      // out and err are the program's own streams (pipes)
  std::string terminal;  // everything the program wrote to its terminal
  bool echo_on = false;  // whether the terminal echoes again once the program is gone
};

// Runs on a new pseudo-terminal that becomes the program's controlling
// terminal and standard input; standard output and error stay pipes.
// POSIX only: the Windows form throws.
TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<TerminalStep>& steps);

#ifdef _WIN32
struct WindowsChild;  // a started program: its process, job and the pipes' reading threads
#endif

// A program running alongside the test, its three streams pipes. It is
// stopped with SIGTERM (on Windows: ended, with the exit status SIGTERM
// would give), if still running, when the object goes.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output, without its end; empty once the output ends.
  std::string read_line();
  void close_input();
  // Closes standard input, collects the rest of both outputs and the exit status.
  RunResult wait();
  // SIGTERM, then wait().
  RunResult stop();

 private:
  std::string program_;
  pid_t pid_ = -1;
#ifdef _WIN32
  std::unique_ptr<WindowsChild> child_;
#else
  int input_ = -1;
  int output_ = -1;
  int errors_ = -1;
  std::string pending_;  // standard output read but not yet returned
#endif
  std::chrono::seconds timeout_;
};

}  // namespace lateryn::test
