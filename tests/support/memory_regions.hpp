#pragma once
// What the heap scanner asks of the system, one form per platform
// (memory_regions.cpp reads /proc/self, memory_regions_windows.cpp asks
// VirtualQuery): the writable private memory of this process and a way to
// read it that neither faults on an unreadable page nor allocates from the
// heap (a new heap block could overwrite, and so hide, a freed secret).

#include <cstddef>
#include <cstdint>

namespace lateryn::test::memory {

inline constexpr std::size_t kNameBytes = 112;
// Mappings this large or larger (the sanitizers' shadow memory) are passed over.
inline constexpr std::uintptr_t kLargestScanned = std::uintptr_t{1} << 30;

struct Region {
  std::uintptr_t start;
  std::uintptr_t end;
  // "[heap]", "[stack]" (the main thread's on Linux, the calling thread's on
  // Windows; the tests scan from the main thread), "anonymous", "mapped"
  // (Windows: a file view), or the path of the mapped file or module.
  char name[kNameBytes];
};

// Memory of its own, outside the heap.
class Scratch {
 public:
  explicit Scratch(std::size_t size);  // throws when there is none
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::uint8_t* data() const { return at_; }
  std::uintptr_t start() const { return reinterpret_cast<std::uintptr_t>(at_); }
  std::uintptr_t end() const { return start() + size_; }

 private:
  std::uint8_t* at_;
  std::size_t size_;
};

// The readable, writable, private regions, less those of `own`, into
// `regions` (throws past `capacity`); `text` is room for the listing.
std::size_t list_regions(Region* regions, std::size_t capacity, char* text, std::size_t text_size,
                         const Scratch& own);

// Reads this process's memory.
class Reader {
 public:
  Reader();  // throws when memory cannot be read this way
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  // The bytes read at `address` (up to `size`); 0 when the page there cannot be read.
  std::size_t read(std::uintptr_t address, std::uint8_t* into, std::size_t size) const;

 private:
  int fd_ = -1;
};

}  // namespace lateryn::test::memory
