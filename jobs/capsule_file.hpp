#pragma once
// Reading a capsule from disk: a `.zorb` container (its capsule.json entry)
// or a bare capsule document.

#include <filesystem>
#include <string>
#include <vector>

#include "jobs/app_error.hpp"
#include "lateryn/base/result.hpp"

namespace lateryn::jobs {

// The capsule document text, or an error whose message names the file.
// With `container_problems`, a container is also checked as a whole
// (check_container) and what is wrong with it beyond its capsule.json is
// added there.
Expected<std::string, AppError> read_capsule_file(const std::filesystem::path& path,
                                                  std::vector<std::string>* container_problems = nullptr);

}  // namespace lateryn::jobs
