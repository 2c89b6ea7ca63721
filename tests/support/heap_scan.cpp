/*
 * Searches the process's writable private memory for secrets and reports where they lie.
 * scan_memory lists the regions, copies them piece by piece into a Workspace outside the heap, and
 * lets each SecretPattern search the copy. Hits are kept as plain numbers until the last read is
 * done; only then do they become SecretSighting values, because their strings and vector need the
 * heap. off_stack and describe work on that result afterwards.
 */
#include "tests/support/heap_scan.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "lateryn/base/random.hpp"
#include "tests/support/memory_regions.hpp"

namespace lateryn::test {
namespace {

constexpr std::size_t kListingBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxRegions = 8192;
constexpr std::size_t kMaxSightings = 4096;

struct RawSighting {
  std::size_t pattern;
  std::uintptr_t address;
  std::size_t region;
};

// Everything the scan works in, in memory of its own outside the heap.
struct Workspace {
  // Holds raw memory, found secrets included, while the scan runs, which is why list_regions has
  // to leave the Workspace's own mapping out.
  std::uint8_t chunk[kScanReadSize];
  char listing[kListingBytes];
  memory::Region regions[kMaxRegions];
  RawSighting sightings[kMaxSightings];
};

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
  // One past the last place where the whole secret still fits: with 10 bytes left and a secret of
  // 4, that is from + 7. The check above keeps it from falling before from.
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
  // A pattern of at most half a read means that a full read moves the scan on by more than half
  // its size. A longest of 0 also catches an empty list of patterns.
  if (longest == 0 || read_size > kScanReadSize || longest > read_size / 2)
    throw std::runtime_error("heap scan: bad patterns or read size");

  const memory::Scratch own(sizeof(Workspace));
  Workspace& work = *reinterpret_cast<Workspace*>(own.data());
  const std::size_t region_count = memory::list_regions(work.regions, kMaxRegions, work.listing, kListingBytes, own);
  const memory::Reader reader;

  std::size_t sighting_count = 0;
  for (std::size_t r = 0; r < region_count; ++r) {
    const memory::Region& region = work.regions[r];
    std::uintptr_t at = region.start;
    while (at < region.end) {
      const std::size_t want = std::min<std::uintptr_t>(read_size, region.end - at);
      const std::size_t size = reader.read(at, work.chunk, want);
      if (size == 0) {
        at += 4096;  // an unreadable page (guard pages and the like)
        continue;
      }
      // Reads overlap by less than the longest pattern, so that a pattern
      // straddling two reads is whole in one of them; each read counts only
      // the matches that start before the next read does.
      const bool last = size < longest || at + size >= region.end;
      // With a longest pattern of 32 bytes, a full read of 1048576 steps on by 1048545, so 31
      // bytes are read again. A read shorter than the longest pattern steps past all it got:
      // stepping back 31 from a read of 31 would leave the address unchanged and the loop would
      // not end.
      const std::uintptr_t next = last ? at + size : at + size - (longest - 1);
      for (std::size_t p = 0; p < patterns.size(); ++p) {
        const std::uint8_t* const begin = work.chunk;
        const std::uint8_t* const stop = begin + (next - at);  // matches starting here belong to the next read
        const std::uint8_t* const end = begin + size;
        for (const std::uint8_t* found = patterns[p].find(begin, stop, end); found < stop;
             found = patterns[p].find(found + 1, stop, end)) {
          // Matches past the limit are dropped, as a list that grows would need the heap.
          if (sighting_count < kMaxSightings) work.sightings[sighting_count++] = {p, at + (found - begin), r};
        }
      }
      at = next;
    }
  }

  std::vector<SecretSighting> sightings;
  for (std::size_t i = 0; i < sighting_count; ++i) {
    const RawSighting& raw = work.sightings[i];
    sightings.push_back({patterns[raw.pattern].name(), raw.address, work.regions[raw.region].name});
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
    // uintptr_t differs in width between platforms; the cast makes the argument fit the format.
    std::snprintf(address, sizeof address, "%#llx", static_cast<unsigned long long>(sighting.address));
    text += sighting.pattern + " at " + address + " in " + sighting.region + "\n";
  }
  return text;
}

}  // namespace lateryn::test
