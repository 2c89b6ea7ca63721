#include "app/state/job_slot.hpp"

#include <chrono>

namespace lateryn {

std::optional<JobResult> take_job_result(MainJobSlot& slot) {
  if (!slot.receiver) return std::nullopt;
  std::future<JobResult>& receiver = *slot.receiver;
  if (receiver.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  JobResult result;
  try {
    result = receiver.get();
  } catch (const std::future_error&) {
    result = {false, kJobVanished};
  }
  slot.receiver.reset();
  slot.cancel.reset();
  return result;
}

}  // namespace lateryn
