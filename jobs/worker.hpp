#pragma once
// Background work: a blocking job (seal, open, a verification, a beacon
// fetch, a delivery round) runs on a detached thread of its own and hands its
// one answer back through a future, which the frame loop polls without waiting.

#include <chrono>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "jobs/job_result.hpp"
#include "jobs/texts.hpp"

namespace lateryn::jobs {

// The answer that stands in for a job's own when the worker could not get
// one from it (memory ran out, the thread vanished). Each answer type that a
// worker carries says how it tells a failure.
template <class Answer>
Answer failed_answer(std::string_view text);

template <>
inline JobResult failed_answer<JobResult>(std::string_view text) {
  return {false, std::string(text)};
}

// The receiving end of at most one running job answering with an `Answer`.
template <class Answer>
struct BasicWorker {
  // The worker thread holds the matching promise and fulfils it once; one
  // that ends without answering breaks it.
  std::optional<std::future<Answer>> receiver;

  bool running() const { return receiver.has_value(); }

  // Starts `body` on a thread of its own unless a job is running already;
  // true when started. `body` owns everything it was given, and whatever it
  // holds goes with the thread (or with the attempt, when no thread starts).
  template <class Body>
  bool start(Body body) {
    if (running()) return false;
    std::promise<Answer> promise;
    receiver = promise.get_future();
    try {
      std::thread([promise = std::move(promise), body = std::move(body)]() mutable {
        try {
          promise.set_value(body());
        } catch (const std::bad_alloc&) {
          // The jobs answer this themselves; here for whatever is left around them.
          try {
            promise.set_value(failed_answer<Answer>(texts::kOutOfMemory));
          } catch (...) {
          }
        } catch (...) {
          // The promise breaks when the thread ends: take() reports a vanished job.
        }
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the promise is gone already and the receiver reads as vanished.
    }
    return true;
  }

  // Without blocking: the answer once it has arrived (texts::kWorkerVanished for a
  // worker that ended without one), and then the worker is free again;
  // nothing while the job still runs or when none was started.
  std::optional<Answer> take() {
    if (!receiver) return std::nullopt;
    if (receiver->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
    std::optional<Answer> result;
    try {
      result = receiver->get();
    } catch (const std::future_error&) {
      result = failed_answer<Answer>(texts::kWorkerVanished);
    }
    receiver.reset();
    return result;
  }
};

// Seal, open, fetch and delivery jobs answer with one text.
using Worker = BasicWorker<JobResult>;

}  // namespace lateryn::jobs
