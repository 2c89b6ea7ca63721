/*
 * Rounds a buffer inward to whole pages before advising the kernel, and pairs each aligned
 * allocation with the release call its platform requires.
 */
#include "base/pages.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace lateryn {

void prefer_huge_pages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (data == nullptr || size < kHugePage) return;
  // madvise wants a page-aligned start; the pages it covers must lie inside the buffer.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds up: with 4096-byte pages, address 5000 becomes 8192. The end is rounded down instead.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // refusal is harmless
#else
  (void)data;
  (void)size;
#endif
}

void* allocate_aligned(std::size_t align, std::size_t size) {
#if defined(_WIN32)
  // Size comes first here, the reverse of aligned_alloc.
  return ::_aligned_malloc(size, align);
#else
  return std::aligned_alloc(align, size);
#endif
}

void free_aligned(void* block) {
#if defined(_WIN32)
  ::_aligned_free(block);
#else
  std::free(block);
#endif
}

}  // namespace lateryn
