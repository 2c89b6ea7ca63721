#include "jobs/piece_ring.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace lateryn::jobs {
namespace {

class Ring {
 public:
  Ring(std::uint64_t pieces, std::size_t slots, std::span<const PieceStage> stages)
      : pieces_(pieces), slots_(slots), stages_(stages), done_(stages.size(), 0) {}

  void run_stage(std::size_t stage) {
    for (std::uint64_t piece = 0; piece < pieces_; ++piece) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return failure_ || ready(stage, piece); });
        if (failure_) return;
      }
      Status status = work(stage, piece);
      {
        const std::lock_guard lock(mutex_);
        if (!status) {
          if (!failure_) failure_ = std::move(status).error();
        } else {
          done_[stage] = piece + 1;
        }
      }
      changed_.notify_all();
    }
  }

  void fail(CoreError error) {
    {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::move(error);
    }
    changed_.notify_all();
  }

  Status result() {
    if (thrown_) std::rethrow_exception(thrown_);
    if (failure_) return std::move(*failure_);
    return {};
  }

 private:
  // Whether `stage` may start on `piece`; under the lock.
  bool ready(std::size_t stage, std::uint64_t piece) const {
    const std::vector<std::size_t>& after = stages_[stage].after;
    if (after.empty()) {
      // The slot is free once every stage is done with the piece before in it.
      for (const std::uint64_t done : done_)
        if (done + slots_ <= piece) return false;
      return true;
    }
    for (const std::size_t before : after)
      if (done_[before] <= piece) return false;
    return true;
  }

  // A stage that throws (std::bad_alloc) fails the run; the exception is
  // thrown again on the calling thread once every stage has stopped.
  Status work(std::size_t stage, std::uint64_t piece) {
    try {
      return stages_[stage].work(static_cast<std::size_t>(piece % slots_), piece);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!thrown_) thrown_ = std::current_exception();
      return CoreError{ErrorKind::Open, "a stage of the stream failed"};
    }
  }

  std::uint64_t pieces_;
  std::size_t slots_;
  std::span<const PieceStage> stages_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> done_;  // pieces each stage has finished
  std::optional<CoreError> failure_;
  std::exception_ptr thrown_;
};

}  // namespace

Status run_piece_ring(std::uint64_t pieces, std::size_t slots, std::span<const PieceStage> stages) {
  if (stages.empty() || pieces == 0) return {};
  Ring ring(pieces, slots, stages);
  std::vector<std::thread> threads;
  threads.reserve(stages.size() - 1);
  try {
    for (std::size_t stage = 1; stage < stages.size(); ++stage)
      threads.emplace_back([&ring, stage] { ring.run_stage(stage); });
  } catch (const std::system_error&) {
    // No thread for a stage: the others stop, and the run fails.
    ring.fail(CoreError{ErrorKind::Open, "a worker thread could not be started"});
  }
  ring.run_stage(0);
  for (std::thread& thread : threads) thread.join();
  return ring.result();
}

}  // namespace lateryn::jobs
