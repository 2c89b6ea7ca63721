#include "app/platform/wiping_toolkit_memory.hpp"

#include <imgui.h>
#include <malloc.h>
#include <openssl/crypto.h>

#include <cstdlib>

namespace lateryn {
namespace {

// The whole block the allocator handed out, which may exceed what was asked.
std::size_t block_size(void* block) {
#ifdef _WIN32
  return _msize(block);
#else
  return malloc_usable_size(block);
#endif
}

void* allocate(std::size_t size, void* /*user*/) { return std::malloc(size); }

void release(void* block, void* /*user*/) {
  if (block == nullptr) return;
  OPENSSL_cleanse(block, block_size(block));
  std::free(block);
}

}  // namespace

void wipe_toolkit_memory_on_release() { ImGui::SetAllocatorFunctions(allocate, release, nullptr); }

}  // namespace lateryn
