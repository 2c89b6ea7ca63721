#include "jobs/system_info.hpp"

#include <cstdio>
#include <optional>

#include "jobs/system_calls.hpp"
#include "jobs/unlock_text.hpp"
#include "lateryn/base/digest.hpp"
#include "lateryn/base/hex.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn_version.hpp"

namespace lateryn::jobs {

using system_calls::environment_text;
using system_calls::hostname_command_output;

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
  long offset = system_calls::utc_offset_seconds();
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
