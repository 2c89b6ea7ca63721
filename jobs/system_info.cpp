#include "jobs/system_info.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "jobs/unlock_text.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn_version.hpp"

extern char** environ;

namespace lateryn::jobs {
namespace {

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
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

}  // namespace

std::string host_name() {
  // HOSTNAME stands in for a COMPUTERNAME that is missing or not text, but
  // not for a blank one: that goes straight to the command.
  std::optional<std::string> value = environment_text("COMPUTERNAME");
  if (!value) value = environment_text("HOSTNAME");
  if (value && !trim(*value).empty()) return *value;
  if (auto output = hostname_command_output()) {
    std::string name = trim(lossy_utf8(*output));
    if (!name.empty()) return name;
  }
  return "unknown";
}

std::string user_name() {
  // Only text: the name may end up in the capsule's metadata as a JSON string.
  if (auto name = environment_text("USERNAME")) return *name;
  if (auto name = environment_text("USER")) return *name;
  return {};
}

std::string device_text() {
  return std::string("Lateryn Desktop ") + kVersion + " — " + kOsName + "/" + kArchName + " (" + host_name() + ")";
}

std::string device_fingerprint() {
  const std::string source = host_name() + "|" + user_name() + "|" + kOsName + "|" + kArchName;
  return to_hex(sha256(as_bytes(source))).substr(0, 16);
}

std::string utc_offset_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  long offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[32];
  if (offset % 60 != 0) {
    std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld:%02ld", sign, offset / 3600, offset / 60 % 60, offset % 60);
  } else {
    std::snprintf(text, sizeof text, "UTC%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
  }
  return text;
}

}  // namespace lateryn::jobs
