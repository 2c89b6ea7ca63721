/*
 * Collects texts about the machine from the environment, the `hostname` command and the local
 * clock. Both device_text and device_fingerprint build on host_name, so a change to its fallbacks
 * changes both. Nothing is cached here: each call reads its sources again, and host_name may start
 * a child process and wait for it.
 */
#include "app/jobs/system_info.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "core/digest.hpp"
#include "core/hex.hpp"
#include "core/json.hpp"

extern char** environ;

namespace lateryn::jobs {
namespace {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  // Text that is not UTF-8 gives the same nullopt as an unset variable; host_name tells the two
  // apart with a getenv of its own.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(text.substr(first, last - first + 1));
}

// Runs `hostname` (found on PATH, no shell) and returns its standard output.
std::optional<std::string> hostname_command_output() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child in this order: the write end becomes its standard output first,
  // and only then are both original descriptors closed.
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
  // Reads to end of file, which can come only because the parent has closed its own copy of the
  // write end.
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) output.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Reaps the child so that no zombie stays behind. The exit status is not examined; host_name
  // judges the command by its output alone.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

}  // namespace

std::string host_name() {
  // HOSTNAME is consulted only when COMPUTERNAME is absent, not when it is blank.
  std::optional<std::string> value = environment_text("COMPUTERNAME");
  if (!value && std::getenv("COMPUTERNAME") == nullptr) value = environment_text("HOSTNAME");
  if (value && !is_blank(*value)) return *value;
  if (auto output = hostname_command_output()) {
    std::string name = trimmed(lossy_utf8(*output));
    if (!name.empty()) return name;
  }
  return "unknown";
}

std::string user_name() {
  if (const char* name = std::getenv("USERNAME")) return name;
  if (const char* name = std::getenv("USER")) return name;
  return {};
}

std::string device_text() {
  return std::string("Lateryn Desktop 1.0.1 — ") + kOsName + "/" + kArchName + " (" + host_name() + ")";
}

std::string device_fingerprint() {
  const std::string source = host_name() + "|" + user_name() + "|" + kOsName + "|" + kArchName;
  // 16 hex digits are the first 8 bytes of the digest.
  return to_hex(sha256(as_bytes(source))).substr(0, 16);
}

std::string utc_offset_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  long offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  // The sign is taken before this, so the divisions work on a non-negative number: -12600 seconds
  // gives '-' and 12600, hence "UTC-03:30". Seconds appear only when the offset is not a whole
  // minute.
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
