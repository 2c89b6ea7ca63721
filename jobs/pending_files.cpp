#include "jobs/pending_files.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstring>

namespace lateryn::jobs {
namespace {

// A slot's states. Free → Filling (its path is being written; the owner
// holds interrupts off) → Live (the file exists) → Free again when the owner
// forgets it, or Taken once the remover has it.
enum SlotState : int { kFree, kFilling, kLive, kTaken };

// A path up to PATH_MAX, which is what open() takes on Linux; Windows paths
// arrive as UTF-8 and are at most as long in UTF-16 units.
constexpr std::size_t kPathBytes = 4096;
// Jobs run one at a time, with a verification or a settings write beside.
constexpr int kSlots = 32;

struct Slot {
  std::atomic<int> state{kFree};
  char path[kPathBytes];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");

Slot g_slots[kSlots];
std::atomic<bool> g_closed{false};

#ifdef _WIN32
// No signals: a console handler runs on a thread of its own.
class InterruptsHeld {};

void remove_now(const char* path) {
  wchar_t wide[kPathBytes];
  if (::MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, static_cast<int>(kPathBytes)) > 0) ::DeleteFileW(wide);
}
#else
// Blocks the interrupts that remove pending files on this thread, so that
// their handler never waits here for a slot that this thread is filling.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&interrupts, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &interrupts, &before_);
  }
  ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t before_{};
};

void remove_now(const char* path) { ::unlink(path); }
#endif

}  // namespace

int create_pending_file(const std::string& path, const std::function<int()>& create, int& slot) {
  if (path.size() >= kPathBytes) return ENAMETOOLONG;
  [[maybe_unused]] const InterruptsHeld held;
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    // After the slot is Filling: a remover that closed the registry first is
    // seen here, one that closes it later waits for this slot to settle.
    if (g_closed.load()) {
      g_slots[i].state.store(kFree);
      return ECANCELED;
    }
    std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
    int error = 0;
    try {
      error = create();
    } catch (...) {
      g_slots[i].state.store(kFree);  // a remover must never wait for it
      throw;
    }
    g_slots[i].state.store(error == 0 ? kLive : kFree);
    if (error == 0) slot = i;
    return error;
  }
  return EMFILE;
}

void forget_pending_file(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  int expected = kLive;
  // Taken already: the remover owns the slot now, and the registry is closed.
  g_slots[slot].state.compare_exchange_strong(expected, kFree);
}

void remove_pending_files() {
  g_closed.store(true);
  for (Slot& slot : g_slots) {
    int state = slot.state.load();
    // A create() under way on another thread, with its interrupts held:
    // its file appears, or not, in the time an open() takes.
    while (state == kFilling) state = slot.state.load();
    // Failing, the slot was forgotten meanwhile or taken by another remover;
    // one that is filled from now on is refused, the registry being closed.
    if (state == kLive && slot.state.compare_exchange_strong(state, kTaken)) remove_now(slot.path);
  }
}

}  // namespace lateryn::jobs
