#pragma once
// The one answer type of every job, whether called directly (the lateryn
// tool) or run in the background (jobs/worker.hpp).

#include <string>

namespace lateryn::jobs {

// What a job answers: success or failure, and one text that is shown as it is.
struct JobResult {
  bool ok = false;
  std::string text;
};

// The answer of a job, or the verification's outcome, when memory ran out:
// the work stops and the program goes on.
inline constexpr const char* kOutOfMemoryText = "недостаточно памяти";

}  // namespace lateryn::jobs
