#pragma once
// The status line under a form that starts jobs: nothing while idle, a
// spinner and the screen's running text while a job runs (with a progress
// bar once its work is large), the job's answer in green (#4CC28A) or red
// (#E05A5A).

#include "app/state/job_slot.hpp"
#include "jobs/progress.hpp"

namespace lateryn {

// Drawn after a 10-point gap below the form. While the job runs and `cancel`
// is given, an "Отменить" button beside the running text sets it; when
// `progress` counts more than a few MiB of work, a bar with the percent
// follows on the next line.
void show_job_status(const JobStatus& status, const char* running_text, CancelFlag* cancel = nullptr,
                     const jobs::JobProgress* progress = nullptr);

// The running part alone, for a screen that shows its answer in its own way.
void show_running_job(const char* running_text, CancelFlag* cancel, const jobs::JobProgress* progress);

}  // namespace lateryn
