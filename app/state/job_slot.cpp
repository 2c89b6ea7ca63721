#include "app/state/job_slot.hpp"

namespace lateryn {

std::optional<JobResult> take_job_result(MainJobSlot& slot) {
  std::optional<JobResult> result = slot.worker.take();
  if (result) slot.cancel.reset();
  return result;
}

}  // namespace lateryn
