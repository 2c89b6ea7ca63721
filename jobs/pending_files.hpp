#pragma once
// The temporary files that PendingFile writes, known to the whole process,
// so that an interrupt or the closing of the window removes them before the
// process ends: neither a half-written container nor opened plaintext whose
// tag was never checked survives it.
//
// The registry is a fixed table of path buffers whose slots change hands
// through atomic states, so that removing every file is safe inside a
// signal handler while other threads go on registering and forgetting.

#include <functional>
#include <string>

namespace lateryn::jobs {

// Registers `path` and then calls `create`, which makes the file there and
// answers 0 or an errno; the path stays registered only when the file was
// made, and `slot` then names it for forget_pending_file. Refused without
// calling `create`: ECANCELED once remove_pending_files has run (the process
// is ending), ENAMETOOLONG for a path the table cannot hold, EMFILE when
// every slot is taken. Interrupts wait until the path is registered or not.
int create_pending_file(const std::string& path, const std::function<int()>& create, int& slot);

// The file was moved into place or removed by its owner: nothing to remove.
void forget_pending_file(int slot);

// Removes every registered file and refuses new ones from then on. Safe to
// call from a signal handler, and again.
void remove_pending_files();

// SIGINT, SIGTERM, SIGHUP and SIGQUIT, unless ignored, first remove the
// pending files, then act as they did before: a handler installed earlier
// (the window toolkit's) runs, else the default action ends the process.
// On Windows a console control handler does the same for Ctrl+C,
// Ctrl+Break, a closed console window, log-off and shutdown, before the
// default handler ends the process. Once per process; later calls do nothing.
void remove_pending_files_on_interrupt();

}  // namespace lateryn::jobs
