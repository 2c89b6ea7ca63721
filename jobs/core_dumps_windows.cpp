#include "jobs/core_dumps.hpp"

#include <windows.h>

namespace lateryn::jobs {

// Windows writes no core file; what could copy memory out after a crash is
// Windows Error Reporting, which gets no crash dialog from us to offer a
// report through.
void keep_memory_out_of_core_dumps() {
  ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace lateryn::jobs
