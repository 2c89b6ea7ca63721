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

}  // namespace lateryn::jobs
