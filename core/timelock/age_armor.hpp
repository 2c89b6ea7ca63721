#pragma once
// The ASCII armor of an age file: strict PEM with the label "AGE ENCRYPTED
// FILE", padded Base64 in lines of 64 columns. Written with CR LF after every
// line; read with LF or CR LF, whitespace allowed around the block only.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/base/result.hpp"

namespace lateryn::age {

inline constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
inline constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";

std::string armor(std::span<const std::uint8_t> file);

// The binary age file, or the reason the armor is refused.
Expected<std::vector<std::uint8_t>, std::string> dearmor(std::string_view text);

}  // namespace lateryn::age
