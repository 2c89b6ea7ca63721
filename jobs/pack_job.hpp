#pragma once
// Packing a finished capsule document into a .zorb container, with the drand
// answer for its round embedded when one is given: what `lateryn pack` does.

#include <optional>
#include <string>

#include "jobs/jobs.hpp"

namespace lateryn::jobs {

struct PackJobRequest {
  std::string capsule_path;  // a capsule document (or a container holding one)
  std::string output_path;   // created or replaced
  std::optional<std::string> title;  // the page's and README's title
  // A drand answer (with its randomness) for the capsule's round.
  std::optional<std::string> beacon_path;
};

// Validates the capsule, checks the beacon (the capsule's round, a genuine
// signature, the randomness that signature gives) and writes the container.
// Memory running out is left to the caller: the tool answers it itself.
JobResult run_pack_job(const PackJobRequest& request);

}  // namespace lateryn::jobs
