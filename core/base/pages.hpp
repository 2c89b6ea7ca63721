#pragma once
// A hint for large buffers that are about to be filled: asks the kernel to
// back them with huge pages, which turns thousands of page faults into a few
// and spares TLB misses on random access. A no-op where unsupported.

#include <cstddef>

namespace lateryn {

void prefer_huge_pages(void* data, std::size_t size);

// A block of `size` bytes (a multiple of `align`) at an `align`-aligned
// address, or null; freed only with free_aligned. Windows' C library has no
// aligned_alloc, and its aligned blocks need their own free.
void* allocate_aligned(std::size_t align, std::size_t size);
void free_aligned(void* block);

}  // namespace lateryn
