#pragma once
// What the seal job records about the machine it runs on: host and user
// names, the device description and fingerprint, the local UTC offset.

#include <string>

namespace lateryn::jobs {

// The platform this program was built for, as the device texts name it.
inline constexpr const char* kOsName = "linux";
inline constexpr const char* kArchName = "x86_64";

// COMPUTERNAME, else HOSTNAME (when set, valid UTF-8 and not blank), else the
// output of the `hostname` command, else "unknown".
std::string host_name();
// USERNAME, else USER, else empty.
std::string user_name();
// "Lateryn Desktop 1.0.1 — linux/x86_64 (host)".
std::string device_text();
// First 16 hex digits of SHA-256("host|user|os|arch").
std::string device_fingerprint();
// The local offset from UTC now, e.g. "UTC+03:00" ("UTC+00:00" for UTC).
std::string utc_offset_text();

}  // namespace lateryn::jobs
