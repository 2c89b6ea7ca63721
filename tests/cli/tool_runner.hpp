#pragma once
// Runs programs the way a user's shell would: arguments, standard input and
// the two output streams through pipes, the exit status. Optionally in a new
// session (no controlling terminal), or on a pseudo-terminal of its own with
// a script of prompts to wait for and lines to type.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lateryn::testing {

struct RunOptions {
  std::string input;          // written to standard input, which is then closed
  bool new_session = false;   // setsid(): the program has no terminal to ask on
  // RLIMIT_AS for the program, in bytes (0: inherited): a machine short of memory.
  std::uint64_t address_space_limit = 0;
};

struct RunResult {
  int exit_code = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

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
TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<TerminalStep>& steps);

}  // namespace lateryn::testing
