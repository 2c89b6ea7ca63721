#include "tests/support/heap_scan.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "lateryn/base/random.hpp"

namespace lateryn::test {
namespace {

constexpr std::size_t kMapsBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxRegions = 8192;
constexpr std::size_t kMaxSightings = 4096;
constexpr std::size_t kPathBytes = 112;
constexpr std::uintptr_t kLargestScanned = std::uintptr_t{1} << 30;

struct Region {
  std::uintptr_t start;
  std::uintptr_t end;
  char path[kPathBytes];
};

struct RawSighting {
  std::size_t pattern;
  std::uintptr_t address;
  std::size_t region;
};

// Everything the scan works in, in one private mapping outside the heap.
struct Workspace {
  std::uint8_t chunk[kScanReadSize];
  char maps[kMapsBytes];
  Region regions[kMaxRegions];
  RawSighting sightings[kMaxSightings];
};

class Mapping {
 public:
  explicit Mapping(std::size_t size) : size_(size) {
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::runtime_error("heap scan: mmap failed");
    at_ = static_cast<std::uint8_t*>(at);
  }
  ~Mapping() { munmap(at_, size_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  std::uint8_t* data() const { return at_; }
  std::uintptr_t start() const { return reinterpret_cast<std::uintptr_t>(at_); }
  std::uintptr_t end() const { return start() + size_; }

 private:
  std::uint8_t* at_;
  std::size_t size_;
};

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

// The writable, readable, private mappings listed in /proc/self/maps, less
// the kernel's special pages and the workspace itself.
std::size_t read_regions(Workspace& work, const Mapping& own) {
  const File maps("/proc/self/maps");
  std::size_t length = 0;
  for (;;) {
    const ssize_t got = read(maps.fd(), work.maps + length, kMapsBytes - 1 - length);
    if (got < 0) throw std::runtime_error("heap scan: cannot read /proc/self/maps");
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
    if (length == kMapsBytes - 1) throw std::runtime_error("heap scan: /proc/self/maps is too long");
  }
  work.maps[length] = '\0';

  std::size_t count = 0;
  for (char* line = work.maps; *line != '\0';) {
    char* next = std::strchr(line, '\n');
    if (next) *next = '\0';
    unsigned long start = 0, end = 0;
    char perms[8] = {};
    int path_at = 0;
    if (std::sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &path_at) >= 3) {
      const char* path = line + path_at;
      const bool wanted = perms[0] == 'r' && perms[1] == 'w' && perms[3] == 'p' && std::strcmp(path, "[vvar]") != 0 &&
                          std::strcmp(path, "[vsyscall]") != 0 && std::strcmp(path, "[vdso]") != 0 &&
                          end - start < kLargestScanned && (end <= own.start() || start >= own.end());
      if (wanted) {
        if (count == kMaxRegions) throw std::runtime_error("heap scan: too many mappings");
        Region& region = work.regions[count++];
        region.start = start;
        region.end = end;
        std::snprintf(region.path, kPathBytes, "%s", *path ? path : "anonymous");
      }
    }
    if (!next) break;
    line = next + 1;
  }
  return count;
}

}  // namespace

SecretPattern::SecretPattern(std::string name, std::span<const std::uint8_t> secret)
    : name_(std::move(name)), masked_(secret.size()), mask_(secret.size()) {
  if (secret.empty() || !os_random()(mask_)) throw std::runtime_error("heap scan: cannot make a pattern");
  for (std::size_t i = 0; i < secret.size(); ++i) masked_[i] = secret[i] ^ mask_[i];
}

const std::uint8_t* SecretPattern::find(const std::uint8_t* from, const std::uint8_t* stop,
                                        const std::uint8_t* end) const {
  const std::size_t size = masked_.size();
  if (end - from < static_cast<std::ptrdiff_t>(size)) return stop;
  const std::uint8_t* const last = std::min(stop, end - size + 1);
  // Unmasked one byte at a time, so the whole secret never sits in memory.
  const std::uint8_t first = masked_[0] ^ mask_[0];
  for (const std::uint8_t* at = from; at < last; ++at) {
    at = static_cast<const std::uint8_t*>(std::memchr(at, first, static_cast<std::size_t>(last - at)));
    if (at == nullptr) break;
    std::size_t i = 1;
    while (i < size && at[i] == (masked_[i] ^ mask_[i])) ++i;
    if (i == size) return at;
  }
  return stop;
}

std::vector<SecretSighting> scan_memory(std::span<const SecretPattern> patterns, std::size_t read_size) {
  std::size_t longest = 0;
  for (const auto& pattern : patterns) longest = std::max(longest, pattern.size());
  if (longest == 0 || read_size > kScanReadSize || longest > read_size / 2)
    throw std::runtime_error("heap scan: bad patterns or read size");

  const Mapping own(sizeof(Workspace));
  Workspace& work = *reinterpret_cast<Workspace*>(own.data());
  const std::size_t region_count = read_regions(work, own);
  const File memory("/proc/self/mem");

  std::size_t sighting_count = 0;
  for (std::size_t r = 0; r < region_count; ++r) {
    const Region& region = work.regions[r];
    std::uintptr_t at = region.start;
    while (at < region.end) {
      const std::size_t want = std::min<std::uintptr_t>(read_size, region.end - at);
      const ssize_t got = pread(memory.fd(), work.chunk, want, static_cast<off_t>(at));
      if (got <= 0) {
        at += 4096;  // an unreadable page (guard pages and the like)
        continue;
      }
      const std::size_t size = static_cast<std::size_t>(got);
      // Reads overlap by less than the longest pattern, so that a pattern
      // straddling two reads is whole in one of them; each read counts only
      // the matches that start before the next read does.
      const bool last = size < longest || at + size >= region.end;
      const std::uintptr_t next = last ? at + size : at + size - (longest - 1);
      for (std::size_t p = 0; p < patterns.size(); ++p) {
        const std::uint8_t* const begin = work.chunk;
        const std::uint8_t* const stop = begin + (next - at);  // matches starting here belong to the next read
        const std::uint8_t* const end = begin + size;
        for (const std::uint8_t* found = patterns[p].find(begin, stop, end); found < stop;
             found = patterns[p].find(found + 1, stop, end)) {
          if (sighting_count < kMaxSightings) work.sightings[sighting_count++] = {p, at + (found - begin), r};
        }
      }
      at = next;
    }
  }

  std::vector<SecretSighting> sightings;
  for (std::size_t i = 0; i < sighting_count; ++i) {
    const RawSighting& raw = work.sightings[i];
    sightings.push_back({patterns[raw.pattern].name(), raw.address, work.regions[raw.region].path});
  }
  return sightings;
}

std::vector<SecretSighting> off_stack(std::vector<SecretSighting> sightings) {
  std::erase_if(sightings, [](const SecretSighting& sighting) { return sighting.region == "[stack]"; });
  return sightings;
}

std::string describe(std::span<const SecretSighting> sightings) {
  std::string text;
  for (const auto& sighting : sightings) {
    char address[32];
    std::snprintf(address, sizeof address, "%#lx", static_cast<unsigned long>(sighting.address));
    text += sighting.pattern + " at " + address + " in " + sighting.region + "\n";
  }
  return text;
}

}  // namespace lateryn::test
