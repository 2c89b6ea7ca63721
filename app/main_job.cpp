#include "app/main_job.hpp"

#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>

#include "core/secret.hpp"

namespace lateryn {
namespace {

// A request whose password is wiped however its road ends (the job ran, the
// thread never started, the job threw).
struct WipedRequest {
  JobRequest request;
  explicit WipedRequest(JobRequest r) : request(std::move(r)) {}
  WipedRequest(const WipedRequest&) = delete;
  WipedRequest& operator=(const WipedRequest&) = delete;
  ~WipedRequest() {
    std::visit([](auto& r) { wipe(r.password); }, request);
  }
};

JobResult run_request(JobRequest& request) {
  jobs::JobResult answer = std::visit(
      [](auto& r) {
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, jobs::SealJobRequest>)
          return jobs::run_seal_job(std::move(r));
        else
          return jobs::run_open_job(std::move(r));
      },
      request);
  return {answer.succeeded, std::move(answer.text)};
}

}  // namespace

void start_job(AppState& state, JobRequest request) {
  const bool seal = std::holds_alternative<jobs::SealJobRequest>(request);
  (seal ? state.seal.status : state.open.status) = {JobStatus::State::Running, {}};
  std::promise<JobResult> promise;
  state.main_job.receiver = promise.get_future();
  state.main_job.kind = seal ? JobKind::Seal : JobKind::Open;
  // On the heap, so that handing it to the thread moves a pointer and leaves
  // no stray copy of the password.
  auto owned = std::make_unique<WipedRequest>(std::move(request));
  try {
    std::thread([promise = std::move(promise), owned = std::move(owned)]() mutable {
      try {
        promise.set_value(run_request(owned->request));
      } catch (...) {
        // The promise breaks with the thread: the poll reports a vanished job.
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the closure, with the request, is destroyed (and wiped) here.
  }
}

}  // namespace lateryn
