#pragma once
// Renewing a container: today's page, README and documents around the very
// same capsule.json, with its title, its beacon.json and its payload.bin
// bytes kept. What `lateryn renew` and the verify screen's button do.

#include <string>

#include "jobs/jobs.hpp"

namespace lateryn::jobs {

struct RenewJobRequest {
  std::string input_path;   // a .zorb container
  std::string output_path;  // empty: the input itself, replaced only once the new one is complete
  CancelToken cancel;       // none: the job runs to its end
  ProgressToken progress;   // counts payload.bin's bytes as they are copied
};

// Reads the container through the strict reader, validates its capsule,
// copies payload.bin while checking it against payload.hash, and publishes
// the new container. A named output never replaces an existing file.
JobResult run_renew_job(const RenewJobRequest& request);

// Where the verify screen puts a renewed copy: "NAME-renewed.zorb" beside the container.
std::string renewed_copy_path(const std::string& container_path);

}  // namespace lateryn::jobs
