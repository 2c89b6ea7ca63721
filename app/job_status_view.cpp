/*
 * Draws the line that tells how a job stands, with the stored answer shown only once the job has
 * ended.
 */
#include "app/job_status_view.hpp"

#include "app/look.hpp"
#include "app/screen_widgets.hpp"

namespace lateryn {

void show_job_status(const JobStatus& status, const char* running_text) {
  // Leaves before the gap, so an idle form takes no extra space.
  if (status.state == JobStatus::State::Idle) return;
  vertical_gap(10);
  switch (status.state) {
    case JobStatus::State::Running: busy_line(running_text); break;
    case JobStatus::State::Succeeded: wrapped_text(colour::kSuccess, status.text); break;
    case JobStatus::State::Failed: wrapped_text(colour::kError, status.text); break;
    case JobStatus::State::Idle: break;
  }
}

}  // namespace lateryn
