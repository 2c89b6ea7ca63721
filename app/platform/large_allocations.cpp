// Backs large heap blocks with transparent huge pages.
//
// A capsule carries up to 25 MiB of ciphertext as 50 MB of hex text, and every
// seal, open and verify builds a few buffers of that size. Filling a fresh
// 50 MB block costs one page fault per 4 KiB page; on virtual machines those
// faults dominate (measured: ~200 ms to touch 52 MiB with 4 KiB pages, ~5 ms
// with 2 MiB pages). Asking the kernel for huge pages before a large block is
// first touched removes that cost. Small blocks are left alone.
//
// This file replaces the global operator new, so it is compiled into each
// program rather than into the protocol library.

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kLargeBlock = std::size_t{4} << 20;

void advise_huge_pages(void* block, std::size_t size) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  // Advice only: where the kernel declines, the block works as before.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  if (size >= kLargeBlock) advise_huge_pages(block, size);
  return block;
}
