#pragma once
// Where the seal and open jobs put their files when the user names no path.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lateryn/base/json.hpp"

namespace lateryn::jobs {

// The seal form's proposal: the input's folder joined with
// "lateryn-YYYYMMDD-HHMMSS.zorb" for the given UTC instant; empty for a blank input.
std::string default_seal_output(std::string_view input_path, std::int64_t now_unix_seconds);

// A file name that is safe to create: the last path component, trimmed,
// without control, bidirectional or reserved characters and trailing dots or
// spaces, and not hidden (a leading dot becomes "_": a capsule must not be
// able to drop ".bash_profile" into a home folder).
std::optional<std::string> sanitize_file_name(std::string_view candidate);

// The name an opened payload gets: the metadata's `name`, else the capsule's
// own name without ".capsule.json", ".capsule" or ".zorb" (when a dot is
// left), else kFallbackOpenedName.
std::string opened_file_name(const std::filesystem::path& capsule_path, const JsonValue* metadata);

// The name when nothing better is known, and when the better one is too long
// for the folder.
inline constexpr const char* kFallbackOpenedName = "opened.bin";

// The name itself, then "stem (restored).ext", then "stem (restored N).ext"
// for N = 1..999, in the order they are tried.
std::vector<std::string> restored_name_candidates(std::string_view name);

// Whether the output path names a container (extension "zorb", any case).
bool has_zorb_extension(const std::filesystem::path& path);

}  // namespace lateryn::jobs
