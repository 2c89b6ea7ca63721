#pragma once
// A hint for large buffers that are about to be filled: asks the kernel to
// back them with huge pages, which turns thousands of page faults into a few
// and spares TLB misses on random access. A no-op where unsupported.

#include <cstddef>

namespace lateryn {

void prefer_huge_pages(void* data, std::size_t size);

}  // namespace lateryn
