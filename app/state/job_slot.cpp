/*
 * Takes a finished job's answer out of the main slot and decides when a progress bar has a figure
 * to show.
 */
#include "app/state/job_slot.hpp"

namespace lateryn {

std::optional<JobResult> take_job_result(MainJobSlot& slot) {
  std::optional<JobResult> result = slot.worker.take();
  if (result) {
    // The slot's kind and origin are left as they were.
    slot.cancel.reset();
    slot.progress.reset();
  }
  return result;
}

std::optional<int> progress_bar_percent(const jobs::JobProgress* progress) {
  if (progress == nullptr) return std::nullopt;
  if (progress->total.load(std::memory_order_relaxed) < jobs::kProgressWorthShowing) return std::nullopt;
  return progress->percent();
}

}  // namespace lateryn
