#pragma once
// A request to stop long work early. The caller owns the flag and may set it
// from another thread; the work looks at it between steps and gives up at
// the next look. The library keeps no flag of its own.

#include <atomic>

namespace lateryn {

using CancelFlag = std::atomic<bool>;

// No flag means the work cannot be stopped.
inline bool cancel_requested(const CancelFlag* flag) {
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

}  // namespace lateryn
