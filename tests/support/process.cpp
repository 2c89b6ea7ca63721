/*
 * Runs programs for the tests and collects their output and exit status, in one go (run_program),
 * with typed answers on a pseudo-terminal (run_on_terminal), or as a Process that lives alongside
 * the test. In each case prepare builds the arguments and environment before the fork, the child
 * moves its pipe ends onto its standard streams and calls exec, and the parent reads through pump
 * until the streams close. Only then does wait_for reap the child. When a deadline passes, overran
 * kills and reaps it and throws. Process sets pid_ to -1 once its child is reaped or about to be,
 * so that no later call signals that number.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace lateryn::test {
namespace {

using Clock = std::chrono::steady_clock;

// Has no destructor, so Process can copy the ends it keeps and let the Pipe go; closing is done by
// hand through close_fd.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    // The copies made by dup2 lose the close-on-exec flag, so a child keeps just its standard
    // streams. An inherited write end in some other child would hold back the end of file that
    // pump waits for.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end = fds[0];
    write_end = fds[1];
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Everything the child needs, made before fork: a test process may have
// threads, and after fork the child may call only async-signal-safe functions.
struct Launch {
  std::string path;
  std::vector<std::string> texts;  // the arguments, then the environment
  std::vector<char*> argv;
  std::vector<char*> envp;
};

Launch prepare(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Launch launch;
  launch.path = find_program(program);
  if (launch.path.empty()) launch.path = program;  // exec fails: exit status 127, as from a shell
  launch.texts.push_back(program);
  launch.texts.insert(launch.texts.end(), args.begin(), args.end());
  const std::size_t arg_count = launch.texts.size();
  // Keeps the '=' so that only whole names match: "PATH=/bin" gives "PATH=", which differs from
  // "PATHEXT=".
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string inherited = *entry;
    const bool replaced = std::any_of(env.begin(), env.end(),
                                      [&](const std::string& set) { return name_of(set) == name_of(inherited); });
    if (!replaced) launch.texts.push_back(inherited);
  }
  launch.texts.insert(launch.texts.end(), env.begin(), env.end());
  // Pointers are taken only after the last string is in, since growth would move the strings.
  // Moving the Launch keeps them valid, because the vector's buffer moves along; a copy would
  // still point into the first one.
  for (std::size_t i = 0; i < launch.texts.size(); ++i)
    (i < arg_count ? launch.argv : launch.envp).push_back(launch.texts[i].data());
  launch.argv.push_back(nullptr);
  launch.envp.push_back(nullptr);
  return launch;
}

[[noreturn]] void exec(const Launch& launch) {
  ::execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
  ::_exit(127);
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

// Reads from every open descriptor until `done` says so or all are closed;
// false when the deadline came first.
template <class Done>
bool pump(std::vector<std::pair<int*, std::string*>> streams, Clock::time_point deadline, Done done) {
  // drain reads until EAGAIN. On a blocking descriptor its last read would hang while the program
  // is quiet, and the deadline would not be looked at.
  for (auto& [fd, text] : streams)
    if (*fd >= 0) ::fcntl(*fd, F_SETFL, ::fcntl(*fd, F_GETFL) | O_NONBLOCK);
  while (!done()) {
    std::vector<pollfd> polled;
    for (auto& [fd, text] : streams)
      if (*fd >= 0) polled.push_back(pollfd{*fd, POLLIN, 0});
    if (polled.empty()) return true;
    if (Clock::now() > deadline) return false;
    // Waits at most a second at a time, so the deadline is checked again even when nothing
    // arrives.
    if (::poll(polled.data(), polled.size(), 1000) < 0 && errno != EINTR) throw std::runtime_error("poll failed");
    for (auto& [fd, text] : streams)
      if (*fd >= 0 && !drain(*fd, *text)) close_fd(*fd);
  }
  return true;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As shells report it: an end by SIGTERM (15) gives 143, by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

[[noreturn]] void overran(pid_t pid, const std::string& program, std::chrono::seconds timeout) {
  ::kill(pid, SIGKILL);
  wait_for(pid);
  throw std::runtime_error(program + " did not finish within " + std::to_string(timeout.count()) + " s");
}

void apply_limits(const RunOptions& options) {
  if (options.new_session) ::setsid();
  if (options.address_space_limit != 0) {
    const rlimit limit{options.address_space_limit, options.address_space_limit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
}

// Forks the program with the three pipes as its standard streams; the parent
// keeps only its own ends.
pid_t start_child(const Launch& launch, const RunOptions& options, Pipe& in, Pipe& out, Pipe& err) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    apply_limits(options);
    ::dup2(in.read_end, STDIN_FILENO);
    ::dup2(out.write_end, STDOUT_FILENO);
    ::dup2(err.write_end, STDERR_FILENO);
    exec(launch);
  }
  // The parent's own copies of the write ends would keep out and err from reaching end of file
  // after the child has gone. The pipes come by reference, so the caller sees these ends as -1.
  close_fd(in.read_end);
  close_fd(out.write_end);
  close_fd(err.write_end);
  return pid;
}

}  // namespace

std::string find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // An empty entry means the current folder. "/bin::/usr/bin" is tried as /bin, then "." (start
  // and end both 5), then /usr/bin; the <= lets a closing colon count as an empty entry too.
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = end > start ? folders.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  Pipe in, out, err;
  const Launch launch = prepare(program, args, options.env);
  const auto deadline = Clock::now() + options.timeout;
  const pid_t pid = start_child(launch, options, in, out, err);
  // Small inputs only: they fit in the pipe, so writing cannot block.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored around the write because a program that exits without reading its input
  // would otherwise take the test process down with it.
  if (!options.input.empty()) (void)!::write(in.write_end, options.input.data(), options.input.size());
  std::signal(SIGPIPE, previous);
  close_fd(in.write_end);
  RunResult result;
  // Both streams are read together: if one were read to its end first, the program could block on
  // a full pipe in the other.
  if (!pump({{&out.read_end, &result.out}, {&err.read_end, &result.err}}, deadline, [] { return false; })) {
    close_fd(out.read_end);
    close_fd(err.read_end);
    overran(pid, program, options.timeout);
  }
  result.exit_code = wait_for(pid);
  return result;
}

TerminalRun run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::vector<TerminalStep>& steps) {
  const RunOptions defaults;
  Pipe out, err;
  const Launch launch = prepare(program, args, {});
  const auto deadline = Clock::now() + defaults.timeout;
  int master = -1;
  // Makes the terminal the child's controlling terminal and all three of its standard streams.
  // Output and errors are then moved to the pipes, so run.terminal holds just what is written to
  // the terminal itself, and its echo.
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::dup2(out.write_end, STDOUT_FILENO);
    ::dup2(err.write_end, STDERR_FILENO);
    exec(launch);
  }
  close_fd(out.write_end);
  close_fd(err.write_end);
  // The pump forgets a stream once it ends; the terminal itself stays open
  // to be asked about its settings afterwards.
  int terminal = ::dup(master);
  TerminalRun run;
  const auto give_up = [&] {
    close_fd(terminal);
    close_fd(master);
    close_fd(out.read_end);
    close_fd(err.read_end);
    overran(pid, program, defaults.timeout);
  };
  std::size_t seen = 0;  // the terminal text up to here has been answered
  for (const TerminalStep& step : steps) {
    if (!pump({{&terminal, &run.terminal}, {&out.read_end, &run.result.out}, {&err.read_end, &run.result.err}},
              deadline, [&] { return run.terminal.find(step.prompt, seen) != std::string::npos; }))
      give_up();
    const std::size_t at = run.terminal.find(step.prompt, seen);
    if (at == std::string::npos) break;  // the program ended without asking
    // Moves past the answered prompt, so that a second step with the same prompt waits for a new
    // one: after "Password: " at 0 the search goes on from 10.
    seen = at + step.prompt.size();
    // Ctrl-C goes alone, as the terminal acts on it at once; other input needs the newline before
    // a terminal in line mode passes it on.
    const std::string typed = step.line == "\x03" ? step.line : step.line + "\n";
    (void)!::write(master, typed.data(), typed.size());
  }
  if (!pump({{&terminal, &run.terminal}, {&out.read_end, &run.result.out}, {&err.read_end, &run.result.err}},
            deadline, [] { return false; }))
    give_up();
  close_fd(terminal);
  run.result.exit_code = wait_for(pid);
  termios settings{};
  // Asked after the program has ended, so it tells whether one that hid a password turned echo
  // back on.
  run.echo_on = ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  close_fd(master);
  return run;
}

Process::Process(const std::string& program, const std::vector<std::string>& args, const RunOptions& options)
    : program_(program), timeout_(options.timeout) {
  Pipe in, out, err;
  const Launch launch = prepare(program, args, options.env);
  pid_ = start_child(launch, options, in, out, err);
  input_ = in.write_end;
  output_ = out.read_end;
  errors_ = err.read_end;
  if (!options.input.empty()) {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    (void)!::write(input_, options.input.data(), options.input.size());
    std::signal(SIGPIPE, previous);
  }
}

Process::~Process() {
  // Still positive only when neither wait() nor a missed deadline has dealt with the child.
  if (pid_ > 0) {
    try {
      stop();
    } catch (const std::exception&) {
      // stop() has killed and reaped the program already.
    }
  }
  close_fd(input_);
  close_fd(output_);
  close_fd(errors_);
}

std::string Process::read_line() {
  // Standard error is left to wait(): a program's few complaints fit in its pipe.
  const auto deadline = Clock::now() + timeout_;
  if (!pump({{&output_, &pending_}}, deadline, [&] { return pending_.find('\n') != std::string::npos; })) {
    // Cleared first because overran reaps the child and throws: the destructor must not signal a
    // number the system may have given to another process.
    const pid_t pid = std::exchange(pid_, -1);
    overran(pid, program_, timeout_);
  }
  const std::size_t end = pending_.find('\n');
  std::string line = pending_.substr(0, end);
  // What follows the newline stays for the next call: "a\nb" returns "a" and keeps "b". At the end
  // of output the rest is returned without a newline, and after that empty strings.
  pending_.erase(0, end == std::string::npos ? pending_.size() : end + 1);
  return line;
}

void Process::close_input() { close_fd(input_); }

RunResult Process::wait() {
  close_input();
  RunResult result;
  if (!pump({{&output_, &pending_}, {&errors_, &result.err}}, Clock::now() + timeout_, [] { return false; })) {
    const pid_t pid = std::exchange(pid_, -1);
    overran(pid, program_, timeout_);
  }
  // Holds only the output that read_line has not already handed out.
  result.out = std::exchange(pending_, {});
  if (pid_ > 0) result.exit_code = wait_for(std::exchange(pid_, -1));
  return result;
}

RunResult Process::stop() {
  // A program that does not handle SIGTERM ends with exit code 143; one that ignores it is killed
  // when wait() reaches its deadline.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
  return wait();
}

}  // namespace lateryn::test
