// The POSIX side of remove_pending_files_on_interrupt: signal handlers that
// remove the pending files and then pass the signal on.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "jobs/pending_files.hpp"

namespace lateryn::jobs {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// What each signal did before, filled once before the handlers go in.
struct sigaction g_before[std::size(kInterrupts)];

extern "C" void remove_then_pass_on(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  remove_pending_files();
  for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
    if (kInterrupts[i] != signal_number) continue;
    const struct sigaction& before = g_before[i];
    if ((before.sa_flags & SA_SIGINFO) != 0) {
      before.sa_sigaction(signal_number, info, context);
      errno = saved_errno;
      return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
      before.sa_handler(signal_number);
      errno = saved_errno;
      return;
    }
  }
  // The default action, as if this handler had never been there: the signal
  // is blocked while its handler runs and arrives once it returns.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  errno = saved_errno;
}

}  // namespace

void remove_pending_files_on_interrupt() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_sigaction = remove_then_pass_on;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kInterrupts) sigaddset(&action.sa_mask, signal_number);
  for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
    if (::sigaction(kInterrupts[i], nullptr, &g_before[i]) != 0) continue;
    // An ignored signal stays ignored (a program started with nohup).
    if ((g_before[i].sa_flags & SA_SIGINFO) == 0 && g_before[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kInterrupts[i], &action, nullptr);
  }
}

}  // namespace lateryn::jobs
