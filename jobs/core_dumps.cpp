#include "jobs/core_dumps.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace lateryn::jobs {

void keep_memory_out_of_core_dumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // Not dumpable: no core file even where a core pattern pipes it to a
  // handler regardless of the limit.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace lateryn::jobs
