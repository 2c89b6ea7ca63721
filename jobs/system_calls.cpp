// The POSIX side of system_info.
#include "jobs/system_calls.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "lateryn/base/json.hpp"

namespace lateryn::jobs::system_calls {

std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// What `hostname` prints, without starting it: the kernel's node name.
std::optional<std::string> hostname_command_output() {
  char name[HOST_NAME_MAX + 2] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  return std::string(name) + "\n";
}

long utc_offset_seconds() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Seconds east of UTC, daylight saving included: 10800 for UTC+03:00.
  return local.tm_gmtoff;
}

}  // namespace lateryn::jobs::system_calls
