// The Windows form: the regions come from VirtualQuery, and memory is read
// with ReadProcessMemory, which fails on an unreadable page instead of faulting.
#include "tests/support/memory_regions.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace lateryn::test::memory {
namespace {

constexpr DWORD kWritable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// What a region is, in the names the Linux listing uses.
void name_region(const MEMORY_BASIC_INFORMATION& info, const void* stack_base, const HANDLE* heaps,
                 DWORD heap_count, wchar_t* module, DWORD module_size, char* name) {
  for (DWORD i = 0; i < heap_count; ++i) {
    if (info.AllocationBase == heaps[i]) {
      std::snprintf(name, kNameBytes, "[heap]");
      return;
    }
  }
  if (info.AllocationBase == stack_base) {
    std::snprintf(name, kNameBytes, "[stack]");
  } else if (info.Type == MEM_IMAGE &&
             ::GetModuleFileNameW(static_cast<HMODULE>(info.AllocationBase), module, module_size) > 0) {
    if (::WideCharToMultiByte(CP_UTF8, 0, module, -1, name, kNameBytes, nullptr, nullptr) == 0)
      std::snprintf(name, kNameBytes, "image");
  } else {
    std::snprintf(name, kNameBytes, info.Type == MEM_MAPPED ? "mapped" : "anonymous");
  }
}

}  // namespace

Scratch::Scratch(std::size_t size) : size_(size) {
  at_ = static_cast<std::uint8_t*>(::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (at_ == nullptr) throw std::runtime_error("heap scan: VirtualAlloc failed");
}

Scratch::~Scratch() { ::VirtualFree(at_, 0, MEM_RELEASE); }

std::size_t list_regions(Region* regions, std::size_t capacity, char* text, std::size_t text_size,
                         const Scratch& own) {
  // The listing's room holds the heaps' handles and a module path.
  const DWORD most_heaps = static_cast<DWORD>(text_size / 2 / sizeof(HANDLE));
  auto* heaps = reinterpret_cast<HANDLE*>(text);
  const DWORD heap_count = std::min(::GetProcessHeaps(most_heaps, heaps), most_heaps);
  auto* module = reinterpret_cast<wchar_t*>(text + text_size / 2);
  const DWORD module_size = static_cast<DWORD>(text_size / 2 / sizeof(wchar_t));
  // The stack of this thread is the one region that it is made of.
  MEMORY_BASIC_INFORMATION info{};
  ::VirtualQuery(&info, &info, sizeof info);
  const void* stack_base = info.AllocationBase;

  std::size_t count = 0;
  for (auto at = reinterpret_cast<const std::uint8_t*>(0); ::VirtualQuery(at, &info, sizeof info) == sizeof info;
       at = static_cast<const std::uint8_t*>(info.BaseAddress) + info.RegionSize) {
    const auto start = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    const std::uintptr_t end = start + info.RegionSize;
    const bool wanted = info.State == MEM_COMMIT && (info.Protect & kWritable) != 0 &&
                        (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0 && info.RegionSize < kLargestScanned &&
                        (end <= own.start() || start >= own.end());
    if (!wanted) continue;
    char name[kNameBytes];
    name_region(info, stack_base, heaps, heap_count, module, module_size, name);
    // Neighbouring pieces of one allocation come as separate regions.
    if (count > 0 && regions[count - 1].end == start && std::strcmp(regions[count - 1].name, name) == 0) {
      regions[count - 1].end = end;
      continue;
    }
    if (count == capacity) throw std::runtime_error("heap scan: too many regions");
    Region& region = regions[count++];
    region.start = start;
    region.end = end;
    std::snprintf(region.name, kNameBytes, "%s", name);
  }
  return count;
}

Reader::Reader() = default;
Reader::~Reader() = default;

std::size_t Reader::read(std::uintptr_t address, std::uint8_t* into, std::size_t size) const {
  SIZE_T got = 0;
  // A read that runs into an unreadable page fails with the part before it.
  if (!::ReadProcessMemory(::GetCurrentProcess(), reinterpret_cast<const void*>(address), into, size, &got) &&
      got == 0)
    return 0;
  return static_cast<std::size_t>(got);
}

}  // namespace lateryn::test::memory
