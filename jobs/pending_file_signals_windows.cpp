// The Windows side of remove_pending_files_on_interrupt: a console control
// handler. The system runs it on a thread of its own; answering FALSE hands
// the event on to the default handler, which ends the process. A program
// without a console (the desktop's window) gets no such events; it removes
// its pending files itself when its window closes.
#include <windows.h>

#include <atomic>

#include "jobs/pending_files.hpp"

namespace lateryn::jobs {
namespace {

BOOL WINAPI remove_then_pass_on(DWORD) {
  remove_pending_files();
  return FALSE;
}

}  // namespace

void remove_pending_files_on_interrupt() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  ::SetConsoleCtrlHandler(remove_then_pass_on, TRUE);
}

}  // namespace lateryn::jobs
