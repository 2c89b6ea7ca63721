#pragma once
// What the seal job records about the machine it runs on: host and user
// names, the device description and fingerprint, the local UTC offset.

#include <string>

namespace lateryn::jobs {

// The platform this program was built for, as the device texts name it.
#if defined(_WIN32)
inline constexpr const char* kOsName = "windows";
#elif defined(__APPLE__)
inline constexpr const char* kOsName = "macos";
#else
inline constexpr const char* kOsName = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr const char* kArchName = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr const char* kArchName = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
inline constexpr const char* kArchName = "x86";
#elif defined(__arm__)
inline constexpr const char* kArchName = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr const char* kArchName = "riscv64";
#else
#error "name this processor architecture for the device texts"
#endif

// COMPUTERNAME, else HOSTNAME (each when set and valid UTF-8), unless the
// value is blank; then the output of the `hostname` command, else "unknown".
std::string host_name();
// USERNAME, else USER (each when set and valid UTF-8), else empty.
std::string user_name();
// "Lateryn Desktop 1.1.0 — linux/x86_64 (host)", with the version of CMakeLists.txt.
std::string device_text();
// First 16 hex digits of SHA-256("host|user|os|arch").
std::string device_fingerprint();
// The local offset from UTC now, e.g. "UTC+03:00" ("UTC+00:00" for UTC).
std::string utc_offset_text();

}  // namespace lateryn::jobs
