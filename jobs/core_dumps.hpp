#pragma once
// Both programs hold passwords, keys and plaintext in memory; a crash must not
// write them to a core file, nor may another process of the same user read
// them through ptrace or /proc/PID/mem.

namespace lateryn::jobs {

// Sets the core file size limit to zero and marks the process not dumpable.
// Called first thing in main; failures change nothing else, so they are ignored.
void keep_memory_out_of_core_dumps();

}  // namespace lateryn::jobs
