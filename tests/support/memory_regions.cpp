/*
 * Finds the memory that the heap scan may look at and reads it, both through /proc. The order
 * matters: a Scratch is mapped first, list_regions then parses the kernel's listing into the
 * caller's buffers and leaves that Scratch out, and a Reader copies bytes from the listed ranges.
 * Plain descriptors and buffers handed in take the place of streams and containers, which would
 * allocate from the heap under examination.
 */
#include "tests/support/memory_regions.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lateryn::test::memory {

Scratch::Scratch(std::size_t size) : size_(size) {
  void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::runtime_error("heap scan: mmap failed");
  at_ = static_cast<std::uint8_t*>(at);
}

Scratch::~Scratch() { munmap(at_, size_); }

namespace {

class File {
 public:
  explicit File(const char* path) : fd_(open(path, O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error(std::string("heap scan: cannot open ") + path);
  }
  ~File() { close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

// The writable, readable, private mappings listed in /proc/self/maps, less
// the kernel's special pages.
std::size_t list_regions(Region* regions, std::size_t capacity, char* text, std::size_t text_size,
                         const Scratch& own) {
  const File maps("/proc/self/maps");
  std::size_t length = 0;
  for (;;) {
    // The kernel hands the listing out in pieces, so reading goes on until it returns 0. One byte
    // is kept back for the closing zero.
    const ssize_t got = read(maps.fd(), text + length, text_size - 1 - length);
    if (got < 0) throw std::runtime_error("heap scan: cannot read /proc/self/maps");
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
    if (length == text_size - 1) throw std::runtime_error("heap scan: /proc/self/maps is too long");
  }
  text[length] = '\0';

  std::size_t count = 0;
  for (char* line = text; *line != '\0';) {
    char* next = std::strchr(line, '\n');
    if (next) *next = '\0';
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    int path_at = 0;
    // %n is not counted in the result, so 3 means both addresses and the permissions. It gives the
    // offset of the path; for an unnamed mapping that is the end of the line, and the region is
    // called "anonymous".
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &path_at) >= 3) {
      const char* path = line + path_at;
      // Ranges are half-open, so a mapping that ends exactly where own starts does not overlap it.
      const bool wanted = perms[0] == 'r' && perms[1] == 'w' && perms[3] == 'p' && std::strcmp(path, "[vvar]") != 0 &&
                          std::strcmp(path, "[vsyscall]") != 0 && std::strcmp(path, "[vdso]") != 0 &&
                          end - start < kLargestScanned && (end <= own.start() || start >= own.end());
      if (wanted) {
        if (count == capacity) throw std::runtime_error("heap scan: too many mappings");
        Region& region = regions[count++];
        region.start = start;
        region.end = end;
        std::snprintf(region.name, kNameBytes, "%s", *path ? path : "anonymous");
      }
    }
    if (!next) break;
    line = next + 1;
  }
  return count;
}

// Through the kernel, which also keeps the sanitizers quiet about reads of
// freed blocks and unreadable pages.
Reader::Reader() : fd_(open("/proc/self/mem", O_RDONLY | O_CLOEXEC)) {
  if (fd_ < 0) throw std::runtime_error("heap scan: cannot open /proc/self/mem");
}

Reader::~Reader() { close(fd_); }

std::size_t Reader::read(std::uintptr_t address, std::uint8_t* into, std::size_t size) const {
  // The offset in /proc/self/mem is the address itself. A range that runs into an unreadable page
  // gives a short count; one that starts there gives an error, returned as 0.
  const ssize_t got = pread(fd_, into, size, static_cast<off_t>(address));
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

}  // namespace lateryn::test::memory
