#pragma once
// Reading a capsule from disk: a `.zorb` container (its capsule.json entry)
// or a bare capsule document.

#include <filesystem>
#include <string>
#include <vector>

#include "jobs/app_error.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/base/result.hpp"
#include "lateryn/capsule/document.hpp"

namespace lateryn::jobs {

// The capsule document text, or an error whose message names the file.
// With `container_problems`, a container is also checked as a whole
// (check_container) and what is wrong with it beyond its capsule.json is
// added there.
Expected<std::string, AppError> read_capsule_file(const std::filesystem::path& path,
                                                  std::vector<std::string>* container_problems = nullptr);

// A capsule document read and parsed once: its text exactly as stored (what
// a container carries unchanged) and the parsed document.
struct CapsuleDocument {
  std::string text;
  JsonValue document;
};

// read_capsule_file, then the JSON reader: a text that is not JSON fails with
// "PATH — не валидный JSON" and the reader's message as its cause.
Expected<CapsuleDocument, AppError> load_capsule_document(const std::filesystem::path& path,
                                                          std::vector<std::string>* container_problems = nullptr);

// The validated capsule at `path`, as the open job takes it; a document that
// does not validate is refused before any cryptography.
Expected<CapsuleV2, AppError> load_capsule(const std::filesystem::path& path);

}  // namespace lateryn::jobs
