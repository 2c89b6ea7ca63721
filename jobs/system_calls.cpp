// The POSIX side of system_info.
#include "jobs/system_calls.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "lateryn/base/json.hpp"

// Reads the machine's environment, host name and UTC offset through POSIX calls. The three
// functions share no state and can be called in any order; only the host name needs a child
// process, whose output comes back through a pipe.
extern char** environ;

namespace lateryn::jobs::system_calls {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Runs `hostname` (found on PATH, no shell) and returns its standard output.
std::optional<std::string> hostname_command_output() {
  int pipe_fds[2];
  // Close-on-exec, so that no other program started meanwhile inherits the pipe.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves close-on-exec off on the copy, so the child's standard output survives the exec
  // while both original descriptors close.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  char program[] = "hostname";
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string output;
  char buffer[256];
  // End of file arrives only once every writing end is closed, which is why the parent closed its
  // own first.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Reaps the child so that no zombie stays; a signal restarts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

long utc_offset_seconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Seconds east of UTC, daylight saving included: 10800 for UTC+03:00.
  return local.tm_gmtoff;
}

}  // namespace lateryn::jobs::system_calls
