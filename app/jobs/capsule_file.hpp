#pragma once
// Reading a capsule from disk: a `.zorb` container (its capsule.json entry)
// or a bare capsule document.

#include <filesystem>
#include <string>

#include "app/jobs/app_error.hpp"
#include "core/result.hpp"

namespace lateryn::jobs {

// The capsule document text, or an error whose message names the file.
Expected<std::string, AppError> read_capsule_file(const std::filesystem::path& path);

}  // namespace lateryn::jobs
