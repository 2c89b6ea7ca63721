#pragma once
// The status line under a form that starts jobs: nothing while idle, a
// spinner and the screen's running text while a job runs, the job's answer
// in green (#4CC28A) or red (#E05A5A).

#include "app/state/job_slot.hpp"


namespace lateryn {

// Drawn after a 10-point gap below the form. While the job runs and `cancel`
// is given, an "Отменить" button beside the running text sets it.
void show_job_status(const JobStatus& status, const char* running_text, CancelFlag* cancel = nullptr);

}  // namespace lateryn
