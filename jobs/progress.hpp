#pragma once
// How far a long job has come, for a progress bar: the job's thread counts
// the bytes it has handled, the window's thread reads the count each frame.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "lateryn/base/cancel.hpp"

namespace lateryn::jobs {

struct JobProgress {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> total{0};  // 0 until the job knows its amount of work

  // Whole percent, 0..100; 0 while the total is unknown.
  int percent() const {
    const std::uint64_t whole = total.load(std::memory_order_relaxed);
    if (whole == 0) return 0;
    const std::uint64_t part = std::min(done.load(std::memory_order_relaxed), whole);
    // Sizes stay far below 2^57, so the product cannot overflow.
    return static_cast<int>(part * 100 / whole);
  }
};

// Shared by a job and whoever shows its progress; none: nobody is watching.
using ProgressToken = std::shared_ptr<JobProgress>;

// Work below this many bytes ends before a progress bar would be worth showing.
inline constexpr std::uint64_t kProgressWorthShowing = std::uint64_t{4} << 20;

// What a job's reading loop does between pieces: counts the bytes handled and
// tells whether to go on.
class ProgressMeter {
 public:
  ProgressMeter(JobProgress* progress, const CancelFlag* cancel) : progress_(progress), cancel_(cancel) {}

  // Announces more work; the bar's total grows by `bytes`.
  void expect(std::uint64_t bytes) const {
    if (progress_) progress_->total.fetch_add(bytes, std::memory_order_relaxed);
  }
  // Counts `bytes` as handled; false once the job was asked to stop.
  bool advance(std::uint64_t bytes) const {
    if (progress_) progress_->done.fetch_add(bytes, std::memory_order_relaxed);
    return !cancel_requested(cancel_);
  }
  bool cancelled() const { return cancel_requested(cancel_); }

 private:
  JobProgress* progress_;
  const CancelFlag* cancel_;
};

}  // namespace lateryn::jobs
