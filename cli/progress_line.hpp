#pragma once
// A long job's progress as one line on the terminal: "запечатывание 42%",
// redrawn in place while the job runs on a thread of its own, and erased
// when it ends. Nothing is drawn when stderr is no terminal, so logs and
// pipes get only the job's answer.

#include <chrono>
#include <future>
#include <string_view>
#include <utility>

#include "jobs/progress.hpp"

namespace lateryn::cli {

class ProgressLine {
 public:
  ProgressLine(std::string_view label, const jobs::JobProgress& progress);
  ~ProgressLine();  // erases the line if one was drawn
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Redraws the line when the job is large enough and the percent moved.
  void update();

 private:
  std::string_view label_;
  const jobs::JobProgress& progress_;
  bool terminal_;
  int shown_ = -1;
};

// Runs `job` (which fills `progress`) on a thread while this one keeps the line.
template <class Job>
auto run_with_progress(std::string_view label, const jobs::ProgressToken& progress, Job job) {
  auto answer = std::async(std::launch::async, std::move(job));
  ProgressLine line(label, *progress);
  while (answer.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) line.update();
  return answer.get();
}

}  // namespace lateryn::cli
