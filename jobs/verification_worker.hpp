#pragma once
// A verification in the background: the verify screen reads payload.bin and
// the whole container, minutes for a large one, so the run goes to a worker
// thread like the seal and open jobs and answers with its VerificationRun.

#include <string>
#include <string_view>

#include "jobs/jobs.hpp"
#include "jobs/worker.hpp"

namespace lateryn::jobs {

// A run that did not finish tells why in its outcome, as an unreadable file does.
template <>
inline VerificationRun failed_answer<VerificationRun>(std::string_view text) {
  VerificationRun run;
  run.outcome = std::string(text);
  return run;
}

using VerificationWorker = BasicWorker<VerificationRun>;

}  // namespace lateryn::jobs
