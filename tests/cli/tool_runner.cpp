/*
 * Starts a program as a child process and collects its output streams and exit status, with
 * standard input coming from a pipe or a new pseudo-terminal. Both entry points build argv before
 * forking, close the parent's copies of the child's output ends, let pump gather text until the
 * streams end, and then reap the child with wait_for. In a terminal run, pump also stops at each
 * scripted prompt so that the answer can be typed.
 */
#include "tests/cli/tool_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace lateryn::testing {
namespace {

constexpr auto kDeadline = std::chrono::seconds(60);

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  // Close-on-exec keeps these descriptors out of the started program; dup2 clears the flag on its
  // copies, so 0, 1 and 2 survive execv.
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The pointers refer into the caller's strings, which must outlive the result.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Appends what is ready on `fd`; false once it is at its end (or broken).
bool drain(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;  // end of file, or EIO from a terminal whose program has gone
  }
}

// Reads from every open descriptor until `done` says so or all are closed.
template <class Done>
void pump(std::vector<std::pair<int*, std::string*>> streams, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // Without O_NONBLOCK, drain would block in read once the ready bytes are taken, instead of
  // seeing EAGAIN. A stream closed by an earlier pump is -1 here, and fcntl merely fails on it.
  for (auto& [fd, text] : streams) ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
  while (!done()) {
    std::vector<pollfd> polled;
    for (auto& [fd, text] : streams)
      if (*fd >= 0) polled.push_back(pollfd{*fd, POLLIN, 0});
    if (polled.empty()) return;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("program did not finish in time");
    // The one-second timeout brings the loop back to the deadline check even while the program is
    // silent.
    if (::poll(polled.data(), polled.size(), 1000) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    for (auto& [fd, text] : streams)
      if (*fd >= 0 && !drain(*fd, *text)) close_fd(*fd);
  }
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As in a shell, a program ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  Pipe in, out, err;
  auto argv = argv_of(program, args);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.new_session) ::setsid();
    if (options.address_space_limit != 0) {
      const rlimit limit{options.address_space_limit, options.address_space_limit};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ::dup2(in.read_end, STDIN_FILENO);
    ::dup2(out.write_end, STDOUT_FILENO);
    ::dup2(err.write_end, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  close_fd(in.read_end);
  close_fd(out.write_end);
  close_fd(err.write_end);
  // Small inputs only: they fit in the pipe, so writing cannot block.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // With SIGPIPE ignored, a program that exits before reading its input makes this write fail
  // rather than end the test process. The signal is ignored only after the fork, because an
  // ignored signal would stay ignored across execv.
  if (!options.input.empty()) (void)!::write(in.write_end, options.input.data(), options.input.size());
  std::signal(SIGPIPE, previous);
  // Gives the program end of file; one that reads all its input would otherwise never finish.
  close_fd(in.write_end);
  RunResult result;
  pump({{&out.read_end, &result.out}, {&err.read_end, &result.err}}, [] { return false; });
  // Reaping comes after reading: a program blocked on a full pipe would never exit.
  result.exit_code = wait_for(pid);
  return result;
}

TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<TerminalStep>& steps) {
  Pipe out, err;
  auto argv = argv_of(program, args);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::dup2(out.write_end, STDOUT_FILENO);
    ::dup2(err.write_end, STDERR_FILENO);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  close_fd(out.write_end);
  close_fd(err.write_end);
  // The pump forgets a stream once it ends; the terminal itself stays open
  // to be asked about its settings afterwards.
  int terminal = ::dup(master);
  TerminalRun run;
  std::size_t seen = 0;  // the terminal text up to here has been answered
  for (const TerminalStep& step : steps) {
    pump({{&terminal, &run.terminal}, {&out.read_end, &run.result.out}, {&err.read_end, &run.result.err}},
         [&] { return run.terminal.find(step.prompt, seen) != std::string::npos; });
    const std::size_t at = run.terminal.find(step.prompt, seen);
    if (at == std::string::npos) break;  // the program ended without asking
    // Later searches start behind this prompt, so two steps with the same prompt need it to appear
    // twice. A 10-character prompt found at 0 sets seen to 10.
    seen = at + step.prompt.size();
    const std::string typed = step.line == "\x03" ? step.line : step.line + "\n";
    (void)!::write(master, typed.data(), typed.size());
  }
  pump({{&terminal, &run.terminal}, {&out.read_end, &run.result.out}, {&err.read_end, &run.result.err}},
       [] { return false; });
  close_fd(terminal);
  run.result.exit_code = wait_for(pid);
  termios settings{};
  // Read after the program has been reaped, so these are the settings it left behind.
  run.echo_on = ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  close_fd(master);
  return run;
}

}  // namespace lateryn::testing
