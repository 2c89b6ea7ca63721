#pragma once
// One-shot background work: a detached thread runs a blocking function and
// hands its single answer back through a future, which the frame loop polls
// without waiting. A worker that ends without answering (it could not start,
// or its body threw) breaks the promise, and the poll reports it as vanished.

#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace lateryn::net {

template <class T>
using WorkerReceiver = std::future<T>;

// Starts `body` on a thread of its own; `body` owns everything it was given.
template <class Body>
WorkerReceiver<std::invoke_result_t<Body&>> start_worker(Body body) {
  using T = std::invoke_result_t<Body&>;
  std::promise<T> promise;
  WorkerReceiver<T> receiver = promise.get_future();
  try {
    std::thread([promise = std::move(promise), body = std::move(body)]() mutable {
      try {
        promise.set_value(body());
      } catch (...) {
        // The promise breaks when it goes out of scope: the poll reports a vanished worker.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the promise is gone already and the receiver reads as vanished.
  }
  return receiver;
}

enum class WorkerState { Running, Answered, Vanished };

// Without blocking: Running while the worker has not answered; otherwise the
// answer is moved into `answer` (Answered) or the worker is gone without one
// (Vanished). After Answered or Vanished the receiver is spent.
template <class T>
WorkerState poll_worker(WorkerReceiver<T>& receiver, std::optional<T>& answer) {
  if (!receiver.valid()) return WorkerState::Vanished;
  if (receiver.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return WorkerState::Running;
  try {
    answer.emplace(receiver.get());
    return WorkerState::Answered;
  } catch (const std::future_error&) {
    return WorkerState::Vanished;
  }
}

}  // namespace lateryn::net
