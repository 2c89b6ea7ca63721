#pragma once
// Files from assets/ compiled into the program by the build.

#include <cstdint>
#include <span>
#include <string_view>

namespace lateryn {

// The bytes of an embedded asset ("logo.png", "icons/lock.svg"), or an empty span.
std::span<const std::uint8_t> embedded_asset(std::string_view name);

}  // namespace lateryn
